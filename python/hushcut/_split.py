"""Writing a recording's chapters: one file per chapter, or a copy with chapter marks."""

from __future__ import annotations

import os
from pathlib import Path
from typing import List, Optional, Sequence

from ._analysis import PathLike
from ._library import fail, library, path_bytes
from ._options import Options, Unpack, options_json, with_options
from ._progress import ProgressCallback, run

SPLIT_FORMATS = ("copy", "wav", "flac")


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


@with_options()
def split(
    path: PathLike,
    out_dir: PathLike,
    *,
    format: str = "copy",
    progress: Optional[ProgressCallback] = None,
    **options: "Unpack[Options]",
) -> List[Path]:
    """Writes one file per chapter into out_dir (made if missing; its parent must exist):
    ch_001.EXT, ch_002.EXT, ... and chapters.json, the report. Returns the chapter files.

    format "copy": the recording's own codec, lossy ones copied packet for packet (never encoded
    again), lossless ones cut at the exact sample; "wav" or "flac": the decoded samples.
    progress and the options as for analyze()."""
    if not isinstance(format, str):
        raise TypeError(f"format must be a str, not {format!r}")
    if format not in SPLIT_FORMATS:
        raise ValueError(f"format must be one of {', '.join(SPLIT_FORMATS)}, not {format!r}")
    p, d = path_bytes(path), path_bytes(out_dir)
    opts = options_json("split", options)
    fmt = format.encode()
    lib = library()
    n = run(progress, lambda cb: lib.hushcut_split_media(p, opts, d, fmt, cb, None))
    if n < 0:
        raise fail(p)
    return _chapter_files(Path(os.fsdecode(d)), n)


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


@with_options()
def mark(
    path: PathLike,
    out_path: PathLike,
    titles: Optional[Sequence[str]] = None,
    *,
    progress: Optional[ProgressCallback] = None,
    **options: "Unpack[Options]",
) -> int:
    """Writes a copy of the recording to out_path with its chapters as marks that players show,
    the audio copied unchanged. The container comes from out_path's extension (.m4a, .m4b,
    .mp4, .mov, .mp3, .ogg, .oga, .opus, .flac, .mka, .mkv, .webm). titles: one str per chapter
    (chapters past the last title, or with an empty one, are "Chapter N"). out_path may be the
    input itself: it is replaced only once the copy is whole. Returns the number of marks.
    progress and the options as for analyze()."""
    p, o = path_bytes(path), path_bytes(out_path)
    text = _titles_text(titles)
    opts = options_json("mark", options)
    lib = library()
    n = run(progress, lambda cb: lib.hushcut_mark_media(p, opts, o, text, cb, None))
    if n < 0:
        raise fail(p)
    return n
