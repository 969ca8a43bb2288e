"""Matching detected boundaries and cuts against the truth's pauses. Standard library only, so
that its unit check runs under any Python 3."""

import bisect

# "edge": the silence before the first speech and after the last (see with_edges)
KINDS = ("chapter", "sentence", "breath", "inner", "edge")
# where a spurious boundary fell besides a pause: a point in speech, or a gap between chapters
# that leaves speech out
OUTSIDE = ("speech", "drops_speech")


def with_edges(truth):
    """The truth's pauses and, as pauses of kind "edge", the stretches before the first and after
    the last speech, where a cut divides no speech either."""
    s0, s1 = truth["speech"]
    edges = [{"kind": "edge", "t0": 0.0, "t1": s0},
             {"kind": "edge", "t0": s1, "t1": truth["duration_s"]}]
    return truth["pauses"] + edges


def boundaries_from_chapters(chapters):
    """The boundaries between consecutive chapters as spans: from one chapter's end to the next
    one's start (a single point when they touch or overlap)."""
    out = []
    for a, b in zip(chapters, chapters[1:]):
        t0, t1 = a["t1"], b["t0"]
        if t1 < t0:
            t0 = t1 = (t0 + t1) / 2.0
        out.append((t0, t1))
    return out


def boundaries_from_silences(silences, duration_s, edge_s=0.05):
    """Silences (start, end) as boundaries at their middle. A silence at the very start or running
    to the end of the file divides nothing and is dropped; end None means it ran to the end."""
    out = []
    for start, end in silences:
        if end is None or start <= edge_s or end >= duration_s - edge_s:
            continue
        mid = (start + end) / 2.0
        out.append((mid, mid))
    return out


class PauseIndex:
    """The truth's pauses sorted by start, for finding the pause a boundary lies in."""

    def __init__(self, pauses, tolerance_s):
        self.pauses = sorted(pauses, key=lambda p: p["t0"])
        self.starts = [p["t0"] for p in self.pauses]
        self.tol = tolerance_s

    def find(self, span):
        """Index of the pause holding the span (t0, t1): its middle inside the pause and both
        ends inside the pause widened by the tolerance. None when the middle is in speech or the
        span reaches into speech beyond the tolerance (it would drop speech)."""
        t0, t1 = span
        mid = (t0 + t1) / 2.0
        j = bisect.bisect_right(self.starts, mid) - 1
        if j < 0:
            return None
        p = self.pauses[j]
        if not (p["t0"] <= mid <= p["t1"]):
            return None
        if t0 < p["t0"] - self.tol or t1 > p["t1"] + self.tol:
            return None
        return j


def score_boundaries(pauses, boundaries, tolerance_s):
    """Counts true chapter pauses found (a boundary inside one; each pause matches once), missed,
    and spurious boundaries, the latter split by where they fell: a second boundary in an already
    matched chapter pause ("chapter"), a sentence pause, a breath, a pause inside a clause, the
    silence before or after the speech, a point in speech, or a gap reaching into speech."""
    index = PauseIndex(pauses, tolerance_s)
    matched, breaths_split = set(), set()
    spurious = {k: 0 for k in KINDS + OUTSIDE}
    for b in sorted(boundaries):
        j = index.find(b)
        if j is None:
            spurious["drops_speech" if b[1] > b[0] else "speech"] += 1
            continue
        kind = index.pauses[j]["kind"]
        if kind == "chapter" and j not in matched:
            matched.add(j)
        else:
            spurious[kind] += 1
            if kind == "breath":
                breaths_split.add(j)
    true_n = sum(p["kind"] == "chapter" for p in pauses)
    return {
        "true": true_n,
        "found": len(matched),
        "missed": true_n - len(matched),
        "spurious": sum(spurious.values()),
        "spurious_in": spurious,
        "breaths": sum(p["kind"] == "breath" for p in pauses),
        "breaths_split": len(breaths_split),
    }


def boundaries_from_speech(segments, min_pause_s):
    """Speech segments (start, end) of a voice-activity detector as boundaries: the middle of
    each gap between segments at least min_pause_s long. The quiet before the first and after
    the last segment divides nothing."""
    out = []
    for (_, a), (b, _) in zip(segments, segments[1:]):
        if b - a >= min_pause_s:
            mid = (a + b) / 2.0
            out.append((mid, mid))
    return out


def dropped_speech(pauses, speech, chapters):
    """Seconds of speech (the span speech = (first, last) less the pauses) that no chapter
    covers."""
    s0, s1 = speech
    quiet = sorted((max(p["t0"], s0), min(p["t1"], s1)) for p in pauses)
    kept = sorted((max(c["t0"], s0), min(c["t1"], s1)) for c in chapters)
    # speech left out = the span, less the pauses, less the chapters: measured as the span less
    # the union of both
    covered, end = 0.0, s0
    for a, b in sorted(quiet + kept):
        a, b = max(a, end), min(b, s1)
        if b > a:
            covered += b - a
            end = b
    return (s1 - s0) - covered


def cuts_from_pieces(pieces):
    """Where consecutive pieces meet (the middle of any gap between them)."""
    return boundaries_from_chapters(pieces)


def score_pieces(pauses, pieces, max_piece_s, tolerance_s, slack_s=0.0005):
    """For pieces meant for speech recognition: how many, the longest, how many exceed
    max_piece_s (beyond the report's millisecond rounding), and how many of the cuts between them
    lie inside any true pause."""
    index = PauseIndex(pauses, tolerance_s)
    cuts = cuts_from_pieces(pieces)
    durs = [p["t1"] - p["t0"] for p in pieces]
    return {
        "pieces": len(pieces),
        "durations_s": durs,
        "longest_s": max(durs) if durs else 0.0,
        "over": sum(d > max_piece_s + slack_s for d in durs),
        "cuts": len(cuts),
        "cuts_in_pause": sum(index.find(c) is not None for c in cuts),
    }


def ratio(a, b):
    """a / b, or None when b is 0 (nothing to measure)."""
    return a / b if b else None
