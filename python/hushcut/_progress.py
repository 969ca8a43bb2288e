"""Progress and cancellation of one library call.

The library calls back on the thread that made the call. Python runs a pending signal handler at
the first line of Python it runs, which for a call into C is the callback's own first line, before
any try block in it: a KeyboardInterrupt raised there would escape into ctypes, which only prints
it. So while a call runs on the main thread, SIGINT's handler is wrapped: whatever the handler
raises (KeyboardInterrupt for Ctrl-C) is kept, the next progress report cancels the call, and the
exception is raised again once the library has returned and released everything.
"""

from __future__ import annotations

import contextlib
import signal
import threading
from typing import Callable, Iterator, Optional, TypeVar

from ._library import PROGRESS

ProgressCallback = Callable[[int, str], object]


class Call:
    """Carries one call's progress callable and the exception that cancelled it."""

    def __init__(self, progress: Optional[ProgressCallback]) -> None:
        if progress is not None and not callable(progress):
            raise TypeError(f"progress must be callable, not {progress!r}")
        self.progress = progress
        self.error: Optional[BaseException] = None
        # Kept here so that the C function pointer lives as long as the call.
        self.callback = PROGRESS(self._report)

    def _report(self, percent: int, stage: bytes, _user: object) -> int:
        try:
            if self.error is None and self.progress is not None:
                self.progress(int(percent), stage.decode("ascii", "replace"))
        except BaseException as e:  # noqa: B902 - every exception cancels and is raised later
            self.keep(e)
        return 1 if self.error is not None else 0

    def keep(self, e: BaseException) -> None:
        if self.error is None:
            self.error = e

    def raise_kept(self) -> None:
        if self.error is not None:
            e, self.error = self.error, None
            raise e


T = TypeVar("T")


@contextlib.contextmanager
def _sigint_kept(call: Call) -> Iterator[None]:
    """Wraps SIGINT's handler (main thread only) so that what it raises is kept by the call."""
    prev = None
    if threading.current_thread() is threading.main_thread():
        prev = signal.getsignal(signal.SIGINT)
    if callable(prev):
        handler = prev

        def wrapped(signum, frame):
            try:
                handler(signum, frame)
            except BaseException as e:  # noqa: B902
                call.keep(e)

        try:
            signal.signal(signal.SIGINT, wrapped)
        except ValueError:  # not the main interpreter
            prev = None
    else:
        prev = None
    try:
        yield
    finally:
        if prev is not None:
            signal.signal(signal.SIGINT, prev)


def run(
    progress: Optional[ProgressCallback],
    invoke: Callable[[object], T],
    discard: Optional[Callable[[T], None]] = None,
) -> T:
    """invoke(callback) with progress and cancellation. When an exception cancelled the call (or
    came in after its last report), the result is discarded and that exception raised in place of
    the library's "cancelled"."""
    call = Call(progress)
    with _sigint_kept(call):
        result = invoke(call.callback)
    if call.error is not None and discard is not None:
        discard(result)
    call.raise_kept()
    return result
