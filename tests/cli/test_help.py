"""The command line as people expect it: help wrapped to the width, each command's own flags and
formats, examples, near flags for mistyped ones, hushcut help COMMAND, and names in any case.

Environment as for test_cli.py. Run with: python3 test_help.py Help
"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli import SAMPLE, TempDirCase, run, run_on_pty  # noqa: E402

COMMANDS = ["analyze", "split", "mark", "check"]
COMPLETION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                          "hushcut", "completion")
# The width test wants the width of no terminal, whatever the shell exported.
os.environ.pop("COLUMNS", None)


def section(text, title):
    """The lines of a help section, from its title to the next blank or unindented line."""
    lines = text.splitlines()
    start = lines.index(title) + 1
    out = []
    for line in lines[start:]:
        if not line.startswith(" "):
            break
        out.append(line)
    return out


class Help(TempDirCase):
    def test_help_fits_80_columns_without_a_terminal(self):
        for command in [[]] + [[c] for c in COMMANDS]:
            with self.subTest(command=command):
                rc, out, err = run(*command, "--help")
                self.assertEqual((rc, err), (0, ""))
                widths = [len(line) for line in out.splitlines()]
                self.assertLessEqual(max(widths), 80, out)
                self.assertGreater(max(widths), 70)
        rc, out, _ = run_on_pty(["analyze", "--help"], "stdout")
        widths = [len(line) for line in out.replace("\r\n", "\n").splitlines()]
        self.assertEqual(rc, 0)
        self.assertTrue(80 < max(widths) <= 100, widths)

    def test_each_command_lists_its_own_formats_and_flags(self):
        helps = {c: run(c, "--help", check_rc=0)[1] for c in COMMANDS}
        formats = {c: [line.split()[0] for line in section(helps[c], "Formats:")
                       if re.match(r"^  \S", line)] for c in ["analyze", "split"]}
        self.assertEqual(formats["analyze"], ["table", "json", "cue", "audacity", "ffmetadata",
                                              "vtt", "podcast", "youtube", "html", "svg"])
        self.assertEqual(formats["split"], ["cue", "audacity", "ffmetadata", "vtt", "podcast",
                                            "youtube"])
        self.assertNotIn("Formats:", helps["mark"])
        self.assertIn("-j,--jobs", helps["analyze"])
        self.assertIn("-j runs", helps["analyze"])
        for c in ["split", "mark"]:
            self.assertNotRegex(helps[c], r"(^|\s)-j\b", c)
        for c in ["analyze", "split", "mark"]:
            self.assertIn("--titles FILE", helps[c])
        self.assertIn("--name TEMPLATE", helps["split"])

    def test_every_help_ends_with_examples(self):
        for command in [None] + COMMANDS:
            with self.subTest(command=command):
                out = run(*([command] if command else []), "--help", check_rc=0)[1]
                lines = out.rstrip("\n").splitlines()
                at = lines.index("Examples:")
                examples = lines[at + 1:]
                self.assertTrue(2 <= len(examples) <= 3, examples)
                for line in examples:
                    self.assertRegex(line, r"^  hushcut " + (command or r"(analyze|split|mark)")
                                     + " ")

    def test_help_command(self):
        for command in [None] + COMMANDS:
            with self.subTest(command=command):
                args = [command] if command else []
                self.assertEqual(run("help", *args), run(*args, "--help"))
        self.assertIn("Usage: hushcut split [OPTIONS] FILE OUTDIR", run("help", "split")[1])
        for args, message in [(["splt"], "unknown command 'splt'; did you mean 'split'?"),
                              (["split", "mark"], "help takes one command at most")]:
            rc, out, err = run("help", *args)
            self.assertEqual((rc, out, err), (2, "", f"hushcut: {message}\n"))

    def test_mistyped_flag_gets_the_nearest(self):
        titles = os.path.join(self.tmp, "t.txt")
        cases = [
            (["analyze", "--threshhold-db", "-30", SAMPLE], "--threshhold-db", "--threshold-db"),
            (["analyze", "--min-silense=1", SAMPLE], "--min-silense", "--min-silence"),
            (["analyze", "--Quiet", SAMPLE], "--Quiet", "--quiet"),
            (["split", SAMPLE, self.tmp, "--marker", "cue"], "--marker", "--markers"),
            (["mark", SAMPLE, "x.m4a", "--title", titles], "--title", "--titles"),
            (["check", "--rule", "podcast", SAMPLE], "--rule", "--rules"),
            (["--verson"], "--verson", "--version"),
        ]
        for args, typed, meant in cases:
            with self.subTest(args=args):
                rc, out, err = run(*args)
                self.assertEqual((rc, out), (2, ""))
                command = args[0] if not args[0].startswith("-") else None
                self.assertEqual(err.splitlines()[0],
                                 f"hushcut: unknown flag '{typed}'; did you mean '{meant}'?")
                if command:
                    self.assertIn(f"Run 'hushcut {command} --help' for usage.", err)
        # Nothing near: the parser's own message.
        rc, out, err = run("analyze", "--frobnicate", SAMPLE)
        self.assertEqual((rc, out), (2, ""))
        self.assertNotIn("did you mean", err)
        self.assertIn("--frobnicate", err)

    def test_completions_know_every_flag_and_format(self):
        with open(os.path.join(COMPLETION, "hushcut.bash")) as f:
            bash = f.read()
        with open(os.path.join(COMPLETION, "_hushcut")) as f:
            zsh = f.read()
        analysis = set(re.search(r'local analysis="([^"]*)"', bash)[1].split())
        for command in COMMANDS:
            with self.subTest(command=command):
                help_text = run(command, "--help", check_rc=0)[1]
                flags = set(re.findall(r"^  (?:-\w,)?(--[\w-]+)", help_text, re.M))
                listed = set(re.search(rf"^    {command}\) flags=\"([^\"]*)\"", bash, re.M)[1]
                             .replace("$analysis", " ".join(analysis)).split())
                self.assertEqual(flags - listed, set())
                block = zsh[zsh.index(f"  {command})"):]
                block = block[:block.index(";;")]
                for flag in flags - analysis:
                    self.assertRegex(block, re.escape(flag) + r"(\}')?\[")
                names = re.findall(r":\{([\w,]+)\}", help_text)
                for group in names:
                    for name in group.split(","):
                        self.assertIn(name, bash)
                        self.assertIn(name, zsh)
        for flag in analysis:
            self.assertIn(f"'{flag}[", zsh)

    def test_names_in_any_case(self):
        self.assertEqual(run("analyze", "-f", "JSON", SAMPLE), run("analyze", "-f", "json", SAMPLE))
        self.assertEqual(run("analyze", "-f", "Cue", SAMPLE)[1], run("analyze", "-f", "cue",
                                                                     SAMPLE)[1])
        out_dir = os.path.join(self.tmp, "out")
        rc, out, err = run("split", "--format", "WAV16", "--markers", "CUE,Vtt", SAMPLE, out_dir)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(sorted(os.listdir(out_dir)), ["ch_001.wav", "ch_002.wav", "ch_003.wav",
                                                       "chapters.cue", "chapters.json",
                                                       "chapters.vtt"])
        self.assertEqual(run("analyze", "--preset", "AudioBook", "-f", "json", SAMPLE),
                         run("analyze", "--preset", "audiobook", "-f", "json", SAMPLE))
        self.assertEqual(run("check", "--rules", "Podcast", "-f", "JSON", SAMPLE),
                         run("check", "--rules", "podcast", "-f", "json", SAMPLE))


if __name__ == "__main__":
    unittest.main(verbosity=2)
