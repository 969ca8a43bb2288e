"""The package and the command-line tool on the same files with the same options (flags and
keywords): the same report, byte for byte."""

from __future__ import annotations

import os
import shutil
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
