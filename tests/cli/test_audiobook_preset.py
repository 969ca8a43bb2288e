"""split --preset audiobook against check --rules audiobook, on generated books: the chapters at
the chapter pauses, and the room tone that the rules ask for at each file's head and tail.

Environment as for test_cli.py. Run with: python3 test_audiobook_preset.py AudiobookPreset
"""

import array
import json
import math
import os
import random
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli import TempDirCase, run  # noqa: E402

RATE = 8000


def speech_like(seconds, seed):
    """Tone bursts at a syllable rate: a buzz of 130-235 Hz with two harmonics, its level swinging
    four times a second between full and a tenth, at -20 dBFS RMS or so. Built from eight
    syllables, so that half an hour takes a second to make."""
    amp = 0.1 * math.sqrt(2)
    n_syllable = RATE // 4
    syllables = []
    for v in range(8):
        f0 = 130 + 15 * v
        syllables.append(array.array("h", (
            int(32767 * amp * (0.1 + 0.9 * math.sin(math.pi * i / n_syllable) ** 2) *
                (math.sin(2 * math.pi * f0 * i / RATE) + 0.5 * math.sin(4 * math.pi * f0 * i / RATE)
                 + 0.25 * math.sin(6 * math.pi * f0 * i / RATE)) / 1.2)
            for i in range(n_syllable))))
    rng = random.Random(seed)
    out = array.array("h")
    n = round(seconds * RATE)
    while len(out) < n:
        out += syllables[rng.randrange(8)]
    return out[:n]


def room_tone(seconds, seed):
    """Gaussian noise at -70 dBFS RMS."""
    rng = random.Random(seed)
    n = round(seconds * RATE)
    return array.array("h", (round(rng.gauss(0, 10 ** (-70 / 20)) * 32768) for _ in range(n)))


def write_book(path, chapters, paragraph_s, chapter_pause_s=3.0, paragraph_pause_s=1.0,
               head_s=0.7, tail_s=2.0):
    """A mono 16-bit WAV: room tone, then chapters of paragraphs of speech, chapter_pause_s of
    room tone between chapters and paragraph_pause_s between paragraphs, then room tone.
    chapters: paragraphs in each. Returns the stretches of the chapter pauses in seconds."""
    samples = room_tone(head_s, 1)
    pauses = []
    for c, paragraphs in enumerate(chapters):
        if c:
            start = len(samples) / RATE
            samples += room_tone(chapter_pause_s, 10 + c)
            pauses.append((start, start + chapter_pause_s))
        for p in range(paragraphs):
            if p:
                samples += room_tone(paragraph_pause_s, 100 + p)
            samples += speech_like(paragraph_s, 1000 * c + p)
    samples += room_tone(tail_s, 2)
    data = samples.tobytes()
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16)
    header += b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(header + data)
    return pauses


class AudiobookPreset(TempDirCase):
    def split(self, source, *flags):
        """Splits with the audiobook preset into WAV files (16 kHz ones where the tool has no
        media decoding); returns the folder, the report and stderr."""
        folder = os.path.join(self.tmp, "out")
        rc, _, err = run("split", "--preset", "audiobook", "--format", "wav", *flags, source,
                         folder)
        if rc != 0 and "built without media support" in err:
            rc, _, err = run("split", "--preset", "audiobook", "--format", "wav16", *flags,
                             source, folder)
        self.assertEqual(rc, 0, err)
        with open(os.path.join(folder, "chapters.json")) as f:
            return folder, json.load(f), err

    def room_tone(self, folder):
        """check --rules audiobook on the folder: each file's head and tail rules."""
        _, out, err = run("check", "--rules", "audiobook", "-f", "json", folder)
        results = [json.loads(line) for line in out.splitlines()]
        self.assertTrue(results, err)
        for r in results:
            self.assertIn("checks", r, r)
        return [{c["rule"]: c for c in r["checks"] if "room_tone" in c["rule"]} for r in results]

    def test_a_book_gets_its_chapters_with_the_room_tone_the_rules_ask(self):
        # 31 minutes: five chapters of twelve 30 s paragraphs, 1 s apart, with 3 s between the
        # chapters. A target of 15 minutes alone would give two chapters.
        source = os.path.join(self.tmp, "book.wav")
        pauses = write_book(source, [12] * 5, 30.0)
        folder, report, err = self.split(source)
        self.assertGreater(report["duration_s"], 31 * 60)
        chapters = report["chapters"]
        self.assertEqual(len(chapters), 5, chapters)
        for chapter, (start, end) in zip(chapters[1:], pauses):
            self.assertTrue(start < chapter["t0"] < end, (chapter, start, end))
        self.assertNotIn("shared between", err)
        # A padding given stands over the preset's room tone: the boundaries in the middle.
        _, out, _ = run("analyze", "-f", "json", "--preset", "audiobook", "--padding", "1",
                        source, check_rc=0)
        padded = json.loads(out)
        self.assertNotIn("shared_pauses", padded)
        for chapter, (start, end) in zip(padded["chapters"][1:], pauses):
            self.assertAlmostEqual(chapter["t0"], (start + end) / 2, delta=0.2)
        files = self.room_tone(folder)
        self.assertEqual(len(files), 5)
        for i, rules in enumerate(files):
            with self.subTest(file=i + 1):
                for rule in rules.values():
                    self.assertTrue(rule["pass"], rule)
                # The boundary leaves the head its 0.75 s and the tail the rest of the 3 s (as the
                # level above 200 Hz measures the speech's ends, to a frame or so).
                if i > 0:
                    self.assertAlmostEqual(rules["head_room_tone_s"]["value"], 0.75, delta=0.1)
                if i < 4:
                    self.assertAlmostEqual(rules["tail_room_tone_s"]["value"], 2.25, delta=0.15)

    def test_a_pause_too_short_for_both_rooms_is_shared_in_proportion(self):
        # Chapters 1.4 s apart, split there only with a shorter pause and target than the
        # preset's: 0.75 s at the head and 1 s at the tail do not fit, so each neighbour gets its
        # share, and split says so.
        source = os.path.join(self.tmp, "short.wav")
        write_book(source, [3, 3], 30.0, chapter_pause_s=1.4)
        folder, report, err = self.split(source, "--min-silence", "1.2", "--target-chapter",
                                         "90")
        self.assertEqual(len(report["chapters"]), 2, report)
        self.assertEqual(report["shared_pauses"], 1)
        self.assertIn("1 pause is shorter than 0.75 s of room tone for a head and 1 s for a "
                      "tail; it is shared between the chapters in proportion", err)
        first, second = self.room_tone(folder)
        head, tail = second["head_room_tone_s"]["value"], first["tail_room_tone_s"]["value"]
        self.assertAlmostEqual(tail / head, 1 / 0.75, delta=0.15)
        self.assertFalse(first["tail_room_tone_s"]["pass"])
        self.assertEqual(first["tail_room_tone_s"]["fix"]["room_tone_s"],
                         round(1 - tail, 2))


if __name__ == "__main__":
    unittest.main(verbosity=2)
