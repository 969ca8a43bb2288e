"""The hints after a result that looks wrong, on speech-like bursts over a pink noise bed: every
flag a hint offers has been tried, and a threshold the library could not measure is always told.

Environment as for test_cli.py. Run with: python3 test_hints.py Hints
"""

import json
import math
import os
import random
import re
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli import TOOL, TempDirCase, media_built, run, write_wav  # noqa: E402

FALLBACK = "not one measured from the recording"
# The bursts' voice lies low (180 Hz and its harmonics) in a pink bed that lies lower still: on the
# level above 200 Hz, the tool's default, the bursts stand well clear of the bed. The hints are
# tried on the level of the whole signal, where they do not.
WHOLE = ("--options", '{"speech_band": false}')


def bursts_wav(path, parts, speech_db=-28.0, bed_db=-30.0, rate=2000, seed=3):
    """("s", seconds) of syllables (a 180 Hz voice with two harmonics, its level rising and falling
    four times a second) at speech_db RMS and ("p", seconds) pauses, over pink noise at bed_db."""
    rng = random.Random(seed)
    n = round(sum(s for _, s in parts) * rate)
    # Pink noise: white noise plus eight rows, row k drawn again every 2^k samples.
    rows = [rng.gauss(0, 1) for _ in range(8)]
    total, bed = sum(rows), []
    for i in range(n):
        k = (i & -i).bit_length() - 1 if i else 8
        if k < 8:
            fresh = rng.gauss(0, 1)
            total += fresh - rows[k]
            rows[k] = fresh
        bed.append(total + rng.gauss(0, 1))
    gain = 10 ** (bed_db / 20) * 32767 / math.sqrt(sum(v * v for v in bed) / n)
    data = [v * gain for v in bed]
    # The voice's mean power: 1.34 / 2 for the partials times 3 / 8 for the envelope.
    amp = 10 ** (speech_db / 20) * 32767 / math.sqrt(0.5 * 1.34 * 0.375)
    t = 0.0
    for kind, seconds in parts:
        if kind == "s":
            start = round(t * rate)
            for j in range(round(seconds * rate)):
                x = j / rate
                w = 2 * math.pi * 180 * x
                env = 0.5 + 0.5 * math.sin(2 * math.pi * 4 * x)
                data[start + j] += amp * env * (math.sin(w) + 0.5 * math.sin(2 * w)
                                                + 0.3 * math.sin(3 * w))
        t += seconds
    write_wav(path, 0, rate=rate,
              samples=struct.pack(f"<{n}h", *(max(-32768, min(32767, round(v))) for v in data)))


class Hints(TempDirCase):
    def wav(self, name, parts, **levels):
        path = os.path.join(self.tmp, name)
        bursts_wav(path, parts, **levels)
        return path

    def analyze(self, *args):
        rc, out, err = run("analyze", "-f", "json", *WHOLE, *args)
        self.assertEqual(rc, 0, err)
        return json.loads(out), err.splitlines()

    def offers(self, lines):
        return [(m[1], m[2]) for line in lines for m in re.finditer(r"try (--[\w-]+) (-?[\d.]+)",
                                                                    line)]

    def test_offered_flags_split_the_recording(self):
        # Bursts 8-10 dB over the bed: the levels lie under 10 dB apart, so the threshold falls
        # back to the fixed -40 dBFS, under the noise: one chapter. The threshold once offered
        # here lay under the floor and gave the same chapter and the same hint again.
        bursts = [("s", 8), ("p", 2)] * 33
        cases = [("b28.wav", bursts, -28, 3), ("b28-5.wav", bursts, -28, 5),
                 ("b29.wav", bursts, -29, 3),
                 # No pause at all: no threshold splits the syllables into chapters.
                 ("steady.wav", [("s", 330)], None, 3)]
        for name, parts, speech_db, seed in cases:
            with self.subTest(name=name):
                path = self.wav(name, parts, speech_db=speech_db or -28, seed=seed)
                report, lines = self.analyze(path)
                self.assertEqual(len(report["chapters"]), 1)
                self.assertEqual(report["threshold_fallback"], "no pauses")
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(FALLBACK, lines[0])
                offers = self.offers(lines)
                thresholds = [float(v) for flag, v in offers if flag == "--threshold-db"]
                if speech_db is None:
                    self.assertEqual(thresholds, [], lines)
                else:
                    self.assertEqual(len(thresholds), 1, lines)
                    self.assertGreater(thresholds[0], report["noise_floor_db"])
                    self.assertLess(thresholds[0], report["speech_db"])
                for flag, value in offers:
                    after, again = self.analyze(flag, value, path)
                    self.assertGreater(len(after["chapters"]), 1, (flag, value))
                    # What was offered is not offered again.
                    self.assertNotIn((flag, value), self.offers(again))
                if speech_db is not None:
                    # The bursts are found one by one, or nearly; and so they are by the
                    # defaults, on the level above 200 Hz.
                    self.assertGreaterEqual(len(after["chapters"]), 30)
                    self.assertLessEqual(len(after["chapters"]), 33)
                    rc, out, err = run("analyze", "-f", "json", path)
                    self.assertEqual((rc, err), (0, ""))
                    self.assertGreaterEqual(len(json.loads(out)["chapters"]), 30)

    def test_no_offer_without_a_second_reading(self):
        # Standard input is read once: no flag could be tried, so none is offered.
        if not media_built():
            self.skipTest("standard input is read by the media decoding, not built here")
        path = self.wav("b28.wav", [("s", 8), ("p", 2)] * 33)
        with open(path, "rb") as f:
            data = f.read()
        p = subprocess.run([TOOL, "analyze", "-f", "json", *WHOLE, "-"], input=data,
                           capture_output=True, timeout=120)
        lines = p.stderr.decode().splitlines()
        self.assertEqual(p.returncode, 0)
        self.assertEqual(self.offers(lines), [])
        self.assertEqual(len(lines), 1, lines)
        self.assertIn(FALLBACK, lines[0])

    def test_fallback_is_told_for_a_short_recording(self):
        short = self.wav("short.wav", [("s", 8), ("p", 2), ("s", 8)])
        report, lines = self.analyze(short)
        self.assertEqual(report["threshold_fallback"], "no pauses")
        self.assertEqual(lines, [f"hushcut: warning: {short}: the threshold -40.0 dBFS was used, "
                                 f"{FALLBACK} (no pauses: noise floor "
                                 f"{report['noise_floor_db']:.1f} dBFS and speech "
                                 f"{report['speech_db']:.1f} dBFS lie under 10 dB apart)"])
        # Split says it too; -q and a threshold given outright say nothing.
        out_dir = os.path.join(self.tmp, "out")
        rc, _, err = run("split", "--format", "wav16", *WHOLE, short, out_dir)
        self.assertEqual((rc, err.splitlines()), (0, lines))
        self.assertEqual(run("analyze", "-q", *WHOLE, short)[2], "")
        self.assertEqual(self.analyze("--threshold-db", "-30", short)[1], [])
        # Too little sound to measure at all: "no speech".
        tiny = os.path.join(self.tmp, "tiny.wav")
        bursts_wav(tiny, [("s", 0.5)])
        report, lines = self.analyze(tiny)
        self.assertEqual(report["threshold_fallback"], "no speech")
        self.assertEqual(sum(FALLBACK in line and "(no speech:" in line for line in lines), 1,
                         lines)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
