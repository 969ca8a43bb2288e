"""The analysis's own mono 16 kHz samples of frames held in memory, made with NumPy a span at a
time: the library's decoding (each scale an exact power of two), its mix (a double sum in channel
order divided by the channel count) and its linear interpolation, so that the samples equal
those the library measures, bit for bit."""

from __future__ import annotations

from typing import Any

import numpy as np

RATE = 16000
_SCALES = {"u8": 2.0**-7, "s16": 2.0**-15, "s24": 2.0**-23, "s32": 2.0**-31, "f32": 1.0}


def _decode(frames: Any, format: str) -> Any:
    """Frames x channels of one encoding as float32 samples."""
    if format == "s24":
        b = frames.astype(np.int32)
        v = (b[..., 0] << 8 | b[..., 1] << 16 | b[..., 2] << 24) >> 8
    elif format == "u8":
        v = frames.astype(np.int32) - 128
    else:
        v = frames
    x = v.astype(np.float32)
    if format != "f32":
        x *= np.float32(_SCALES[format])
    return x


def mono(frames: Any, format: str) -> Any:
    """The float32 mono mix of frames x channels."""
    x = _decode(frames, format)
    if x.shape[1] == 1:
        return x[:, 0]
    acc = x[:, 0].astype(np.float64)
    for c in range(1, x.shape[1]):
        acc += x[:, c]
    return (acc / float(x.shape[1])).astype(np.float32)


def resampled_length(n: int, rate: int) -> int:
    """How many 16 kHz samples n source frames give (at least 1 for any input)."""
    if rate == RATE:
        return n
    return max(1, int(np.floor(float(n) * (RATE / float(rate)))))


class Resampler:
    """The 16 kHz samples [i0, i1) of frames x channels at rate, each span made from the source
    frames it needs alone."""

    def __init__(self, frames: Any, format: str, rate: int) -> None:
        self.frames, self.format, self.rate = frames, format, rate
        self.n = frames.shape[0]
        self.length = resampled_length(self.n, rate)
        self._r = RATE / float(rate)

    def span(self, i0: int, i1: int) -> Any:
        i0, i1 = max(0, i0), min(self.length, i1)
        if i1 <= i0:
            return np.empty(0, np.float32)
        if self.rate == RATE:
            return mono(self.frames[i0:i1], self.format)
        last = self.n - 1
        p = np.arange(i0, i1, dtype=np.int64) / self._r
        k = p.astype(np.int64)
        f = p - k
        lo = int(min(k[0], last))
        hi = int(min(k[-1] + 1, last))
        src = mono(self.frames[lo : hi + 1], self.format).astype(np.float64)
        a = np.minimum(k, last) - lo
        b = np.minimum(k + 1, last) - lo
        return (src[a] * (1.0 - f) + f * src[b]).astype(np.float32)
