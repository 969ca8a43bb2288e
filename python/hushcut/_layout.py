"""Which axis of a 2-D array holds the channels: arrays of channels x frames (as some audio
libraries return them) are read only when the caller says so, never taken for a few frames of
many channels."""

from __future__ import annotations

from typing import Any, Optional

from ._options import _is_bool


def frames_first(a: Any, channels_first: Any, channels: Optional[int]) -> Any:
    """The array as frames x channels: a transposed view of channels x frames when
    channels_first is True (no copy; the pieces fed are then converted only where the view's
    strides are not the library's interleaved layout). A 2-D array with fewer rows than columns
    is refused unless channels= names its columns as channels."""
    if not _is_bool(channels_first):
        raise TypeError(f"channels_first must be True or False, not {channels_first!r}")
    if channels_first:
        if a.ndim != 2:
            raise ValueError(
                f"channels_first=True takes a 2-D array of channels x frames, not {a.ndim}-D"
                f" of shape {a.shape}"
            )
        if channels is not None and channels != a.shape[0]:
            raise ValueError(
                f"channels={channels} but the samples are {a.shape[0]} channels x"
                f" {a.shape[1]} frames"
            )
        return a.T
    if a.ndim == 2 and 0 < a.shape[0] < a.shape[1] and channels != a.shape[1]:
        raise ValueError(
            f"samples of shape {a.shape} look like channels x frames ({a.shape[0]} channels"
            f" of {a.shape[1]} frames): the samples must be frames x channels; transpose them"
            " (samples.T) or pass channels_first=True (or channels="
            f"{a.shape[1]} if they really are {a.shape[0]} frames of {a.shape[1]} channels)"
        )
    return a
