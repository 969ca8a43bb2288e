"""hushcut check: recordings made to pass or to fail each delivery rule by a known margin.

Environment as for test_cli.py. Run with: python3 test_check.py Check
"""

import json
import math
import os
import random
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli import TOOL, TempDirCase, run, run_piped  # noqa: E402

AUDIOBOOK = ["rms_db", "peak_db", "noise_floor_db", "head_room_tone_s", "tail_room_tone_s",
             "sample_rate_hz", "channels"]


def write_recording(path, parts, rate=44100, channels=1, tone_db=-20.1, tone_hz=220,
                    bed_db=-72.0, clicks=(), bursts=()):
    """A 16-bit WAV of parts ("t", seconds) of a steady sine at tone_db RMS and ("p", seconds) of
    room tone (Gaussian noise at bed_db RMS; None: digital silence), the same in every channel.
    clicks: (second, dBFS) single samples; bursts: (second, amplitude) 1 ms of a sine at a
    quarter of the rate whose samples fall 45 degrees off its crests (a true peak 3 dB above the
    samples). Returns the RMS of all samples (dBFS) and their peak (dBFS)."""
    rng = random.Random(14)
    bed = [0.0] * rate if bed_db is None else \
        [rng.gauss(0, 10 ** (bed_db / 20)) for _ in range(rate)]
    amp = 10 ** (tone_db / 20) * math.sqrt(2)
    tone = [amp * math.sin(2 * math.pi * tone_hz * i / rate) for i in range(rate)]
    samples = []
    for kind, seconds in parts:
        block = tone if kind == "t" else bed
        n = round(seconds * rate)
        samples += (block * (n // rate + 1))[:n]
    for second, db in clicks:
        samples[round(second * rate)] = 10 ** (db / 20)
    for second, a in bursts:
        at = round(second * rate)
        for i in range(round(0.001 * rate)):
            samples[at + i] = a * math.sin(math.pi / 2 * i + math.pi / 4)
    ints = [max(-32768, min(32767, round(v * 32768))) for v in samples]
    data = struct.pack(f"<{len(ints) * channels}h", *[v for v in ints for _ in range(channels)])
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * 2 * channels,
                                    2 * channels, 16)
    header += b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(header + data)
    power = sum((v / 32768) ** 2 for v in ints) / len(ints)
    return 10 * math.log10(power), 20 * math.log10(max(abs(v) for v in ints) / 32768)


def check(*args):
    """Runs check -f json; returns the exit status and each file's object by its path."""
    rc, out, err = run("check", "-f", "json", *args)
    lines = [json.loads(line) for line in out.splitlines()]
    return rc, {o["file"]: o for o in lines}, err


def by_rule(result):
    return {c["rule"]: c for c in result["checks"]}


# The audiobook RMS range's middle, and its peak limit.
RMS_TARGET, PEAK_LIMIT = -20.5, -3.0


def audiobook_fix(rule, got):
    """The fix a failing audiobook rule must carry, from the figures beside it."""
    rms, peak = got["rms_db"], got["peak_db"]["value"]
    gain = round(RMS_TARGET - rms["value"], 2)
    if got[rule].get("note", "").startswith("digital silence"):
        return {"replace_silence": True}
    value = got[rule]["value"]
    if rule == "rms_db":
        return {"gain_db": gain, "limiter": peak + gain > PEAK_LIMIT}
    if rule == "peak_db":
        if not rms["pass"] and peak + gain <= PEAK_LIMIT:
            return {"gain_db": gain, "limiter": False}
        return {"limiter": True, "over_db": round(peak - PEAK_LIMIT, 2)}
    if rule in ("head_room_tone_s", "tail_room_tone_s"):
        lo, hi = got[rule]["min"], got[rule]["max"]
        return {"room_tone_s": round((lo if value < lo else hi) - value, 2)}
    if rule == "noise_floor_db":
        return {"noise_reduction_db": round(value + 60, 2)}
    if rule == "sample_rate_hz":
        return {"sample_rate_hz": 44100}
    return {"channels": 2}


class Check(TempDirCase):
    @classmethod
    def setUpClass(cls):
        # Without media support the frames' levels are not there (the noise floor is then the
        # analysis's and digital silence goes unseen); standard input needs the media decoding.
        path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"hushcut-check-{os.getpid()}.wav")
        write_recording(path, [("t", 1.0)])
        with open(path, "rb") as f:
            _, _, err = run_piped(["analyze", "-"], f.read())
        cls.frames = "built without media support" not in err
        # The cross build measures no loudness; check then says so on the rules that need it.
        _, _, err = run("analyze", "--options", '{"loudness": true}', path)
        cls.loudness = "built without loudness support" not in err
        os.remove(path)

    def setUp(self):
        super().setUp()
        if not self.loudness and self._testMethodName != "test_without_loudness":
            self.skipTest("this hushcut is built without loudness support")

    def test_audiobook_rules(self):
        # The base recording passes every rule; each other one misses one rule (or, where noted,
        # passes) by a margin the figure must show. Its pauses are under a tenth of the
        # recording, so a noise floor taken as the quietest tenth of all frames would be speech.
        base = {"head": 0.7, "tail": 1.3, "tone_db": -20.1, "bed_db": -72.0, "rate": 44100,
                "channels": 1, "clicks": ()}
        cases = [
            ("passes", {}, set()),
            ("stereo", {"channels": 2}, set()),
            ("loud", {"tone_db": -16.6}, {"rms_db"}),
            ("quiet", {"tone_db": -23.6}, {"rms_db"}),
            ("click", {"clicks": [(5.0, -2.0)]}, {"peak_db"}),
            # Raised to the target, the click goes over the limit; lowered, it comes under.
            ("quiet with a click", {"tone_db": -23.6, "clicks": [(5.0, -2.0)]},
             {"rms_db", "peak_db"}),
            ("loud with a click", {"tone_db": -16.6, "clicks": [(5.0, -2.0)]},
             {"rms_db", "peak_db"}),
            ("noisy", {"bed_db": -55.0}, {"noise_floor_db"}),
            ("short head", {"head": 0.2}, {"head_room_tone_s"}),
            ("long head", {"head": 1.4}, {"head_room_tone_s"}),
            ("short tail", {"tail": 0.5}, {"tail_room_tone_s"}),
            ("long tail", {"tail": 6.0}, {"tail_room_tone_s"}),
            ("48 kHz", {"rate": 48000}, {"sample_rate_hz"}),
            ("three channels", {"channels": 3}, {"channels"}),
            ("digital silence", {"bed_db": None},
             {"noise_floor_db", "head_room_tone_s", "tail_room_tone_s"}),
        ]
        fixes = {"short head": ("head_room_tone_s", {"room_tone_s": 0.3}),
                 "long head": ("head_room_tone_s", {"room_tone_s": -0.4}),
                 "long tail": ("tail_room_tone_s", {"room_tone_s": -1.0}),
                 "click": ("peak_db", {"limiter": True, "over_db": 1.0}),
                 "quiet with a click": ("rms_db", {"limiter": True}),
                 "loud with a click": ("peak_db", {"limiter": False})}
        if not self.frames:
            cases = [(name, change, failing - {"noise_floor_db"}) for name, change, failing in cases
                     if change.get("bed_db", 0) is not None]
        made = {}
        for name, change, _ in cases:
            c = dict(base, **change)
            path = os.path.join(self.tmp, name.replace(" ", "_") + ".wav")
            made[name] = (c, path) + write_recording(
                path, [("p", c["head"]), ("t", 20.0), ("p", c["tail"])], rate=c["rate"],
                channels=c["channels"], tone_db=c["tone_db"], bed_db=c["bed_db"],
                clicks=c["clicks"])
        rc, results, err = check("--rules", "audiobook", *(m[1] for m in made.values()))
        self.assertEqual(rc, 1, err)
        for name, _, failing in cases:
            c, path, rms, peak = made[name]
            with self.subTest(name):
                got = by_rule(results[path])
                self.assertEqual(list(got), AUDIOBOOK)
                failed = {r for r, x in got.items() if not x["pass"]}
                if not self.frames:
                    failed.discard("noise_floor_db")
                self.assertEqual(failed, failing, got)
                if self.frames:
                    self.assertEqual(results[path]["pass"], not failing)
                self.assertAlmostEqual(got["rms_db"]["value"], rms, delta=0.02)
                self.assertAlmostEqual(got["peak_db"]["value"], peak, delta=0.02)
                self.assertAlmostEqual(got["head_room_tone_s"]["value"], c["head"], delta=0.03)
                # A tail shorter than the shortest pause (0.8 s) ends no run of speech; only
                # the frames' levels say where the speech ends then.
                if self.frames or c["tail"] >= 0.8:
                    self.assertAlmostEqual(got["tail_room_tone_s"]["value"], c["tail"],
                                           delta=0.03)
                for rule, x in got.items():
                    if x["pass"] or x["value"] is None and "note" not in x:
                        self.assertNotIn("fix", x, rule)
                    elif self.frames or rule != "noise_floor_db":
                        want = audiobook_fix(rule, got)
                        self.assertEqual(set(x["fix"]), set(want), x)
                        for k, v in want.items():
                            self.assertAlmostEqual(x["fix"][k], v, delta=0.011, msg=(rule, x))
                # The figures the recordings were made with say the same.
                if "rms_db" in failing:
                    self.assertAlmostEqual(got["rms_db"]["fix"]["gain_db"], RMS_TARGET - rms,
                                           delta=0.03)
                if name in fixes:
                    rule, want = fixes[name]
                    for k, v in want.items():
                        self.assertAlmostEqual(got[rule]["fix"][k], v, delta=0.03, msg=name)
                self.assertEqual(got["sample_rate_hz"]["value"], c["rate"])
                self.assertEqual(got["channels"]["value"], c["channels"])
                if c["bed_db"] is None:
                    for rule in failing:
                        self.assertIn("digital silence", got[rule]["note"])
                elif self.frames:
                    # Measured on the analysis's 16 kHz mix, which loses a little of white noise.
                    self.assertAlmostEqual(got["noise_floor_db"]["value"], c["bed_db"], delta=3)

    def test_podcast_rules(self):
        # A 997 Hz tone of peak amplitude A reads 20 log10(A) - 3.01 LUFS in one channel and
        # 3.01 LU more in two. The bursts' true peak lies 3 dB above their samples.
        cases = [
            # name, channels, tone peak dBFS, burst amplitude, LUFS, failing rules
            ("stereo on target", 2, -16.5, None, -16.5, set()),
            ("stereo too loud", 2, -14.0, None, -14.0, {"integrated_lufs"}),
            ("mono on target", 1, -16.5, None, -19.5, set()),
            ("mono at the stereo target", 1, -13.2, None, -16.2, {"integrated_lufs"}),
            ("true peak over", 2, -16.5, 1.0, -16.5, {"true_peak_dbtp"}),
            ("true peak under", 2, -16.5, 0.7, -16.5, set()),
        ]
        paths = {}
        for name, channels, peak_db, burst, _, _ in cases:
            paths[name] = os.path.join(self.tmp, name.replace(" ", "_") + ".wav")
            write_recording(paths[name], [("t", 10.0)], channels=channels, tone_hz=997,
                            tone_db=peak_db - 3.0103, bursts=[(5.0, burst)] if burst else [])
        rc, results, err = check("--rules", "podcast", *paths.values())
        self.assertEqual(rc, 1, err)
        for name, channels, _, burst, lufs, failing in cases:
            with self.subTest(name):
                got = by_rule(results[paths[name]])
                self.assertEqual(list(got), ["integrated_lufs", "true_peak_dbtp"])
                self.assertEqual({r for r, x in got.items() if not x["pass"]}, failing, got)
                target = -19 if channels == 1 else -16
                self.assertEqual((got["integrated_lufs"]["min"], got["integrated_lufs"]["max"]),
                                 (target - 1, target + 1))
                self.assertAlmostEqual(got["integrated_lufs"]["value"], lufs, delta=0.1)
                if burst:
                    self.assertAlmostEqual(got["true_peak_dbtp"]["value"],
                                           20 * math.log10(burst), delta=0.3)
                # The fix: the gain to the target, and a limiter where the true peak stays over.
                for rule, x in got.items():
                    self.assertEqual("fix" in x, rule in failing, x)
                if "integrated_lufs" in failing:
                    self.assertAlmostEqual(got["integrated_lufs"]["fix"]["gain_db"], target - lufs,
                                           delta=0.1)
                    self.assertFalse(got["integrated_lufs"]["fix"]["limiter"])
                if "true_peak_dbtp" in failing:
                    fix = got["true_peak_dbtp"]["fix"]
                    self.assertTrue(fix["limiter"])
                    self.assertAlmostEqual(fix["over_db"], got["true_peak_dbtp"]["value"] + 1,
                                           delta=0.011)

    def test_table_and_exit_status(self):
        good = os.path.join(self.tmp, "good.wav")
        bad = os.path.join(self.tmp, "bad.wav")
        write_recording(good, [("p", 0.7), ("t", 8.0), ("p", 2.0), ("t", 8.0), ("p", 1.3)])
        write_recording(bad, [("p", 0.2), ("t", 8.0), ("p", 2.0), ("t", 8.0), ("p", 1.3)])
        rc, out, err = run("check", "--rules", "audiobook", good)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out.splitlines()[0], good + ": passes all 7 audiobook rules")
        self.assertEqual(out.splitlines()[-1], "1 of 1 file passes the audiobook rules")

        rc, out, err = run("check", "--rules", "audiobook", good, bad)
        self.assertEqual((rc, err), (1, ""))
        head = [line for line in out.splitlines() if "head room tone" in line]
        self.assertRegex(head[0], r"head room tone +0\.\d\d s +0\.5 to 1 s +pass$")
        # A FAIL says what fixes it.
        self.assertRegex(head[1], r"head room tone +0\.([12]\d) s +0\.5 to 1 s +FAIL +"
                                  r"fix: add 0\.[34]\d s of room tone$")
        self.assertIn(bad + ": fails 1 of 7 audiobook rules\n", out)
        self.assertEqual(out.splitlines()[-1], "1 of 2 files pass the audiobook rules")

        if self.frames:
            with open(good, "rb") as f:
                rc, out, err = run_piped(["check", "--rules", "audiobook", "-f", "json", "-"],
                                         f.read())
            self.assertEqual((rc, err), (0, ""))
            self.assertEqual(json.loads(out)["file"], "-")

        # Quiet keeps the summary alone; a file that cannot be read fails the run and is named.
        missing = os.path.join(self.tmp, "missing.wav")
        rc, out, err = run("check", "-q", "--rules", "podcast", good, missing)
        self.assertEqual(rc, 1)
        self.assertEqual(out, "0 of 2 files pass the podcast rules (1 could not be checked)\n")
        self.assertIn(missing, err)
        rc, results, _ = check("--rules", "podcast", missing)
        self.assertEqual(rc, 1)
        self.assertEqual(set(results[missing]), {"file", "rules", "pass", "error"})
        self.assertFalse(results[missing]["pass"])

        for args in [["--rules", "audiobook"], [good], [good, "--rules", "radio"],
                     [good, "--rules", "podcast", "-f", "cue"], ["-", "-", "--rules", "podcast"]]:
            with self.subTest(usage=args):
                rc, out, err = run("check", *args)
                self.assertEqual((rc, out), (2, ""))
                self.assertIn("hushcut", err)

    def test_split_folder(self):
        # Each chapter file of a split folder is checked in order; its other files are not. The
        # padding gives the first chapter file the recording's own 0.7 s head and 1.5 s tail,
        # and the second 1.5 s at its head, too long.
        source = os.path.join(self.tmp, "book.wav")
        write_recording(source, [("p", 0.7), ("t", 8.0), ("p", 4.0), ("t", 8.0), ("p", 2.0)])
        folder = os.path.join(self.tmp, "out")
        # Chapter files at the recording's own rate, which the rules ask for.
        run("split", "--padding", "1.5", "--markers", "cue", source, folder, check_rc=0)
        with open(os.path.join(folder, "notes.txt"), "w") as f:
            f.write("not a chapter\n")
        rc, out, err = run("check", "--rules", "audiobook", "-f", "json", folder)
        self.assertEqual(rc, 1, err)
        results = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([r["file"] for r in results],
                         [os.path.join(folder, "ch_001.wav"), os.path.join(folder, "ch_002.wav")])
        first, second = (by_rule(r) for r in results)
        self.assertTrue(results[0]["pass"], first)
        self.assertAlmostEqual(first["head_room_tone_s"]["value"], 0.7, delta=0.03)
        self.assertAlmostEqual(first["tail_room_tone_s"]["value"], 1.5, delta=0.03)
        self.assertEqual([r for r, x in second.items() if not x["pass"]], ["head_room_tone_s"])
        self.assertAlmostEqual(second["head_room_tone_s"]["value"], 1.5, delta=0.03)

        empty = os.path.join(self.tmp, "empty")
        os.mkdir(empty)
        rc, out, err = run("check", "--rules", "audiobook", empty)
        self.assertEqual(rc, 1)
        self.assertIn("no chapter files", err)

    def test_one_recording_runs_on_every_core(self):
        # Files are checked one after another, so each gets the cores, as analyze gives one
        # file; the figures are the same on any number of threads. Loudness on one thread takes
        # a quarter of a second here, long enough to see the workers.
        if len(os.sched_getaffinity(0)) < 2:
            self.skipTest("one core")
        path = os.path.join(self.tmp, "long.wav")
        write_recording(path, [("p", 0.7), ("t", 40.0), ("p", 2.0)], channels=2)
        p = subprocess.Popen([TOOL, "check", "-q", "--rules", "podcast", path],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        most = 1
        try:
            while p.poll() is None:
                try:
                    most = max(most, len(os.listdir(f"/proc/{p.pid}/task")))
                except OSError:
                    pass
                time.sleep(0.001)
        finally:
            p.wait(timeout=120)
        self.assertGreater(most, 1)

    def test_without_loudness(self):
        if self.loudness:
            self.skipTest("this hushcut measures loudness")
        path = os.path.join(self.tmp, "talk.wav")
        write_recording(path, [("p", 0.7), ("t", 8.0), ("p", 2.0), ("t", 8.0), ("p", 1.3)])
        for rules, needing in [("audiobook", {"rms_db", "peak_db", "channels"}),
                               ("podcast", {"integrated_lufs", "true_peak_dbtp"})]:
            with self.subTest(rules):
                rc, results, err = check("--rules", rules, path)
                self.assertEqual((rc, err), (1, ""))
                got = by_rule(results[path])
                for rule, x in got.items():
                    self.assertEqual(x["pass"], rule not in needing, x)
                    if rule in needing:
                        self.assertEqual((x["value"], x["note"]),
                                         (None, "built without loudness support"))
                if rules == "audiobook":
                    self.assertAlmostEqual(got["head_room_tone_s"]["value"], 0.7, delta=0.03)


if __name__ == "__main__":
    unittest.main(verbosity=2)
