"""Chapter titles (--titles) in every command and format, and the youtube format.

Environment as for test_cli.py. Run one group with: python3 test_titles.py Titles
"""

import html
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli import (SAMPLE, TOOL, MediaCase, TempDirCase, probe, run, talk_wav,  # noqa: E402
                      without_media_log)

# A title with every character some format must escape or replace.
AWKWARD = 'Intro "one" = a;b#c\\d <i>&</i>\tend'


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def ffmetadata_titles(text):
    """The title= values of an FFmpeg metadata file, its backslash escapes undone."""
    titles = []
    for line in text.split("\n"):
        if line.startswith("title="):
            value, out, escaped = line[len("title="):], "", False
            for ch in value:
                if escaped or ch != "\\":
                    out, escaped = out + ch, False
                else:
                    escaped = True
            titles.append(out)
    return titles


class Titles(TempDirCase):
    """The titles file as people save it, and the titles in each format."""

    def titles_of(self, data, *args):
        path = write_bytes(os.path.join(self.tmp, "titles.txt"), data)
        rc, out, err = run("analyze", "-f", "json", "--titles", path, *args, SAMPLE)
        return rc, out, err, path

    def test_titles_files(self):
        cases = [
            ("plain", b"Ebb\nFlood\n", ["Ebb", "Flood", "Chapter 3"]),
            ("no last line end", b"Ebb\nFlood", ["Ebb", "Flood", "Chapter 3"]),
            ("CR LF and a BOM", b"\xef\xbb\xbfEbb\r\n\r\nSlack water\r\n",
             ["Ebb", "Chapter 2", "Slack water"]),
            ("UTF-16 LE", "\ufeff\u00c9t\u00e9\r\n\U0001f30a wave\nthird\nextra\n"
             .encode("utf-16-le"), ["\u00c9t\u00e9", "\U0001f30a wave", "third"]),
            ("UTF-16 BE", "\ufeffa\nb\n".encode("utf-16-be"), ["a", "b", "Chapter 3"]),
            ("empty", b"", ["Chapter 1", "Chapter 2", "Chapter 3"]),
        ]
        for name, data, want in cases:
            with self.subTest(name):
                rc, out, err, _ = self.titles_of(data)
                self.assertEqual((rc, err), (0, ""))
                self.assertEqual([c["title"] for c in json.loads(out)["chapters"]], want)

    def test_files_that_are_no_text_are_refused_by_line(self):
        cases = [
            ("Latin-1", b"one\ntwo\ncaf\xe9\n", "line 3 is not UTF-8 text"),
            ("overlong", b"\xc0\xaf\n", "line 1 is not UTF-8 text"),
            ("NUL", b"one\ntw\x00o\nthree\n", "line 2 holds a NUL byte"),
            ("UTF-16 without BOM", "one\n".encode("utf-16-le"), "line 1 holds a NUL byte"),
            ("lone surrogate", b"\xff\xfea\x00\n\x00\x00\xd8b\x00", "line 2 is not UTF-16 text"),
            ("odd UTF-16", b"\xfe\xff\x00a\x00", "line 1 is not UTF-16 text (an odd byte at "
                                                  "the end)"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                rc, out, err, path = self.titles_of(data)
                self.assertEqual((rc, out), (1, ""))
                self.assertEqual(err, f"hushcut: {path}: {message}\n")
        missing = os.path.join(self.tmp, "none.txt")
        rc, out, err = run("analyze", "--titles", missing, SAMPLE)
        self.assertEqual((rc, out), (1, ""))
        self.assertEqual(err, f"hushcut: {missing}: cannot read titles: No such file or "
                              "directory\n")

    def test_json_gets_titles_only_when_given(self):
        plain = run("analyze", "-f", "json", SAMPLE, check_rc=0)[1]
        self.assertNotIn('"title"', plain)
        rc, titled, err, _ = self.titles_of(b"Ebb\n")
        self.assertEqual((rc, err), (0, ""))
        # The report's own members, numbers digit for digit, with a title after each chapter's.
        want = json.loads(plain, parse_float=str)
        for c, t in zip(want["chapters"], ["Ebb", "Chapter 2", "Chapter 3"]):
            c["title"] = t
        self.assertEqual(json.loads(titled, parse_float=str), want)
        for token in plain.replace("}", ",").replace("]", ",").split(",")[:-1]:
            self.assertIn(token, titled)

    def test_every_format_escapes_titles(self):
        data = (AWKWARD + "\n\u00e9t\u00e9\n").encode()
        path = write_bytes(os.path.join(self.tmp, "titles.txt"), data)
        want = [AWKWARD, "\u00e9t\u00e9", "Chapter 3"]
        spaced = [t.replace("\t", " ") for t in want]

        def out_of(fmt):
            rc, out, err = run("analyze", "-f", fmt, "--titles", path, SAMPLE)
            self.assertEqual(rc, 0, err)
            return out

        cue = [line.strip()[len('TITLE "'):-1] for line in out_of("cue").splitlines()
               if line.strip().startswith("TITLE")]
        self.assertEqual(cue, [t.replace('"', "'").replace("\t", "_") for t in want])
        self.assertEqual(ffmetadata_titles(out_of("ffmetadata")), spaced)
        self.assertIn('title=Intro "one" \\= a\\;b\\#c\\\\d <i>&</i> end\n', out_of("ffmetadata"))
        vtt = out_of("vtt").split("\n\n")[1:]
        self.assertEqual([html.unescape(cue_.splitlines()[1]) for cue_ in vtt], spaced)
        self.assertNotIn("<i>", out_of("vtt"))
        labels = [line.split("\t") for line in out_of("audacity").splitlines()]
        self.assertEqual([fields[2] for fields in labels], spaced)
        self.assertTrue(all(len(fields) == 3 for fields in labels))
        podcast = json.loads(out_of("podcast"))
        self.assertEqual([c["title"] for c in podcast["chapters"]], want)
        youtube = out_of("youtube").splitlines()
        self.assertEqual([line.split(" ", 1)[1] for line in youtube], spaced)
        table = out_of("table").splitlines()
        self.assertTrue(table[2].endswith(AWKWARD.replace("\t", "\\x09")), table[2])
        self.assertTrue(table[-2].endswith("  Chapter 3"), table[-2])

    def test_pictures_name_the_chapters(self):
        path = write_bytes(os.path.join(self.tmp, "titles.txt"), b"<Ebb & flow>\n")
        rc, svg, err = run("analyze", "-f", "svg", "--titles", path, SAMPLE)
        if rc != 0 and "built without media support" in err:
            self.skipTest("this hushcut is built without media support")
        self.assertEqual(rc, 0, err)
        self.assertIn("<title>&lt;Ebb &amp; flow&gt;: 0:00:00.290", svg)
        self.assertIn("<title>Chapter 2: ", svg)
        rc, page, err = run("analyze", "-f", "html", "--titles", path, SAMPLE)
        self.assertEqual(rc, 0, err)
        # The page's data is the titled report, its markup characters kept out of the script.
        self.assertNotIn("<Ebb", page)
        self.assertIn('"title":"\\u003cEbb', page.replace("\\x3c", "\\u003c").replace(
            "\\u003C", "\\u003c"))

    def test_split_marker_files_carry_titles(self):
        path = write_bytes(os.path.join(self.tmp, "titles.txt"), b"Ebb\n\nSlack \"water\"\n")
        out_dir = os.path.join(self.tmp, "out")
        rc, out, err = run("split", "--format", "wav16", SAMPLE, out_dir, "--titles", path,
                           "--markers", "cue,youtube,podcast")
        # The sample's first chapter is short for a video description.
        self.assertEqual((rc, without_media_log(err)), (0, "hushcut: warning: youtube: chapter 1 "
                                                            "lasts under 10 s, the least a video "
                                                            "description takes\n"))
        self.assertIn("ch_001.wav  0:00:00.290", out)
        self.assertRegex(out, r"ch_003\.wav .*  Slack \"water\"\n")
        with open(os.path.join(out_dir, "chapters.cue")) as f:
            cue = f.read()
        self.assertIn('FILE "ch_003.wav" WAVE\n  TRACK 03 AUDIO\n    TITLE "Slack \'water\'"', cue)
        with open(os.path.join(out_dir, "chapters.youtube.txt")) as f:
            self.assertEqual(f.read(), '0:00 Ebb\n0:08 Chapter 2\n0:16 Slack "water"\n')
        with open(os.path.join(out_dir, "chapters.podcast.json")) as f:
            self.assertEqual(json.load(f)["chapters"][2]["title"], 'Slack "water"')
        # chapters.json stays the library's report.
        with open(os.path.join(out_dir, "chapters.json")) as f:
            self.assertNotIn("title", f.read())

    def test_titles_name_one_recording(self):
        path = write_bytes(os.path.join(self.tmp, "titles.txt"), b"a\n")
        rc, out, err = run("analyze", "--titles", path, SAMPLE, SAMPLE)
        self.assertEqual((rc, out), (2, ""))
        self.assertIn("--titles names the chapters of one recording", err)


class Youtube(TempDirCase):
    """Video description chapters: the first at 0:00, whole seconds, and the format's limits."""

    def wav(self, parts):
        path = os.path.join(self.tmp, "talk.wav")
        talk_wav(path, parts)
        return path

    def test_lines_and_limits(self):
        long_talk = self.wav([("s", 12), ("p", 2), ("s", 12), ("p", 2), ("s", 12)])
        # Pauses this short leave no level to measure a threshold from, which the tool would say.
        fixed = ("--threshold-db", "-40")
        rc, out, err = run("analyze", "-f", "YouTube", *fixed, long_talk)
        self.assertEqual((rc, err), (0, ""))
        report = json.loads(run("analyze", "-f", "json", *fixed, long_talk, check_rc=0)[1])
        starts = [0] + [int(c["t0"]) for c in report["chapters"][1:]]
        self.assertEqual(out, "".join(f"0:{s:02d} Chapter {k + 1}\n"
                                      for k, s in enumerate(starts)))
        short = self.wav([("s", 12), ("p", 2), ("s", 6), ("p", 2), ("s", 12)])
        rc, out, err = run("analyze", "-f", "youtube", short)
        self.assertEqual(rc, 0)
        self.assertEqual(len(out.splitlines()), 3)
        self.assertEqual(err, "hushcut: warning: youtube: chapter 2 lasts under 10 s, the least "
                              "a video description takes\n")
        two = self.wav([("s", 12), ("p", 2), ("s", 12)])
        rc, out, err = run("analyze", "-f", "youtube", *fixed, two)
        self.assertEqual((rc, len(out.splitlines())), (0, 2))
        self.assertEqual(err, "hushcut: warning: youtube: 2 chapters; a video description needs "
                              "at least 3 for them to show\n")

    def test_hours(self):
        path = os.path.join(self.tmp, "long.wav")
        talk_wav(path, [("s", 30), ("p", 2), ("s", 3600), ("p", 2), ("s", 30)], rate=1000)
        rc, out, err = run("analyze", "-f", "youtube", "--threshold-db", "-40", path)
        self.assertEqual((rc, err), (0, ""))
        lines = out.splitlines()
        self.assertEqual(lines[0], "0:00:00 Chapter 1")
        self.assertRegex(lines[1], r"^0:00:3[0-2] Chapter 2$")
        self.assertRegex(lines[2], r"^1:00:3[0-4] Chapter 3$")


class Names(TempDirCase):
    """split --name: chapter files named by a template, safe and unique, and the earlier-run guard
    that knows them."""

    def split(self, out_dir, *args):
        return run("split", "--format", "wav16", SAMPLE, out_dir, *args)

    def listing(self, out_dir):
        return sorted(os.listdir(out_dir))

    def test_names_from_titles_made_safe_and_unique(self):
        cases = [
            ("{n:03} {title}", "Ebb/flow\n\t..hidden \n",
             ["001 Ebb-flow.wav", "002 hidden.wav", "003 Chapter 3.wav"]),
            ("{title}", "..hidden\n  \nx\n", ["hidden.wav", "Chapter 2.wav", "x.wav"]),
            ("{title}", "Same\nSame\nSame (2)\n", ["Same.wav", "Same (2).wav", "Same (2) (2).wav"]),
            ("{title}", "..\n.\n" + "\u00e9" * 150 + "\n",
             ["Chapter 1.wav", "Chapter 2.wav", "\u00e9" * 100 + ".wav"]),
            ("..{n}", "", ["1.wav", "2.wav", "3.wav"]),
            ("part {n}, {{{start}}}", "", ["part 1, {0-00-00}.wav", "part 2, {0-00-08}.wav",
                                           "part 3, {0-00-16}.wav"]),
        ]
        for k, (template, titles, want) in enumerate(cases):
            with self.subTest(template=template, titles=titles):
                out_dir = os.path.join(self.tmp, f"out{k}")
                path = write_bytes(os.path.join(self.tmp, f"t{k}.txt"), titles.encode())
                rc, out, err = self.split(out_dir, "--name", template, "--titles", path,
                                          "--markers", "cue")
                self.assertEqual((rc, err), (0, ""))
                self.assertEqual(self.listing(out_dir), sorted(
                    want + [".hushcut-files", "chapters.cue", "chapters.json"]))
                with open(os.path.join(out_dir, ".hushcut-files"), encoding="utf-8") as f:
                    self.assertEqual(f.read(), "".join(name + "\n" for name in want))
                with open(os.path.join(out_dir, "chapters.cue"), encoding="utf-8") as f:
                    self.assertEqual([line[len('FILE "'):line.rindex('"')]
                                      for line in f if line.startswith("FILE")], want)
                self.assertIn("  " + want[0] + "  ", out)

    def test_bad_templates_are_usage_errors(self):
        out_dir = os.path.join(self.tmp, "out")
        for template, message in [("{n}/{title}", "cannot hold '/'"), ("{x}", "{x} is no field"),
                                  ("{n:3}", "{n:3} is no field"), ("{title", "{title is no"),
                                  ("}", "} is no field"), ("", "give a template")]:
            with self.subTest(template):
                rc, out, err = self.split(out_dir, "--name", template)
                self.assertEqual((rc, out), (2, ""))
                self.assertIn(message, err)
        self.assertFalse(os.path.exists(out_dir))

    def test_force_removes_exactly_the_earlier_named_run(self):
        out_dir = os.path.join(self.tmp, "out")
        os.makedirs(out_dir)
        # Files that are no run's: one with the name a chapter would get, and notes.
        for name in ["001 Chapter 1.wav", "notes.txt"]:
            write_bytes(os.path.join(out_dir, name), b"mine")
        rc, out, err = self.split(out_dir, "--name", "{n:03} {title}", "--markers", "vtt")
        self.assertEqual((rc, err), (0, ""))
        first = ["001 Chapter 1 (2).wav", "002 Chapter 2.wav", "003 Chapter 3.wav"]
        self.assertEqual(self.listing(out_dir), sorted(
            first + ["001 Chapter 1.wav", "notes.txt", ".hushcut-files", "chapters.json",
                     "chapters.vtt"]))
        rc, out, err = self.split(out_dir)
        self.assertEqual((rc, out), (1, ""))
        self.assertEqual(err, f"hushcut: {out_dir}: holds 001 Chapter 1 (2).wav ... "
                              "003 Chapter 3.wav, chapters.json and chapters.vtt from an earlier "
                              "run; use --force to replace them\n")
        rc, out, err = self.split(out_dir, "--force")
        self.assertEqual((rc, err), (0, ""))
        self.assertIn("removed 4 files of the earlier run", out)
        self.assertEqual(self.listing(out_dir), ["001 Chapter 1.wav", "ch_001.wav", "ch_002.wav",
                                                 "ch_003.wav", "chapters.json", "notes.txt"])
        with open(os.path.join(out_dir, "001 Chapter 1.wav"), "rb") as f:
            self.assertEqual(f.read(), b"mine")
        # A record written by hand names only chapter files, never other files.
        write_bytes(os.path.join(out_dir, ".hushcut-files"), b"notes.txt\n001 Chapter 1.wav\n")
        rc, out, err = self.split(out_dir, "--force", "--name", "{title}")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(self.listing(out_dir), [".hushcut-files", "Chapter 1.wav",
                                                 "Chapter 2.wav", "Chapter 3.wav",
                                                 "chapters.json", "notes.txt"])


class MarkTitles(MediaCase):
    """mark writes the titles so that every reader finds them, whatever the container's limits."""

    def test_flac_comments_in_the_order_readers_want(self):
        # The FLAC here was written by the ffmpeg command, whose encoder tag the copy keeps.
        titles = write_bytes(os.path.join(self.tmp, "t.txt"), "A\nB\n\u00e9\n".encode("utf-16"))
        for out_name in ["marked.flac", "marked.ogg"]:
            with self.subTest(out_name):
                out_path = os.path.join(self.tmp, out_name)
                rc, out, err = run("mark", self.made["flac"], out_path, "--titles", titles)
                self.assertEqual((rc, without_media_log(err)), (0, ""))
                chapters = probe(out_path, "-show_chapters")["chapters"]
                self.assertEqual([c["tags"].get("title") for c in chapters], ["A", "B", "\u00e9"])
        if not shutil.which("metaflac"):
            self.skipTest("metaflac is needed for the comments' order")
        p = subprocess.run(["metaflac", "--export-tags-to=-", os.path.join(self.tmp, "marked.flac")],
                           capture_output=True, check=True, timeout=60)
        keys = [line.split("=", 1)[0] for line in p.stdout.decode().splitlines()
                if line.upper().startswith("CHAPTER")]
        self.assertEqual(keys, ["CHAPTER001", "CHAPTER001NAME", "CHAPTER002", "CHAPTER002NAME",
                                "CHAPTER003", "CHAPTER003NAME"])

    def test_long_titles_cut_at_a_character_within_mp4s_limit(self):
        long_titles = ["\u00e9" * 150, "x" * 65536, "short"]
        titles = write_bytes(os.path.join(self.tmp, "t.txt"),
                             "".join(t + "\n" for t in long_titles).encode())
        for out_name, limit in [("marked.m4b", 255), ("marked.mkv", None), ("marked.mp3", None)]:
            with self.subTest(out_name):
                source = self.made["mp3" if out_name.endswith(".mp3") else "m4a"]
                out_path = os.path.join(self.tmp, out_name)
                rc, out, err = run("mark", source, out_path, "--titles", titles)
                self.assertEqual(rc, 0, err)
                got = [c["tags"].get("title", "")
                       for c in probe(out_path, "-show_chapters")["chapters"]]
                if limit is None:
                    self.assertEqual(got, long_titles)
                    self.assertEqual(without_media_log(err), "")
                    continue
                self.assertEqual(got, ["\u00e9" * 127, "x" * 255, "short"])
                self.assertEqual(without_media_log(err), "".join(
                    f"hushcut: warning: the title of chapter {k} is cut to 255 bytes, the most "
                    "an MP4 chapter list holds\n" for k in [1, 2]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
