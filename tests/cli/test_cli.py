"""Runs the built hushcut command as a user would and checks what it prints, writes and returns.

Environment: HUSHCUT_TOOL (the executable), HUSHCUT_SAMPLE (samples/lecture.wav), HUSHCUT_VERSION.
Run one group with: python3 test_cli.py Formats
"""

import fcntl
import json
import math
import os
import pty
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

TOOL = os.environ.get("HUSHCUT_TOOL", "hushcut")
SAMPLE = os.environ.get("HUSHCUT_SAMPLE", "samples/lecture.wav")
VERSION = os.environ.get("HUSHCUT_VERSION", "")
LIBRARY = os.environ.get("HUSHCUT_LIBRARY", "")
FORMATS = ["table", "json", "cue", "audacity", "ffmetadata", "vtt", "podcast"]
# 16 kHz mono WAV through the library's reader, which every build has (media support or not).
WAV_SPLIT = ("split", "--format", "wav16")
# Every rendering starts from the report's seconds rounded to whole milliseconds.
MS = 0.0005 + 1e-9


def run(*args, check_rc=None):
    p = subprocess.run([TOOL, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out, err = p.stdout.decode(), p.stderr.decode()
    if check_rc is not None and p.returncode != check_rc:
        raise AssertionError(f"{args}: exit {p.returncode}, expected {check_rc}\n{err}")
    return p.returncode, out, err


def run_on_pty(args, pty_for, on_first_output=None):
    """Runs the tool with stdout or stderr on a pseudo-terminal; returns (rc, pty text, pipe text)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
    streams = {"stdin": subprocess.DEVNULL, "stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
    streams[pty_for] = slave
    p = subprocess.Popen([TOOL, *args], **streams)
    os.close(slave)
    pipe = p.stderr if pty_for == "stdout" else p.stdout
    piped = []
    reader = threading.Thread(target=lambda: piped.append(pipe.read()))
    reader.start()
    seen = b""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 1.0)
        if not ready:
            if p.poll() is not None:
                break
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: every holder of the slave side has closed it
            break
        if not chunk:
            break
        if not seen and on_first_output:
            on_first_output(p)
        seen += chunk
    os.close(master)
    rc = p.wait(timeout=120)
    reader.join()
    pipe.close()
    return rc, seen.decode(errors="replace"), piped[0].decode()


def wait_until_open(p, path):
    """Waits until the tool has path open. The tool installs its signal handlers before it opens
    any input, so a signal sent after this asks for a clean stop instead of ending the process; a
    fixed sleep loses that race on a loaded machine, and under an emulator the signal masks in
    /proc are the emulator's own."""
    want = os.path.realpath(path)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and p.poll() is None:
        try:
            fds = os.listdir(f"/proc/{p.pid}/fd")
        except OSError:
            fds = []
        for fd in fds:
            try:
                if os.readlink(f"/proc/{p.pid}/fd/{fd}") == want:
                    return
            except OSError:
                pass
        time.sleep(0.001)
    raise AssertionError(f"the tool never opened {path}")


def write_wav(path, seconds, rate=48000, samples=None):
    """A mono 16-bit WAV: silence, or the given little-endian sample bytes."""
    data = samples if samples is not None else bytes(int(seconds * rate) * 2)
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16)
    header += b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(header)
        f.write(data)


def sample_report():
    return json.loads(run("analyze", "--format", "json", SAMPLE, check_rc=0)[1])


def talk_wav(path, parts, speech_db=-20.0, bed_db=-60.0, rate=8000):
    """A mono 16-bit WAV of ("s", seconds) steady 200 Hz tone as speech at speech_db RMS and
    ("p", seconds) pauses, all over a noise bed at bed_db RMS. Returns the pauses as (start, end)."""
    rng = random.Random(7)
    bed = [rng.gauss(0, 10 ** (bed_db / 20) * 32767) for _ in range(rate)]
    amp = 10 ** (speech_db / 20) * 32767 * math.sqrt(2)
    tone = [amp * math.sin(2 * math.pi * 200 * i / rate) + bed[i] for i in range(rate)]
    blocks = {kind: struct.pack(f"<{rate}h", *(max(-32768, min(32767, round(v))) for v in src))
              for kind, src in [("s", tone), ("p", bed)]}
    data, pauses, t = [], [], 0.0
    for kind, seconds in parts:
        n = round(seconds * rate)
        data.append((blocks[kind] * (n // rate + 1))[:2 * n])
        if kind == "p":
            pauses.append((t, t + seconds))
        t += seconds
    write_wav(path, 0, rate=rate, samples=b"".join(data))
    return pauses


def media_built():
    """Whether this hushcut reads media files (split and mark of any file, standard input): a
    build without media support says so before it looks at the file."""
    err = run("mark", "-q", "missing-recording.wav", "marked.m4a")[2]
    return "built without media support" not in err


def option_table():
    """The library's option table (hushcut_options_json), by key in its order; None when the
    library is not named or cannot be loaded here (a cross build)."""
    import ctypes
    if not LIBRARY:
        return None
    try:
        lib = ctypes.CDLL(LIBRARY)
        lib.hushcut_options_json.restype = ctypes.c_void_p
    except (OSError, AttributeError):
        return None
    lib.hushcut_free_string.argtypes = [ctypes.c_void_p]
    ptr = lib.hushcut_options_json()
    try:
        return {o["key"]: o for o in json.loads(ctypes.string_at(ptr))["options"]}
    finally:
        lib.hushcut_free_string(ptr)


def library_report(path, options):
    """The library's own report for a WAV file and an options text (None: none): --classic with
    --options hands the text over as it is (Options checks that against the flags)."""
    args = ["--classic"] + ([] if options is None else ["--options", options])
    return run("analyze", "-f", "json", *args, path, check_rc=0)[1].rstrip("\n")


def clock_seconds(text):
    """h:mm:ss.mmm or hh:mm:ss.mmm to seconds."""
    h, m, s = text.split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)


class TempDirCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="hushcut-cli-")
        self.addCleanup(shutil.rmtree, self.tmp, True)


class Formats(unittest.TestCase):
    """Every format on the sample, read back and held against the report's chapters."""

    @classmethod
    def setUpClass(cls):
        cls.report = sample_report()
        cls.chapters = cls.report["chapters"]

    def assert_times(self, got, tolerance=MS, chapters=None):
        """got: list of (start, end) seconds, one per chapter of the report."""
        chapters = self.chapters if chapters is None else chapters
        self.assertEqual(len(got), len(chapters))
        for (t0, t1), c in zip(got, chapters):
            self.assertAlmostEqual(t0, c["t0"], delta=tolerance)
            self.assertAlmostEqual(t1, c["t1"], delta=tolerance)

    def test_sample_has_the_three_spoken_chapters(self):
        self.assertEqual(len(self.chapters), 3)
        for c in self.chapters:
            self.assertGreater(c["dur"], 5.0)
        self.assertEqual(self.report["sample_rate"], 16000)

    def test_json_is_the_report_unchanged_and_the_piped_default(self):
        rc, out, err = run("analyze", SAMPLE)
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out.endswith("}\n") and out.count("\n") == 1)
        self.assertEqual(json.loads(out), self.report)
        self.assertNotIn(" ", out)  # the library's compact text, not re-serialised

    def test_table(self):
        # The plain report, without the line of measured levels that Defaults checks.
        report = report_of("--classic", SAMPLE)
        chapters = report["chapters"]
        for rc, out in [run("analyze", "--classic", "-f", "table", SAMPLE)[:2],
                        run_on_pty(["analyze", "--classic", SAMPLE], "stdout")[:2]]:  # terminal
            self.assertEqual(rc, 0)
            lines = out.replace("\r\n", "\n").strip("\n").split("\n")
            self.assertEqual(lines[0].split(), ["#", "start", "end", "length", "level", "dBFS"])
            rows = [line.split() for line in lines[1:-1]]
            self.assertEqual([r[0] for r in rows], ["1", "2", "3"])
            self.assert_times([(clock_seconds(r[1]), clock_seconds(r[2])) for r in rows],
                              chapters=chapters)
            for r, c in zip(rows, chapters):
                self.assertRegex(r[1], r"^\d+:\d\d:\d\d\.\d\d\d$")
                self.assertAlmostEqual(clock_seconds(r[3]), c["dur"], delta=2 * MS)
                self.assertAlmostEqual(float(r[4]), c["peak_db"], delta=0.05 + 1e-9)
            m = re.fullmatch(r"duration (\S+), silence removed (\S+), 3 chapters", lines[-1])
            self.assertIsNotNone(m, lines[-1])
            self.assertAlmostEqual(clock_seconds(m[1]), report["duration_s"], delta=MS)
            self.assertAlmostEqual(clock_seconds(m[2]), report["silences_removed_s"], delta=MS)

    def test_cue(self):
        out = run("analyze", "-f", "cue", SAMPLE, check_rc=0)[1]
        lines = out.splitlines()
        self.assertEqual(lines[0], 'FILE "lecture.wav" WAVE')
        self.assertEqual(len(lines), 1 + 3 * len(self.chapters))
        for k, c in enumerate(self.chapters):
            track, title, index = lines[1 + 3 * k: 4 + 3 * k]
            self.assertEqual(track, f"  TRACK {k + 1:02d} AUDIO")
            self.assertEqual(title, f'    TITLE "Chapter {k + 1}"')
            m = re.fullmatch(r"    INDEX 01 (\d\d):(\d\d):(\d\d)", index)
            self.assertIsNotNone(m, index)
            frames = int(m[3])
            self.assertLess(frames, 75)
            start = int(m[1]) * 60 + int(m[2]) + frames / 75
            self.assertAlmostEqual(start, c["t0"], delta=0.5 / 75 + MS)

    def test_audacity(self):
        out = run("analyze", "-f", "audacity", SAMPLE, check_rc=0)[1]
        rows = [line.split("\t") for line in out.splitlines()]
        for k, r in enumerate(rows):
            self.assertEqual(len(r), 3)
            self.assertRegex(r[0], r"^\d+\.\d{6}$")
            self.assertEqual(r[2], f"Chapter {k + 1}")
        self.assert_times([(float(r[0]), float(r[1])) for r in rows])

    def test_ffmetadata(self):
        out = run("analyze", "-f", "ffmetadata", SAMPLE, check_rc=0)[1]
        self.assertTrue(out.startswith(";FFMETADATA1\n"))
        blocks = out.split("[CHAPTER]\n")[1:]
        got = []
        for k, block in enumerate(blocks):
            fields = dict(line.split("=", 1) for line in block.splitlines() if line)
            self.assertEqual(fields["TIMEBASE"], "1/1000")
            self.assertEqual(fields["title"], f"Chapter {k + 1}")
            got.append((int(fields["START"]) / 1000, int(fields["END"]) / 1000))
        self.assert_times(got)

    def test_vtt(self):
        out = run("analyze", "-f", "vtt", SAMPLE, check_rc=0)[1]
        cues = out.split("\n\n")
        self.assertEqual(cues[0], "WEBVTT")
        got = []
        for k, cue in enumerate(cues[1:]):
            timing, text = cue.strip("\n").split("\n")
            m = re.fullmatch(r"(\d\d:\d\d:\d\d\.\d{3}) --> (\d\d:\d\d:\d\d\.\d{3})", timing)
            self.assertIsNotNone(m, timing)
            self.assertEqual(text, f"Chapter {k + 1}")
            got.append((clock_seconds(m[1]), clock_seconds(m[2])))
        self.assert_times(got)

    def test_podcast(self):
        doc = json.loads(run("analyze", "-f", "podcast", SAMPLE, check_rc=0)[1])
        self.assertEqual(doc["version"], "1.2.0")
        for k, c in enumerate(doc["chapters"]):
            self.assertEqual(set(c), {"startTime", "endTime", "title"})
            self.assertEqual(c["title"], f"Chapter {k + 1}")
        self.assert_times([(c["startTime"], c["endTime"]) for c in doc["chapters"]])

    def test_no_chapters(self):
        # Nothing reaches full scale: every format stays well-formed with no chapters.
        expected = {"json": '"chapters":[]', "cue": 'FILE "lecture.wav" WAVE\n', "audacity": "",
                    "ffmetadata": ";FFMETADATA1\n", "vtt": "WEBVTT\n", "table": "no chapters found"}
        for fmt in FORMATS:
            with self.subTest(fmt=fmt):
                out = run("analyze", "--threshold-db", "0", "-f", fmt, SAMPLE, check_rc=0)[1]
                if fmt == "podcast":
                    self.assertEqual(json.loads(out), {"version": "1.2.0", "chapters": []})
                elif fmt in ("json", "table"):
                    self.assertIn(expected[fmt], out)
                else:
                    self.assertEqual(out, expected[fmt])


TABLE = option_table()


class Options(unittest.TestCase):
    """Flags become the library's option keys."""

    # Every analysis flag's key, and the default its help states when it is the library's own;
    # "off" for a key that is off until asked for; None where the tool's default differs (a
    # measured threshold, quiet beyond the padding, every core).
    FLAG_KEYS = [("--threshold-db", "threshold_db", None),
                 ("--min-silence", "min_pause_s", None),
                 ("--min-chapter", "min_chapter_s", "5"),
                 ("--padding", "padding_s", "0.25"),
                 ("--max-chapter", "max_chapter_s", "0"),
                 ("--chapters", "chapters", "off"),
                 ("--target-chapter", "target_chapter_s", "off"),
                 ("--threads", "threads", None)]
    # The keys no flag sets, on purpose: --min-silence under --classic, the detection switches
    # and room tone of the tool's defaults and presets, the rate a recording gives itself,
    # loudness, which the formats that show it ask for, and the chapters and titles a split or
    # mark is given. --options reaches every one of them.
    NOT_FLAGS = {"min_silence_s", "threshold_auto", "steady_pauses", "keep_short",
                 "cut_at_pauses", "contiguous", "sample_rate", "loudness", "longer_pauses_first",
                 "head_room_s", "tail_room_s", "noise_tracking", "pause_auto", "fill_chapters",
                 "quiet_cuts", "speech_band", "noise_entry", "pause_share",
                 # split's and mark's own: --chapters-file and --titles, no analysis flags
                 "chapters_json", "titles", "drop_streams",
                 # the pictures' own, which the tool asks for when it draws
                 "envelope_band"}

    def test_flags_match_the_library_table(self):
        if TABLE is None:
            self.skipTest("the library cannot be loaded here")
        help_text = " ".join(run("analyze", "--help", check_rc=0)[1].split())
        for flag, key, default in self.FLAG_KEYS:
            with self.subTest(flag=flag):
                self.assertIn(flag + " ", help_text)
                self.assertIn(key, TABLE)
                if default == "off":
                    # Off until asked for: the flag's help gives no default at all.
                    self.assertIsNone(TABLE[key]["default"])
                    self.assertNotRegex(help_text, re.escape(flag) + r" NUMBER [^-]*default")
                elif default is not None:
                    self.assertEqual(float(default), TABLE[key]["default"])
                    stated = re.search(re.escape(flag) + r" NUMBER [^-]*?\(default ([-0-9.]+)",
                                       help_text)
                    self.assertEqual(stated and stated.group(1), default)
        flagged = {key for _, key, _ in self.FLAG_KEYS}
        self.assertFalse(flagged & self.NOT_FLAGS)
        self.assertEqual(set(TABLE), flagged | self.NOT_FLAGS)
        # --options takes every key without calling it unknown.
        for key, entry in TABLE.items():
            with self.subTest(key=key):
                value = entry["default"] if entry["default"] is not None else (
                    1 if entry["type"] == "count" else 60.0)
                if key == "loudness":
                    value = False
                rc, _, err = run("analyze", "-f", "json", "--options", json.dumps({key: value}),
                                 SAMPLE)
                self.assertEqual(rc, 0, err)
                self.assertNotIn("unknown option key", err)

    # flag, value, key: each value changes the sample's chapters.
    CASES = [
        ("--threshold-db", "-20", "threshold_db"),
        ("--min-silence", "3", "min_silence_s"),
        ("--min-chapter", "7", "min_chapter_s"),
        ("--padding", "0", "padding_s"),
        ("--max-chapter", "2.5", "max_chapter_s"),
    ]

    def test_each_flag_sets_its_key(self):
        # With the library's plain defaults; Defaults checks the keys of the tool's own.
        default = run("analyze", "--classic", "-f", "json", SAMPLE, check_rc=0)[1]
        for flag, value, key in self.CASES:
            with self.subTest(flag=flag):
                by_flag = run("analyze", "--classic", "-f", "json", flag, value, SAMPLE,
                              check_rc=0)[1]
                by_json = run("analyze", "--classic", "-f", "json", "--options",
                              json.dumps({key: float(value)}), SAMPLE, check_rc=0)[1]
                self.assertEqual(by_flag, by_json)
                self.assertNotEqual(by_flag, default)

    def test_flag_overrides_options_key_and_keeps_the_others(self):
        # The library takes the first member of a name: the flag must replace every one.
        opts = '{"max_chapter_s": 2, "padding_s": 0, "max_chapter_s": 1}'
        mixed = run("analyze", "--options", opts, "--max-chapter", "3", SAMPLE, check_rc=0)[1]
        plain = run("analyze", "--options", json.dumps({"max_chapter_s": 3, "padding_s": 0}),
                    SAMPLE, check_rc=0)[1]
        self.assertEqual(mixed, plain)

    def test_split_takes_the_same_flags(self):
        with tempfile.TemporaryDirectory() as tmp:
            run(*WAV_SPLIT, SAMPLE, tmp, "--max-chapter", "2.5", check_rc=0)
            with open(os.path.join(tmp, "chapters.json")) as f:
                written = f.read()
        self.assertEqual(written + "\n", run("analyze", "--max-chapter", "2.5", SAMPLE)[1])

    def test_values_that_are_not_numbers(self):
        for flag, _, _ in self.CASES:
            for bad in ["abc", "", "nan", "inf", "1e999", "3s", "--"]:
                with self.subTest(flag=flag, value=bad):
                    rc, out, err = run("analyze", flag, bad, SAMPLE)
                    self.assertEqual((rc, out), (2, ""))
                    self.assertTrue(err.startswith("hushcut: "), err)


    def test_values_that_mean_nothing(self):
        # (flag, key, value, accepted): a level above full scale or a negative time means nothing.
        cases = [("--threshold-db", "threshold_db", v, v <= 0) for v in [0.5, 1000, 0, -0.0]]
        for flag, _, key in self.CASES[1:]:
            cases += [(flag, key, v, v >= 0) for v in [-1, -0.001, 0]]
        # Beyond single precision a value turns infinite in the library.
        cases += [("--chapters", "chapters", v, v in (1, 4)) for v in [0, -2, 2.5, 1, 4]]
        cases += [("--target-chapter", "target_chapter_s", v, v >= 0) for v in [-60, 0, 600]]
        cases += [("--threshold-db", "threshold_db", -1e300, False),
                  ("--min-silence", "min_silence_s", 1e39, False),
                  ("--max-chapter", "max_chapter_s", 3e38, True)]
        for flag, key, value, accepted in cases:
            for args, named in [([flag, str(value)], flag),
                                (["--options", json.dumps({key: value})], f"--options: {key}")]:
                with self.subTest(args=args):
                    # -q: no hint about the chapters such values find.
                    rc, out, err = run("analyze", "-q", "-f", "json", *args, SAMPLE)
                    if accepted:
                        self.assertEqual((rc, err), (0, ""))
                        continue
                    self.assertEqual((rc, out), (2, ""))
                    self.assertTrue(err.startswith(f"hushcut: {named}: "), err)
        for value in ['"-30"', "null", "true", "[1]"]:
            with self.subTest(value=value):
                rc, out, err = run("analyze", "--options", '{"threshold_db": %s}' % value, SAMPLE)
                self.assertEqual((rc, out), (2, ""))
                self.assertEqual(err, f"hushcut: --options: threshold_db: {value.replace(' ', '')}"
                                      " is not a number\n")
        for key in ["threshold_auto", "keep_short", "steady_pauses", "cut_at_pauses", "contiguous"]:
            for value in ["1", '"yes"', "null"]:
                with self.subTest(key=key, value=value):
                    rc, out, err = run("analyze", "--options", '{"%s": %s}' % (key, value), SAMPLE)
                    self.assertEqual((rc, out), (2, ""))
                    self.assertEqual(err, f"hushcut: --options: {key}: {value} is not true or "
                                          "false\n")
            rc, _, err = run("analyze", "--options", '{"%s": false}' % key, SAMPLE)
            self.assertEqual((rc, err), (0, ""))

    def test_threads_share_the_work_and_change_nothing(self):
        one = run("analyze", "-f", "json", "--threads", "1", SAMPLE, check_rc=0)[1]
        for args in [[], ["--threads", "0"], ["--threads", "3"], ["--options", '{"threads": 2}'],
                     ["--classic", "--options", '{"threads": 0}', "--threads", "4"]]:
            with self.subTest(args=args):
                expected = one if "--classic" not in args else run(
                    "analyze", "-f", "json", "--classic", "--threads", "1", SAMPLE)[1]
                self.assertEqual(run("analyze", "-f", "json", *args, SAMPLE), (0, expected, ""))
        rc, out, err = run("analyze", "-f", "json", "-j", "2", SAMPLE, SAMPLE)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual([json.loads(line) for line in out.splitlines()],
                         [{"file": SAMPLE, **json.loads(one)}] * 2)
        with tempfile.TemporaryDirectory() as alone, tempfile.TemporaryDirectory() as shared:
            run(*WAV_SPLIT, "-q", "--threads", "1", SAMPLE, alone, check_rc=0)
            run(*WAV_SPLIT, "-q", SAMPLE, shared, check_rc=0)
            names = sorted(os.listdir(alone))
            self.assertEqual(sorted(os.listdir(shared)), names)
            for name in names:
                with open(os.path.join(alone, name), "rb") as a, \
                        open(os.path.join(shared, name), "rb") as b:
                    self.assertEqual(a.read(), b.read(), name)
        most = 64 if TABLE is None else int(TABLE["threads"]["max"])
        self.assertEqual(run("analyze", "-f", "json", "--threads", str(most), SAMPLE), (0, one, ""))
        for args, error in [
                (["--threads", "-1"], f"hushcut: --threads: Value -1 not in range 0 to {most}\n"
                                      "Run 'hushcut analyze --help' for usage.\n"),
                # The library would use no more than its most: more is refused, not cut down.
                (["--threads", str(most + 1)],
                 f"hushcut: --threads: Value {most + 1} not in range 0 to {most}\n"
                 "Run 'hushcut analyze --help' for usage.\n"),
                (["--options", f'{{"threads": {most + 1}}}'],
                 f"hushcut: --options: threads: {most + 1} is not a whole number from 0 to {most}\n"),
                (["--options", '{"threads": 1.5}'],
                 f"hushcut: --options: threads: 1.5 is not a whole number from 0 to {most}\n"),
                (["--options", '{"loudness": 1}'],
                 "hushcut: --options: loudness: 1 is not true or false\n")]:
            with self.subTest(args=args):
                self.assertEqual(run("analyze", *args, SAMPLE), (2, "", error))

    def test_unknown_keys_warn_and_the_run_goes_on(self):
        if TABLE is None:
            self.skipTest("the library cannot be loaded here")
        known = ", ".join(TABLE)
        rc, out, err = run("analyze", "-f", "json", "--options",
                           '{"treshold_db": -10, "padding_s": 0, "sample_rate": 8000}', SAMPLE)
        self.assertEqual(rc, 0)
        self.assertEqual(out, run("analyze", "-f", "json", "--padding", "0", SAMPLE)[1])
        self.assertEqual(err.splitlines(), [
            f"hushcut: warning: unknown option key 'treshold_db' in --options (known: {known})",
            "hushcut: warning: option key 'sample_rate' in --options is ignored: a WAV file "
            "gives its own rate"])
        with tempfile.TemporaryDirectory() as tmp:
            rc, _, err = run(*WAV_SPLIT, "-q", SAMPLE, tmp, "--options", '{"x": 1}')
            self.assertEqual(rc, 0)
            self.assertIn("unknown option key 'x'", err)
        # "loudness" is the library's too: no warning, and the report carries it (or, from a
        # library built without it, the library says so).
        rc, out, err = run("analyze", "-f", "json", "--options", '{"loudness": true}', SAMPLE)
        if "built without loudness support" in err:
            self.assertEqual((rc, out), (1, ""))
        else:
            self.assertEqual((rc, err), (0, ""))
            self.assertIn("integrated_lufs", json.loads(out)["loudness"])


def report_of(*args):
    return json.loads(run("analyze", "-f", "json", *args, check_rc=0)[1])


def inside(t, spans):
    return any(a - MS <= t <= b + MS for a, b in spans)


class Defaults(TempDirCase):
    """The tool's defaults, --classic, the presets, and the hints for results that look wrong."""

    DEFAULTS = {"threshold_auto": True, "keep_short": True, "steady_pauses": True,
                "noise_entry": True, "speech_band": True, "pause_auto": True, "pause_share": 0.4}
    # Ten-second stretches of speech at -15 dBFS over a noise bed at -35 dBFS, above the fixed
    # -40 dBFS threshold, parted by two-second pauses.
    NOISY = [("s", 10), ("p", 2)] * 7 + [("s", 10)]
    # Runs of speech parted by short and long pauses, for the presets.
    TALK = [("s", 70), ("p", 1.7), ("s", 20), ("p", 2.5), ("s", 70), ("p", 1.2), ("s", 70)]

    def wav(self, name, parts, **levels):
        path = os.path.join(self.tmp, name)
        return path, talk_wav(path, parts, **levels)

    def test_options_reach_the_library(self):
        # (tool arguments, the library's options): the tool's report is the library's own.
        talk, _ = self.wav("talk.wav", self.TALK)
        d = self.DEFAULTS
        plain = {"threshold_db": -40, "min_silence_s": 0.8, "min_chapter_s": 5, "padding_s": 0.25,
                 "max_chapter_s": 0}
        cases = [
            (["--classic"], plain),
            (["--classic", "--min-silence", "2"], {"min_silence_s": 2}),
            (["--classic", "--options", '{"padding_s": 0}'], {"padding_s": 0}),
            ([], d),
            (["--min-silence", "2"], {**d, "min_pause_s": 2}),
            (["--threshold-db", "-30"], {**d, "threshold_db": -30, "threshold_auto": False}),
            (["--options", '{"threshold_db": -30}'], {**d, "threshold_db": -30,
                                                       "threshold_auto": False}),
            (["--options", '{"threshold_db": -30, "threshold_auto": true}'],
             {**d, "threshold_db": -30}),
            (["--options", '{"keep_short": false}'], {**d, "keep_short": False}),
            (["--chapters", "2", "--target-chapter", "100"],
             {**d, "chapters": 2, "target_chapter_s": 100}),
            (["--preset", "asr", "--max-chapter", "20", "--options", '{"contiguous": false}'],
             {**d, "max_chapter_s": 20, "cut_at_pauses": True, "contiguous": False,
              "padding_s": 0.1, "min_pause_s": 0.5, "min_chapter_s": 1, "fill_chapters": True,
              "pause_share": 0, "quiet_cuts": True}),
        ]
        for args, options in cases:
            with self.subTest(args=args):
                text = None if options is None else json.dumps(options)
                for path in [SAMPLE, talk]:
                    self.assertEqual(run("analyze", "-f", "json", *args, path, check_rc=0)[1],
                                     library_report(path, text) + "\n")

    def test_defaults_find_the_pauses_of_a_noisy_recording(self):
        noisy, pauses = self.wav("noisy.wav", self.NOISY, speech_db=-15, bed_db=-35)
        report = report_of(noisy)
        self.assertEqual(len(report["chapters"]), 8)
        self.assertGreater(report["threshold_db"], -35)
        self.assertLess(report["threshold_db"], -15)
        self.assertAlmostEqual(report["noise_floor_db"], -35, delta=3)
        self.assertAlmostEqual(report["speech_db"], -15, delta=3)
        self.assertAlmostEqual(report["longest_pause_s"], 2, delta=0.3)
        for c in report["chapters"][1:]:
            self.assertTrue(inside(c["t0"], pauses), c)
        # A fixed threshold under the noise finds no pause, whether given or the plain default.
        for args in [["--threshold-db", "-40"], ["--options", '{"threshold_db": -40}']]:
            fixed = report_of(*args, noisy)
            self.assertEqual(fixed["threshold_db"], -40)
            self.assertEqual(len(fixed["chapters"]), 1)
        classic = report_of("--classic", noisy)
        self.assertEqual(len(classic["chapters"]), 1)
        self.assertNotIn("threshold_db", classic)
        # The table heads its rows with the threshold used and the noise floor.
        table = run("analyze", "-f", "table", noisy, check_rc=0)[1].splitlines()
        self.assertEqual(table[0], "threshold %.1f dBFS (noise floor %.1f dBFS, speech %.1f dBFS)"
                         % (report["threshold_db"], report["noise_floor_db"], report["speech_db"]))
        self.assertEqual(table[1].split()[0], "#")
        self.assertEqual(run("analyze", "--classic", "-f", "table", noisy)[1].split()[0], "#")

    def test_min_silence_is_the_pauses_own_length(self):
        # One pause of 1 s: short of 0.8 s of quiet beyond two 0.25 s paddings.
        path, pauses = self.wav("pause.wav", [("s", 10), ("p", 1.0), ("s", 10)])
        for padding in ["0.25", "1", "3"]:
            with self.subTest(padding=padding):
                r = report_of("--min-silence", "0.8", "--padding", padding, path)
                self.assertEqual(len(r["chapters"]), 2)
                self.assertLessEqual(r["chapters"][0]["t1"], r["chapters"][1]["t0"])
                self.assertEqual(len(report_of("--min-silence", "1.2", "--padding", padding,
                                               path)["chapters"]), 1)
        self.assertEqual(len(report_of("--classic", "--min-silence", "0.8", path)["chapters"]), 1)

    def preset_help(self):
        """{preset: its settings as --help lists them, decoded as JSON values}."""
        out = run("analyze", "--help", check_rc=0)[1]
        block = out[out.index("\nPresets"):]
        found = {}
        # A purpose may be wrapped over lines; the settings lines are those of key=value items.
        for m in re.finditer(r"^  (\w+) +[^=\n]*(?:\n {13}[^=\n]*)*:\n((?: {13}\S+=.*\n)+)",
                             block, re.M):
            pairs = (item.split("=") for item in m[2].split())
            found[m[1]] = {key: json.loads(value) for key, value in pairs}
        return found

    def test_presets_set_what_help_says(self):
        talk, _ = self.wav("talk.wav", self.TALK)
        listed = self.preset_help()
        self.assertEqual(sorted(listed), ["asr", "audiobook", "lecture", "podcast"])
        self.assertEqual(run("split", "--help")[1].count("target_chapter_s=900"), 1)
        default = report_of(talk)
        for name, settings in listed.items():
            with self.subTest(preset=name):
                self.assertEqual(run("analyze", "-f", "json", "--preset", name, talk)[1],
                                 library_report(talk, json.dumps({**self.DEFAULTS, **settings}))
                                 + "\n")
                self.assertNotEqual(report_of("--preset", name, talk), default)
        rc, out, err = run("analyze", "--preset", "asr", "--classic", SAMPLE)
        self.assertEqual((rc, out), (2, ""))
        self.assertIn("--preset excludes --classic", err)

    def assert_tiles(self, report, pauses):
        """The chapters tile the recording, each boundary inside a pause."""
        chapters = report["chapters"]
        self.assertEqual(chapters[0]["t0"], 0)
        self.assertAlmostEqual(chapters[-1]["t1"], report["duration_s"], delta=MS)
        for a, b in zip(chapters, chapters[1:]):
            self.assertEqual(a["t1"], b["t0"])
            self.assertTrue(inside(b["t0"], pauses), b)
        self.assertEqual(report["silences_removed_s"], 0)

    def test_presets_cut_as_their_jobs_want(self):
        # Short pauses, which the default does not split at, and 45 s without any: cut where
        # nobody speaks, and inside that stretch only where there is no other way.
        parts = [("s", 12), ("p", 0.6), ("s", 14), ("p", 0.6), ("s", 9), ("p", 0.6), ("s", 45),
                 ("p", 0.6), ("s", 13)]
        speech, pauses = self.wav("speech.wav", parts)
        self.assertEqual(len(report_of(speech)["chapters"]), 1)
        asr = report_of("--preset", "asr", speech)
        unbroken = (pauses[2][1], pauses[3][0])
        self.assert_tiles(asr, pauses + [unbroken])
        self.assertTrue(any(c.get("forced") for c in asr["chapters"]), asr)
        # Filled: the fewest pieces that fit, one cut inside the stretch without a pause.
        self.assertEqual(len(asr["chapters"]), math.ceil(asr["duration_s"] / 30))
        forced_cuts = [a for a, b in zip(asr["chapters"], asr["chapters"][1:])
                       if a.get("forced") and b.get("forced")]
        self.assertEqual(len(forced_cuts), 1, asr)
        for c in asr["chapters"]:
            self.assertLessEqual(c["t1"] - c["t0"], 30 + MS)
        # Unfilled, each stretch of speech is a piece of its own.
        unfilled = report_of("--preset", "asr", "--options", '{"fill_chapters": false}', speech)
        self.assert_tiles(unfilled, pauses + [unbroken])
        self.assertGreaterEqual(len(unfilled["chapters"]), 6)
        talk, pauses = self.wav("talk.wav", self.TALK)
        # A book-length target leaves this short recording one chapter; a shorter one cuts only
        # at the pauses of 2 s or more.
        book = report_of("--preset", "audiobook", talk)
        self.assertEqual(len(book["chapters"]), 1)
        self.assert_tiles(book, [])
        book = report_of("--preset", "audiobook", "--target-chapter", "80", talk)
        self.assertEqual(len(book["chapters"]), 2)
        self.assert_tiles(book, [pauses[1]])
        # The 20 s stretch joins its nearer neighbour; the 1.2 s pause is no break.
        podcast = report_of("--preset", "podcast", talk)
        self.assertEqual(len(podcast["chapters"]), 2)
        self.assert_tiles(podcast, [pauses[1]])

    def hints(self, *args):
        rc, out, err = run("analyze", "-f", "json", *args)
        self.assertEqual(rc, 0)
        return json.loads(out), [line for line in err.splitlines() if "warning" in line]

    def follow(self, hint, path):
        """The report of running again with the flag a hint says to try."""
        m = re.search(r"try (--[\w-]+) (-?[\d.]+)", hint)
        self.assertIsNotNone(m, hint)
        return report_of(m[1], m[2], path)

    def test_hints_say_what_was_measured_and_what_to_try(self):
        noisy, _ = self.wav("long.wav", [("s", 10), ("p", 2)] * 26 + [("s", 10)],
                            speech_db=-15, bed_db=-35)
        steady, _ = self.wav("steady.wav", [("s", 320)])
        silent = os.path.join(self.tmp, "silent.wav")
        write_wav(silent, 30, rate=8000)
        # (arguments, what the hint says, chapters after following it or None)
        cases = [
            (["--threshold-db", "-40", noisy], "one chapter for 0:05:22.000 of recording", 27),
            (["--threshold-db", "-10", noisy], "no chapter found", 27),
            ([steady], "one chapter for 0:05:20.000 of recording", None),
            ([silent], "no chapter found", None),
            (["--classic", "--threshold-db", "-5", SAMPLE], "no chapter found with the "
             "threshold at -5.0 dBFS; try --threshold-db -40, or leave out --classic", 3),
        ]
        for args, says, after in cases:
            with self.subTest(args=args):
                report, hints = self.hints(*args)
                self.assertEqual(len(hints), 1, hints)
                self.assertTrue(hints[0].startswith(f"hushcut: warning: {args[-1]}: {says}"),
                                hints[0])
                if "--classic" not in args:
                    for level in ["noise floor", "speech", "threshold used"]:
                        self.assertRegex(hints[0], rf"{level} -?\d+\.\d dBFS")
                    self.assertIn("longest pause %.1f s" % report["longest_pause_s"], hints[0])
                if after is not None:
                    self.assertEqual(len(self.follow(hints[0], args[-1])["chapters"]), after)
        # With --classic nothing is measured: the noise in the pauses is mended by the higher
        # threshold the hint offers first, not by a shorter pause.
        _, hints = self.hints("--classic", "--min-silence", "0.1", noisy)
        self.assertEqual(len(hints), 1, hints)
        self.assertIn("one chapter for 0:05:22.000 of recording: no pause of 0.6 s below -40.0 "
                      "dBFS; try --threshold-db -30 if the pauses hold noise, or leave out "
                      "--classic", hints[0])
        self.assertEqual(len(report_of("--classic", "--threshold-db", "-30", noisy)["chapters"]),
                         27)
        # Unmeasured, sound dropped in pieces shorter than a chapter looks like no sound: the
        # hint names --min-chapter too, which a lower threshold does not replace.
        args = ("--classic", "--padding", "0")
        _, hints = self.hints(*args, "--min-chapter", "7", SAMPLE)
        self.assertEqual(len(hints), 1, hints)
        self.assertTrue(hints[0].endswith("if the speech came in pieces under 7.0 s, try "
                                          "--min-chapter 1.4"), hints[0])
        self.assertEqual(report_of(*args, "--min-chapter", "7", "--threshold-db", "-60",
                                   SAMPLE)["chapters"], [])
        self.assertEqual(len(report_of(*args, "--min-chapter", "1.4", SAMPLE)["chapters"]), 3)
        # Results that look right get no hint; split -q prints none.
        self.assertEqual(self.hints(noisy)[1], [])
        self.assertEqual(self.hints(SAMPLE)[1], [])
        self.assertEqual(run("analyze", "-q", silent)[2], "")
        self.assertEqual(run(*WAV_SPLIT, "-q", silent, os.path.join(self.tmp, "o")), (0, "", ""))
        self.assertIn("no chapter found", run(*WAV_SPLIT, silent, os.path.join(self.tmp, "p"))[2])


class Usage(TempDirCase):
    """Help, version, usage errors and the exit codes."""

    def test_help_and_version(self):
        for args in [["--help"], ["analyze", "--help"], ["split", "--help"]]:
            rc, out, err = run(*args)
            self.assertEqual((rc, err), (0, ""))
            self.assertIn("Usage: hushcut", out)
        self.assertIn("--format", run("analyze", "--help")[1])
        self.assertIn("--markers", run("split", "--help")[1])
        rc, out, _ = run("--version")
        self.assertEqual(rc, 0)
        self.assertEqual(out.split(), ["hushcut", VERSION])
        self.assertIn("level: the loudest 20 ms (RMS) of the chapter, dBFS",
                      run("analyze", "--help")[1])
        split_help = run("split", "--help")[1]
        for option in ["--force", "-q,--quiet"]:
            self.assertIn(option, split_help)

    def test_mistyped_command_gets_a_hint(self):
        cases = [("anlyze", "did you mean 'analyze'?"), ("analyse", "did you mean 'analyze'?"),
                 ("Analyze", "did you mean 'analyze'?"), ("spilt", "did you mean 'split'?"),
                 ("slit", "did you mean 'split'?"),
                 ("chek", "did you mean 'check'?"),
                 ("sp", "the commands are analyze, split, mark and check"),
                 ("frobnicate", "the commands are analyze, split, mark and check")]
        for word, hint in cases:
            with self.subTest(word=word):
                rc, out, err = run(word, SAMPLE)
                self.assertEqual((rc, out), (2, ""))
                self.assertEqual(err, f"hushcut: unknown command '{word}'; {hint}\n")

    def test_a_commands_usage_error_points_to_its_help(self):
        for command in ["analyze", "split"]:
            err = run(command, "--bogus", SAMPLE)[2]
            self.assertIn(f"Run 'hushcut {command} --help' for usage.", err)
        self.assertIn("not valid JSON (unexpected end of data at character 2)",
                      run("analyze", "--options", "{", SAMPLE)[2])

    def test_usage_errors_exit_2(self):
        out_dir = os.path.join(self.tmp, "out")
        cases = [
            [], ["frobnicate"], ["analyze"], ["split", SAMPLE], ["split", SAMPLE, "a", "b"],
            ["analyze", "--format", "xml", SAMPLE], ["analyze", "--bogus", SAMPLE],
            ["analyze", "-j", "0", SAMPLE], ["analyze", "-j", "two", SAMPLE],
            ["analyze", "--options", "[1]", SAMPLE], ["analyze", "--options", "{", SAMPLE],
            ["split", SAMPLE, out_dir, "--markers", "json"],
            ["split", SAMPLE, out_dir, "--markers", "cue,mp3"],
            ["split", SAMPLE, out_dir, "--padding", "x"],
            ["analyze", ""], ["split", "", out_dir], ["split", SAMPLE, ""],
            ["analyze", "-", SAMPLE, "-"], ["mark", SAMPLE], ["mark", SAMPLE, ""],
            ["split", SAMPLE, out_dir, "--format", "mp3"],
        ]
        for args in cases:
            with self.subTest(args=args):
                rc, out, err = run(*args)
                self.assertEqual((rc, out), (2, ""))
                self.assertRegex(err, r"^hushcut: \S")
        self.assertFalse(os.path.exists(out_dir))

    def test_failed_file_exit_1_with_library_message(self):
        rc, out, err = run("analyze", "/nonexistent/a.wav")
        self.assertEqual((rc, out), (1, ""))
        self.assertEqual(err, "hushcut: /nonexistent/a.wav: cannot open wav file: "
                              "No such file or directory\n")


class Batch(TempDirCase):
    """Several files, on several threads, with bad ones among them."""

    def setUp(self):
        super().setUp()
        # A second good file with other chapters: the sample's first 12 seconds.
        with open(SAMPLE, "rb") as f:
            raw = f.read()
        data_at = raw.index(b"data") + 8
        self.short = os.path.join(self.tmp, "short.wav")
        write_wav(self.short, 0, rate=16000, samples=raw[data_at: data_at + 12 * 16000 * 2])
        self.text = os.path.join(self.tmp, "notes.txt")
        with open(self.text, "w") as f:
            f.write("these are not samples, just a few words of text\n")
        self.missing = os.path.join(self.tmp, "missing.wav")

    def test_order_kept_and_failures_reported(self):
        files = [SAMPLE, self.missing, self.short, self.text, self.tmp, SAMPLE, self.short]
        alone = {f: run("analyze", "-f", "json", f) for f in files}
        self.assertNotEqual(alone[SAMPLE][1], alone[self.short][1])
        for jobs in ["1", "3", "16"]:
            with self.subTest(jobs=jobs):
                rc, out, err = run("analyze", "-j", jobs, "-f", "json", *files)
                self.assertEqual(rc, 1)
                good = [f for f in files if alone[f][0] == 0]
                lines = out.splitlines()
                self.assertEqual(len(lines), len(good))
                for line, f in zip(lines, good):
                    self.assertTrue(line.startswith('{"file":'), line)
                    self.assertEqual(json.loads(line), {"file": f, **json.loads(alone[f][1])})
                errors = err.splitlines()
                self.assertEqual(errors, [alone[f][2].strip() for f in files if alone[f][0]])
                self.assertEqual(len(errors), 3)
                self.assertEqual(errors[0], f"hushcut: {self.missing}: cannot open wav file: "
                                            "No such file or directory")
                for line, path in zip(errors, [self.missing, self.text, self.tmp]):
                    self.assertTrue(line.startswith(f"hushcut: {path}: "), line)

    def test_threads_the_system_refuses_mean_fewer_at_once(self):
        # One process for the user at most: no thread can be made, by the tool or the library.
        import resource

        if os.environ.get("HUSHCUT_EMULATED"):
            self.skipTest("an emulator needs threads of its own, which the limit refuses")

        def one_process():
            resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))

        os.chmod(self.tmp, 0o755)
        os.chmod(self.short, 0o644)
        files = [SAMPLE, self.short, SAMPLE, self.short]
        expected = run("analyze", "-f", "json", *files, check_rc=0)[1]
        # Root is not held by the limit: the run is made as another user then.
        user = {"user": 65534, "group": 65534, "extra_groups": []} if os.geteuid() == 0 else {}
        # A sanitized tool's leak check stops the world with a thread of its own at exit, which
        # the limit refuses too: it is left out of this run alone.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        try:
            p = subprocess.run([TOOL, "analyze", "-j", "4", "-f", "json", *files],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                               preexec_fn=one_process, env=env, **user)
        except (PermissionError, OSError, subprocess.SubprocessError) as e:
            self.skipTest(f"cannot run under a process limit: {e}")
        self.assertEqual((p.returncode, p.stdout.decode(), p.stderr.decode()), (0, expected, ""))

    def test_table_has_a_heading_per_file(self):
        out = run("analyze", "-j", "2", "-f", "table", SAMPLE, self.short, check_rc=0)[1]
        blocks = out.split("\n\n")
        self.assertEqual([b.splitlines()[0] for b in blocks], [SAMPLE, self.short])
        for block, path in zip(blocks, [SAMPLE, self.short]):
            self.assertEqual(block.strip("\n").split("\n", 1)[1],
                             run("analyze", "-f", "table", path)[1].strip("\n"))

    def test_one_document_formats_refuse_several_files(self):
        for fmt in ["cue", "audacity", "ffmetadata", "vtt", "podcast"]:
            with self.subTest(fmt=fmt):
                # Refused before any analysis: the missing file is never reported.
                rc, out, err = run("analyze", "-f", fmt, SAMPLE, self.missing)
                self.assertEqual((rc, out), (2, ""))
                self.assertEqual(err, f"hushcut: -f {fmt} writes one document: give one file, "
                                      "or use split\n")

    def test_json_lines_name_awkward_file_names(self):
        names = {'quote " and \\ back.wav': 'quote " and \\ back.wav',
                 "tab\there.wav": "tab\there.wav", "caf\u00e9.wav": "caf\u00e9.wav",
                 os.fsdecode(b"latin1 caf\xe9.wav"): "latin1 caf\ufffd.wav"}
        paths = []
        for name in names:
            path = os.path.join(os.fsencode(self.tmp), os.fsencode(name))
            shutil.copy(self.short, path)
            paths.append(os.fsdecode(path))
        p = subprocess.run([TOOL, "analyze", *paths], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        lines = p.stdout.decode("utf-8").splitlines()  # valid UTF-8 even for the Latin-1 name
        self.assertEqual([os.path.basename(json.loads(line)["file"]) for line in lines],
                         list(names.values()))

    def test_all_good_exit_0(self):
        rc, out, err = run("analyze", "-j", "4", SAMPLE, self.short, SAMPLE)
        self.assertEqual((rc, err, out.count("\n")), (0, "", 3))


class Split(TempDirCase):
    """split writes through the library and adds marker files of the analyze formats."""

    def test_split_with_every_marker_format(self):
        out_dir = os.path.join(self.tmp, "lecture")
        rc, out, err = run(*WAV_SPLIT, SAMPLE, out_dir, "--markers", "cue,audacity",
                           "--markers", "ffmetadata", "--markers", "vtt,podcast")
        self.assertEqual((rc, err), (0, ""))
        report = sample_report()
        n = len(report["chapters"])
        names = {"cue": "chapters.cue", "audacity": "chapters.labels.txt",
                 "ffmetadata": "chapters.ffmetadata", "vtt": "chapters.vtt",
                 "podcast": "chapters.podcast.json"}
        expected = {f"ch_{k:03d}.wav" for k in range(1, n + 1)} | {"chapters.json"}
        self.assertEqual(set(os.listdir(out_dir)), expected | set(names.values()))
        with open(os.path.join(out_dir, "chapters.json")) as f:
            self.assertEqual(json.loads(f.read()), report)
        for fmt, name in names.items():
            if fmt == "cue":
                continue
            with open(os.path.join(out_dir, name)) as f:
                self.assertEqual(f.read(), run("analyze", "-f", fmt, SAMPLE)[1], fmt)
        # The sheet beside the chapter files names them, each track at its own file's start.
        with open(os.path.join(out_dir, "chapters.cue")) as f:
            cue = f.read()
        self.assertEqual(cue, "".join(
            f'FILE "ch_{k:03d}.wav" WAVE\n  TRACK {k:02d} AUDIO\n    TITLE "Chapter {k}"\n'
            "    INDEX 01 00:00:00\n" for k in range(1, n + 1)))
        for name in re.findall(r'^FILE "(.*)" WAVE$', cue, re.M):
            self.assertTrue(os.path.isfile(os.path.join(out_dir, name)), name)
        # The table names the files it wrote.
        rows = [line.split() for line in out.splitlines()[1:1 + n]]
        self.assertEqual([r[1] for r in rows], [f"ch_{k:03d}.wav" for k in range(1, n + 1)])
        self.assertIn(f"wrote {n} chapter files", out)

    def run_twice(self, first, second):
        """Splits the sample into one folder twice; returns the folder and the second run."""
        out_dir = os.path.join(self.tmp, "out")
        run(*WAV_SPLIT, SAMPLE, out_dir, *first, check_rc=0)
        return out_dir, run(*WAV_SPLIT, SAMPLE, out_dir, *second)

    def test_refuses_to_write_over_an_earlier_run(self):
        out_dir, (rc, out, err) = self.run_twice(["--markers", "vtt"], [])
        self.assertEqual((rc, out), (1, ""))
        self.assertEqual(err, f"hushcut: {out_dir}: holds ch_001.wav ... ch_003.wav, chapters.json "
                              "and chapters.vtt from an earlier run; use --force to replace them\n")
        # One marker file alone is enough to refuse; other files are not an earlier run.
        for names, refused in [(["chapters.podcast.json"], True), (["ch_1000.wav"], True),
                               (["ch_10000.wav"], True),
                               (["notes.txt", "ch_01.wav", "ch_0001.wav", "ch_000.wav",
                                 "chapters.txt", "ch_001.wav.bak", "ch_10001.wav",
                                 "ch_50000.wav", "ch_123456789.wav"], False)]:
            with self.subTest(names=names):
                folder = tempfile.mkdtemp(dir=self.tmp)
                for name in names:
                    open(os.path.join(folder, name), "w").close()
                rc, _, err = run(*WAV_SPLIT, SAMPLE, folder)
                self.assertEqual(rc, 1 if refused else 0, err)
                if refused:
                    self.assertIn(f"holds {names[0]} from an earlier run", err)
                    self.assertEqual(sorted(os.listdir(folder)), sorted(names))
        # A folder of a chapter file's name is no earlier run, only a folder in the way.
        os.mkdir(os.path.join(self.tmp, "d"))
        os.mkdir(os.path.join(self.tmp, "d", "ch_002.wav"))
        rc, _, err = run(*WAV_SPLIT, SAMPLE, os.path.join(self.tmp, "d"))
        self.assertEqual(rc, 1)
        self.assertNotIn("earlier run", err)

    def test_force_replaces_and_removes_only_the_earlier_runs_files(self):
        out_dir = os.path.join(self.tmp, "out")
        run(*WAV_SPLIT, SAMPLE, out_dir, "--max-chapter", "2.5", "--markers", "vtt,cue", check_rc=0)
        many = len([n for n in os.listdir(out_dir) if n.startswith("ch_")])
        self.assertGreater(many, 3)
        others = ["notes.txt", "ch_0001.wav", "chapters.txt", "ch_01.wav"]
        for name in others:
            with open(os.path.join(out_dir, name), "w") as f:
                f.write("mine")
        rc, out, err = run(*WAV_SPLIT, SAMPLE, out_dir, "--force", "--markers", "cue")
        self.assertEqual((rc, err), (0, ""))
        # The chapter files past the third and chapters.vtt.
        self.assertIn(f"; removed {many - 3 + 1} files of the earlier run\n", out)
        self.assertEqual(sorted(os.listdir(out_dir)), sorted(
            ["ch_001.wav", "ch_002.wav", "ch_003.wav", "chapters.json", "chapters.cue", *others]))
        for name in others:
            with open(os.path.join(out_dir, name)) as f:
                self.assertEqual(f.read(), "mine")
        with open(os.path.join(out_dir, "chapters.json")) as f:
            self.assertEqual(json.load(f), sample_report())
        # A failed export removes nothing.
        before = sorted(os.listdir(out_dir))
        rc, _, _ = run(*WAV_SPLIT, os.path.join(self.tmp, "x.wav"), out_dir, "--force",
                       "--max-chapter", "1")
        self.assertEqual(rc, 1)
        self.assertEqual(sorted(os.listdir(out_dir)), before)

    def test_force_never_removes_the_input(self):
        # The ninth chapter file of an earlier run, split again into its own folder, holds one
        # chapter: the run replaces ch_001.wav and must keep its input.
        out_dir = os.path.join(self.tmp, "out")
        run(*WAV_SPLIT, SAMPLE, out_dir, "--max-chapter", "2.5", "--min-chapter", "0",
            check_rc=0)
        source = os.path.join(out_dir, "ch_009.wav")
        with open(source, "rb") as f:
            data = f.read()
        rc, out, err = run(*WAV_SPLIT, source, out_dir, "--force", "--min-chapter", "0")
        self.assertEqual((rc, err), (0, ""))
        with open(source, "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertIn("ch_001.wav", os.listdir(out_dir))
        self.assertNotIn("ch_002.wav", os.listdir(out_dir))
        # A chapter file that the run would write again is its input: refused, and kept.
        for name, args in (("ch_001.wav", ()), ("ch_003.wav", ("--max-chapter", "0.5"))):
            with self.subTest(input=name):
                out_dir = os.path.join(self.tmp, "again-" + name)
                run(*WAV_SPLIT, SAMPLE, out_dir, "--max-chapter", "2.5", "--min-chapter", "0",
                    check_rc=0)
                source = os.path.join(out_dir, name)
                with open(source, "rb") as f:
                    data = f.read()
                before = sorted(os.listdir(out_dir))
                rc, out, err = run(*WAV_SPLIT, source, out_dir, "--force", "--min-chapter", "0",
                                   *args)
                self.assertEqual((rc, out), (2, ""))
                self.assertIn(f"{source}: is a chapter file that this split would write over",
                              err)
                self.assertEqual(sorted(os.listdir(out_dir)), before)
                with open(source, "rb") as f:
                    self.assertEqual(f.read(), data)

    def test_classic_splits_a_wav_file_as_before(self):
        # The tool's earlier WAV files came from the library's export, byte for byte.
        runs = {}
        for name, args in (("classic", ("split", "--classic")), ("export", WAV_SPLIT)):
            out_dir = os.path.join(self.tmp, name)
            extra = () if name == "classic" else ("--classic",)
            rc, out, err = run(*args, *extra, SAMPLE, out_dir)
            self.assertEqual((rc, err), (0, ""))
            files = {}
            for f in sorted(os.listdir(out_dir)):
                with open(os.path.join(out_dir, f), "rb") as fh:
                    files[f] = fh.read()
            runs[name] = (out.replace(out_dir, "OUT"), files)
        self.assertEqual(runs["classic"], runs["export"])
        self.assertIn("ch_003.wav", runs["classic"][1])

    def test_quiet_prints_nothing_but_errors(self):
        out_dir = os.path.join(self.tmp, "out")
        self.assertEqual(run(*WAV_SPLIT, "-q", SAMPLE, out_dir), (0, "", ""))
        self.assertIn("ch_003.wav", os.listdir(out_dir))
        rc, out, err = run(*WAV_SPLIT, "--quiet", SAMPLE, out_dir)
        self.assertEqual((rc, out), (1, ""))
        self.assertIn("earlier run", err)

    def test_cue_over_99_tracks_is_refused_before_any_file(self):
        out_dir = os.path.join(self.tmp, "out")
        rc, out, err = run(*WAV_SPLIT, SAMPLE, out_dir, "--max-chapter", "0.2", "--markers", "cue")
        self.assertEqual((rc, out), (1, ""))
        self.assertRegex(err, rf"^hushcut: {re.escape(SAMPLE)}: 1\d\d chapters do not fit a CUE")
        self.assertFalse(os.path.exists(out_dir))
        rc, out, _ = run(*WAV_SPLIT, SAMPLE, out_dir, "--max-chapter", "0.2", "--markers", "vtt")
        self.assertEqual(rc, 0)
        self.assertGreater(len(os.listdir(out_dir)), 101)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], check=True, timeout=120)


def probe(path, *show):
    """ffprobe's JSON for path: e.g. probe(p, "-show_chapters") or probe(p, "-show_streams")."""
    p = subprocess.run(["ffprobe", "-v", "error", "-of", "json", *show, path],
                       capture_output=True, check=True, timeout=120)
    return json.loads(p.stdout)


def without_media_log(err):
    """stderr without the media libraries' own lines ("[mp3 @ 0x...] ..."), which the library
    leaves to the host's logging and the tool cannot reach through the library."""
    text = err.decode() if isinstance(err, bytes) else err
    return "".join(line for line in text.splitlines(True)
                   if not re.match(r"\[[^\]]+ @ 0x[0-9a-f]+\] ", line))


def run_piped(args, data):
    p = subprocess.run([TOOL, *args], input=data, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def to_ms(seconds):
    return max(0, math.floor(seconds * 1000 + 0.5))


def chapter_times(report):
    return [(c["t0"], c["t1"]) for c in report["chapters"]]


class MediaCase(TempDirCase):
    """Inputs made with the ffmpeg command from one spoken WAV with three chapters."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("ffmpeg") or not shutil.which("ffprobe"):
            raise unittest.SkipTest("the ffmpeg and ffprobe commands are needed")
        cls.dir = tempfile.mkdtemp(prefix="hushcut-media-")
        cls.wav = os.path.join(cls.dir, "talk.wav")
        cls.pauses = talk_wav(cls.wav, [("s", 6), ("p", 2), ("s", 7), ("p", 2), ("s", 6)],
                              rate=44100)
        cls.made = {"wav": cls.wav}
        for ext, codec in [("mp3", ["-c:a", "libmp3lame", "-b:a", "96k"]),
                           ("m4a", ["-c:a", "aac", "-b:a", "96k"]),
                           ("aiff", []), ("flac", [])]:
            cls.made[ext] = os.path.join(cls.dir, "talk." + ext)
            ffmpeg("-i", cls.wav, *codec, cls.made[ext])
        rc, _, err = run("analyze", cls.made["mp3"])
        if rc != 0 and "built without media support" in err:
            shutil.rmtree(cls.dir, True)
            raise unittest.SkipTest("this hushcut is built without media support")
        cls.report = report_of(cls.wav)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    def assert_same_chapters(self, report, tolerance):
        got, want = chapter_times(report), chapter_times(self.report)
        self.assertEqual(len(got), len(want), report)
        for (a0, a1), (b0, b1) in zip(got, want):
            self.assertAlmostEqual(a0, b0, delta=tolerance)
            self.assertAlmostEqual(a1, b1, delta=tolerance)


class Media(MediaCase):
    """Any recording in: analyze and split take every format the library decodes, and stdin."""

    def test_analyze_any_recording(self):
        self.assertEqual(len(self.report["chapters"]), 3)
        for ext in ["mp3", "m4a", "aiff", "flac"]:
            with self.subTest(ext=ext):
                report = report_of(self.made[ext])
                self.assertEqual(report["sample_rate"], 44100)
                # Lossy codecs shift levels a little and pad the start by a frame or two.
                self.assert_same_chapters(report, 0.1)
        with open(self.made["mp3"], "rb") as f:
            rc, out, err = run_piped(["analyze", "-f", "json", "-"], f.read())
        self.assertEqual((rc, without_media_log(err)), (0, ""))
        self.assert_same_chapters(json.loads(out), 0.1)
        # WAV as ffmpeg writes it to a pipe, its sizes unknown.
        piped = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", self.wav, "-f", "wav",
                                "-"], capture_output=True, check=True, timeout=120).stdout
        rc, out, err = run_piped(["analyze", "-f", "json", "-"], piped)
        self.assertEqual((rc, without_media_log(err)), (0, ""))
        self.assert_same_chapters(json.loads(out), 0.002)

    def test_marker_files_name_the_recording(self):
        for ext, kind in [("mp3", "MP3"), ("m4a", "WAVE"), ("aiff", "AIFF"), ("wav", "WAVE")]:
            with self.subTest(ext=ext):
                out = run("analyze", "-f", "cue", self.made[ext], check_rc=0)[1]
                self.assertEqual(out.splitlines()[0], f'FILE "talk.{ext}" {kind}')
        # The other formats carry the recording's chapters, whatever its format.
        mp3 = self.made["mp3"]
        want = [(to_ms(a), to_ms(b)) for a, b in chapter_times(report_of(mp3))]
        podcast = json.loads(run("analyze", "-f", "podcast", mp3, check_rc=0)[1])
        self.assertEqual([(round(c["startTime"] * 1000), round(c["endTime"] * 1000))
                          for c in podcast["chapters"]], want)
        ffmetadata = run("analyze", "-f", "ffmetadata", mp3, check_rc=0)[1]
        self.assertEqual(list(zip(map(int, re.findall(r"^START=(\d+)$", ffmetadata, re.M)),
                                  map(int, re.findall(r"^END=(\d+)$", ffmetadata, re.M)))), want)
        vtt = run("analyze", "-f", "vtt", mp3, check_rc=0)[1]
        self.assertEqual([(round(clock_seconds(a) * 1000), round(clock_seconds(b) * 1000))
                          for a, b in re.findall(r"^(\S+) --> (\S+)$", vtt, re.M)], want)

    def split(self, source, *args, name="out"):
        out_dir = os.path.join(self.tmp, name)
        rc, out, err = run("split", source, out_dir, *args)
        return out_dir, rc, out, err

    def test_split_formats_name_their_files(self):
        # (source, --format, extension, codec of the chapter files)
        cases = [("mp3", "copy", "mp3", "mp3"), ("m4a", None, "m4a", "aac"),
                 ("wav", "copy", "wav", "pcm_s16le"), ("flac", "copy", "flac", "flac"),
                 # A lossy recording decodes to floating point: 32-bit float WAV, 24-bit FLAC.
                 ("mp3", "wav", "wav", "pcm_f32le"), ("m4a", "flac", "flac", "flac"),
                 ("wav", "wav16", "wav", "pcm_s16le"), ("mp3", "wav16", "wav", "pcm_s16le")]
        for k, (source, fmt, ext, codec) in enumerate(cases):
            with self.subTest(source=source, format=fmt):
                args = ["--format", fmt] if fmt else []
                out_dir, rc, out, err = self.split(self.made[source], *args, "--markers", "cue",
                                                   name=f"o{k}")
                self.assertEqual((rc, err), (0, ""))
                n = len(report_of(self.made[source])["chapters"])
                names = [f"ch_{i:03d}.{ext}" for i in range(1, n + 1)]
                self.assertEqual(sorted(os.listdir(out_dir)),
                                 sorted(names + ["chapters.json", "chapters.cue"]))
                stream = probe(os.path.join(out_dir, names[0]), "-show_streams")["streams"][0]
                self.assertEqual(stream["codec_name"], codec)
                self.assertEqual(int(stream["sample_rate"]), 16000 if fmt == "wav16" else 44100)
                rows = [line.split() for line in out.splitlines()[1:1 + n]]
                self.assertEqual([r[1] for r in rows], names)
                self.assertIn(f"wrote {n} chapter files", out)
                with open(os.path.join(out_dir, "chapters.cue")) as f:
                    kind = "MP3" if ext == "mp3" else "WAVE"
                    self.assertEqual(re.findall(r'^FILE "(.*)" (\w+)$', f.read(), re.M),
                                     [(name, kind) for name in names])

    def test_split_standard_input(self):
        spool = os.path.join(self.tmp, "spool")
        os.mkdir(spool)
        out_dir = os.path.join(self.tmp, "out")
        with open(self.made["mp3"], "rb") as f:
            p = subprocess.run([TOOL, "split", "-q", "-", out_dir], stdin=f, capture_output=True,
                               timeout=120, env={**os.environ, "TMPDIR": spool})
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertEqual(sorted(os.listdir(out_dir)),
                         ["ch_001.mp3", "ch_002.mp3", "ch_003.mp3", "chapters.json"])
        self.assertEqual(os.listdir(spool), [])  # the copy of standard input is gone

    def test_unreadable_standard_input_is_named(self):
        line = "hushcut: standard input: not a recording hushcut can read (or empty)\n"
        for data in (b"", b"hello\n"):
            for args in (["analyze", "-"], ["split", "-", os.path.join(self.tmp, "o")],
                         ["mark", "-", os.path.join(self.tmp, "o.mp3")]):
                with self.subTest(args=args[0], data=data):
                    p = subprocess.run([TOOL, *args], input=data, capture_output=True,
                                       timeout=120)
                    self.assertEqual((p.returncode, p.stdout), (1, b""))
                    self.assertEqual(without_media_log(p.stderr), line)
                    if args[0] != "analyze":
                        self.assertFalse(os.path.exists(args[-1]))

    def test_standard_input_copy_gone_when_killed(self):
        # SIGTERM and SIGHUP stop the copy as Ctrl-C does; a closed stdout ends the process at
        # once, which runs no destructor.
        spool = os.path.join(self.tmp, "spool")
        os.mkdir(spool)
        env = {**os.environ, "TMPDIR": spool}
        with open(self.made["mp3"], "rb") as f:
            mp3 = f.read()
        for command, out_name in (("split", "killed"), ("mark", "killed.mp3")):
            out = os.path.join(self.tmp, out_name)
            for sig in (signal.SIGTERM, signal.SIGHUP):
                with self.subTest(command=command, signal=sig):
                    p = subprocess.Popen([TOOL, command, "-", out], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
                    p.stdin.write(mp3[:1000])
                    p.stdin.flush()
                    deadline = time.monotonic() + 60
                    while not os.listdir(spool) and time.monotonic() < deadline:
                        time.sleep(0.005)
                    self.assertEqual(len(os.listdir(spool)), 1)  # the copy is being made
                    p.send_signal(sig)
                    _, err = p.communicate(timeout=120)
                    self.assertEqual((p.returncode, err), (130, b"hushcut: cancelled\n"))
                    self.assertEqual(os.listdir(spool), [])
                    self.assertFalse(os.path.exists(out))
        out_dir = os.path.join(self.tmp, "piped")
        r, w = os.pipe()
        os.close(r)
        with open(self.made["mp3"], "rb") as f:
            p = subprocess.run([TOOL, "split", "-", out_dir], stdin=f, stdout=w,
                               stderr=subprocess.PIPE, timeout=120, env=env)
        os.close(w)
        self.assertEqual(p.returncode, -signal.SIGPIPE)
        self.assertEqual(os.listdir(spool), [])

    def test_force_knows_every_extension(self):
        out_dir, rc, _, _ = self.split(self.made["mp3"], "-q")
        self.assertEqual(rc, 0)
        mine = ["ch_001.mp3.bak", "ch_001.txt", "ch_1.mp3", "notes.m4a"]
        for name in mine:
            open(os.path.join(out_dir, name), "w").close()
        _, rc, out, err = self.split(self.made["m4a"])
        self.assertEqual((rc, out), (1, ""))
        self.assertIn("holds ch_001.mp3 ... ch_003.mp3 and chapters.json from an earlier run", err)
        _, rc, out, err = self.split(self.made["m4a"], "--force")
        self.assertEqual((rc, err), (0, ""))
        self.assertIn("removed 3 files of the earlier run", out)
        self.assertEqual(sorted(os.listdir(out_dir)), sorted(
            mine + ["ch_001.m4a", "ch_002.m4a", "ch_003.m4a", "chapters.json"]))


class Mark(MediaCase):
    """mark embeds the chapters in a copy, with titles, and never writes over its input."""

    def test_marks_with_titles_read_back(self):
        titles = os.path.join(self.tmp, "titles.txt")
        with open(titles, "w", encoding="utf-8") as f:
            f.write("Ebb\r\nFlood \u00e9t\u00e9\n")
        for source, out_name in [("m4a", "marked.m4b"), ("mp3", "marked.mp3"),
                                 ("flac", "marked.mkv")]:
            with self.subTest(source=source, out=out_name):
                out_path = os.path.join(self.tmp, out_name)
                rc, out, err = run("mark", self.made[source], out_path, "--titles", titles)
                self.assertEqual((rc, err), (0, ""))
                self.assertEqual(out, f"wrote {out_path} with 3 chapters ({titles} has 2 titles; "
                                      "the others are Chapter N)\n")
                chapters = probe(out_path, "-show_chapters")["chapters"]
                self.assertEqual([c["tags"]["title"] for c in chapters],
                                 ["Ebb", "Flood \u00e9t\u00e9", "Chapter 3"])
                self.assertAlmostEqual(float(chapters[0]["start_time"]), 0, delta=0.001)
                for c, (a, b) in zip(chapters[1:], self.pauses):
                    self.assertTrue(a - 0.1 <= float(c["start_time"]) <= b + 0.1, c)

    def test_refuses_its_input_and_an_existing_output(self):
        source = os.path.join(self.tmp, "in.mp3")
        shutil.copy(self.made["mp3"], source)
        with open(source, "rb") as f:
            data = f.read()
        link = os.path.join(self.tmp, "link.mp3")
        os.link(source, link)
        for out_path in [source, link, os.path.join(self.tmp, ".", "in.mp3")]:
            for force in [[], ["--force"]]:
                with self.subTest(out=out_path, force=force):
                    rc, out, err = run("mark", source, out_path, *force)
                    self.assertEqual((rc, out), (2, ""))
                    self.assertIn("is the input itself", err)
        other = os.path.join(self.tmp, "other.mp3")
        open(other, "w").close()
        rc, out, err = run("mark", source, other)
        self.assertEqual((rc, out, err), (1, "", f"hushcut: {other}: exists; use --force to "
                                                 "replace it\n"))
        self.assertEqual(os.path.getsize(other), 0)
        self.assertEqual(run("mark", "-q", source, other, "--force"), (0, "", ""))
        self.assertEqual(len(probe(other, "-show_chapters")["chapters"]), 3)
        with open(source, "rb") as f:
            self.assertEqual(f.read(), data)


class MediaProgress(MediaCase):
    """split and mark draw the bar on a terminal, and Ctrl-C stops them with nothing written."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Three hours of MP3 in no time: MP3 frames laid end to end are one longer stream.
        minute = os.path.join(cls.dir, "minute.mp3")
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=200:sample_rate=16000:duration=60",
               "-c:a", "libmp3lame", "-b:a", "32k", "-write_xing", "0", "-id3v2_version", "0",
               minute)
        with open(minute, "rb") as f:
            data = f.read()
        cls.long = os.path.join(cls.dir, "long.mp3")
        with open(cls.long, "wb") as f:
            f.write(data * 180)

    def commands(self, source):
        out_dir, out_path = os.path.join(self.tmp, "out"), os.path.join(self.tmp, "marked.mp3")
        return [(["split", source, out_dir], out_dir), (["mark", source, out_path], out_path)]

    def assert_nothing_final(self, target):
        if os.path.isdir(target):
            self.assertEqual([n for n in os.listdir(target) if not n.startswith(".")], [])
        else:
            self.assertFalse(os.path.exists(target))

    def test_bar_on_a_terminal_only(self):
        for args, target in self.commands(self.made["mp3"]):
            with self.subTest(command=args[0]):
                rc, err, out = run_on_pty(args, "stderr")
                self.assertEqual(rc, 0, err)
                self.assertRegex(err, r"\d+%  \w+")
                self.assertTrue(err.endswith("\r\x1b[K"), repr(err[-20:]))
                rc, err, _ = run_on_pty([args[0], "-q", *args[1:], "--force"], "stderr")
                self.assertEqual((rc, err), (0, ""))

    def test_ctrl_c_cancels(self):
        interrupt = lambda p: p.send_signal(signal.SIGINT)  # noqa: E731
        for args, target in self.commands(self.long):
            with self.subTest(command=args[0], on="terminal"):
                rc, err, out = run_on_pty(args, "stderr", interrupt)
                self.assertEqual((rc, out), (130, ""))
                self.assertIn("cancelled", err)
                self.assert_nothing_final(target)
            with self.subTest(command=args[0], on="pipe"):
                p = subprocess.Popen([TOOL, *args], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                wait_until_open(p, self.long)
                p.send_signal(signal.SIGINT)
                out, err = p.communicate(timeout=120)
                self.assertEqual((p.returncode, out, without_media_log(err)),
                                 (130, b"", "hushcut: cancelled\n"))
                self.assert_nothing_final(target)
        # Standard input is read to its end before the work starts: Ctrl-C stops that too.
        spool = os.path.join(self.tmp, "stdin-spool")
        os.mkdir(spool)
        p = subprocess.Popen([TOOL, "split", "-", os.path.join(self.tmp, "o")],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env={**os.environ, "TMPDIR": spool})
        p.stdin.write(b"ID3" + bytes(1000))
        p.stdin.flush()
        deadline = time.monotonic() + 60
        while not os.listdir(spool) and time.monotonic() < deadline:  # the copy is being made
            time.sleep(0.001)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=120)
        self.assertEqual((p.returncode, out, err), (130, b"", b"hushcut: cancelled\n"))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "o")))


def run_as_other_user(*args):
    """Runs the tool where permission bits hold: as nobody when this is root."""
    if os.geteuid() != 0:
        return run(*args)
    p = subprocess.run([TOOL, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                       user=65534, group=65534, extra_groups=[])
    return p.returncode, p.stdout.decode(), p.stderr.decode()


class Problems(TempDirCase):
    """Failure lines name the path that failed and say why."""

    def setUp(self):
        super().setUp()
        os.chmod(self.tmp, 0o755)  # for the runs as another user

    def test_input_reasons(self):
        # The kind follows the path's name (the tool reads any recording, WAV files exactly),
        # the reason the system's for that path; every command says it the same way.
        shutil.copy(SAMPLE, os.path.join(self.tmp, "locked.wav"))
        shutil.copy(SAMPLE, os.path.join(self.tmp, "locked.mp3"))
        os.mkdir(os.path.join(self.tmp, "folder.wav"))
        cases = [("missing.wav", "wav file", "No such file or directory", False),
                 ("missing.mp3", "media file", "No such file or directory", False),
                 ("missing", "media file", "No such file or directory", False),
                 (".", "media file", "Is a directory", False),
                 ("folder.wav", "wav file", "Is a directory", False),
                 (os.path.join(os.path.abspath(SAMPLE), "x.wav"), "wav file", "Not a directory",
                  False),
                 ("locked.wav", "wav file", "Permission denied", True),
                 ("locked.mp3", "media file", "Permission denied", True)]
        no_media = run("mark", "-q", os.path.join(self.tmp, "missing.wav"),
                       os.path.join(self.tmp, "marked.m4a"))[2]
        media = "built without media support" not in no_media
        out_dir = os.path.join(self.tmp, "o")
        commands = [["analyze"], ["check", "--rules", "audiobook"], [*WAV_SPLIT]]
        if media:
            commands += [["split"], ["mark"]]
        for name, kind, reason, locked in cases:
            path = os.path.join(self.tmp, name)
            if locked:
                os.chmod(path, 0)
            for command in commands:
                if command[0] == "check" and reason == "Is a directory":
                    continue  # check reads a folder as a split's output
                args = [*command, path]
                if command[0] == "split":
                    args.append(out_dir)
                if command[0] == "mark":
                    args.append(os.path.join(self.tmp, "marked.m4a"))
                with self.subTest(path=name, command=command[0]):
                    if locked:
                        try:
                            rc, out, err = run_as_other_user(*args)
                        except (PermissionError, OSError) as e:
                            self.skipTest(f"cannot run as another user: {e}")
                    else:
                        rc, out, err = run(*args)
                    self.assertEqual(rc, 1)
                    line = f"hushcut: {path}: cannot open {kind}: {reason}\n"
                    self.assertEqual(err.splitlines(keepends=True)[0], line)
                    if command[0] == "check":
                        self.assertEqual(err, line)
                        self.assertIn("could not be checked", out)
                    else:
                        self.assertEqual((out, err), ("", line))

    def test_output_reasons(self):
        a_file = os.path.join(self.tmp, "plain")
        open(a_file, "w").close()
        in_the_way = os.path.join(self.tmp, "in_the_way")
        os.makedirs(os.path.join(in_the_way, "ch_002.wav"))
        json_dir = os.path.join(self.tmp, "json_dir")
        os.makedirs(os.path.join(json_dir, "chapters.json"))
        vtt_dir = os.path.join(self.tmp, "vtt_dir")
        os.makedirs(os.path.join(vtt_dir, "chapters.vtt"))
        missing = os.path.join(self.tmp, "no", "such")
        cases = [
            ([a_file], f"{a_file}: out_dir exists but is not a directory"),
            ([missing], f"{missing}: cannot create out_dir: No such file or directory"),
            ([os.path.join(a_file, "o")], f"{a_file}/o: cannot create out_dir: Not a directory"),
            ([in_the_way], f"{in_the_way}/ch_002.wav: cannot create output wav: Is a directory"),
            ([json_dir], f"{json_dir}/chapters.json: cannot write chapters.json: Is a directory"),
            ([vtt_dir, "--markers", "vtt"], f"{vtt_dir}/chapters.vtt: cannot write: Is a directory"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                rc, out, err = run(*WAV_SPLIT, SAMPLE, *args)
                self.assertEqual((rc, out, err), (1, "", f"hushcut: {message}\n"))

    def test_folders_that_may_not_be_written(self):
        closed = os.path.join(self.tmp, "closed")
        os.mkdir(closed, 0o755)
        if os.geteuid() != 0:
            os.chmod(closed, 0o555)
        cases = [(closed, f"{closed}/ch_001.wav: cannot create output wav: Permission denied"),
                 (os.path.join(closed, "new"),
                  f"{closed}/new: cannot create out_dir: Permission denied")]
        for out_dir, message in cases:
            with self.subTest(out_dir=out_dir):
                try:
                    rc, out, err = run_as_other_user(*WAV_SPLIT, SAMPLE, out_dir)
                except (PermissionError, OSError) as e:
                    self.skipTest(f"cannot run as another user: {e}")
                self.assertEqual((rc, out, err), (1, "", f"hushcut: {message}\n"))

    def test_standard_output_full(self):
        for args in [["analyze", SAMPLE], ["analyze", "-f", "table", SAMPLE, SAMPLE],
                     [*WAV_SPLIT, SAMPLE, os.path.join(self.tmp, "o")], ["--help"]]:
            with self.subTest(args=args), open("/dev/full", "w") as full:
                p = subprocess.run([TOOL, *args], stdin=subprocess.DEVNULL, stdout=full,
                                   stderr=subprocess.PIPE, timeout=120)
                self.assertEqual(p.returncode, 1)
                self.assertIn("hushcut: cannot write to standard output", p.stderr.decode())


class Progress(TempDirCase):
    """The bar appears only on a terminal, is erased at the end, and Ctrl-C cancels."""

    def test_bar_on_a_terminal_only(self):
        rc, err, out = run_on_pty(["analyze", "-f", "json", SAMPLE], "stderr")
        self.assertEqual(rc, 0)
        self.assertEqual(json.loads(out), sample_report())
        self.assertRegex(err, r"\d+%  (read|resample|detect|done)")
        self.assertIn("elapsed", err)
        self.assertTrue(err.endswith("\r\x1b[K"), repr(err[-20:]))
        rc, err, out = run_on_pty(["analyze", "--quiet", "-f", "json", SAMPLE], "stderr")
        self.assertEqual((rc, err), (0, ""))
        rc, out, err = run("analyze", SAMPLE)
        self.assertEqual((rc, err), (0, ""))

    def test_ctrl_c_cancels(self):
        # Two thousand analyses of a silent 20 MB file take seconds even four at a time: the
        # signal lands in the middle.
        big = os.path.join(self.tmp, "big.wav")
        write_wav(big, 200, rate=48000)
        files = [big] * 2000
        interrupt = lambda p: p.send_signal(signal.SIGINT)  # noqa: E731
        for jobs in ["1", "4"]:
            with self.subTest(on="terminal", jobs=jobs):
                # Signalled as soon as the bar shows that the analyses have begun.
                rc, err, out = run_on_pty(["analyze", "-j", jobs, *files], "stderr", interrupt)
                self.assertEqual((rc, out), (130, ""))
                self.assertIn("cancelled", err)
            with self.subTest(on="pipe", jobs=jobs):
                p = subprocess.Popen([TOOL, "analyze", "-j", jobs, "-f", "table", *files],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                wait_until_open(p, big)
                p.send_signal(signal.SIGINT)
                out, err = p.communicate(timeout=120)
                self.assertEqual((p.returncode, out), (130, b""))
                self.assertEqual(err.decode(), "hushcut: cancelled\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
