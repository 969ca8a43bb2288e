"""split and mark --chapters-file: every format read, and every refusal named by file and line.

Environment as for test_cli.py. Run with: python3 test_chapters_file.py ChaptersFile
"""

import json
import os
import shutil
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli import SAMPLE, TempDirCase, media_built, probe, run  # noqa: E402


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


# The same three chapters (the last one open or to the end of the 25.96 s sample) in each format.
WANT = [(0.52, 9.0, "Intro"), (9.0, 17.0, "Second = part"), (17.0, None, "Close")]

GOOD = {
    "page.json": json.dumps({"edited": True, "duration_s": 25.963438034057617, "chapters": [
        {"i": 1, "t0": 0.52, "t1": 9.0, "title": "Intro"},
        {"i": 2, "t0": 9.0, "t1": 17.0, "title": "Second = part"},
        {"i": 3, "t0": 17.0, "t1": 25.963438034057617, "title": "Close"}]}, indent=1),
    "bare.json": '[{"t0":0.52,"t1":9,"title":"Intro"},{"t0":9,"t1":17,"title":"Second = part"},'
                 '{"t0":17,"title":"Close"}]',
    "sheet.cue": 'PERFORMER "Someone"\r\nTITLE "Talk"\r\nFILE "talk.wav" WAVE\r\n'
                 '  TRACK 01 AUDIO\r\n    TITLE "Intro"\r\n    INDEX 01 00:00:39\r\n'
                 '  TRACK 02 AUDIO\r\n    TITLE "Second = part"\r\n    INDEX 00 00:08:00\r\n'
                 '    INDEX 01 00:09:00\r\n'
                 '  TRACK 03 AUDIO\r\n    TITLE Close\r\n    INDEX 01 00:17:00\r\n',
    "cues.vtt": "\ufeffWEBVTT - chapters\n\nNOTE made by hand\n\n"
                "1\n00:00:00.520 --> 00:00:09.000\nIntro\n\n"
                "00:09.000 --> 00:17.000 align:start\nSecond = part\n\n"
                "3\n00:00:17.000 --> 00:00:25.963\nClose\n",
    "meta.ffmetadata": ";FFMETADATA1\ntitle=Talk\n\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=520\n"
                       "END=9000\ntitle=Intro\n[CHAPTER]\nTIMEBASE=1/4\nSTART=36\nEND=68\n"
                       "title=Second \\= part\n; a comment\n[CHAPTER]\nTIMEBASE=1/1000\n"
                       "START=17000\nEND=25963\ntitle=Close\n[STREAM]\ntitle=ignored\n",
}

# name, text, the line the message names (None: the file alone), words of the message.
BAD = [
    ("beyond.json", '{"chapters":[\n{"t0":0,"t1":5},\n{"t0":6,"t1":40}\n]}', 3,
     "chapter 2: ends after the end of the recording"),
    ("late.cue", 'FILE "a" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n'
     'INDEX 01 01:30:00\n', 5, "chapter 2: starts at or after the end of the recording"),
    ("overlap.vtt", "WEBVTT\n\n00:00.000 --> 00:10.000\nA\n\n00:09.000 --> 00:12.000\nB\n", 6,
     "chapter 2: starts before chapter 1 ends"),
    ("unsorted.ffmetadata", ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=5000\nEND=6000\n"
     "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\n", 6,
     "chapter 2: starts before chapter 1 starts"),
    ("unsorted.cue", 'FILE "a" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:05:00\nTRACK 02 AUDIO\n'
     'INDEX 01 00:02:00\n', 5, "chapter 2: starts before chapter 1 starts"),
    ("empty.vtt", "WEBVTT\n\n00:00:03.000 --> 00:00:03.000\nA\n", 3,
     "chapter 1: ends at or before its start"),
    ("malformed.json", '{"chapters":[\n{"t0":0,"t1":5},\n{"t0":6 "t1":7}\n]}', 3, "not JSON"),
    ("malformed.cue", 'FILE "a" WAVE\nTRACK 01 AUDIO\nINDEX 01 0:0\n', 3, "INDEX"),
    ("junk.cue", 'FILE "a" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nSTART HERE\n', 4,
     "not a CUE sheet command"),
    ("two_files.cue", 'FILE "a" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE "b" WAVE\n', 4,
     "a second FILE"),
    ("malformed.vtt", "WEBVTT\n\n00:00:01.000 --> 00:00:0x.000\nA\n", 3, "not a cue's times"),
    ("malformed.ffmetadata", ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1.5\n", 4,
     "START is not a whole number"),
    ("noequals.ffmetadata", ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART 0\n", 4,
     "not key=value"),
    ("title.json", '[{"t0":0,"t1":1,"title":7}]', 1, "title is not a string"),
    ("none.json", '{"chapters":[]}', None, "no chapter"),
    ("plain.txt", "Intro\nSecond\n", None, "not a chapters file"),
]


class ChaptersFile(TempDirCase):
    @classmethod
    def setUpClass(cls):
        # Given chapters are applied by the media split and mark.
        if not media_built():
            raise unittest.SkipTest("this hushcut is built without media support")
        super().setUpClass()

    def write(self, name, text):
        path = os.path.join(self.tmp, name)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        return path

    def test_every_format_gives_its_chapters(self):
        sample = json.loads(run("analyze", "-f", "json", SAMPLE, check_rc=0)[1])
        end = sample["duration_s"]
        for name, text in GOOD.items():
            with self.subTest(file=name):
                out = os.path.join(self.tmp, "out-" + name)
                run("split", "-q", "--format", "wav", "--chapters-file", self.write(name, text),
                    SAMPLE, out, check_rc=0)
                with open(os.path.join(out, "chapters.json")) as f:
                    got = json.load(f)["chapters"]
                self.assertEqual(len(got), 3)
                for c, (t0, t1, title) in zip(got, WANT):
                    self.assertEqual(c["title"], title)
                    self.assertEqual(c["t0"], f32(t0))
                    # The last end: the recording's, or a millisecond short of it.
                    self.assertAlmostEqual(c["t1"], f32(t1) if t1 else end, delta=0.0011)
                names = sorted(n for n in os.listdir(out) if n.startswith("ch_"))
                self.assertEqual(names, ["ch_001.wav", "ch_002.wav", "ch_003.wav"])

    def test_refusals_name_the_file_and_line_and_write_nothing(self):
        for name, text, line, words in BAD:
            path = self.write(name, text)
            for command in ("split", "mark"):
                with self.subTest(file=name, command=command):
                    out = os.path.join(self.tmp, "out-" + command + "-" + name)
                    if command == "mark":
                        out += ".mka"
                    rc, _, err = run(command, "-q", "--chapters-file", path, SAMPLE, out)
                    self.assertEqual(rc, 1, err)
                    where = f"{path}:{line}: " if line else f"{path}: "
                    self.assertIn(where, err)
                    self.assertIn(words, err)
                    self.assertFalse(os.path.exists(out))

    @unittest.skipUnless(shutil.which("ffprobe"), "the ffprobe command is needed")
    def test_mark_applies_the_chapters_and_titles_over_them(self):
        titles = self.write("titles.txt", "\nOver two\n")
        out = os.path.join(self.tmp, "marked.mka")
        run("mark", "-q", "--chapters-file", self.write("c.vtt", GOOD["cues.vtt"]),
            "--titles", titles, SAMPLE, out, check_rc=0)
        chapters = probe(out, "-show_chapters")["chapters"]
        self.assertEqual([round(float(c["start_time"]), 3) for c in chapters], [0.52, 9.0, 17.0])
        self.assertEqual([round(float(c["end_time"]), 3) for c in chapters], [9.0, 17.0, 25.963])
        self.assertEqual([c["tags"]["title"] for c in chapters], ["Intro", "Over two", "Close"])

    def test_split_titles_reach_the_library(self):
        titles = self.write("titles.txt", "First\n\nThird\n")
        out = os.path.join(self.tmp, "titled")
        run("split", "-q", "--titles", titles, SAMPLE, out, check_rc=0)
        with open(os.path.join(out, "chapters.json")) as f:
            got = json.load(f)["chapters"]
        self.assertEqual([c.get("title") for c in got], ["First", None, "Third"])
        # Over the chapters file's own titles.
        out = os.path.join(self.tmp, "both")
        run("split", "-q", "--titles", titles, "--chapters-file",
            self.write("b.json", GOOD["bare.json"]), SAMPLE, out, check_rc=0)
        with open(os.path.join(out, "chapters.json")) as f:
            got = json.load(f)["chapters"]
        self.assertEqual([c["title"] for c in got], ["First", "Second = part", "Third"])

    def test_a_split_s_chapters_json_splits_the_same_again(self):
        first = os.path.join(self.tmp, "first")
        run("split", "-q", "--format", "wav", SAMPLE, first, check_rc=0)
        again = os.path.join(self.tmp, "again")
        run("split", "-q", "--format", "wav", "--chapters-file",
            os.path.join(first, "chapters.json"), SAMPLE, again, check_rc=0)
        with open(os.path.join(first, "chapters.json")) as a, \
                open(os.path.join(again, "chapters.json")) as b:
            times = [[(c["t0"], c["t1"]) for c in json.load(f)["chapters"]] for f in (a, b)]
        self.assertEqual(times[0], times[1])
        for name in sorted(n for n in os.listdir(first) if n.startswith("ch_")):
            with self.subTest(file=name):
                with open(os.path.join(first, name), "rb") as a, \
                        open(os.path.join(again, name), "rb") as b:
                    self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
