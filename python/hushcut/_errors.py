"""The package's exceptions: one class for each of the library's error codes.

The class comes from the code the library gives beside its message (hushcut_last_error_code),
never from the message's text. An input that cannot be opened also gets the reason the system
gives for its path, and the matching built-in class (FileNotFoundError, PermissionError,
IsADirectoryError) as a second base.
"""

from __future__ import annotations

import enum
import errno as _errno
import os
import stat
from typing import Optional, Union


class ErrorCode(enum.IntEnum):
    """The library's error codes (enum hushcut_error_code); the values never change."""

    OK = 0
    FAILED = 1
    ARGUMENT = 2
    OPTIONS = 3
    STATE = 4
    OPEN = 5
    FORMAT = 6
    UNSUPPORTED = 7
    IO = 8
    LIMIT = 9
    MEMORY = 10
    CANCELLED = 11
    NOT_BUILT = 12


class Error(RuntimeError):
    """A failure of the hushcut library.

    .message is the library's own text, .code its ErrorCode (an int for a code this package does
    not know), .path the input path of the call that failed (None for calls without one).
    str(error) is the message, followed for an input that cannot be opened or read by the
    system's reason (when there is one) and the path."""

    code: Union[ErrorCode, int] = ErrorCode.FAILED

    def __init__(
        self,
        message: str,
        *,
        code: Optional[int] = None,
        path: Optional[str] = None,
        reason: Optional[str] = None,
    ) -> None:
        parts = [message] + ([reason] if reason else []) + ([repr(path)] if path else [])
        self._text = ": ".join(parts)
        super().__init__(self._text)
        self.message = message
        if code is not None:
            self.code = _known(code)
        self.path = path

    def __str__(self) -> str:
        return self._text


class ArgumentError(Error, ValueError):
    """An argument the library refused (NULL, negative, out of range, unknown format)."""

    code = ErrorCode.ARGUMENT


class OptionsError(Error, ValueError):
    """The options text is not a JSON object."""

    code = ErrorCode.OPTIONS


class StateError(Error, ValueError):
    """A stream call at the wrong point of its life (finished, or no level frame yet)."""

    code = ErrorCode.STATE


class FileOpenError(Error, OSError):
    """The input cannot be opened; .errno and .strerror hold the system's reason for its path
    when there is one (None otherwise: a file that is there but no container that is read)."""

    code = ErrorCode.OPEN


class NotFoundError(FileOpenError, FileNotFoundError):
    """The input does not exist."""


class PermissionDeniedError(FileOpenError, PermissionError):
    """The input cannot be read by this process."""


class DirectoryError(FileOpenError, IsADirectoryError):
    """The input is a directory."""


class FormatError(Error):
    """The input is no recording, a malformed one, or one without audio."""

    code = ErrorCode.FORMAT


class UnsupportedError(Error):
    """A well-formed input or request the library does not serve."""

    code = ErrorCode.UNSUPPORTED


class ReadWriteError(Error, OSError):
    """Reading or writing a file or folder failed."""

    code = ErrorCode.IO


class LimitError(Error):
    """A size past the library's limits."""

    code = ErrorCode.LIMIT


class OutOfMemoryError(Error, MemoryError):
    """The library ran out of memory."""

    code = ErrorCode.MEMORY


class CancelledError(Error):
    """The progress callback cancelled the call."""

    code = ErrorCode.CANCELLED


class NotBuiltError(Error):
    """The library was built without the part the call needs (media or loudness)."""

    code = ErrorCode.NOT_BUILT


_BY_CODE = {
    ErrorCode.ARGUMENT: ArgumentError,
    ErrorCode.OPTIONS: OptionsError,
    ErrorCode.STATE: StateError,
    ErrorCode.OPEN: FileOpenError,
    ErrorCode.FORMAT: FormatError,
    ErrorCode.UNSUPPORTED: UnsupportedError,
    ErrorCode.IO: ReadWriteError,
    ErrorCode.LIMIT: LimitError,
    ErrorCode.MEMORY: OutOfMemoryError,
    ErrorCode.CANCELLED: CancelledError,
    ErrorCode.NOT_BUILT: NotBuiltError,
}

_BY_ERRNO = {
    _errno.ENOENT: NotFoundError,
    _errno.EACCES: PermissionDeniedError,
    _errno.EPERM: PermissionDeniedError,
    _errno.EISDIR: DirectoryError,
}


def _known(code: int) -> Union[ErrorCode, int]:
    try:
        return ErrorCode(code)
    except ValueError:
        return code


def _open_errno(path: bytes) -> Optional[int]:
    """Why the system would not let the library read path, or None when it would."""
    try:
        st = os.stat(path)
    except OSError as e:
        return e.errno
    if stat.S_ISDIR(st.st_mode):
        return _errno.EISDIR
    if not os.access(path, os.R_OK):
        return _errno.EACCES
    return None


def error_for(code: int, message: str, path: Optional[bytes] = None) -> Error:
    """The exception for a library failure: code and message as the library gave them, path the
    call's input path (None when it had none)."""
    # The path goes into the text only where the input itself is at fault.
    about_input = path is not None and path != b"-" and code in (ErrorCode.OPEN, ErrorCode.FORMAT)
    shown = os.fsdecode(path) if path is not None else None
    if code == ErrorCode.OPEN and about_input:
        assert path is not None
        number = _open_errno(path)
        if number is not None:
            cls = _BY_ERRNO.get(number, FileOpenError)
            e = cls(message, code=code, path=shown, reason=os.strerror(number))
            e.errno, e.strerror, e.filename = number, os.strerror(number), shown
            return e
    cls = _BY_CODE.get(_known(code), Error)
    e = cls(message, code=code, path=shown if about_input else None)
    e.path = shown
    if isinstance(e, OSError):
        e.filename = shown
    return e
