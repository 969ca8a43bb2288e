"""Library failures as exceptions: the class chosen by the library's error code, the code, the
input path and a text that carries the library's message, the system's reason and the path."""

from __future__ import annotations

import ctypes
import errno
import os

import pytest

import hushcut
from hushcut import _library
from conftest import SAMPLE, write_wav

PROGRESS = _library.PROGRESS


def _direct(call):
    """A call made through ctypes with what the package never passes (an options text that is no
    JSON, a callback that returns non-zero), failed as the package fails its own calls."""

    def run(path, tmp):
        p = os.fsencode(path)
        if not call(_library.library(), p):
            raise _library.fail(p)

    return run


_cancel = PROGRESS(lambda percent, stage, user: 1)

NOT_FOUND = os.strerror(errno.ENOENT)
IS_DIR = os.strerror(errno.EISDIR)
DENIED = os.strerror(errno.EACCES)
OPEN = "cannot open media file"
E = hushcut.ErrorCode

# (what, input, call(input, tmp), class, another base, code, errno, library text, whole text with
# {p} for repr(str(input)))
CASES = [
    ("missing file", "missing.wav", lambda p, t: hushcut.analyze(p), hushcut.NotFoundError,
     FileNotFoundError, E.OPEN, errno.ENOENT, OPEN, f"{OPEN}: {NOT_FOUND}: {{p}}"),
    ("a directory", "folder", lambda p, t: hushcut.analyze(p), hushcut.DirectoryError,
     IsADirectoryError, E.OPEN, errno.EISDIR, OPEN, f"{OPEN}: {IS_DIR}: {{p}}"),
    ("no permission", "locked.wav", lambda p, t: hushcut.analyze(p),
     hushcut.PermissionDeniedError, PermissionError, E.OPEN, errno.EACCES, OPEN,
     f"{OPEN}: {DENIED}: {{p}}"),
    ("not a recording", "notes.txt", lambda p, t: hushcut.analyze(p), hushcut.FileOpenError,
     OSError, E.OPEN, None, OPEN, f"{OPEN}: {{p}}"),
    ("a WAV without frames", "empty.wav", lambda p, t: hushcut.analyze(p), hushcut.FormatError,
     hushcut.Error, E.FORMAT, None, "invalid resample args", "invalid resample args: {p}"),
    ("chunks of a missing file", "missing.wav", lambda p, t: list(hushcut.chunks(p)),
     hushcut.NotFoundError, FileNotFoundError, E.OPEN, errno.ENOENT, OPEN,
     f"{OPEN}: {NOT_FOUND}: {{p}}"),
    ("standard input split", "-", lambda p, t: hushcut.split(p, t / "out"),
     hushcut.UnsupportedError, hushcut.Error, E.UNSUPPORTED, None,
     "standard input cannot be split or marked", "standard input cannot be split or marked"),
    ("out_dir without parent", SAMPLE, lambda p, t: hushcut.split(p, t / "no" / "such"),
     hushcut.ReadWriteError, OSError, E.IO, None, "cannot create out_dir",
     "cannot create out_dir"),
    ("options not JSON", SAMPLE,
     _direct(lambda lib, p: lib.hushcut_analyze_media(p, b"{", PROGRESS(), None)),
     hushcut.OptionsError, ValueError, E.OPTIONS, None, "invalid options JSON",
     "invalid options JSON"),
    ("cancelled by the callback", SAMPLE,
     _direct(lambda lib, p: lib.hushcut_analyze_media(p, None, _cancel, None)),
     hushcut.CancelledError, hushcut.Error, E.CANCELLED, None, "cancelled", "cancelled"),
]


@pytest.fixture
def inputs(tmp_path):
    (tmp_path / "folder").mkdir()
    (tmp_path / "notes.txt").write_text("not a recording, only words in a file\n")
    locked = tmp_path / "locked.wav"
    locked.write_bytes(SAMPLE.read_bytes()[:4096])
    locked.chmod(0)
    write_wav(tmp_path / "empty.wav", b"", 16000, 1, 16)
    yield tmp_path
    locked.chmod(0o600)


@pytest.mark.media
@pytest.mark.parametrize("what,name,call,cls,base,code,number,message,text", CASES,
                         ids=[c[0] for c in CASES])
def test_failures_raise_the_class_of_their_code(inputs, what, name, call, cls, base, code,
                                                number, message, text):
    if name == "locked.wav" and os.geteuid() == 0:
        pytest.skip("root reads any file")
    path = name if name == "-" else inputs / name  # an absolute name stays itself
    with pytest.raises(hushcut.Error) as e:
        call(path, inputs)
    err = e.value
    assert type(err) is cls and isinstance(err, base)
    assert err.code == code and isinstance(err.code, hushcut.ErrorCode)
    assert err.path == str(path)
    assert err.message == message
    assert str(err) == text.format(p=repr(str(path)))
    assert getattr(err, "errno", None) == number
    if number is not None:
        assert err.filename == str(path)
    # Nothing was written for a failed split.
    assert not (inputs / "out").exists() and not (inputs / "no").exists()


def test_the_code_beside_the_text_and_cleared_by_a_success():
    lib = _library.library()
    ptr = lib.hushcut_analyze_media(b"", b"[]", PROGRESS(), None)
    assert not ptr
    assert lib.hushcut_last_error().decode() in ("options must be a JSON object",
                                                 "built without media support")
    assert lib.hushcut_last_error_code() in (hushcut.ErrorCode.OPTIONS, hushcut.ErrorCode.NOT_BUILT)
    samples = (ctypes.c_float * 1600)()
    lib.hushcut_analyze_pcm.restype = ctypes.c_void_p
    lib.hushcut_analyze_pcm.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p]
    lib.hushcut_free_string(lib.hushcut_analyze_pcm(samples, 1600, None))
    assert lib.hushcut_last_error() == b"" and lib.hushcut_last_error_code() == 0


def test_streams_and_limits_raise_by_code():
    with hushcut.Stream(16000) as s:
        s.feed(bytes(3200), format="s16")
        s.finish()
        with pytest.raises(hushcut.StateError, match="^stream already finished$") as e:
            s.finish()
    assert isinstance(e.value, ValueError) and e.value.path is None
    # At 1 Hz a frame is 16000 samples at 16 kHz: this feed would pass 2^31 of them.
    with hushcut.Stream(1) as s:
        with pytest.raises(hushcut.LimitError,
                           match="^resampled length exceeds 2147483647 samples$") as e:
            s.feed(bytes(2 * 134218), format="s16")
    assert e.value.code == hushcut.ErrorCode.LIMIT


def test_every_code_has_its_class_and_the_base_catches_them_all():
    from hushcut._errors import error_for

    classes = {error_for(c, "x").__class__ for c in hushcut.ErrorCode if c != 0}
    assert len(classes) == len(hushcut.ErrorCode) - 1
    assert all(issubclass(c, hushcut.Error) and issubclass(c, RuntimeError) for c in classes)
    assert issubclass(hushcut.OutOfMemoryError, MemoryError)
    assert issubclass(hushcut.ArgumentError, ValueError)
    # A code from a later library is kept as a number, its class the base.
    later = error_for(99, "a later failure")
    assert type(later) is hushcut.Error and later.code == 99 and str(later) == "a later failure"


class _WithoutMedia:
    """The library as one built without its media support shows it: the media analysis fails at
    once with NOT_BUILT (its text and code kept until the next call); the rest is the library."""

    def __init__(self, lib):
        self._lib, self._refused = lib, False

    def hushcut_analyze_media(self, *args):
        self._refused = True
        return None

    def hushcut_last_error(self):
        return b"built without media support" if self._refused else self._lib.hushcut_last_error()

    def hushcut_last_error_code(self):
        return hushcut.ErrorCode.NOT_BUILT if self._refused else self._lib.hushcut_last_error_code()

    def __getattr__(self, name):
        fn = getattr(self._lib, name)

        def call(*args):
            self._refused = False
            return fn(*args)

        return call


def test_without_media_wav_files_go_to_the_wav_reader(tmp_path, monkeypatch):
    from hushcut import _analysis

    fake = _WithoutMedia(_library.library())
    monkeypatch.setattr(_analysis, "library", lambda: fake)
    monkeypatch.setattr(_library, "library", lambda: fake)
    assert hushcut.analyze(SAMPLE).chapters
    text = tmp_path / "notes.txt"
    text.write_bytes(b"plain words, no recording at all, long enough for a header" * 2)
    bad_fmt = tmp_path / "bad_fmt.wav"
    bad_fmt.write_bytes(b"RIFF" + (40).to_bytes(4, "little") + b"WAVEfmt " + bytes(32))
    cases = [(text, hushcut.NotBuiltError, "built without media support"),
             (bad_fmt, hushcut.FormatError, None),
             (tmp_path / "missing.wav", hushcut.NotFoundError, "cannot open wav file")]
    for path, cls, message in cases:
        with pytest.raises(cls) as e:
            hushcut.analyze(path)
        assert type(e.value) is cls
        if message:
            assert e.value.message == message
