"""Samples analysed as they come: Stream, and analyze_samples over samples held in memory."""

from __future__ import annotations

import threading
from typing import Any, Optional

from ._library import library, take_text, fail
from ._options import SHOWN, Options, Unpack, options_json, resolve, with_options
from ._progress import ProgressCallback
from ._report import Report
from ._samples import Samples, _check_format, is_whole


def _check_rate(rate: Any) -> int:
    if not is_whole(rate):
        raise TypeError(f"rate must be an int (samples per second), not {rate!r}")
    if not 1 <= rate <= 2147483647:
        raise ValueError(f"rate must be 1 to 2147483647, not {rate}")
    return int(rate)


class Stream:
    """An analysis fed in pieces, for live audio or audio decoded elsewhere.

    Stream(rate, channels, format=None, **options) starts it; feed() takes interleaved frames
    (NumPy arrays of int16, int32, float32 or float64, or bytes-like objects: typed buffers such
    as array.array('h') say their format, raw bytes need format= or the stream's format);
    finish() ends the input and returns the Report. Use it as a context manager, or call close(),
    to release the library's stream. One stream is used by one thread at a time; a lock keeps a
    stream used from two threads safe (the calls then wait for each other).
    """

    @with_options(SHOWN)
    def __init__(
        self,
        rate: int,
        channels: int = 1,
        *,
        format: Optional[str] = None,
        classic: bool = False,
        preset: Optional[str] = None,
        **options: "Unpack[Options]",
    ) -> None:
        opts = options_json("Stream", resolve("Stream", options, classic, preset))
        self._start(rate, channels, format, opts)

    @classmethod
    def _opened(cls, rate: int, channels: int, opts: bytes) -> "Stream":
        """A stream of options already checked (by the function that makes it)."""
        stream = cls.__new__(cls)
        stream._start(rate, channels, None, opts)
        return stream

    def _start(self, rate: int, channels: int, format: Optional[str], opts: bytes) -> None:
        self._handle: Optional[int] = None
        self.rate = _check_rate(rate)
        if not is_whole(channels):
            raise TypeError(f"channels must be an int, not {channels!r}")
        if not 1 <= channels <= 2147483647:
            raise ValueError(f"channels must be 1 to 2147483647, not {channels}")
        self.channels = int(channels)
        self.format = _check_format(format)
        self.frames = 0
        self._lock = threading.Lock()
        handle = library().hushcut_stream_new(self.rate, self.channels, opts)
        if not handle:
            raise fail()
        self._handle = handle

    def _live(self) -> int:
        if self._handle is None:
            raise ValueError("the stream is closed")
        return self._handle

    def feed(
        self, samples: Any, *, format: Optional[str] = None, channels_first: bool = False
    ) -> None:
        """Feeds frames: a 1-D array or buffer of interleaved samples, or frames x channels
        (channels x frames with channels_first=True). The samples are read in place during the
        call; nothing of them is kept."""
        s = Samples(samples, self.channels, format or self.format, channels_first)
        self._feed(s)

    def _feed(self, s: Samples, progress: Optional[ProgressCallback] = None) -> None:
        lib = library()
        done = 0
        for address, n in s.pieces():
            with self._lock:
                if lib.hushcut_stream_feed(self._live(), address, n, s.code) != 0:
                    raise fail()
                self.frames += n
            done += n
            if progress is not None:
                progress(done * 94 // s.frames, "read")

    def finish(self) -> Report:
        """Ends the input and returns the report; the stream takes no more frames."""
        with self._lock:
            text = take_text(library().hushcut_stream_finish(self._live()))
        return Report.from_json(text)

    def close(self) -> None:
        """Releases the library's stream (at any point; again does nothing)."""
        with self._lock:
            if self._handle is not None:
                library().hushcut_stream_free(self._handle)
                self._handle = None

    def __enter__(self) -> "Stream":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            self.close()


@with_options(SHOWN)
def analyze_samples(
    samples: Any,
    rate: int,
    *,
    channels: Optional[int] = None,
    format: Optional[str] = None,
    channels_first: bool = False,
    classic: bool = False,
    preset: Optional[str] = None,
    progress: Optional[ProgressCallback] = None,
    **options: "Unpack[Options]",
) -> Report:
    """Analyses samples held in memory, read in place through the library's stream.

    samples: a NumPy array of int16, int32 or float32 (also float64, converted piece by piece,
    and uint8), 1-D mono (or interleaved, with channels=) or frames x channels; or a bytes-like
    object: array.array('h' / 'i' / 'f'), a memoryview, or bytes/bytearray with format= one of
    "u8", "s16", "s24", "s32", "f32" (little-endian, as in WAV data). rate: samples per second.
    progress(percent, stage) is called as the samples are fed ("read" to 94, "detect", "done");
    any exception it raises, KeyboardInterrupt included, stops the analysis and is raised.
    A 2-D array is frames x channels; one of channels x frames (shape (2, N), as some audio
    libraries give) is refused unless channels_first=True, which reads it through a transposed
    view. The options are those of analyze(); the report equals hushcut.analyze() of a WAV file
    holding the same samples.
    """
    s = Samples(samples, channels, format, channels_first)
    return analyze_held(s, rate, progress, resolve("analyze_samples", options, classic, preset))


def analyze_held(
    s: Samples, rate: int, progress: Optional[ProgressCallback], options: dict, func: str = ""
) -> Report:
    opts = options_json(func or "analyze_samples", options)
    with Stream._opened(rate, s.channels, opts) as stream:
        if progress is not None:
            progress(0, "read")
        stream._feed(s, progress)
        if progress is not None:
            progress(95, "detect")
        report = stream.finish()
    if progress is not None:
        progress(100, "done")
    return report
