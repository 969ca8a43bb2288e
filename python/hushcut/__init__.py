"""hushcut: finds the silences in speech recordings and divides them into chapters.

    import hushcut
    report = hushcut.analyze("talk.m4a", threshold_auto=True)
    for c in report.chapters:
        print(c.index, c.start, c.end, c.level_db)
    for piece in hushcut.chunks("talk.m4a", max_seconds=30):
        text = model.transcribe(piece.samples)      # float32, 16 kHz mono

The work runs in libhushcut, a C library: the package loads the copy installed with it, or the
one named by the environment variable HUSHCUT_LIBRARY, or the system's. Calls release the GIL.

Many files at once: hushcut.batch(folder, "results.sqlite") on local worker processes, or on a
Dask cluster with client=; from a shell, python -m hushcut batch FOLDER --db results.sqlite.

Failures of the library raise a subclass of hushcut.Error chosen by the library's error code
(hushcut.ErrorCode): e.g. hushcut.NotFoundError, also a FileNotFoundError, for a missing input.
"""

from ._analysis import analyze
from ._batch import BatchResult, batch, read_manifest
from ._chunks import Chunk, chunks
from ._errors import (
    ArgumentError,
    CancelledError,
    DirectoryError,
    Error,
    ErrorCode,
    FileOpenError,
    FormatError,
    LimitError,
    NotBuiltError,
    NotFoundError,
    OptionsError,
    OutOfMemoryError,
    PermissionDeniedError,
    ReadWriteError,
    StateError,
    UnsupportedError,
)
from ._options import Options
from ._report import Chapter, Levels, Loudness, Report
from ._split import mark, split
from ._stream import Stream, analyze_samples

__version__ = "1.1.0"


def library_version() -> str:
    """The version of the loaded libhushcut."""
    from ._library import library

    return library().hushcut_version().decode()


__all__ = [
    "ArgumentError",
    "BatchResult",
    "CancelledError",
    "Chapter",
    "Chunk",
    "DirectoryError",
    "Error",
    "ErrorCode",
    "FileOpenError",
    "FormatError",
    "LimitError",
    "NotBuiltError",
    "NotFoundError",
    "OptionsError",
    "OutOfMemoryError",
    "PermissionDeniedError",
    "ReadWriteError",
    "StateError",
    "UnsupportedError",
    "Levels",
    "Loudness",
    "Options",
    "Report",
    "Stream",
    "analyze",
    "analyze_samples",
    "batch",
    "chunks",
    "library_version",
    "mark",
    "read_manifest",
    "split",
    "__version__",
]
