"""Analysing a recording on disk (or standard input)."""

from __future__ import annotations

import os
from typing import Optional, Union

from ._errors import ErrorCode, error_for
from ._library import last_error, last_error_code, library, path_bytes, take_text
from ._options import SHOWN, Options, Unpack, options_json, resolve, with_options
from ._progress import ProgressCallback, run
from ._report import Report

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def free_report(ptr: Optional[int]) -> None:
    if ptr:
        library().hushcut_free_string(ptr)


def _plainly_not_wav(p: bytes) -> bool:
    """Whether the file at p begins as no RIFF/WAVE file does: a recording that only the media
    decoding would have read."""
    if p == b"-":
        return False
    try:
        with open(p, "rb") as f:
            head = f.read(12)
    except OSError:
        return False
    return len(head) == 12 and not (head[:4] == b"RIFF" and head[8:] == b"WAVE")


@with_options(SHOWN)
def analyze(
    path: PathLike,
    *,
    classic: bool = False,
    preset: Optional[str] = None,
    progress: Optional[ProgressCallback] = None,
    **options: "Unpack[Options]",
) -> Report:
    """Finds the chapters of a recording: a WAV file (read by the library's exact WAV reader),
    any audio or video file FFmpeg's libraries decode, or standard input when path is "-".

    progress(percent, stage) is called as the work goes on (percent 0 to 100, stage "read",
    "resample", "detect" or "done"); any exception it raises stops the analysis and is raised
    here once the library has released everything. Ctrl-C (KeyboardInterrupt) stops it likewise,
    with or without a progress callable. The library runs without the GIL: threads analyse
    files in parallel. Failures raise a subclass of hushcut.Error chosen by the library's error
    code (hushcut.FileOpenError, hushcut.FormatError, ...) with the library's message.
    The options default to the tool's (classic=True: the library's; preset=: the tool's
    presets); see hushcut.Options.
    """
    p = path_bytes(path)
    opts = options_json("analyze", resolve("analyze", options, classic, preset))
    lib = library()
    ptr = run(
        progress,
        lambda cb: lib.hushcut_analyze_media(p, opts, cb, None),
        discard=free_report,
    )
    if not ptr and last_error_code() == ErrorCode.NOT_BUILT:
        # A library built without the media libraries still reads WAV files, exactly as the
        # media analysis would (it hands WAV files to that same reader). When loudness is what
        # is not built, the WAV reader refuses the options the same way, and that is raised.
        missing = last_error()
        ptr = run(
            progress,
            lambda cb: lib.hushcut_analyze_progress(p, opts, cb, None),
            discard=free_report,
        )
        if not ptr and last_error_code() == ErrorCode.FORMAT and _plainly_not_wav(p):
            raise error_for(ErrorCode.NOT_BUILT, missing, p)
    return Report.from_json(take_text(ptr, p))
