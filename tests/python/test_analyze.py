"""analyze(): the library's own report for files, the options as keywords, the report's
dataclasses, and failures with the library's messages."""

from __future__ import annotations

import dataclasses
import json
import math

import pytest

import hushcut
from conftest import SAMPLE

# Keyword arguments and the options text the library gets for them. The chapter options are
# chosen so that each changes the sample's report.
OPTION_CASES = [
    ({"threshold_db": -35, "min_silence": 0.5, "min_chapter": 2, "padding": 0.1},
     '{"threshold_db":-35,"min_silence_s":0.5,"min_chapter_s":2,"padding_s":0.1}'),
    ({"threshold_auto": True, "steady_pauses": True, "keep_short": True},
     '{"threshold_auto":true,"steady_pauses":true,"keep_short":true}'),
    ({"max_chapter": 4.0, "cut_at_pauses": True, "contiguous": True},
     '{"max_chapter_s":4,"cut_at_pauses":true,"contiguous":true}'),
    ({"chapters": 2}, '{"chapters":2}'),
    ({"target_chapter": 12.5, "min_pause": 0.6}, '{"target_chapter_s":12.5,"min_pause_s":0.6}'),
    ({"loudness": True, "threads": 2}, '{"loudness":true,"threads":2}'),
]
# Explicit defaults: none of them may reach the library (a switch's key alone adds the levels).
EXPLICIT_DEFAULTS = dict(
    threshold_db=-40.0, min_silence=0.8, min_chapter=5, padding=0.25, max_chapter=0,
    threshold_auto=False, steady_pauses=False, keep_short=False, cut_at_pauses=False,
    contiguous=False, chapters=None, target_chapter=None, min_pause=None, threads=1,
    loudness=False,
)


@pytest.mark.media
@pytest.mark.parametrize("kwargs,opts", OPTION_CASES)
def test_options_give_the_library_report(ref, media_files, kwargs, opts):
    default = ref.wav(SAMPLE)
    for path in (SAMPLE, media_files["mp3"]):
        expected = ref.media(path, opts)
        assert not expected.startswith("error")
        assert hushcut.analyze(path, classic=True, **kwargs).to_json() == expected
    assert hushcut.analyze(SAMPLE, classic=True, **kwargs).to_json() != default


@pytest.mark.media
def test_classic_gives_the_default_report_byte_for_byte(ref, media_files):
    for path in (SAMPLE, media_files["stereo.wav"], media_files["flac"], media_files["m4a"]):
        expected = ref.media(path)
        assert hushcut.analyze(path, classic=True).to_json() == expected
        assert hushcut.analyze(str(path), classic=True, **EXPLICIT_DEFAULTS).to_json() == expected
    # A WAV file is read by the exact WAV reader.
    assert hushcut.analyze(SAMPLE, classic=True).to_json() == ref.wav(SAMPLE)
    assert hushcut.analyze(bytes(SAMPLE), classic=True).to_json() == ref.wav(SAMPLE)
    # The tool's defaults are other options: the measured threshold gives the levels.
    assert hushcut.analyze(SAMPLE).to_json() == ref.wav(
        SAMPLE, '{"threshold_auto":true,"keep_short":true,"steady_pauses":true,"noise_entry":true,'
        '"speech_band":true,"pause_auto":true,"pause_share":0.4}')


def test_work_options_leave_the_chapters(ref):
    assert hushcut.analyze(SAMPLE, classic=True, threads=0).to_json() == ref.wav(SAMPLE)
    assert hushcut.analyze(SAMPLE, classic=True, threads=3).to_json() == ref.wav(
        SAMPLE, '{"threads":3}')


@pytest.mark.loudness
def test_loudness_adds_to_the_chapters():
    loud = hushcut.analyze(SAMPLE, loudness=True)
    plain = hushcut.analyze(SAMPLE).chapters
    assert [dataclasses.replace(c, loudness=None) for c in loud.chapters] == list(plain)
    assert loud.loudness.channels == 1 and loud.loudness.integrated_lufs < 0
    assert all(c.loudness and c.loudness.channels is None for c in loud.chapters)


def test_report_fields_follow_the_text(ref):
    text = ref.wav(SAMPLE, '{"max_chapter_s":2,"cut_at_pauses":true,"threshold_auto":true,'
                   '"keep_short":true,"steady_pauses":true,"noise_entry":true,"speech_band":true,'
                   '"pause_auto":true,"pause_share":0.4}')
    r = hushcut.analyze(SAMPLE, max_chapter=2, cut_at_pauses=True, threshold_auto=True)
    obj = json.loads(text)
    assert (r.sample_rate, r.duration, r.silences_removed) == (
        obj["sample_rate"], obj["duration_s"], obj["silences_removed_s"])
    assert r.levels == hushcut.Levels(obj["threshold_db"], obj["noise_floor_db"],
                                      obj["speech_db"], obj["longest_pause_s"], None)
    assert [(c.index, c.start, c.end, c.duration, c.level_db, c.forced) for c in r.chapters] == [
        (c["i"], c["t0"], c["t1"], c["dur"], c["peak_db"], c.get("forced", False))
        for c in obj["chapters"]]
    assert any(c.forced for c in r.chapters)
    assert all(c.duration <= 2 for c in r.chapters)
    with pytest.raises(AttributeError):
        r.chapters[0].start = 0.0  # frozen


def test_optional_members_are_read():
    loud = {"integrated_lufs": -20.5, "range_lu": 3.0, "true_peak_dbtp": -1.0,
            "sample_peak_db": -1.2, "rms_db": None}
    text = json.dumps({
        "sample_rate": 48000, "duration_s": 10.0, "silences_removed_s": 0.0,
        "threshold_db": -40.0, "noise_floor_db": -80.0, "speech_db": -75.0,
        "longest_pause_s": 0.0, "threshold_fallback": "no pauses",
        "loudness": dict(loud, channels=2),
        "chapters": [{"i": 1, "t0": 0.0, "t1": 10.0, "dur": 10.0, "peak_db": -1.0,
                      "forced": True, "loudness": loud}],
        "decode_errors": 3,
    })
    r = hushcut.Report.from_json(text)
    assert r.levels.fallback == "no pauses"
    assert r.loudness == hushcut.Loudness(-20.5, 3.0, -1.0, -1.2, None, channels=2)
    assert r.chapters[0].loudness == hushcut.Loudness(-20.5, 3.0, -1.0, -1.2, None)
    assert r.chapters[0].forced and r.decode_errors == 3 and r.to_json() == text


@pytest.mark.media
def test_library_failures_raise_error_with_its_message(ref, tmp_path):
    text = tmp_path / "notes.txt"
    text.write_text("not a recording")
    for path, message in [
        (tmp_path / "missing.wav", "cannot open media file"),
        (tmp_path, "cannot open media file"),
        (text, "cannot open media file"),
    ]:
        with pytest.raises(hushcut.Error) as e:
            hushcut.analyze(path)
        assert e.value.message == message == ref.media(path)[len("error: "):]
        assert str(e.value).startswith(message + ": ") and str(e.value).endswith(repr(str(path)))
    assert issubclass(hushcut.Error, RuntimeError)


@pytest.mark.parametrize("kwargs,error,words", [
    ({"min_silense": 1.0}, TypeError, "did you mean 'min_silence'"),
    ({"min_silence_s": 1.0}, TypeError, "unexpected keyword argument 'min_silence_s'"),
    ({"threshold_db": "-30"}, TypeError, "threshold_db must be a number"),
    ({"padding": True}, TypeError, "padding must be a number"),
    ({"keep_short": 1}, TypeError, "keep_short must be True or False"),
    ({"chapters": 2.5}, TypeError, "chapters must be a whole number"),
    ({"threads": None}, TypeError, "threads must be a whole number"),
    ({"threshold_db": math.nan}, ValueError, "threshold_db must be finite"),
    ({"max_chapter": math.inf}, ValueError, "max_chapter must be finite"),
    ({"min_silence": -0.1}, ValueError, "min_silence must be at least 0"),
    ({"chapters": 0}, ValueError, "chapters must be at least 1"),
    ({"target_chapter": 0}, ValueError, "target_chapter must be above 0"),
    ({"min_pause": -1}, ValueError, "min_pause must be at least 0"),
    ({"threads": -1}, ValueError, "threads must be at least 0"),
    ({"preset": "radio"}, ValueError, "preset must be one of audiobook, podcast, lecture, asr"),
    ({"preset": "asr", "classic": True}, ValueError, "exclude each other"),
    ({"classic": 1}, TypeError, "classic must be True or False"),
    ({"min_silence": 1.0, "min_pause": 1.0}, TypeError, "name the same pause"),
])
def test_options_are_checked_before_any_work(tmp_path, kwargs, error, words):
    # The path does not exist: the option's error comes first.
    with pytest.raises(error, match=words.replace("(", r"\(")):
        hushcut.analyze(tmp_path / "missing.wav", **kwargs)


def test_path_arguments_are_checked():
    with pytest.raises(TypeError, match="path must be str, bytes or os.PathLike"):
        hushcut.analyze(42)
    with pytest.raises(ValueError, match="NUL"):
        hushcut.analyze("a\0b.wav")


def test_version_is_the_library_version():
    assert hushcut.__version__ == hushcut.library_version()
