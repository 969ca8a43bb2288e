"""Finding and loading libhushcut, and the C functions' signatures."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import threading
from pathlib import Path
from typing import Optional

from ._errors import Error, ErrorCode, error_for

# The library's sample encodings (HUSHCUT_U8 .. HUSHCUT_F32) by the names the package uses.
FORMATS = {"u8": 1, "s16": 2, "s24": 3, "s32": 4, "f32": 5}
SAMPLE_BYTES = {"u8": 1, "s16": 2, "s24": 3, "s32": 4, "f32": 4}

PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p, ctypes.c_void_p)

_lock = threading.Lock()
_lib: Optional[ctypes.CDLL] = None
_path: Optional[str] = None


def _candidates() -> list:
    """Where the library may be, in order: the environment's choice, the package's own copy,
    then the system's."""
    env = os.environ.get("HUSHCUT_LIBRARY")
    if env:
        # Set on purpose: no other copy stands in for a wrong path.
        return [env]
    found = [str(Path(__file__).with_name("libhushcut.so"))]
    found = [p for p in found if os.path.exists(p)]
    system = ctypes.util.find_library("hushcut")
    found += [system] if system else []
    found += ["libhushcut.so.1"]
    return found


def _declare(lib: ctypes.CDLL) -> None:
    c = ctypes
    sigs = {
        "hushcut_version": (c.c_char_p, []),
        "hushcut_last_error": (c.c_char_p, []),
        "hushcut_free_string": (None, [c.c_void_p]),
        "hushcut_analyze_media": (c.c_void_p, [c.c_char_p, c.c_char_p, PROGRESS, c.c_void_p]),
        "hushcut_analyze_progress": (c.c_void_p, [c.c_char_p, c.c_char_p, PROGRESS, c.c_void_p]),
        "hushcut_split_media": (
            c.c_int32,
            [c.c_char_p, c.c_char_p, c.c_char_p, c.c_char_p, PROGRESS, c.c_void_p],
        ),
        "hushcut_mark_media": (
            c.c_int32,
            [c.c_char_p, c.c_char_p, c.c_char_p, c.c_char_p, PROGRESS, c.c_void_p],
        ),
        "hushcut_stream_new": (c.c_void_p, [c.c_int32, c.c_int32, c.c_char_p]),
        "hushcut_stream_feed": (c.c_int32, [c.c_void_p, c.c_void_p, c.c_int64, c.c_int32]),
        "hushcut_stream_finish": (c.c_void_p, [c.c_void_p]),
        "hushcut_stream_free": (None, [c.c_void_p]),
    }
    # The error code and the sample reader came later than the rest: a library without them still
    # serves the rest (its failures then raise the base class, hushcut.Error).
    optional = {
        "hushcut_last_error_code": (c.c_int32, []),
        "hushcut_reader_open": (c.c_void_p, [c.c_char_p]),
        "hushcut_reader_read": (c.c_int64, [c.c_void_p, c.c_void_p, c.c_int64]),
        "hushcut_reader_seek": (c.c_int64, [c.c_void_p, c.c_int64]),
        "hushcut_reader_close": (None, [c.c_void_p]),
    }
    for table, required in ((sigs, True), (optional, False)):
        for name, (res, args) in table.items():
            try:
                fn = getattr(lib, name)
            except AttributeError:
                if required:
                    raise
                continue
            fn.restype = res
            fn.argtypes = args


def library() -> ctypes.CDLL:
    """The loaded library (loaded on first use). ctypes releases the GIL around each call."""
    global _lib, _path
    if _lib is not None:
        return _lib
    with _lock:
        if _lib is None:
            tried = []
            for cand in _candidates():
                try:
                    lib = ctypes.CDLL(cand)
                    _declare(lib)
                except (OSError, AttributeError) as e:
                    tried.append(f"{cand}: {e}")
                    continue
                _lib, _path = lib, cand
                break
            else:
                raise Error(
                    "cannot load libhushcut (set HUSHCUT_LIBRARY to its path); tried "
                    + "; ".join(tried)
                )
    return _lib


def library_path() -> str:
    """The file the library was loaded from (as it was named when loaded)."""
    library()
    assert _path is not None
    return _path


def has(name: str) -> bool:
    return hasattr(library(), name)


def last_error() -> str:
    return library().hushcut_last_error().decode("utf-8", "replace")


def last_error_code() -> int:
    lib = library()
    if not hasattr(lib, "hushcut_last_error_code"):
        return ErrorCode.FAILED
    return lib.hushcut_last_error_code()


def fail(path: Optional[bytes] = None) -> Error:
    """The calling thread's last library failure as an exception of its code's class; path is
    the call's input path."""
    return error_for(last_error_code(), last_error(), path)


def take_text(ptr: Optional[int], path: Optional[bytes] = None) -> str:
    """The library's report text, released; a NULL report raises the thread's last error."""
    if not ptr:
        raise fail(path)
    lib = library()
    try:
        return ctypes.string_at(ptr).decode("utf-8")
    finally:
        lib.hushcut_free_string(ptr)


def path_bytes(path) -> bytes:
    """A path argument (str, bytes or os.PathLike) as the bytes the C library opens."""
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError(f"a path must be str, bytes or os.PathLike, not {type(path).__name__}")
    b = os.fsencode(path)
    if b"\0" in b:
        raise ValueError("a path cannot hold a NUL character")
    return b
