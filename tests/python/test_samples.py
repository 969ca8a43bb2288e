"""analyze_samples() and Stream: every input type and dtype gives the report of a WAV file
holding the same samples, read in place; the checks of what cannot be read."""

from __future__ import annotations

import array
import os
import subprocess
import sys
import tracemalloc

import pytest

import hushcut
from conftest import ROOT, SAMPLE, speech_like, write_wav

np = pytest.importorskip("numpy")

RATE = 22050


@pytest.fixture(scope="module")
def signal():
    """Stereo frames as float64 and in each encoding, with the WAV file of each encoding."""
    left = speech_like(12.0, RATE, [(0.5, 4.0), (5.5, 9.0), (10.0, 11.5)])
    x = np.stack([left, 0.5 * left + speech_like(12.0, RATE, [(2, 3)], seed=2) * 0.1], axis=1)
    x = np.clip(x, -1.0, 1.0 - 2**-15)
    s32 = (x * 2**31).astype("<i4")
    enc = {
        "s16": (x * 32768).astype("<i2"),
        "s32": s32,
        "f32": x.astype("<f4"),
        "u8": (x * 128 + 128).astype("u1"),
        # The top three bytes of each 32-bit sample.
        "s24": s32.view("u1").reshape(len(x), 2, 4)[:, :, 1:].copy(),
    }
    return x, enc


@pytest.fixture(scope="module")
def wav_reports(signal, ref, tmp_path_factory):
    _, enc = signal
    d = tmp_path_factory.mktemp("wav")
    out = {}
    for name, data in enc.items():
        bits = {"s16": 16, "s32": 32, "f32": 32, "u8": 8, "s24": 24}[name]
        p = write_wav(d / f"{name}.wav", data.tobytes(), RATE, 2, bits, 3 if name == "f32" else 1)
        out[name] = ref.wav(p)
        assert not out[name].startswith("error"), out[name]
    mono = write_wav(d / "mono.wav", np.ascontiguousarray(enc["s16"][:, 0]).tobytes(), RATE, 1, 16)
    out["mono"] = ref.wav(mono)
    out["auto"] = ref.wav(d / "s16.wav", '{"threshold_auto":true}')
    return out


# (name, how the samples are given, keyword arguments, the WAV file whose report they give)
CASES = [
    ("int16 frames x channels", lambda x, e: e["s16"], {}, "s16"),
    ("int32", lambda x, e: e["s32"], {}, "s32"),
    ("float32", lambda x, e: e["f32"], {}, "f32"),
    ("uint8", lambda x, e: e["u8"], {}, "u8"),
    ("float64, as float32", lambda x, e: x.astype(np.float32).astype(np.float64), {}, "f32"),
    ("interleaved 1-D", lambda x, e: e["s16"].reshape(-1), {"channels": 2}, "s16"),
    ("Fortran order", lambda x, e: np.asfortranarray(e["s16"]), {}, "s16"),
    ("big-endian", lambda x, e: e["s16"].astype(">i2"), {}, "s16"),
    ("strided mono", lambda x, e: e["s16"][:, 0], {}, "mono"),
    ("bytes", lambda x, e: e["s16"].tobytes(), {"format": "s16", "channels": 2}, "s16"),
    ("bytes of s24", lambda x, e: e["s24"].tobytes(), {"format": "s24", "channels": 2}, "s24"),
    ("bytearray", lambda x, e: bytearray(e["f32"].tobytes()), {"format": "f32", "channels": 2},
     "f32"),
    ("read-only memoryview slice", lambda x, e: memoryview(b"xx" + e["s32"].tobytes())[2:],
     {"format": "s32", "channels": 2}, "s32"),
    ("array.array h", lambda x, e: array.array("h", e["s16"].tobytes()), {"channels": 2}, "s16"),
    ("array.array i", lambda x, e: array.array("i", e["s32"].tobytes()), {"channels": 2}, "s32"),
    ("array.array f", lambda x, e: array.array("f", e["f32"].tobytes()), {"channels": 2}, "f32"),
    ("typed memoryview 2-D", lambda x, e: memoryview(e["s16"]), {}, "s16"),
    ("options", lambda x, e: e["s16"], {"threshold_auto": True}, "auto"),
]


@pytest.mark.parametrize("name,make,kwargs,wav", CASES, ids=[c[0] for c in CASES])
def test_samples_give_the_wav_report(signal, wav_reports, name, make, kwargs, wav):
    x, enc = signal
    assert hushcut.analyze_samples(make(x, enc), RATE, classic=True, **kwargs).to_json() == (
        wav_reports[wav])


def test_stream_in_pieces_and_mixed_encodings(signal, wav_reports):
    _, enc = signal
    s16 = enc["s16"]
    rng = np.random.default_rng(5)
    cuts = np.sort(rng.choice(len(s16), 40, replace=False))
    with hushcut.Stream(RATE, 2, classic=True) as stream:
        for k, (a, b) in enumerate(zip(np.r_[0, cuts], np.r_[cuts, len(s16)])):
            piece = s16[a:b]
            # Every 16-bit value is exact as a float: both encodings give the same samples.
            stream.feed(piece if k % 2 else (piece / np.float32(32768)).astype(np.float32))
        assert stream.frames == len(s16)
        assert stream.finish().to_json() == wav_reports["s16"]
        with pytest.raises(hushcut.Error, match="^stream already finished$"):
            stream.feed(s16[:10])
        with pytest.raises(hushcut.Error, match="^stream already finished$"):
            stream.finish()
    with pytest.raises(ValueError, match="closed"):
        stream.feed(s16[:10])
    with hushcut.Stream(RATE, 2, format="s16", classic=True, threshold_auto=True) as stream:
        stream.feed(s16.tobytes())
        assert stream.finish().to_json() == wav_reports["auto"]


def test_numpy_integers_give_the_rate_and_channels(signal, wav_reports):
    # A rate or channel count read from an array's metadata is a NumPy integer, not an int.
    s16 = signal[1]["s16"]
    rate, channels = np.int64(RATE), np.int32(2)
    assert hushcut.analyze_samples(s16.reshape(-1), rate, channels=channels,
                                   classic=True).to_json() == (
        wav_reports["s16"])
    with hushcut.Stream(rate, channels, classic=True) as stream:
        stream.feed(s16)
        assert stream.finish().to_json() == wav_reports["s16"]
    assert next(hushcut.chunks(s16, rate=rate)).samples.dtype == np.float32


def test_samples_are_read_in_place(signal):
    # 60 s of 48 kHz stereo (23 MB of int16, 46 MB as float64): what Python allocates stays a
    # small part of it, a float64 array's pieces converted one at a time included.
    x = np.tile(signal[0], (10, 1))[: 48000 * 60]
    for a in (np.ascontiguousarray((x * 32767).astype(np.int16)), x):
        tracemalloc.start()
        try:
            hushcut.analyze_samples(a, 48000)
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        assert peak < a.nbytes / 4, (a.dtype, peak)


def test_wide_broadcast_is_converted_in_small_pieces():
    # 400 frames of 100000 channels (said so, since the shape alone reads as channels first), none
    # of them stored: the pieces converted to float32 stay small however wide a frame is (one
    # piece of all 400 frames would be 160 MB).
    a = np.broadcast_to(np.linspace(-0.5, 0.5, 400)[:, None], (400, 100000))
    tracemalloc.start()
    try:
        report = hushcut.analyze_samples(a, 16000, channels=100000)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert report.duration == pytest.approx(0.025), report
    assert peak < 32 << 20, peak


@pytest.mark.parametrize("samples,kwargs,error,words", [
    (b"\0\0" * 10, {}, TypeError, "raw bytes need format="),
    (b"\0" * 11, {"format": "s16"}, ValueError, "no whole number"),
    (np.zeros(10, np.int64), {}, TypeError, "dtype int64"),
    (np.zeros((2, 2, 2), np.int16), {}, ValueError, "1-D or frames x channels"),
    (np.zeros((10, 2), np.int16), {"channels": 3}, ValueError, "channels=3"),
    (np.zeros(9, np.int16), {"channels": 2}, ValueError, "no whole number"),
    (np.zeros(10, np.int16), {"format": "f32"}, ValueError, "does not match"),
    (array.array("h", [0] * 4), {"format": "f32"}, ValueError, "does not match"),
    (array.array("d", [0.0] * 4), {}, TypeError, "format 'd'"),
    (np.zeros(10, np.int16), {"format": "s8"}, ValueError, "format must be one of"),
    (np.zeros(10, np.int16)[::-1].data, {}, ValueError, "C-contiguous"),
    ("text", {}, TypeError, "bytes-like"),
    # Columns of bytes are no channels, whatever format= says.
    (memoryview(bytearray(40)).cast("B", (10, 4)), {"format": "s16"}, ValueError, "2-D buffer of raw bytes"),
    (memoryview(bytearray(40)).cast("b", (10, 4)), {"format": "u8"}, ValueError, "2-D buffer of raw bytes"),
    (np.zeros(10, np.int16), {"rate": 0}, ValueError, "rate must be 1"),
    (np.zeros(10, np.int16), {"rate": 16000.0}, TypeError, "rate must be an int"),
])
def test_unreadable_samples(samples, kwargs, error, words):
    rate = kwargs.pop("rate", 16000)
    with pytest.raises(error, match=words):
        hushcut.analyze_samples(samples, rate, **kwargs)


def test_library_refusals():
    with pytest.raises(hushcut.Error, match="^invalid resample args$"):
        hushcut.analyze_samples(np.zeros(0, np.int16), 16000)
    with pytest.raises(ValueError, match="channels must be 1"):
        hushcut.Stream(16000, 0)
    loud = speech_like(10.0, 16000, [(1.0, 8.0)]).astype(np.float32)
    loud[50000] = np.inf  # a chapter level that is not finite cannot be written
    with pytest.raises(hushcut.Error, match="^json write failed$"):
        hushcut.analyze_samples(loud, 16000)


def test_without_numpy(lib_path, tmp_path):
    """The package works on paths, bytes and typed arrays when NumPy cannot be imported, and
    gives chunks as array.array('f')."""
    script = f"""
import array, sys, wave
sys.modules["numpy"] = None
sys.path.insert(0, {str(ROOT / "python")!r})
import hushcut
w = wave.open({str(SAMPLE)!r})
frames = w.readframes(w.getnframes())
a = hushcut.analyze({str(SAMPLE)!r}).to_json()
assert hushcut.analyze_samples(frames, 16000, format="s16").to_json() == a
assert hushcut.analyze_samples(array.array("h", frames), 16000).to_json() == a
pieces = list(hushcut.chunks({str(SAMPLE)!r}, max_seconds=5))
assert pieces and all(type(p.samples) is array.array and p.samples.typecode == "f" for p in pieces)
assert sum(len(p.samples) for p in pieces) == w.getnframes()
try:
    hushcut.chunks(array.array("h", frames), rate=16000)
except ImportError as e:
    print(e)
"""
    env = dict(os.environ, HUSHCUT_LIBRARY=lib_path)
    p = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env,
                       timeout=120)
    assert p.returncode == 0, p.stderr
    assert p.stdout.strip() == "chunks of samples in memory need NumPy"


def test_channels_first_arrays(signal, wav_reports):
    s16 = signal[1]["s16"]  # frames x channels
    planar = np.ascontiguousarray(s16.T)
    with pytest.raises(ValueError, match=r"look like channels x frames.*transpose.*"
                                         r"channels_first=True"):
        hushcut.analyze_samples(planar, RATE)
    with pytest.raises(ValueError, match="channels_first=True"):
        with hushcut.Stream(RATE, 2) as stream:
            stream.feed(planar)
    # A transposed view of frames x channels is read in place; a planar array piece by piece.
    for a in (s16.T, planar):
        assert hushcut.analyze_samples(a, RATE, channels_first=True, classic=True).to_json() == (
            wav_reports["s16"])
    with hushcut.Stream(RATE, 2, classic=True) as stream:
        stream.feed(planar, channels_first=True)
        assert stream.finish().to_json() == wav_reports["s16"]
    # A few frames of many channels, said so, are read as frames x channels.
    assert hushcut.analyze_samples(np.zeros((3, 400), np.int16), 16000, channels=400).duration


@pytest.mark.parametrize("samples,kwargs,words", [
    (np.zeros((2, 2, 2), np.int16), {"channels_first": True}, "2-D array of channels x frames"),
    (np.zeros((2, 100), np.int16), {"channels_first": True, "channels": 3}, "channels=3"),
    (np.zeros((2, 100), np.int16), {"channels_first": 1}, "True or False"),
    (b"\0\0" * 10, {"channels_first": True, "format": "s16"}, "for NumPy arrays"),
])
def test_channels_first_refusals(samples, kwargs, words):
    with pytest.raises((TypeError, ValueError), match=words):
        hushcut.analyze_samples(samples, 16000, **kwargs)
