"""split() and mark(): the files the library writes, found and returned; titles; failures."""

from __future__ import annotations

import json
import shutil
import subprocess

import pytest

import hushcut
from conftest import SAMPLE

pytestmark = pytest.mark.media


@pytest.mark.parametrize("source,format,ext", [
    ("mp3", "copy", ".mp3"), ("m4a", "copy", ".m4a"), ("stereo.wav", "flac", ".flac"),
    ("flac", "wav", ".wav"),
])
def test_split_returns_the_chapter_files(media_files, tmp_path, source, format, ext):
    out = tmp_path / "out"
    files = hushcut.split(media_files[source], out, format=format, threshold_db=-35)
    report = hushcut.analyze(media_files[source], threshold_db=-35)
    names = [f"ch_{k:03d}{ext}" for k in range(1, len(report.chapters) + 1)]
    assert [f.name for f in files] == names
    assert all(f.parent == out and f.stat().st_size > 0 for f in files)
    assert (out / "chapters.json").read_text() == report.to_json()
    assert hushcut.Report.from_json((out / "chapters.json").read_text()) == report


def test_split_again_in_another_format_returns_this_run(tmp_path):
    first = hushcut.split(SAMPLE, tmp_path, format="flac")
    again = hushcut.split(SAMPLE, tmp_path, format="wav", overwrite=True)
    assert [f.suffix for f in first] == [".flac"] * 3 and [f.suffix for f in again] == [".wav"] * 3
    # The earlier run's chapter files go, as with the tool's --force.
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        [f.name for f in again] + ["chapters.json"])


def test_mark_writes_titled_marks(media_files, tmp_path):
    if not shutil.which("ffprobe"):
        pytest.skip("the ffprobe command is needed")
    out = tmp_path / "marked.m4a"
    n = hushcut.mark(media_files["m4a"], out, ["Opening", "", "Élan"])
    assert n == len(hushcut.analyze(media_files["m4a"]).chapters) == 3
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_chapters", "-of", "json", str(out)],
                           capture_output=True, check=True, timeout=60)
    titles = [c["tags"]["title"] for c in json.loads(probe.stdout)["chapters"]]
    assert titles == ["Opening", "Chapter 2", "Élan"]


@pytest.mark.parametrize("call,error,words", [
    (lambda d: hushcut.split(SAMPLE, d, format="mp3"), ValueError, "format must be one of"),
    (lambda d: hushcut.split(SAMPLE, d / "no" / "such"), hushcut.Error, "^cannot create out_dir$"),
    (lambda d: hushcut.split("-", d), hushcut.Error,
     "^standard input cannot be split or marked$"),
    (lambda d: hushcut.mark(SAMPLE, d / "x.mp3", "One"), TypeError, "sequence of str"),
    (lambda d: hushcut.mark(SAMPLE, d / "x.mp3", ["a\nb"]), ValueError, "line break"),
    (lambda d: hushcut.mark(SAMPLE, d / "x.mp3", [1]), TypeError, "a title must be a str"),
    (lambda d: hushcut.mark(SAMPLE, d / "x.xyz"), hushcut.Error,
     "^unsupported output container$"),
    (lambda d: hushcut.mark(SAMPLE, d / "x.mp3"), hushcut.Error,
     "^output container cannot hold the codec$"),
])
def test_split_and_mark_failures(tmp_path, call, error, words):
    with pytest.raises(error, match=words):
        call(tmp_path)
    assert list(tmp_path.iterdir()) == []


def test_earlier_output_needs_overwrite(tmp_path):
    out = tmp_path / "out"
    first = hushcut.split(SAMPLE, out, format="wav", classic=True, min_chapter=1)
    (out / "chapters.cue").write_text("")
    (out / "notes.txt").write_text("mine")
    (out / "ch_099.wav").mkdir()  # a folder is no file of a run
    with pytest.raises(FileExistsError, match=r"ch_001.wav ... ch_00\d.wav, chapters.json and"
                                              r" chapters.cue from an earlier run"):
        hushcut.split(SAMPLE, out, format="wav")
    again = hushcut.split(SAMPLE, out, format="flac", overwrite=True, chapters=2)
    assert len(first) > len(again) == 2
    # The earlier run's chapter and marker files go; other files stay.
    assert sorted(p.name for p in out.iterdir()) == sorted(
        [f.name for f in again] + ["chapters.json", "notes.txt", "ch_099.wav"])

    marked = tmp_path / "marked.flac"
    hushcut.mark(again[0], marked)
    with pytest.raises(FileExistsError, match="exists; pass overwrite=True"):
        hushcut.mark(again[0], marked)
    assert hushcut.mark(again[0], marked, overwrite=True) >= 1


def test_overwrite_keeps_an_input_from_the_earlier_run(tmp_path):
    files = hushcut.split(SAMPLE, tmp_path, format="wav", classic=True, min_chapter=1)
    assert len(files) >= 3
    # ch_001 would be written over by any run: refused before any work.
    with pytest.raises(ValueError, match="chapter file that this split would write over"):
        hushcut.split(files[0], tmp_path, format="wav", overwrite=True)
    # The last one, a single chapter, is kept while the rest of the earlier run goes.
    last = files[-1]
    again = hushcut.split(last, tmp_path, format="wav", overwrite=True, chapters=1)
    assert [f.name for f in again] == ["ch_001.wav"] and last.exists()
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        ["ch_001.wav", last.name, "chapters.json"])
