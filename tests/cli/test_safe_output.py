"""What split and mark write, on names and folders set up by someone else: links at output
names are replaced and never followed, and no temporary file outlives a run.

Environment as for test_cli.py. Run with: python3 test_safe_output.py
"""

import os
import signal
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli import SAMPLE, TOOL, WAV_SPLIT, TempDirCase, ffmpeg, run  # noqa: E402


def has_media():
    rc, _, err = run("split", SAMPLE, os.devnull + "/x")
    return "built without media support" not in err


class Links(TempDirCase):
    def setUp(self):
        super().setUp()
        self.outside = os.path.join(self.tmp, "outside.txt")
        with open(self.outside, "w") as f:
            f.write("not yours\n")
        os.chmod(self.outside, 0o4755)
        self.old_mask = os.umask(0o022)
        self.addCleanup(os.umask, self.old_mask)

    def assert_untouched(self):
        with open(self.outside) as f:
            self.assertEqual(f.read(), "not yours\n")
        self.assertEqual(stat.S_IMODE(os.stat(self.outside).st_mode), 0o4755)

    def assert_fresh(self, path):
        st = os.lstat(path)
        self.assertTrue(stat.S_ISREG(st.st_mode), path)
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o644, path)

    def test_marker_and_chapter_links(self):
        splits = [("wav16", WAV_SPLIT)]
        if has_media():
            splits.append(("copy", ("split",)))
        markers = ["cue", "vtt", "audacity", "ffmetadata", "podcast"]
        names = ["chapters.cue", "chapters.vtt", "chapters.labels.txt", "chapters.ffmetadata",
                 "chapters.podcast.json", "chapters.json", "ch_001.wav", "ch_002.wav"]
        for label, split in splits:
            with self.subTest(label):
                out = os.path.join(self.tmp, label)
                os.mkdir(out)
                for name in names:
                    os.symlink(self.outside, os.path.join(out, name))
                rc, _, err = run(*split, "--force", "--markers", ",".join(markers), SAMPLE, out)
                self.assertEqual((rc, err), (0, ""))
                self.assert_untouched()
                for name in names:
                    self.assert_fresh(os.path.join(out, name))
                self.assertEqual([n for n in os.listdir(out) if n.startswith(".")], [])

    def test_mark_over_a_link(self):
        if not has_media():
            self.skipTest("built without media support")
        src = os.path.join(self.tmp, "talk.flac")
        ffmpeg("-i", SAMPLE, src)
        marked = os.path.join(self.tmp, "marked.flac")
        os.symlink(self.outside, marked)
        rc, _, err = run("mark", "--force", src, marked)
        self.assertEqual((rc, err), (0, ""))
        self.assert_untouched()
        self.assert_fresh(marked)


class InputInTheFolder(TempDirCase):
    def test_input_named_like_a_file_the_split_writes(self):
        with open(SAMPLE, "rb") as f:
            recording = f.read()
        for name, markers in [("chapters.vtt", ["--markers", "vtt"]), ("chapters.json", [])]:
            with self.subTest(name):
                out = os.path.join(self.tmp, name + ".d")
                os.mkdir(out)
                source = os.path.join(out, name)
                with open(source, "wb") as f:
                    f.write(recording)
                rc, out_text, err = run(*WAV_SPLIT, "--force", *markers, source, out)
                self.assertEqual((rc, out_text), (2, ""))
                self.assertIn("is a file that this split would write over", err)
                with open(source, "rb") as f:
                    self.assertEqual(f.read(), recording)
                self.assertEqual(os.listdir(out), [name])


class NamesInText(TempDirCase):
    def test_line_breaks_and_escapes_in_names(self):
        name = os.path.join(self.tmp, 'a\nTRACK 99 AUDIO\r\x1b[31m".wav')
        with open(SAMPLE, "rb") as src, open(name, "wb") as f:
            f.write(src.read())
        rc, cue, err = run("analyze", "--format", "cue", name)
        self.assertEqual((rc, err), (0, ""))
        lines = cue.splitlines()
        self.assertEqual(lines[0], 'FILE "a_TRACK 99 AUDIO__[31m\'.wav" WAVE')
        self.assertEqual(sum("TRACK" in line for line in lines[1:]),
                         sum(line.startswith("  TRACK") for line in lines))
        # stderr and the table show the control characters, never send them.
        missing = name + ".missing"
        rc, out, err = run("analyze", "--format", "table", name, missing)
        self.assertNotIn("\x1b", err + out)
        self.assertIn("\\x1b[31m", err)
        self.assertIn("\\x0aTRACK 99 AUDIO\\x0d\\x1b[31m", out)


class MovedFolder(TempDirCase):
    def test_temporaries_go_wherever_the_folder_went(self):
        if not has_media():
            self.skipTest("built without media support")
        # Long enough that the split is still writing when the folder is moved.
        src = os.path.join(self.tmp, "long.wav")
        ffmpeg("-stream_loop", "40", "-i", SAMPLE, src)
        out = os.path.join(self.tmp, "out")
        moved = os.path.join(self.tmp, "moved")
        p = subprocess.Popen([TOOL, "split", "--format", "flac", "--max-chapter", "2", src, out],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and p.poll() is None:
            if os.path.isdir(out) and any(".part-" in n for n in os.listdir(out)):
                break
            time.sleep(0.001)
        self.assertIsNone(p.poll(), "the split ended before its folder could be moved")
        os.rename(out, moved)
        os.mkdir(out)
        p.send_signal(signal.SIGINT)
        p.communicate(timeout=120)
        self.assertEqual(p.returncode, 130)
        for folder in (out, moved):
            self.assertEqual([n for n in os.listdir(folder) if ".part-" in n], [], folder)


if __name__ == "__main__":
    unittest.main(verbosity=2)
