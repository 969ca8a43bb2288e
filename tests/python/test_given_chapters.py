"""split() and mark() with chapters= and titles=: the given chapters cut and marked exactly there,
reports read back as chapters, and the library's refusals of bad spans."""

from __future__ import annotations

import dataclasses
import json
import math
import shutil
import subprocess
import wave

import pytest

import hushcut
from conftest import SAMPLE

pytestmark = pytest.mark.media

RATE = 16000  # the sample's


def _frames(path) -> int:
    with wave.open(str(path)) as w:
        assert w.getframerate() == RATE
        return w.getnframes()


def _total() -> int:
    return _frames(SAMPLE)


def test_split_cuts_the_given_chapters_exactly(tmp_path):
    given = [(1.0, 2.5), {"t0": 3.0, "t1": 4.25, "title": "Own", "peak_db": 0}, (5.5, None, "Rest")]
    files = hushcut.split(SAMPLE, tmp_path, format="wav", chapters=given, titles=["First", ""])
    assert [f.name for f in files] == ["ch_001.wav", "ch_002.wav", "ch_003.wav"]
    # The open-ended last chapter runs to the recording's last frame.
    assert [_frames(f) for f in files] == [24000, 20000, _total() - 88000]
    report = json.loads((tmp_path / "chapters.json").read_text())
    spans = [(c["t0"], c["t1"], c.get("title")) for c in report["chapters"]]
    end = report["duration_s"]
    # titles= wins over a chapter's own title; an empty one leaves it.
    assert spans == [(1.0, 2.5, "First"), (3.0, 4.25, "Own"), (5.5, end, "Rest")]
    assert report["silences_removed_s"] == pytest.approx(1.0 + 0.5 + 1.25)


def test_chapters_as_a_count_is_still_the_analysis_option(tmp_path):
    files = hushcut.split(SAMPLE, tmp_path, format="wav", chapters=2)
    assert len(files) == len(hushcut.analyze(SAMPLE, chapters=2).chapters) == 2


def test_a_report_edited_and_split_again(tmp_path):
    report = hushcut.analyze(SAMPLE)
    assert len(report.chapters) >= 2
    first, second = report.chapters[0], report.chapters[1]
    # Moved as a user of the page would: the first chapter ends earlier, the second is titled.
    end = 2.0
    assert first.start < 1.0 and second.start > end
    edited = dataclasses.replace(report, chapters=(
        dataclasses.replace(first, end=end), dataclasses.replace(second, title="Second"),
        *report.chapters[2:]))
    files = hushcut.split(SAMPLE, tmp_path / "a", format="wav", chapters=edited)
    assert len(files) == len(report.chapters)
    assert _frames(files[0]) == 32000 - math.floor(first.start * RATE)
    back = hushcut.Report.from_json((tmp_path / "a" / "chapters.json").read_text())
    assert [(c.start, c.end, c.title) for c in back.chapters] == [
        (c.start, c.end, c.title) for c in edited.chapters]
    assert back.chapters[1].title == "Second" and back.chapters[0].title is None
    # A split's chapters.json given back (or its Chapter objects) gives the same split.
    for again, chapters in (("b", back), ("c", list(back.chapters))):
        hushcut.split(SAMPLE, tmp_path / again, format="wav", chapters=chapters)
        assert (tmp_path / again / "chapters.json").read_text() == back.to_json()


def test_the_pages_saved_chapters_are_read_with_their_titles(tmp_path):
    page = json.loads(hushcut.analyze(SAMPLE).to_json())
    page["chapters"] = [{"i": 1, "t0": 0.5, "t1": 2.0, "dur": 1.5, "peak_db": -20, "title": "A"},
                        {"i": 2, "t0": 2.0, "t1": 6.0, "dur": 4.0, "peak_db": -20,
                         "title": "Chapter 2"}]
    page["edited"] = True
    saved = hushcut.Report.from_json(json.dumps(page, indent=1))
    files = hushcut.split(SAMPLE, tmp_path, format="wav", chapters=saved)
    # Chapters that meet meet at one frame.
    assert [_frames(f) for f in files] == [24000, 64000]
    chapters = json.loads((tmp_path / "chapters.json").read_text())["chapters"]
    assert [c["title"] for c in chapters] == ["A", "Chapter 2"]


@pytest.mark.parametrize("source,ext", [("m4a", ".mka"), ("mp3", ".mp3")])
def test_mark_puts_the_marks_at_the_given_times(media_files, tmp_path, source, ext):
    if not shutil.which("ffprobe"):
        pytest.skip("the ffprobe command is needed")
    out = tmp_path / f"marked{ext}"
    given = [(1.0, 2.5, "Own"), {"t0": 3.0, "t1": 4.25}, hushcut.Chapter(3, 7.5, 9.0, 1.5, -20.0)]
    assert hushcut.mark(media_files[source], out, ["", "Two"], chapters=given) == 3
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_chapters", "-of", "json", str(out)],
                           capture_output=True, check=True, timeout=60)
    marks = [(float(c["start_time"]), float(c["end_time"]), c["tags"]["title"])
             for c in json.loads(probe.stdout)["chapters"]]
    assert marks == [(1.0, 2.5, "Own"), (3.0, 4.25, "Two"), (7.5, 9.0, "Chapter 3")]


@pytest.mark.parametrize("chapters,message", [
    ([(2.0, 1.0)], "chapter 1: ends at or before its start"),
    ([(1.0, 3.0), (2.0, 4.0)], "chapter 2: starts before chapter 1 ends"),
    ([(1.0, None), (1.0, 2.0)], "chapter 2: starts where chapter 1 starts"),
    ([(-1.0, 2.0)], "chapter 1: starts before 0"),
    ([(1.0, 2.0), (30.0, 40.0)],
     r"chapter 2: starts at or after the end of the recording \(25.963 s\)"),
    ([(1.0, 99.0)], r"chapter 1: ends after the end of the recording \(25.963 s\)"),
    ([], "no chapter"),
])
def test_bad_spans_are_the_librarys_refusals(tmp_path, chapters, message):
    for call in (lambda: hushcut.split(SAMPLE, tmp_path / "out", format="wav", chapters=chapters),
                 lambda: hushcut.mark(SAMPLE, tmp_path / "x.mka", chapters=chapters)):
        with pytest.raises(hushcut.OptionsError, match=f"^invalid chapters_json: {message}$"):
            call()
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("kwargs,error,words", [
    ({"chapters": "1-2"}, TypeError, "chapters must be a count, a Report or a sequence"),
    ({"chapters": {"t0": 1, "t1": 2}}, TypeError, "chapters must be a count"),
    ({"chapters": [(1.0,)]}, TypeError, r"chapter 1 must be \(t0, t1\)"),
    ({"chapters": [(1, 2), {"t1": 3}]}, TypeError, "chapter 2: a dict needs t0"),
    ({"chapters": [("1", 2)]}, TypeError, "chapter 1: t0 must be a number of seconds"),
    ({"chapters": [(1, True)]}, TypeError, "chapter 1: t1 must be a number of seconds"),
    ({"chapters": [(1, math.inf)]}, ValueError, "chapter 1: t1 must be finite"),
    ({"chapters": [(1, 2, 3)]}, TypeError, "chapter 1: title must be a str"),
    ({"chapters": [(1, 2, "\udc80")]}, ValueError, "chapter 1: title is no text UTF-8"),
    ({"chapters": True}, TypeError, "chapters must be a whole number"),
    ({"titles": "One"}, TypeError, "titles must be a sequence of str"),
    ({"titles": ["One", None]}, TypeError, "title 2 must be a str"),
])
def test_wrong_types_are_refused_before_any_work(tmp_path, kwargs, error, words):
    with pytest.raises(error, match=words):
        hushcut.split(SAMPLE, tmp_path / "out", format="wav", **kwargs)
    assert list(tmp_path.iterdir()) == []
