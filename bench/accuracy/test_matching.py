#!/usr/bin/env python3
"""Checks the scorer's matching on a hand-made truth and detection."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import matching  # noqa: E402

# speech everywhere else; 0-1 and 60-61 are the file's lead-in and tail
TRUTH = [
    {"kind": "sentence", "t0": 5.0, "t1": 5.4},
    {"kind": "chapter", "t0": 10.0, "t1": 12.0},
    {"kind": "breath", "t0": 20.0, "t1": 20.9},
    {"kind": "chapter", "t0": 30.0, "t1": 31.5},
    {"kind": "inner", "t0": 35.0, "t1": 35.2},
    {"kind": "chapter", "t0": 40.0, "t1": 42.5},
]


def chapters(*spans):
    return [{"t0": a, "t1": b} for a, b in spans]


class Boundaries(unittest.TestCase):
    def test_spans_from_chapters(self):
        got = matching.boundaries_from_chapters(chapters((1, 10.25), (11.75, 30), (30, 45), (44, 50)))
        # a gap, a touch, and an overlap that becomes its middle point
        self.assertEqual(got, [(10.25, 11.75), (30, 30), (44.5, 44.5)])

    def test_silences_at_the_ends_divide_nothing(self):
        got = matching.boundaries_from_silences(
            [(0.0, 0.9), (10.0, 12.0), (20.0, 20.9), (59.2, 60.0), (59.5, None)], 60.0)
        self.assertEqual(got, [(11.0, 11.0), (20.45, 20.45)])

    def test_counts(self):
        spans = [
            (10.3, 11.7),  # chapter 10-12: found
            (11.0, 11.0),  # the same pause again: spurious
            (20.2, 20.6),  # breath
            (5.2, 5.2),  # sentence pause
            (35.1, 35.1),  # inner pause
            (25.0, 25.0),  # a point in speech
            (28.0, 31.0),  # a gap from speech into the chapter pause 30-31.5
            (39.95, 42.55),  # chapter 40-42.5, its ends within the 0.1 s tolerance: found
        ]
        got = matching.score_boundaries(TRUTH, spans, 0.1)
        self.assertEqual(
            (got["true"], got["found"], got["missed"], got["spurious"]), (3, 2, 1, 6))
        self.assertEqual(got["spurious_in"],
                         {"chapter": 1, "sentence": 1, "breath": 1, "inner": 1, "edge": 0,
                          "speech": 1, "drops_speech": 1})

    def test_breaths_split_counts_each_breath_once(self):
        got = matching.score_boundaries(TRUTH, [(20.2, 20.2), (20.6, 20.6)], 0.1)
        self.assertEqual((got["breaths"], got["breaths_split"], got["spurious_in"]["breath"]),
                         (1, 1, 2))

    def test_speech_segments_to_boundaries(self):
        segments = [(1.0, 9.9), (12.1, 20.0), (20.9, 29.9), (31.6, 40.0)]
        # gaps of 2.2, 0.9 and 1.7 s: only those of 1.2 s or more divide
        self.assertEqual(matching.boundaries_from_speech(segments, 1.2), [(11.0, 11.0), (30.75, 30.75)])
        self.assertEqual(matching.boundaries_from_speech(segments[:1], 0.5), [])

    def test_the_silence_at_the_ends(self):
        truth = {"pauses": TRUTH, "speech": [1.0, 60.0], "duration_s": 61.5}
        pauses = matching.with_edges(truth)
        # the lead-in, the tail, and speech just inside them
        got = matching.score_boundaries(pauses, [(0.5, 0.5), (61.0, 61.2), (1.2, 1.2)], 0.0)
        self.assertEqual((got["found"], got["spurious_in"]["edge"], got["spurious_in"]["speech"]),
                         (0, 2, 1))
        pieces = chapters((0, 0.6), (0.6, 30.5), (30.5, 60.8), (60.8, 61.5))
        self.assertEqual(matching.score_pieces(pauses, pieces, 31.0, 0.0)["cuts_in_pause"], 3)

    def test_a_span_swallowing_speech_does_not_match(self):
        # middle 31 is inside chapter pause 30-31.5, but the span drops speech on both sides
        for tol, found in ((0.1, 0), (2.0, 1)):
            got = matching.score_boundaries(TRUTH, [(29.0, 33.0)], tol)
            self.assertEqual(got["found"], found, tol)
            self.assertEqual(got["spurious_in"]["drops_speech"], 1 - found, tol)

    def test_pause_edges_are_inside(self):
        for t in (10.0, 12.0, 40.0, 42.5):
            self.assertEqual(matching.score_boundaries(TRUTH, [(t, t)], 0.0)["found"], 1, t)
        for t in (9.999, 12.001, 0.5, 61.0):
            self.assertEqual(matching.score_boundaries(TRUTH, [(t, t)], 0.0)["found"], 0, t)

    def test_no_detection(self):
        got = matching.score_boundaries(TRUTH, [], 0.1)
        self.assertEqual((got["found"], got["missed"], got["spurious"]), (0, 3, 0))
        self.assertIsNone(matching.ratio(got["found"], got["found"] + got["spurious"]))


class DroppedSpeech(unittest.TestCase):
    SPEECH = (1.0, 60.0)

    def test_cases(self):
        cases = [
            # chapters covering all speech, padded into the lead-in and over the pauses
            (((0.75, 10.25), (11.75, 60.25)), 0.0),
            # a gap inside a pause drops nothing; one over 25-29 drops 4 s of speech
            (((1.0, 10.5), (11.0, 25.0), (29.0, 60.0)), 4.0),
            # the start and the end left out: 1-4 and 55-60 are speech, 5-5.4 a pause
            (((4.0, 55.0),), 3.0 + 5.0),
            # overlapping chapters count once; 12-19 lost, less nothing (no pause there)
            (((1.0, 12.0), (5.0, 11.0), (19.0, 60.0)), 7.0),
            ((), 59.0 - (0.4 + 2.0 + 0.9 + 1.5 + 0.2 + 2.5)),
        ]
        for chapters, want in cases:
            got = matching.dropped_speech(TRUTH, self.SPEECH, [{"t0": a, "t1": b} for a, b in chapters])
            self.assertAlmostEqual(got, want, msg=str(chapters))


class Pieces(unittest.TestCase):
    def test_lengths_and_cuts(self):
        pieces = chapters((0, 11.0), (11.0, 20.5), (20.5, 50.0005), (50.0005, 80.002), (80.002, 90))
        got = matching.score_pieces(TRUTH, pieces, 30.0, 0.1)
        # 29.5005 is within the millisecond rounding, 30.0015 is not; cuts at 11 (chapter),
        # 20.5 (breath), 50.0005 and 80.002 (speech)
        self.assertEqual(got["pieces"], 5)
        self.assertAlmostEqual(got["longest_s"], 30.0015)
        self.assertEqual((got["over"], got["cuts"], got["cuts_in_pause"]), (1, 4, 2))


if __name__ == "__main__":
    unittest.main()
