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
# recording, pauses that flicker still closed, pieces that tile the recording, cut in the middle
# of pauses of half a second or more with a little padding, short speech joined to a neighbour,
# every core. min_seconds takes the place of min_chapter, max_seconds that of max_chapter.
CHUNK_DEFAULTS = {
    "threshold_auto": True,
    "steady_pauses": True,
    "keep_short": True,
    "cut_at_pauses": True,
    "contiguous": True,
    "padding": 0.1,
    "min_pause": 0.5,
    "threads": 0,
}
_HIDDEN = ("max_chapter", "min_chapter")
_CHUNK_OPTIONS = {k: v for k, v in DEFAULTS.items() if k not in _HIDDEN}
# A piece ends at the deepest pause among those that leave it at least this share of the limit
# (or, where none does, at the last pause that fits).
FILL = 2.0 / 3.0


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

    The stretches of speech the analysis finds (none shorter than min_seconds: shorter ones join
    a neighbour) are joined while the piece stays within max_seconds; each piece ends in the
    deepest (longest) pause among those that leave it at least two thirds of max_seconds, or in
    the last pause that fits where none does, so that on speech with ordinary pauses the pieces
    are most of max_seconds long. Index counts the pieces from 1.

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
    tile = bool(merged["contiguous"])
    # The pauses are the gaps between untiled chapters; the pieces are tiled here.
    merged["contiguous"] = False
    limit = math.floor(max_seconds * RATE + 1e-6)
    plan = _Plan(limit, math.floor(min_seconds * RATE + 0.5), tile)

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
        return _pieces(plan.pieces(report), lambda: _FileSamples(p))
    if rate is None:
        raise TypeError("samples in memory need rate=")
    if _numpy() is None:
        raise ImportError("chunks of samples in memory need NumPy")
    s = Samples(path_or_samples, channels, format, channels_first)
    report = analyze_held(s, rate, progress, merged, "chunks")
    return _pieces(plan.pieces(report), lambda: _ArraySamples(s, rate))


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


class _Plan:
    """The pieces, as 16 kHz sample spans, made of the analysis's untiled chapters (each within
    the limit) and the pauses between them."""

    def __init__(self, limit: int, shortest: int, tile: bool) -> None:
        self.limit = limit
        self.shortest = shortest
        self.lowest = max(shortest, math.ceil(FILL * limit))
        self.tile = tile

    def pieces(self, report: Report) -> List[Tuple[int, int, bool]]:
        chs = report.chapters
        if not chs:
            return []
        st = [_sample(c.start) for c in chs]
        en = [_sample(c.end) for c in chs]
        # Gap j lies before chapter j: (first sample, end sample, depth, forced). Depth is the
        # pause's length; a cut inside speech (adjacent pieces, one of them forced) the least.
        gaps = []
        for j in range(1, len(chs)):
            lo, hi = en[j - 1], max(en[j - 1], st[j])
            forced = hi == lo and (chs[j - 1].forced or chs[j].forced)
            gaps.append((lo, hi, -1 if forced else hi - lo, forced))
        if not self.tile:
            return self._groups(st, en, gaps)
        end = _sample(report.duration)
        # The silence before the first chapter and after the last can be cut too.
        gaps = [(0, st[0], st[0], False)] + gaps + [(en[-1], max(en[-1], end), 0, False)]
        return self._tiles(en + [end], gaps, end)

    def _choose(self, cands: List[Tuple[int, int, bool]], s: int, end: int) -> Tuple[int, bool]:
        """The cut among (position, depth, forced) candidates after s."""
        # A cut that leaves less than the shortest piece at the end is a last resort.
        ok = [c for c in cands if end - c[0] >= self.shortest] or cands
        window = [c for c in ok if c[0] - s >= self.lowest]
        if window:
            best = max(window, key=lambda c: (c[1], c[0]))
        else:
            best = max(ok, key=lambda c: c[0])
        return best[0], best[2]

    def _tiles(self, ends: List[int], gaps: list, end: int) -> List[Tuple[int, int, bool]]:
        out: List[Tuple[int, int, bool]] = []
        s, s_forced, j0 = 0, False, 0
        while end - s > self.limit:
            cands = []
            for j in range(j0, len(gaps)):
                lo, hi, depth, forced = gaps[j]
                if lo > s + self.limit:
                    break
                if hi <= s and not (hi == lo == s):
                    continue
                c_lo, c_hi = max(lo, s), min(hi, s + self.limit)
                c = min(max((lo + hi) // 2, c_lo), c_hi)
                # Late enough in the pause that the chapter after it fits the next piece.
                need = ends[j] - self.limit if j < len(ends) else c
                if c < need <= c_hi:
                    c = need
                if c > s:
                    cands.append((c, depth, forced))
            if not cands:  # Cannot happen with chapters within the limit; cut at the limit.
                cands = [(s + self.limit, -1, True)]
            c, forced = self._choose(cands, s, end)
            out.append((s, c, s_forced or forced))
            s, s_forced = c, forced
            while j0 < len(gaps) and gaps[j0][1] < s:
                j0 += 1
        if end > s:
            out.append((s, end, s_forced))
        return out

    def _groups(self, st: List[int], en: List[int], gaps: list) -> List[Tuple[int, int, bool]]:
        """Runs of whole chapters, each run within the limit; the pauses between runs left out."""
        out: List[Tuple[int, int, bool]] = []
        k, a, a_forced = len(st), 0, False
        while a < k:
            cands = []
            for b in range(a, k):
                if en[b] - st[a] > self.limit and b > a:
                    break
                after = gaps[b] if b + 1 < k else (en[b], en[b], 0, False)
                cands.append((b, after[2], after[3]))
            if cands[-1][0] == k - 1 and en[k - 1] - st[a] <= self.limit:
                b, forced = k - 1, False
            else:
                spans = [(en[b] - st[a], depth, forced, b) for b, depth, forced in cands]
                window = [x for x in spans if x[0] >= self.lowest]
                pick = max(window, key=lambda x: (x[1], x[0])) if window else spans[-1]
                b, forced = pick[3], pick[2]
            out.append((st[a], min(en[b], st[a] + self.limit), a_forced or forced))
            a, a_forced = b + 1, forced
        return out
