"""Progress reports and cancellation: an exception from the progress callable, or Ctrl-C while
the library runs, stops the call, which releases everything, and is raised as it was."""

from __future__ import annotations

import os
import signal
import struct
import subprocess
import sys
import time

import pytest

import hushcut
from conftest import ROOT, SAMPLE

STAGES = {"read", "resample", "detect", "done"}


class Recorder:
    def __init__(self, raise_at=None, exc=KeyboardInterrupt):
        self.calls, self.raise_at, self.exc = [], raise_at, exc

    def __call__(self, percent, stage):
        self.calls.append((percent, stage))
        if self.raise_at is not None and len(self.calls) == self.raise_at:
            raise self.exc


@pytest.mark.media
def test_progress_runs_from_0_to_100(media_files):
    np = pytest.importorskip("numpy")
    runs = {}
    for name, call in {
        "wav": lambda p: hushcut.analyze(SAMPLE, progress=p),
        "mp3": lambda p: hushcut.analyze(media_files["mp3"], progress=p),
        "samples": lambda p: hushcut.analyze_samples(np.zeros(50000, np.int16), 16000, progress=p),
    }.items():
        rec = Recorder()
        call(rec)
        percents = [c[0] for c in rec.calls]
        assert percents[0] == 0 and rec.calls[-1] == (100, "done"), name
        assert percents == sorted(percents) and {c[1] for c in rec.calls} <= STAGES, name
        runs[name] = len(rec.calls)
    assert runs["wav"] > 3 and runs["mp3"] > 3


def _cancelled_calls(media_files, out):
    np = pytest.importorskip("numpy")
    return {
        "analyze": lambda p: hushcut.analyze(media_files["mp3"], progress=p),
        "analyze wav": lambda p: hushcut.analyze(SAMPLE, progress=p),
        "split": lambda p: hushcut.split(media_files["mp3"], out / "split", progress=p),
        "mark": lambda p: hushcut.mark(media_files["m4a"], out / "marked.m4a", progress=p),
        "samples": lambda p: hushcut.analyze_samples(
            np.zeros(16000 * 60, np.int16), 16000, progress=p),
    }


@pytest.mark.media
@pytest.mark.parametrize("exc", [KeyboardInterrupt(), ValueError("from the callable")])
def test_an_exception_in_progress_cancels_and_is_raised(media_files, tmp_path, exc):
    for name, call in _cancelled_calls(media_files, tmp_path).items():
        rec = Recorder(raise_at=2, exc=exc)
        with pytest.raises(type(exc)) as e:
            call(rec)
        assert e.value is exc, name
        # Cancelled at once: no report after the one that raised.
        assert len(rec.calls) == 2, name
    # Nothing written under a final name, no temporary file left.
    assert not (tmp_path / "marked.m4a").exists()
    assert not (tmp_path / "split").exists() or not any((tmp_path / "split").iterdir())
    # The next call runs as usual.
    assert hushcut.analyze(SAMPLE).chapters


def test_sigint_during_progress_cancels():
    """The signal comes while the library runs; the handler's KeyboardInterrupt is kept and
    stops the call at its next report."""
    rec = Recorder()

    def progress(percent, stage):
        rec(percent, stage)
        if len(rec.calls) == 2:
            signal.raise_signal(signal.SIGINT)

    with pytest.raises(KeyboardInterrupt):
        hushcut.analyze(SAMPLE, progress=progress)
    assert len(rec.calls) <= 3
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


CHILD = """
import sys
sys.path.insert(0, {python!r})
import hushcut
try:
    hushcut.analyze("-")
except KeyboardInterrupt:
    print("interrupted")
else:
    print("finished")
"""


@pytest.mark.media
def test_ctrl_c_while_the_library_reads(lib_path):
    """A real SIGINT to a process blocked inside the library (reading standard input, with no
    progress callable): it raises KeyboardInterrupt from analyze, and nothing is lost in the
    callback."""
    env = dict(os.environ, HUSHCUT_LIBRARY=lib_path)
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD.format(python=str(ROOT / "python"))],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    # A WAV stream of unknown length; the pipe holds 64 KiB, so once 1 MiB has gone in, the
    # library is reading it.
    header = b"RIFF\xff\xff\xff\xffWAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, 16000, 32000, 2,
                                                          16) + b"data\xff\xff\xff\xff"
    child.stdin.write(header + bytes(1 << 20))
    child.stdin.flush()
    time.sleep(0.2)
    child.send_signal(signal.SIGINT)
    time.sleep(0.2)
    # The rest of the stream, and its end.
    out, err = child.communicate(bytes(1 << 16), timeout=60)
    assert out.decode().strip() == "interrupted", err.decode()
    assert b"Exception ignored" not in err, err.decode()
