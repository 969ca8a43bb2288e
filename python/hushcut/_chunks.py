"""Pieces of speech for a speech recogniser: 16 kHz mono float32 samples cut at pauses, each no
longer than a limit, read one piece at a time."""

from __future__ import annotations

import array
import contextlib
import math
import numbers
from dataclasses import dataclass, field
from typing import Any, Iterator, List, Optional, Tuple

from ._analysis import analyze
from ._errors import Error
from ._library import fail, has, library, path_bytes
from ._options import DEFAULTS, Options, Unpack, check_names, with_options
from ._progress import ProgressCallback
from ._report import Report
from ._samples import Samples, _numpy
from ._stream import analyze_held

RATE = 16000

# The tool's defaults and its preset for speech recognition: the threshold measured from the
# recording on the level above 200 Hz, pauses that flicker still closed, pieces that tile the
# recording filled towards the limit, cut late in the quiet floor of pauses of half a second or
# more with a little padding, short speech joined to a neighbour, every core. min_seconds takes
# the place of min_chapter, max_seconds that of max_chapter. The pieces are the library's chapters, as the tool's split --preset asr cuts.
CHUNK_DEFAULTS = {
    "threshold_auto": True,
    "steady_pauses": True,
    "keep_short": True,
    "noise_entry": True,
    "speech_band": True,
    "cut_at_pauses": True,
    "contiguous": True,
    "padding": 0.1,
    "min_pause": 0.5,
    "fill_chapters": True,
    "quiet_cuts": True,
    "threads": 0,
}
_HIDDEN = ("max_chapter", "min_chapter")
_CHUNK_OPTIONS = {k: v for k, v in DEFAULTS.items() if k not in _HIDDEN}


@dataclass(frozen=True)
class Chunk:
    """One piece: its samples (float32, 16 kHz mono: a NumPy array, or array.array('f') without
    NumPy), start and end in seconds of the source (the samples' own span), its chapter index,
    and forced when it was cut inside speech because no pause fitted the limit."""

    index: int
    start: float
    end: float
    samples: Any = field(repr=False, compare=False)
    forced: bool = False
    rate: int = RATE

    @property
    def duration(self) -> float:
        return self.end - self.start


def _new_buffer(n: int) -> tuple:
    """An empty float32 buffer of n samples and its address."""
    np = _numpy()
    if np is not None:
        a = np.empty(n, dtype=np.float32)
        return a, a.ctypes.data
    b = array.array("f", bytes(4 * n))
    return b, b.buffer_info()[0]


class _FileSamples:
    """A recording read through the library's 16 kHz reader, sequentially."""

    def __init__(self, path: bytes) -> None:
        lib = library()
        if not has("hushcut_reader_open"):
            raise Error("this libhushcut has no sample reader (hushcut_reader_open)")
        self._lib = lib
        self._path = path
        self._h = lib.hushcut_reader_open(path)
        if not self._h:
            raise fail(path)
        self._pos = 0

    def span(self, i0: int, i1: int) -> Any:
        lib = self._lib
        if i0 != self._pos:
            if lib.hushcut_reader_seek(self._h, i0) < 0:
                raise fail(self._path)
            self._pos = i0
        buf, address = _new_buffer(i1 - i0)
        got = 0
        while got < i1 - i0:
            n = lib.hushcut_reader_read(self._h, address + 4 * got, i1 - i0 - got)
            if n < 0:
                raise fail(self._path)
            if n == 0:
                break
            got += n
        self._pos += got
        return buf[:got] if got < i1 - i0 else buf

    def close(self) -> None:
        if self._h:
            self._lib.hushcut_reader_close(self._h)
            self._h = None


class _ArraySamples:
    """Frames in memory, mixed and resampled a piece at a time."""

    def __init__(self, samples: Samples, rate: int) -> None:
        from ._resample import Resampler

        self._r = Resampler(samples.frames_array(), samples.format, rate)

    def span(self, i0: int, i1: int) -> Any:
        return self._r.span(i0, i1)

    def close(self) -> None:
        pass


@with_options(CHUNK_DEFAULTS, hidden=_HIDDEN)
def chunks(
    path_or_samples: Any,
    *,
    max_seconds: float = 30.0,
    min_seconds: float = 1.0,
    rate: Optional[int] = None,
    channels: Optional[int] = None,
    format: Optional[str] = None,
    channels_first: bool = False,
    progress: Optional[ProgressCallback] = None,
    **options: "Unpack[Options]",
) -> Iterator[Chunk]:
    """Yields the recording's pieces for speech recognition, in order: each at most max_seconds
    long and filled towards it, cut in pauses (inside speech only where no pause fits: forced),
    the pieces together covering the recording, each as float32 samples at 16 kHz mono.

    The pieces are the library's chapters with fill_chapters (those of the tool's split --preset
    asr): the stretches of speech the analysis finds (none shorter than min_seconds: shorter ones
    join a neighbour) are joined while the piece stays within max_seconds; each piece ends in the
    deepest (longest, then quietest) pause among those that leave it at least two thirds of
    max_seconds, or in the last pause that fits where none does (the cut late in that pause's
    quiet floor, quiet_cuts), so that on speech with ordinary pauses the pieces are most of
    max_seconds long. Index counts the pieces from 1.

    path_or_samples: a path (any recording analyze() reads, standard input excepted), or samples
    in memory as analyze_samples() takes them, with rate= (and channels= / format= where needed;
    bytes are samples when rate= is given, else a file name). The recording is analysed first;
    then one piece is read (from the file) or made (from the samples) at a time, so memory holds
    a piece, not the recording. The options are those of
    analyze() with the defaults of speech recognition shown in the signature; max_seconds takes
    the place of max_chapter. With contiguous=False the pieces need not meet; a piece that
    starts before the end of the one before it makes a media file decode again from its start.
    """
    check_names("chunks", options, _CHUNK_OPTIONS)
    if isinstance(max_seconds, bool) or not isinstance(max_seconds, numbers.Real):
        raise TypeError(f"max_seconds must be a number, not {max_seconds!r}")
    max_seconds = float(max_seconds)
    if not (math.isfinite(max_seconds) and max_seconds * RATE >= 1):
        raise ValueError(
            f"max_seconds must be finite and at least one sample, not {max_seconds!r}"
        )
    if isinstance(min_seconds, bool) or not isinstance(min_seconds, numbers.Real):
        raise TypeError(f"min_seconds must be a number, not {min_seconds!r}")
    min_seconds = float(min_seconds)
    if not (math.isfinite(min_seconds) and 0 <= min_seconds <= max_seconds):
        raise ValueError(
            f"min_seconds must be from 0 to max_seconds ({max_seconds}), not {min_seconds!r}"
        )
    own = dict(options)
    # As for analyze(): a threshold given is the one used.
    if "threshold_db" in own and "threshold_auto" not in own:
        own["threshold_auto"] = False
    if "min_silence" in own:
        if "min_pause" in own:
            raise TypeError("chunks(): min_silence and min_pause name the same pause; give one")
        own["min_pause"] = own.pop("min_silence")
    merged = {**CHUNK_DEFAULTS, **own, "max_chapter": max_seconds, "min_chapter": min_seconds}

    # bytes name a file, unless a rate says they are samples.
    if isinstance(path_or_samples, str) or hasattr(path_or_samples, "__fspath__") or (
        isinstance(path_or_samples, bytes) and rate is None
    ):
        if rate is not None or channels is not None or format is not None:
            raise TypeError("rate, channels and format are for samples in memory, not a path")
        p = path_bytes(path_or_samples)
        if p == b"-":
            raise ValueError("standard input cannot be read twice: save it to a file first")
        report = analyze(p, progress=progress, classic=True, **merged)
        return _pieces(_spans(report), lambda: _FileSamples(p))
    if rate is None:
        raise TypeError("samples in memory need rate=")
    if _numpy() is None:
        raise ImportError("chunks of samples in memory need NumPy")
    s = Samples(path_or_samples, channels, format, channels_first)
    report = analyze_held(s, rate, progress, merged, "chunks")
    return _pieces(_spans(report), lambda: _ArraySamples(s, rate))


def _pieces(plan: List[Tuple[int, int, bool]], open_source: Any) -> Iterator[Chunk]:
    with contextlib.closing(open_source()) as src:
        index = 0
        for i0, i1, forced in plan:
            samples = src.span(i0, i1)
            n = len(samples)
            if n == 0:
                continue
            index += 1
            yield Chunk(index, i0 / RATE, (i0 + n) / RATE, samples, forced)


def _sample(t: float) -> int:
    return math.floor(t * RATE + 0.5)


def _spans(report: Report) -> List[Tuple[int, int, bool]]:
    """The pieces as 16 kHz sample spans: the report's chapters, each time at its nearest sample
    (where the library keeps every piece within the limit)."""
    return [(_sample(c.start), _sample(c.end), c.forced) for c in report.chapters]
