"""chunks(): pieces for speech recognition that never pass the limit, tile the recording, hold
exactly the analysis's 16 kHz samples, and are read one at a time."""

from __future__ import annotations

import math
import os
import subprocess
import sys
import tracemalloc

import pytest

import hushcut
from conftest import ROOT, write_wav

np = pytest.importorskip("numpy")


def speech(seconds: float, rate: int, seed: int):
    """Noise bursts of 1 to 45 s (some longer than the limit without a pause) between pauses of
    0.6 to 4 s, as int16, built run by run."""
    rng = np.random.default_rng(seed)
    n = int(seconds * rate)
    x = rng.normal(0.0, 8.0, n)
    t = 0.5
    while t < seconds:
        run = rng.uniform(1.0, 45.0)
        a, b = int(t * rate), min(n, int((t + run) * rate))
        env = 0.8 + 0.2 * np.sin(2 * math.pi * 4 * np.arange(b - a) / rate)
        x[a:b] += rng.normal(0.0, 6000.0, b - a) * env
        t += run + rng.uniform(0.6, 4.0)
    return np.clip(x, -32768, 32767).astype(np.int16)


@pytest.fixture(scope="module")
def long_wav(tmp_path_factory):
    """15 minutes of 16 kHz mono speech: 58 MB as float samples."""
    x = speech(900.0, 16000, seed=7)
    return write_wav(tmp_path_factory.mktemp("long") / "long.wav", x.tobytes(), 16000, 1, 16), x


def test_pieces_keep_the_limit_and_tile_the_recording(long_wav):
    path, x = long_wav
    pieces = list(hushcut.chunks(path, max_seconds=30))
    limit = 30 * 16000
    assert all(p.samples.dtype == np.float32 and p.samples.ndim == 1 for p in pieces)
    assert max(len(p.samples) for p in pieces) <= limit
    assert any(p.forced for p in pieces) and not all(p.forced for p in pieces)
    starts = [round(p.start * 16000) for p in pieces]
    ends = [round(p.end * 16000) for p in pieces]
    assert starts[0] == 0 and ends[-1] == len(x) and starts[1:] == ends[:-1]
    assert [e - s for s, e in zip(starts, ends)] == [len(p.samples) for p in pieces]
    # At 16 kHz mono the analysis's samples are the file's, each code / 32768.
    assert np.array_equal(np.concatenate([p.samples for p in pieces]),
                          x.astype(np.float32) / np.float32(32768))
    _assert_cuts_in_pauses(path, pieces, max_seconds=30)


def _assert_cuts_in_pauses(path, pieces, max_seconds, min_seconds=1.0):
    """Every cut lies in a pause between the stretches of speech the analysis finds (with the
    pieces' options, untiled), unless both pieces beside it are forced."""
    report = hushcut.analyze(path, classic=True, max_chapter=max_seconds, threshold_auto=True,
                             steady_pauses=True, keep_short=True, cut_at_pauses=True,
                             padding=0.1, min_pause=0.5, min_chapter=min_seconds)
    ends = [round(c.end * 16000) for c in report.chapters]
    starts = [round(c.start * 16000) for c in report.chapters]
    pauses = list(zip(ends, starts[1:]))
    for a, b in zip(pieces, pieces[1:]):
        cut = round(a.end * 16000)
        if not (a.forced and b.forced):
            assert any(lo <= cut <= hi and lo < hi for lo, hi in pauses), (a, b)


def pauses_every_few_seconds(seconds: float, seed: int):
    """Speech of 1.5 to 6 s between pauses of 0.6 to 1.5 s, as int16 at 16 kHz."""
    rng = np.random.default_rng(seed)
    n = int(seconds * 16000)
    x = rng.normal(0.0, 8.0, n)
    t = 0.3
    while t < seconds:
        run = rng.uniform(1.5, 6.0)
        a, b = int(t * 16000), min(n, int((t + run) * 16000))
        x[a:b] += rng.normal(0.0, 6000.0, b - a) * (
            0.8 + 0.2 * np.sin(2 * math.pi * 4 * np.arange(b - a) / 16000))
        t += run + rng.uniform(0.6, 1.5)
    return np.clip(x, -32768, 32767).astype(np.int16)


@pytest.mark.parametrize("max_seconds,min_seconds,contiguous", [
    (30, 1.0, True), (12, 1.0, True), (30, 4.0, False),
])
def test_pieces_are_filled_towards_the_limit(tmp_path, max_seconds, min_seconds, contiguous):
    x = pauses_every_few_seconds(400.0, seed=11)
    path = write_wav(tmp_path / "talk.wav", x.tobytes(), 16000, 1, 16)
    pieces = list(hushcut.chunks(path, max_seconds=max_seconds, min_seconds=min_seconds,
                                 contiguous=contiguous))
    durations = [len(p.samples) / 16000 for p in pieces]
    # Without joining, the pieces would be the stretches of speech: 1.5 to 6 s.
    assert np.mean(durations) >= 0.7 * max_seconds, durations
    assert max(durations) <= max_seconds and min(durations) >= min_seconds
    assert not any(p.forced for p in pieces)
    assert [p.index for p in pieces] == list(range(1, len(pieces) + 1))
    if contiguous:
        assert pieces[0].start == 0 and pieces[-1].end == len(x) / 16000
        assert all(a.end == b.start for a, b in zip(pieces, pieces[1:]))
    else:
        assert all(a.end < b.start for a, b in zip(pieces, pieces[1:]))
    _assert_cuts_in_pauses(path, pieces, max_seconds, min_seconds)


@pytest.mark.parametrize("max_seconds,options", [(30, {}), (7.5, {"min_pause": 1.0})])
def test_samples_in_memory_give_the_file_pieces(tmp_path, max_seconds, options):
    x = speech(120.0, 44100, seed=9)
    stereo = np.stack([x, (x // 2)], axis=1)
    path = write_wav(tmp_path / "s.wav", stereo.tobytes(), 44100, 2, 16)
    from_file = list(hushcut.chunks(path, max_seconds=max_seconds, **options))
    from_array = list(hushcut.chunks(stereo, rate=44100, max_seconds=max_seconds, **options))
    from_bytes = hushcut.chunks(stereo.tobytes(), rate=44100, channels=2, format="s16",
                                max_seconds=max_seconds, **options)
    assert [p.end for p in from_bytes] == [p.end for p in from_file]
    assert len(from_file) > 4
    assert [(p.index, p.start, p.end, p.forced) for p in from_array] == [
        (p.index, p.start, p.end, p.forced) for p in from_file]
    for a, b in zip(from_array, from_file):
        assert a.samples.dtype == np.float32 and np.array_equal(a.samples, b.samples)
        assert len(a.samples) <= max_seconds * 16000


CHILD = """
import sys
sys.path.insert(0, {python!r})
import hushcut
path, raw = sys.argv[1], open(sys.argv[1], "rb").read()[44:]
for source, kw in ((path, {{}}), (raw, {{"rate": 16000, "format": "s16"}})):
    print(type(next(hushcut.chunks(source, **kw)).samples).__name__)
"""


def test_pieces_are_numpy_arrays_when_the_caller_never_imported_numpy(tmp_path, lib_path):
    # NumPy is installed but imported by nobody before the call: the pieces must still be
    # NumPy arrays, and samples in memory must still be read.
    path = write_wav(tmp_path / "s.wav", speech(20.0, 16000, seed=3).tobytes(), 16000, 1, 16)
    run = subprocess.run(
        [sys.executable, "-c", CHILD.format(python=str(ROOT / "python")), str(path)],
        capture_output=True, text=True, env=dict(os.environ, HUSHCUT_LIBRARY=lib_path),
        timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["ndarray", "ndarray"]


def test_memory_holds_a_piece_not_the_recording(long_wav):
    path, x = long_wav
    piece_bytes = 30 * 16000 * 4
    it = hushcut.chunks(path, max_seconds=30)
    rss0 = _anon_rss()
    grown = 0
    tracemalloc.start()
    try:
        count = 0
        for p in it:
            count += 1
            grown = max(grown, _anon_rss() - rss0)
            del p
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert count > 30
    # The whole recording as floats would be 58 MB.
    assert peak < 3 * piece_bytes, peak
    # AddressSanitizer holds freed memory back in quarantine: the process then grows whatever
    # the reader does.
    if "asan" not in os.environ.get("LD_PRELOAD", ""):
        assert grown < 8 * piece_bytes, grown


def _anon_rss() -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1]) * 1024
    pytest.skip("no RssAnon in /proc/self/status")


@pytest.mark.parametrize("kwargs,error,words", [
    ({"max_seconds": 0}, ValueError, "max_seconds must be"),
    ({"max_seconds": math.inf}, ValueError, "max_seconds must be"),
    ({"max_seconds": "30"}, TypeError, "max_seconds must be a number"),
    ({"max_chapter": 10}, TypeError, "unexpected keyword argument 'max_chapter'"),
    ({"min_chapter": 10}, TypeError, "unexpected keyword argument 'min_chapter'"),
    ({"min_seconds": 31}, ValueError, "min_seconds must be from 0 to max_seconds"),
    ({"min_seconds": -1}, ValueError, "min_seconds must be from 0"),
    ({"rate": 16000}, TypeError, "for samples in memory"),
    ({"source": "-"}, ValueError, "standard input"),
    ({"source": np.zeros(100, np.int16)}, TypeError, "need rate="),
])
def test_chunk_arguments(kwargs, error, words, tmp_path):
    source = kwargs.pop("source", tmp_path / "x.wav")
    with pytest.raises(error, match=words):
        hushcut.chunks(source, **kwargs)
