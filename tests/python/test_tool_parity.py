"""The package and the command-line tool on the same files with the same options (flags and
keywords): the same report, byte for byte."""

from __future__ import annotations

import os
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

import hushcut
from conftest import speech_like, write_wav

np = pytest.importorskip("numpy")
pytestmark = pytest.mark.media

# (the tool's flags, the package's keywords)
CASES = [
    ([], {}),
    (["--classic"], {"classic": True}),
    *[(["--preset", p], {"preset": p}) for p in ("audiobook", "podcast", "lecture", "asr")],
    (["--threshold-db", "-35"], {"threshold_db": -35}),
    (["--min-silence", "3"], {"min_silence": 3}),
    (["--classic", "--min-silence", "1.2", "--padding", "0.1"],
     {"classic": True, "min_silence": 1.2, "padding": 0.1}),
    (["--preset", "podcast", "--min-chapter", "20", "--threshold-db", "-30"],
     {"preset": "podcast", "min_chapter": 20, "threshold_db": -30}),
]


@pytest.fixture(scope="module")
def tool(lib_path) -> Path:
    path = Path(os.environ.get("HUSHCUT_TOOL") or Path(lib_path).parent / "bin" / "hushcut")
    if not path.is_file():
        pytest.skip(f"the tool is not built beside the library ({path})")
    return path


@pytest.fixture(scope="module")
def recordings(tmp_path_factory):
    """Sixteen minutes (long enough for the book-like presets to differ) of speech-like runs of 2 to 40 s between pauses of 0.3 to 5 s, as WAV, MP3
    and M4A."""
    if not shutil.which("ffmpeg"):
        pytest.skip("the ffmpeg command is needed")
    rng = np.random.default_rng(21)
    runs, t = [], 0.7
    while t < 955:
        run = rng.uniform(2.0, 40.0)
        runs.append((t, min(t + run, 959.0)))
        t += run + rng.choice([0.3, 0.9, 1.6, 2.5, 3.5, 5.0])
    x = speech_like(960.0, 22050, runs, seed=4)
    d = tmp_path_factory.mktemp("parity")
    wav = write_wav(d / "talk.wav", (x * 32767).astype("<i2").tobytes(), 22050, 1, 16)
    out = {"wav": wav}
    for ext, codec in (("mp3", ["-c:a", "libmp3lame", "-b:a", "64k"]),
                       ("m4a", ["-c:a", "aac", "-b:a", "64k"])):
        out[ext] = d / f"talk.{ext}"
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", str(wav), *codec,
                        str(out[ext])], check=True, timeout=120)
    return out


@pytest.mark.parametrize("flags,kwargs", CASES, ids=lambda c: " ".join(c) if isinstance(c, list) else None)
def test_package_and_tool_give_the_same_report(tool, recordings, flags, kwargs):
    reports = set()
    for path in recordings.values():
        run = subprocess.run([str(tool), "analyze", "--format", "json", "-q", *flags, str(path)],
                             capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, run.stderr
        ours = hushcut.analyze(path, **kwargs).to_json()
        assert run.stdout == ours + "\n", (path.suffix, flags)
        reports.add(ours)
    assert len(reports) == len(recordings)  # three decodings, three reports


def test_the_options_change_the_reports(recordings):
    # Each case asks for something else: on this recording no two give one report.
    texts = [hushcut.analyze(recordings["wav"], **kw).to_json() for _, kw in CASES]
    assert len(set(texts)) == len(texts)


@pytest.mark.parametrize("kind", ["wav", "mp3"])
def test_split_asr_and_chunks_cut_the_same_pieces(tool, recordings, kind, tmp_path):
    path = recordings[kind]
    out = tmp_path / "pieces"
    run = subprocess.run([str(tool), "split", "-q", "--preset", "asr", "--format", "wav",
                          str(path), str(out)], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    lengths, rate = [], 0
    for f in sorted(out.glob("ch_*.wav")):
        rate, frames = _wav_frames(f.read_bytes())
        lengths.append(frames)
    pieces = list(hushcut.chunks(path, max_seconds=30))
    assert len(lengths) == len(pieces) > 10
    # The split cuts at the recording's own rate, chunks at 16 kHz: the same times, each end
    # within a sample of both.
    step = 1 / 16000 + 1 / rate
    split_ends = np.cumsum(lengths) / rate
    assert np.abs(split_ends - [p.end for p in pieces]).max() <= step
    assert max(lengths) <= 30 * rate and max(p.duration for p in pieces) <= 30
    # Filled: the preset's pieces, not the stretches of speech.
    assert np.mean([p.duration for p in pieces]) >= 0.7 * 30


def _wav_frames(data: bytes) -> tuple:
    """The rate and frame count of a WAV file of any sample format (decoded MP3 is float)."""
    at, rate, align = 12, 0, 0
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if tag == b"fmt ":
            rate, align = struct.unpack_from("<IxxxxH", data, at + 12)
        elif tag == b"data":
            return rate, size // align
        at += 8 + size + (size & 1)
    raise AssertionError("no data chunk")
