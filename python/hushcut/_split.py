"""Writing a recording's chapters: one file per chapter, or a copy with chapter marks."""

from __future__ import annotations

import errno
import json
import math
import numbers
import os
import re
import stat
from pathlib import Path
from typing import Any, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

from ._analysis import PathLike
from ._library import fail, library, path_bytes
from ._options import SHOWN, Options, Unpack, options_json, resolve, with_options
from ._progress import ProgressCallback, run
from ._report import Chapter, Report

SPLIT_FORMATS = ("copy", "wav", "flac")

# What chapters= takes: a count for the analysis (the option), or the chapters themselves.
GivenChapters = Union[
    int, Report, Iterable[Union[Chapter, Mapping[str, Any], Tuple[Any, ...]]]
]

# What a run of the tool or of split() leaves in its folder (tools/hushcut/render): chapter files
# ch_001.EXT to ch_10000.EXT, chapters.json, and the marker files of the tool's --markers.
CHAPTER_EXTENSIONS = ("wav", "mp3", "m4a", "m4b", "opus", "ogg", "flac", "aiff")
MARKER_FILES = ("chapters.json", "chapters.cue", "chapters.labels.txt", "chapters.ffmetadata",
                "chapters.vtt", "chapters.podcast.json")
_CHAPTER_NAME = re.compile(r"ch_([0-9]{3,5})\.([a-z0-9]+)")


def chapter_file_index(name: str) -> int:
    """K for a chapter file name the exports form (ch_00K.EXT), else 0."""
    m = _CHAPTER_NAME.fullmatch(name)
    if not m or m.group(2) not in CHAPTER_EXTENSIONS:
        return 0
    k = int(m.group(1))
    return k if 1 <= k <= 10000 and name == f"ch_{k:03d}.{m.group(2)}" else 0


def earlier_run(out_dir: Path) -> Tuple[List[str], List[str]]:
    """The chapter files (by number) and marker files an earlier run left in out_dir."""
    try:
        names = os.listdir(out_dir)
    except OSError:
        return [], []
    chapters, markers = [], []
    for name in names:
        k = chapter_file_index(name)
        if k == 0 and name not in MARKER_FILES:
            continue
        try:
            # A folder of such a name is no file of a run.
            if stat.S_ISDIR(os.lstat(out_dir / name).st_mode):
                continue
        except OSError:
            continue
        if k:
            chapters.append((k, name))
        else:
            markers.append(name)
    return [n for _, n in sorted(chapters)], [m for m in MARKER_FILES if m in markers]


def _describe(chapters: List[str], markers: List[str]) -> str:
    parts = chapters if len(chapters) <= 2 else [f"{chapters[0]} ... {chapters[-1]}"]
    parts = parts + markers
    return ", ".join(parts[:-1]) + " and " + parts[-1] if len(parts) > 1 else parts[0]


def _same_file(a: os.stat_result, path: Path) -> bool:
    try:
        b = os.stat(path)
    except OSError:
        return False
    return (a.st_dev, a.st_ino) == (b.st_dev, b.st_ino)


def _input_stat(p: bytes) -> Optional[os.stat_result]:
    try:
        return os.stat(p) if p != b"-" else None
    except OSError:
        return None


def _chapter_files(out_dir: Path, count: int) -> List[Path]:
    """ch_001.EXT ... as the library named them. The extension comes from the codec; where an
    earlier run left the same number with another extension, the newest is this run's."""
    files = []
    for k in range(1, count + 1):
        found = [p for p in out_dir.glob(f"ch_{k:03d}.*") if p.is_file()]
        if not found:
            raise RuntimeError(f"the library reported {count} chapters but wrote no ch_{k:03d}")
        files.append(max(found, key=lambda p: p.stat().st_mtime_ns))
    return files


def _seconds(func: str, k: int, name: str, v: Any, optional: bool) -> Optional[float]:
    if v is None and optional:
        return None
    if isinstance(v, bool) or not isinstance(v, numbers.Real):
        raise TypeError(f"{func}(): chapter {k}: {name} must be a number of seconds, not {v!r}")
    f = float(v)
    if not math.isfinite(f):
        raise ValueError(f"{func}(): chapter {k}: {name} must be finite, not {v!r}")
    return f


def _given(func: str, chapters: Any, options: dict) -> Optional[List[dict]]:
    """The chapters given for the library's "chapters_json", or None when chapters= is the
    analysis's count (left in options). Only the types are checked: the spans' order and their
    place in the recording are the library's to refuse."""
    if chapters is None:
        return None
    if isinstance(chapters, numbers.Integral):  # bool too: the option refuses it
        options["chapters"] = chapters
        return None
    if isinstance(chapters, Report):
        chapters = chapters.chapters
    if isinstance(chapters, (str, bytes, bytearray, Mapping)) or not hasattr(chapters, "__iter__"):
        raise TypeError(
            f"{func}(): chapters must be a count, a Report or a sequence of chapters"
            f" ((t0, t1), (t0, t1, title), dicts with t0, t1, title, or Chapter), not {chapters!r}"
        )
    out = []
    for k, c in enumerate(chapters, 1):
        if isinstance(c, Chapter):
            t0, t1, title = c.start, c.end, c.title
        elif isinstance(c, Mapping):
            if "t0" not in c:
                raise TypeError(f"{func}(): chapter {k}: a dict needs t0, not {c!r}")
            t0, t1, title = c["t0"], c.get("t1"), c.get("title")
        elif isinstance(c, (tuple, list)) and len(c) in (2, 3):
            t0, t1, title = c[0], c[1], c[2] if len(c) == 3 else None
        else:
            raise TypeError(
                f"{func}(): chapter {k} must be (t0, t1), (t0, t1, title), a dict with t0, t1,"
                f" title, or a Chapter, not {c!r}"
            )
        one = {"t0": _seconds(func, k, "t0", t0, False)}
        end = _seconds(func, k, "t1", t1, True)
        if end is not None:
            one["t1"] = end
        if title is not None:
            one["title"] = _text(func, f"chapter {k}: title", title)
        out.append(one)
    return out


def _text(func: str, what: str, t: Any) -> str:
    if not isinstance(t, str):
        raise TypeError(f"{func}(): {what} must be a str, not {t!r}")
    try:
        t.encode("utf-8")
    except UnicodeEncodeError:
        raise ValueError(f"{func}(): {what} is no text UTF-8 can hold: {t!r}") from None
    return t


def _with_given(opts: bytes, chapters: Optional[List[dict]], titles: Optional[List[str]]) -> bytes:
    """The options text with the given chapters and titles added as the library's arrays."""
    if chapters is None and titles is None:
        return opts
    obj = json.loads(opts) if opts else {}
    if chapters is not None:
        obj["chapters_json"] = chapters
    if titles is not None:
        obj["titles"] = titles
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def _split_titles(titles: Optional[Sequence[str]]) -> Optional[List[str]]:
    if titles is None:
        return None
    if isinstance(titles, (str, bytes)):
        raise TypeError("titles must be a sequence of str, one per chapter, not a single text")
    return [_text("split", f"title {k}", t) for k, t in enumerate(titles, 1)]


@with_options(SHOWN)
def split(
    path: PathLike,
    out_dir: PathLike,
    *,
    format: str = "copy",
    chapters: Optional[GivenChapters] = None,
    titles: Optional[Sequence[str]] = None,
    overwrite: bool = False,
    classic: bool = False,
    preset: Optional[str] = None,
    progress: Optional[ProgressCallback] = None,
    **options: "Unpack[Options]",
) -> List[Path]:
    """Writes one file per chapter into out_dir (made if missing; its parent must exist):
    ch_001.EXT, ch_002.EXT, ... and chapters.json, the report. Returns the chapter files.

    format "copy": the recording's own codec, lossy ones copied packet for packet (never encoded
    again), lossless ones cut at the exact sample; "wav" or "flac": the decoded samples.
    An out_dir holding chapter or marker files of an earlier run (ch_NNN.EXT, chapters.json,
    chapters.cue, ...) is refused (FileExistsError) unless overwrite=True, which replaces them
    and removes those this run does not write again, as the tool's --force does; other files
    are never touched, and an input that is itself one of those chapter files is kept (and
    refused when this run would write over it).
    chapters: a count is the analysis's option (this many book-like chapters); otherwise the
    chapters to write in place of those found, cut exactly there: a Report (its chapters, e.g.
    Report.from_json of a split's chapters.json or the page's saved chapters), or a sequence of
    (t0, t1), (t0, t1, title), dicts with "t0", "t1", "title", or Chapter objects; t1 None (or
    left out) ends a chapter where the next one starts, the last with the recording. Spans out of
    order or past the recording raise OptionsError with the library's reason. titles: one str per
    chapter, over the chapters' own, into chapters.json and the chapter files' tags.
    progress and the options as for analyze()."""
    if not isinstance(format, str):
        raise TypeError(f"format must be a str, not {format!r}")
    if format not in SPLIT_FORMATS:
        raise ValueError(f"format must be one of {', '.join(SPLIT_FORMATS)}, not {format!r}")
    if not isinstance(overwrite, bool):
        raise TypeError(f"overwrite must be True or False, not {overwrite!r}")
    given = _given("split", chapters, options)
    names = _split_titles(titles)
    p, d = path_bytes(path), path_bytes(out_dir)
    resolved = resolve("split", options, classic, preset)
    opts = _with_given(options_json("split", resolved), given, names)
    folder = Path(os.fsdecode(d))
    chapters, markers = earlier_run(folder)
    if (chapters or markers) and not overwrite:
        raise FileExistsError(
            errno.EEXIST,
            f"{folder} holds {_describe(chapters, markers)} from an earlier run; pass"
            " overwrite=True to replace them",
        )
    in_st = _input_stat(p)
    if in_st is not None:
        _check_input_kept(p, folder, chapters, in_st, resolved, given)
    fmt = format.encode()
    lib = library()
    n = run(progress, lambda cb: lib.hushcut_split_media(p, opts, d, fmt, cb, None))
    if n < 0:
        raise fail(p)
    files = _chapter_files(folder, n)
    written = {f.name for f in files} | {"chapters.json"}
    failures = []
    for name in chapters + markers:
        target = folder / name
        if name in written or (in_st is not None and _same_file(in_st, target)):
            continue
        try:
            os.unlink(target)
        except FileNotFoundError:
            pass
        except OSError as e:
            failures.append(f"{target}: cannot remove: {e.strerror}")
    if failures:
        raise OSError("; ".join(failures))
    return files


def _check_input_kept(
    p: bytes,
    folder: Path,
    chapters: List[str],
    in_st: os.stat_result,
    resolved: dict,
    given: Optional[List[dict]],
) -> None:
    """Refuses an input that is the earlier run's ch_00K when this run would write K chapters
    or more: the export would write over the file it reads."""
    k = next((chapter_file_index(n) for n in chapters if _same_file(in_st, folder / n)), 0)
    if k == 0:
        return
    if k > 1 and given is not None:
        if len(given) < k:
            return
    elif k > 1:
        from ._analysis import analyze

        if len(analyze(p, classic=True, **resolved).chapters) < k:
            return
    raise ValueError(
        f"{os.fsdecode(p)} is a chapter file that this split would write over; give another"
        f" out_dir, or move the file out of {folder} first"
    )


def _titles_text(titles: Optional[Sequence[str]]) -> Optional[bytes]:
    if titles is None:
        return None
    if isinstance(titles, (str, bytes)):
        raise TypeError("titles must be a sequence of str, one per chapter, not a single text")
    lines = []
    for t in titles:
        if not isinstance(t, str):
            raise TypeError(f"a title must be a str, not {t!r}")
        if "\n" in t or "\r" in t or "\0" in t:
            raise ValueError(f"a title cannot hold a line break or NUL: {t!r}")
        lines.append(t)
    return "\n".join(lines).encode("utf-8")


@with_options(SHOWN)
def mark(
    path: PathLike,
    out_path: PathLike,
    titles: Optional[Sequence[str]] = None,
    *,
    chapters: Optional[GivenChapters] = None,
    overwrite: bool = False,
    classic: bool = False,
    preset: Optional[str] = None,
    progress: Optional[ProgressCallback] = None,
    **options: "Unpack[Options]",
) -> int:
    """Writes a copy of the recording to out_path with its chapters as marks that players show,
    the audio copied unchanged. The container comes from out_path's extension (.m4a, .m4b,
    .mp4, .mov, .mp3, .ogg, .oga, .opus, .flac, .mka, .mkv, .webm). titles: one str per chapter
    (chapters past the last title, or with an empty one, are "Chapter N"). out_path may be the
    input itself: it is replaced only once the copy is whole. An out_path that exists (the input
    itself included) is refused (FileExistsError) unless overwrite=True. chapters as for split():
    given chapters are marked exactly, t0 to t1 (they need not tile, but MP4's marks do and Ogg's
    and FLAC's hold starts only), titled by titles, else by their own title, else "Chapter N".
    Returns the number of marks. progress and the options as for analyze()."""
    if not isinstance(overwrite, bool):
        raise TypeError(f"overwrite must be True or False, not {overwrite!r}")
    given = _given("mark", chapters, options)
    p, o = path_bytes(path), path_bytes(out_path)
    if not overwrite and os.path.lexists(o):
        raise FileExistsError(
            errno.EEXIST, f"{os.fsdecode(o)} exists; pass overwrite=True to replace it"
        )
    text = _titles_text(titles)
    opts = options_json("mark", resolve("mark", options, classic, preset))
    opts = _with_given(opts, given, None)
    lib = library()
    n = run(progress, lambda cb: lib.hushcut_mark_media(p, opts, o, text, cb, None))
    if n < 0:
        raise fail(p)
    return n
