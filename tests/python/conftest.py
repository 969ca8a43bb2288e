"""Shared fixtures of the Python package's tests: the library itself called through ctypes (the
reference every result is compared with), WAV files written byte by byte, and media files made
from the bundled sample with the ffmpeg command.

Run from the repository: HUSHCUT_LIBRARY=build/libhushcut.so /usr/bin/python3 -m pytest tests/python
"""

from __future__ import annotations

import ctypes
import math
import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))
SAMPLE = ROOT / "samples" / "lecture.wav"


try:
    import numpy as np
except ImportError:  # the tests that need it skip
    np = None


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: takes seconds (a fresh venv, a long input)")
    config.addinivalue_line("markers", "media: needs a library built with media support")
    config.addinivalue_line("markers", "loudness: needs a library built with loudness support")


def _built_without(path: str) -> set:
    """The markers whose support the library at path was built without."""
    lib = ctypes.CDLL(path)
    lib.hushcut_analyze_media.restype = ctypes.c_void_p
    lib.hushcut_analyze_pcm.restype = ctypes.c_void_p
    lib.hushcut_analyze_pcm.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p]
    lib.hushcut_free_string.argtypes = [ctypes.c_void_p]
    lib.hushcut_last_error_code.restype = ctypes.c_int32
    not_built = 12  # HUSHCUT_E_NOT_BUILT
    lacking = set()
    lib.hushcut_analyze_media(b"", None, None, None)
    if lib.hushcut_last_error_code() == not_built:
        lacking.add("media")
    samples = (ctypes.c_float * 1600)()
    lib.hushcut_free_string(lib.hushcut_analyze_pcm(samples, 1600, b'{"loudness":true}'))
    if lib.hushcut_last_error_code() == not_built:
        lacking.add("loudness")
    return lacking


def pytest_collection_modifyitems(config, items):
    path = os.environ.get("HUSHCUT_LIBRARY")
    for marker in _built_without(path) if path else ():
        skip = pytest.mark.skip(reason=f"the library is built without {marker} support")
        for item in items:
            if marker in item.keywords:
                item.add_marker(skip)


@pytest.fixture(scope="session")
def lib_path() -> str:
    path = os.environ.get("HUSHCUT_LIBRARY")
    if not path:
        pytest.fail("set HUSHCUT_LIBRARY to the built libhushcut.so")
    return path


class Reference:
    """The C functions called directly, with none of the package's code in between."""

    def __init__(self, path: str) -> None:
        self.lib = lib = ctypes.CDLL(path)
        lib.hushcut_analyze.restype = ctypes.c_void_p
        lib.hushcut_analyze.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        lib.hushcut_analyze_media.restype = ctypes.c_void_p
        lib.hushcut_analyze_media.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p,
                                              ctypes.c_void_p]
        lib.hushcut_last_error.restype = ctypes.c_char_p
        lib.hushcut_free_string.argtypes = [ctypes.c_void_p]

    def _take(self, ptr):
        if not ptr:
            return "error: " + self.lib.hushcut_last_error().decode()
        text = ctypes.string_at(ptr).decode()
        self.lib.hushcut_free_string(ptr)
        return text

    def wav(self, path, opts: str = "") -> str:
        """hushcut_analyze: the exact WAV reader."""
        return self._take(self.lib.hushcut_analyze(os.fsencode(path), opts.encode() or None))

    def media(self, path, opts: str = "") -> str:
        return self._take(
            self.lib.hushcut_analyze_media(os.fsencode(path), opts.encode() or None, None, None)
        )


@pytest.fixture(scope="session")
def ref(lib_path) -> Reference:
    return Reference(lib_path)


def write_wav(path: Path, data: bytes, rate: int, channels: int, bits: int, tag: int = 1) -> Path:
    """A plain RIFF/WAVE file around sample data already encoded (tag 1 PCM, 3 float)."""
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"data" + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")
    path.write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)
    return path


def speech_like(seconds: float, rate: int, runs, seed: int = 1):
    """Float samples of noise bursts (speech) at the given (start, end) seconds, quiet between,
    as a NumPy float64 array."""
    rng = np.random.default_rng(seed)
    n = int(seconds * rate)
    x = rng.normal(0.0, 0.0005, n)
    t = np.arange(n) / rate
    for a, b in runs:
        m = (t >= a) & (t < b)
        # A syllable rhythm, so that the level moves as speech does.
        x[m] += 0.25 * rng.normal(0.0, 1.0, m.sum()) * (0.6 + 0.4 * np.sin(2 * math.pi * 4 * t[m]))
    return np.clip(x, -1.0, 1.0)


@pytest.fixture(scope="session")
def media_files(tmp_path_factory):
    """The sample as MP3, FLAC and M4A, and as 44.1 kHz stereo WAV."""
    if not shutil.which("ffmpeg"):
        pytest.skip("the ffmpeg command is needed")
    d = tmp_path_factory.mktemp("media")
    out = {}
    for ext, args in {
        "mp3": ["-c:a", "libmp3lame", "-b:a", "64k"],
        "flac": ["-c:a", "flac"],
        "m4a": ["-c:a", "aac", "-b:a", "64k"],
        "stereo.wav": ["-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le"],
    }.items():
        p = d / f"lecture.{ext}"
        subprocess.run(
            ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", str(SAMPLE), *args, str(p)],
            check=True,
            timeout=120,
        )
        out[ext] = p
    return out
