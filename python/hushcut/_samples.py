"""Samples held by the host (NumPy arrays, bytes-like buffers) as the library's interleaved
frames, handed over in pieces and without a copy wherever their layout allows."""

from __future__ import annotations

import contextlib
import ctypes
import numbers
import sys
from typing import Any, Iterator, Optional, Tuple

from ._layout import frames_first
from ._library import FORMATS, SAMPLE_BYTES
from ._options import _is_bool

# Frames per feed: large enough that the calls cost nothing, small enough that Ctrl-C is seen
# between two of them at once and that a piece converted on the way stays small.
PIECE_FRAMES = 1 << 18
# A piece converted on the way holds at most this many bytes whatever the channel count, so a
# wide array (a broadcast view of a few frames and many channels) is not copied whole.
PIECE_BYTES = 8 << 20

# Item codes of typed buffers (array.array, memoryview.cast, NumPy's buffers) and what they hold.
_ITEM_FORMATS = {("h", 2): "s16", ("i", 4): "s32", ("l", 4): "s32", ("f", 4): "f32"}
_RAW_ITEMS = ("B", "b", "c")
# NumPy dtypes (kind, size) the library reads as they are; float64 goes as float32 piece by piece.
_DTYPE_FORMATS = {("i", 2): "s16", ("i", 4): "s32", ("f", 4): "f32", ("u", 1): "u8"}
_NUMPY_CODES = {"s16": "<i2", "s32": "<i4", "f32": "<f4", "u8": "u1"}


class _PyBuffer(ctypes.Structure):
    _fields_ = [
        ("buf", ctypes.c_void_p),
        ("obj", ctypes.c_void_p),
        ("len", ctypes.c_ssize_t),
        ("itemsize", ctypes.c_ssize_t),
        ("readonly", ctypes.c_int),
        ("ndim", ctypes.c_int),
        ("format", ctypes.c_char_p),
        ("shape", ctypes.c_void_p),
        ("strides", ctypes.c_void_p),
        ("suboffsets", ctypes.c_void_p),
        ("internal", ctypes.c_void_p),
    ]


_get_buffer = ctypes.pythonapi.PyObject_GetBuffer
_get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(_PyBuffer), ctypes.c_int]
_get_buffer.restype = ctypes.c_int
_release_buffer = ctypes.pythonapi.PyBuffer_Release
_release_buffer.argtypes = [ctypes.POINTER(_PyBuffer)]
_release_buffer.restype = None


@contextlib.contextmanager
def pinned(obj: Any) -> Iterator[int]:
    """The address of a C-contiguous buffer's bytes, read-only ones included, held (and the
    exporter kept from resizing) for the block."""
    view = _PyBuffer()
    _get_buffer(obj, ctypes.byref(view), 0)  # PyBUF_SIMPLE; raises BufferError itself
    try:
        yield view.buf or 0
    finally:
        _release_buffer(ctypes.byref(view))


_numpy_missing = False


def _numpy() -> Any:
    """NumPy when it is installed (imported on first need, not with the package), else None."""
    global _numpy_missing
    np = sys.modules.get("numpy")
    if np is None and not _numpy_missing:
        try:
            import numpy as np
        except ImportError:
            # Looked for once: a file's pieces would otherwise search the path each time.
            _numpy_missing = True
    return np


def is_ndarray(data: Any) -> bool:
    # No array exists before NumPy is imported: no need to import it here.
    np = sys.modules.get("numpy")
    return np is not None and isinstance(data, np.ndarray)


def _check_format(format: Optional[str]) -> Optional[str]:
    if format is None:
        return None
    if not isinstance(format, str):
        raise TypeError(f"format must be a str, not {format!r}")
    if format not in FORMATS:
        raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {format!r}")
    return format


def is_whole(v: Any) -> bool:
    """An int or a NumPy integer (what array metadata gives), but no bool."""
    return isinstance(v, numbers.Integral) and not _is_bool(v)


def _check_channels(channels: Optional[int]) -> Optional[int]:
    if channels is None:
        return None
    if not is_whole(channels):
        raise TypeError(f"channels must be an int, not {channels!r}")
    if channels < 1:
        raise ValueError(f"channels must be at least 1, not {channels}")
    return int(channels)


class Samples:
    """Interleaved frames: channels, the library's format name, the frame count, and the pieces
    (address, frames) to feed."""

    def __init__(
        self,
        data: Any,
        channels: Optional[int] = None,
        format: Optional[str] = None,
        channels_first: bool = False,
    ):
        format = _check_format(format)
        channels = _check_channels(channels)
        self._data = data
        if is_ndarray(data):
            self._init_array(frames_first(data, channels_first, channels), channels, format)
        else:
            if channels_first is not False:
                raise TypeError("channels_first is for NumPy arrays of channels x frames")
            self._init_buffer(data, channels, format)

    def _shape(self, ndim: int, shape: Tuple[int, ...], channels: Optional[int]) -> None:
        if ndim == 2:
            if channels is not None and channels != shape[1]:
                raise ValueError(
                    f"channels={channels} but the samples are {shape[0]} frames x {shape[1]}"
                    " channels"
                )
            self.channels = shape[1]
        elif ndim <= 1:
            self.channels = channels or 1
        else:
            raise ValueError(f"samples must be 1-D or frames x channels, not {ndim}-D")
        if self.channels < 1:
            raise ValueError("samples of 0 channels")

    def _init_array(self, a: Any, channels: Optional[int], format: Optional[str]) -> None:
        kind = (a.dtype.kind, a.dtype.itemsize)
        if kind == ("f", 8):
            self.format = "f32"
        elif kind in _DTYPE_FORMATS:
            self.format = _DTYPE_FORMATS[kind]
        else:
            raise TypeError(
                f"samples of dtype {a.dtype} are not read: int16, int32 or float32"
                " (float64 and uint8 too)"
            )
        if format is not None and format != self.format:
            raise ValueError(f"format={format!r} does not match samples of dtype {a.dtype}")
        self._shape(a.ndim, a.shape, channels)
        total = a.size
        if a.ndim <= 1 and total % self.channels:
            raise ValueError(
                f"{total} samples are no whole number of {self.channels}-channel frames"
            )
        self.frames = total // self.channels if a.ndim <= 1 else a.shape[0]
        code = _NUMPY_CODES[self.format]
        # Read where it lies when the layout is the library's; else each piece is made so.
        self._convert = not (a.dtype == _numpy().dtype(code) and a.flags.c_contiguous)
        self._array = a.reshape(-1) if a.ndim == 0 else a

    def _init_buffer(self, data: Any, channels: Optional[int], format: Optional[str]) -> None:
        try:
            mv = memoryview(data)
        except TypeError:
            raise TypeError(
                "samples must be a NumPy array or a bytes-like object (bytes, bytearray,"
                f" memoryview, array.array), not {type(data).__name__}"
            ) from None
        if not mv.c_contiguous:
            raise ValueError("a buffer of samples must be C-contiguous")
        item = mv.format.lstrip("@=<")
        if item[:1] in (">", "!"):
            raise ValueError("big-endian samples are not read")
        typed = None if item in _RAW_ITEMS else _ITEM_FORMATS.get((item, mv.itemsize))
        if item not in _RAW_ITEMS and typed is None:
            raise TypeError(
                f"buffer items of format {mv.format!r} are not read: 16 or 32-bit integers,"
                " float32, or bytes with format="
            )
        if format is None:
            if typed is None:
                raise TypeError(
                    "raw bytes need format= (one of " + ", ".join(FORMATS) + ")"
                )
            format = typed
        elif typed is not None and typed != format:
            raise ValueError(f"format={format!r} does not match buffer items {mv.format!r}")
        self.format = format
        # The columns of a 2-D buffer of bytes are bytes of a frame, not its channels.
        if typed is None and mv.ndim > 1:
            raise ValueError(
                f"a {mv.ndim}-D buffer of raw bytes is not read: give the bytes 1-D (e.g."
                " memoryview.cast('B')) with format= and channels=, or a typed buffer of"
                " frames x channels"
            )
        self._shape(mv.ndim, mv.shape or (), channels)
        frame_bytes = SAMPLE_BYTES[format] * self.channels
        if mv.nbytes % frame_bytes:
            raise ValueError(
                f"{mv.nbytes} bytes are no whole number of {self.channels}-channel {format} frames"
            )
        self.frames = mv.nbytes // frame_bytes
        self._frame_bytes = frame_bytes
        self._view = mv
        self._array = None

    @property
    def code(self) -> int:
        return FORMATS[self.format]

    def pieces(self, piece_frames: int = PIECE_FRAMES) -> Iterator[Tuple[int, int]]:
        """(address, frames) of each piece in order; an address is valid until the next."""
        if self._array is not None:
            yield from self._array_pieces(piece_frames)
            return
        if self.frames == 0:
            return
        with pinned(self._view) as base:
            for i in range(0, self.frames, piece_frames):
                n = min(piece_frames, self.frames - i)
                yield base + i * self._frame_bytes, n

    def _array_pieces(self, piece_frames: int) -> Iterator[Tuple[int, int]]:
        np = _numpy()
        a, ch = self._array, self.channels
        code = _NUMPY_CODES[self.format]
        if self._convert:
            frame_bytes = SAMPLE_BYTES[self.format] * ch
            piece_frames = max(1, min(piece_frames, PIECE_BYTES // frame_bytes))
        for i in range(0, self.frames, piece_frames):
            n = min(piece_frames, self.frames - i)
            piece = a[i : i + n] if a.ndim == 2 else a[i * ch : (i + n) * ch]
            if self._convert:
                piece = np.ascontiguousarray(piece, dtype=code)
            yield piece.ctypes.data, n

    def frames_array(self) -> Any:
        """The frames as a NumPy array of frames x channels in the library's encoding (a view
        where the layout allows); s24 as its raw bytes, frames x channels x 3."""
        np = _numpy()
        if self._array is not None:
            a = self._array
            return a.reshape(self.frames, self.channels)
        raw = np.frombuffer(self._view.cast("B"), dtype=np.uint8)
        if self.format == "s24":
            return raw.reshape(self.frames, self.channels, 3)
        return raw.view(_NUMPY_CODES[self.format]).reshape(self.frames, self.channels)
