#!/usr/bin/python3
"""Builds the accuracy corpus of real voices: dialogue lines spoken by actors (Debian's
fillets-ng-data-cs and fillets-ng-data-nl, Czech and Dutch, Ogg Vorbis) joined into chapters, under
the same recording conditions as the synthesised corpus, with the same truth beside each file.

Run with Debian's interpreter (/usr/bin/python3), which sees python3-numpy. Needs ffmpeg and sox.
The same seed gives the same corpus.

    gen_real.py --out DIR [--seed N] [--jobs N]

A chapter is a run of consecutive lines of one scene. Between the lines of a chapter is their own
quiet (the end of one line and the start of the next as recorded, shortened where it passes
0.75 s); at a fifth of the joins a long breath of 0.8-1.0 s, and between chapters a pause of
1.2-3 s. What the lines' own quiet does not fill is room tone: noise with the spectrum of the
recording's quiet parts at the level of the neighbouring lines' floor, never digital silence.
"""

import argparse
import glob
import json
import os
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_corpus as gc  # noqa: E402
from gen_corpus import RATE, db, rms, seed_for  # noqa: E402

CORPUS_VERSION = 1
LINES = "/usr/share/games/fillets-ng/sound"
LANGUAGES = ("cs", "nl")

# name, language, speakers (the two fish of the game: m and v), seconds of speech to aim for
RECORDINGS = [
    ("cs-m", "cs", ("m",), 200),
    ("cs-v", "cs", ("v",), 210),
    ("nl-m", "nl", ("m",), 200),
    ("nl-v", "nl", ("v",), 190),
    ("cs-mv", "cs", ("m", "v"), 180),
    ("nl-mv", "nl", ("m", "v"), 200),
]

FRAME = RATE // 100  # 10 ms
NATURAL_GAP_MAX = 0.75  # longer quiet between two lines is cut to 0.4-0.75 s
INNER_MIN = 0.15  # a quiet stretch inside a line this long goes into the truth
INNER_REJECT = 1.0  # a line holding a pause this long could pass for a chapter pause: unused
XFADE = int(0.02 * RATE)
BABBLE_VOICES = 6


def speaker_of(name):
    tokens = name.split("-")
    found = [s for s in ("m", "v") if s in tokens]
    return found[0] if len(found) == 1 else None


def inventory(lang):
    """Scenes (folders) in order, each with its lines in name order: (path, speaker)."""
    scenes = {}
    for path in sorted(glob.glob(os.path.join(LINES, "*", lang, "*.ogg"))):
        scene = path.split(os.sep)[-3]
        scenes.setdefault(scene, []).append((path, speaker_of(os.path.basename(path)[:-4])))
    return [(s, scenes[s]) for s in sorted(scenes)]


def decode(path):
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-ac", "1", "-ar",
                          str(RATE), "-f", "f32le", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<f4").astype(np.float64)


def frame_db(x):
    n = len(x) // FRAME
    power = np.mean(np.square(x[: n * FRAME].reshape(n, FRAME)), axis=1)
    return 10 * np.log10(power + 1e-20)


class Line:
    """One spoken line: its samples, where its speech starts and ends, its floor and its quiet
    stretches inside."""

    def __init__(self, path):
        self.path = path
        self.ok = False
        x = decode(path)
        r = frame_db(x)
        live = r > -150  # frames of exact digital silence say nothing of the floor
        if len(r) < 30 or live.sum() < 30:
            return
        floor = np.percentile(r[live], 10)
        # speech ends where the line falls 40 dB under its loudest 10 ms (a room's decay below
        # that is no longer heard as speech), or 12 dB over its floor where that is higher
        thr = max(floor + 12, r.max() - 40)
        loud = r > thr
        # a lone loud frame (a click) is no speech
        loud &= np.convolve(loud, np.ones(3), "same") >= 2
        idx = np.nonzero(loud)[0]
        if len(idx) == 0 or (idx[-1] + 1 - idx[0]) * FRAME < 0.3 * RATE:
            return
        self.on, self.off = idx[0] * FRAME, (idx[-1] + 1) * FRAME
        self.inner = []
        run = 0
        for i in range(idx[0], idx[-1] + 2):
            if i <= idx[-1] and not loud[i]:
                run += 1
                continue
            if run * FRAME >= INNER_MIN * RATE:
                self.inner.append(((i - run) * FRAME, i * FRAME))
            run = 0
        if any(b - a >= INNER_REJECT * RATE for a, b in self.inner):
            return
        quiet = live & (r <= floor + 3)
        self.floor_rms = float(np.sqrt(np.mean(10 ** (r[quiet] / 10))))
        frames = x[: len(r) * FRAME].reshape(len(r), FRAME)
        self.quiet = frames[quiet].ravel()
        self.zero_runs = zero_runs(x)
        self.x = x
        self.ok = True


def zero_runs(x, min_n=64):
    """Runs of exact zeros (edited-out stretches) as sample spans."""
    z = np.concatenate(([0], (x == 0).astype(np.int8), [0]))
    d = np.diff(z)
    starts, ends = np.nonzero(d == 1)[0], np.nonzero(d == -1)[0]
    return [(a, b) for a, b in zip(starts, ends) if b - a >= min_n]


class RoomTone:
    """Noise with the average spectrum of the recording's quiet parts, at unit RMS."""

    def __init__(self, quiet, n_fft=1024):
        segs = [q[i : i + n_fft] for q in quiet for i in range(0, len(q) - n_fft + 1, n_fft // 2)]
        win = np.hanning(n_fft)
        psd = np.mean([np.abs(np.fft.rfft(s * win)) ** 2 for s in segs], axis=0)
        self.shape_f = np.fft.rfftfreq(n_fft, 1.0 / RATE)
        self.shape = np.sqrt(psd)

    def make(self, rng, n):
        n_pad = max(n, 2048)
        spectrum = rng.standard_normal(n_pad // 2 + 1) + 1j * rng.standard_normal(n_pad // 2 + 1)
        f = np.fft.rfftfreq(n_pad, 1.0 / RATE)
        x = np.fft.irfft(spectrum * np.interp(f, self.shape_f, self.shape), n_pad)[:n]
        return x / max(rms(x), 1e-20)


def pick_lines(rng, scenes, speakers, target_s):
    """Chapters as runs of consecutive usable lines of the recording's speakers, a scene at a
    time; no line twice."""
    n_chapters = int(rng.integers(9, 17))
    weights = rng.uniform(0.6, 1.4, n_chapters)
    chapter_s = np.maximum(target_s * weights / weights.sum(), 8.0)
    pool = [[p for p, s in lines if s in speakers] for _, lines in scenes]
    pool = [p for p in pool if p]
    order = list(rng.permutation(len(pool)))
    chapters, loaded = [], {}
    for want in chapter_s:
        lines, got = [], 0.0
        while got < want and order:
            scene = pool[order[0]]
            start = int(rng.integers(0, max(1, len(scene) // 2))) if not lines else 0
            del order[0]
            for path in scene[start:]:
                if path not in loaded:
                    loaded[path] = Line(path)
                line = loaded[path]
                if not line.ok:
                    continue
                lines.append(line)
                got += (line.off - line.on) / RATE
                if got >= want:
                    break
        if len(lines) >= 2:
            chapters.append(lines)
    return chapters


def build_speech(seed, rec, scenes):
    """Clean speech of one recording (float, peak at -3 dBFS), its pauses and speech span."""
    name, lang, speakers, target_s = rec
    rng = np.random.default_rng(seed_for(seed, "real", name))
    chapters = pick_lines(rng, scenes, speakers, target_s)
    lines = [ln for ch in chapters for ln in ch]
    tone = RoomTone([ln.quiet for ln in lines])

    def room(n, level):
        return tone.make(rng, n) * level

    # each line with its zero runs filled by room tone at its own floor
    for ln in lines:
        for a, b in ln.zero_runs:
            ln.x = ln.x.copy()
            ln.x[a:b] += room(b - a, ln.floor_rms)

    pieces, pauses, pos = [], [], 0

    def put(y):
        nonlocal pos
        pieces.append(y)
        pos += len(y)

    def join(left, right, gap_n):
        """The quiet between two lines' speech, gap_n samples: the end of the left line's own
        quiet, room tone, the start of the right one's, crossfaded."""
        a = left.x[left.off :] if left is not None else np.zeros(0)
        b = right.x[: right.on] if right is not None else np.zeros(0)
        if len(a) + len(b) >= gap_n:
            # shorten the natural quiet, the right line's lead-in last
            keep_b = min(len(b), gap_n // 2)
            keep_a = min(len(a), gap_n - keep_b)
            keep_b = gap_n - keep_a
            return np.concatenate((a[:keep_a], b[len(b) - keep_b :]))
        levels = [ln.floor_rms for ln in (left, right) if ln is not None]
        level = float(np.sqrt(np.mean(np.square(levels))))
        fill = gap_n - len(a) - len(b)
        xa, xb = min(XFADE, len(a)), min(XFADE, len(b))
        y = room(fill + xa + xb, level)
        out = np.zeros(gap_n)
        out[: len(a)] += a
        out[len(a) - xa : len(a) + fill + xb] += y
        out[len(a) + fill :] += b
        # the room tone takes over from each line's own quiet over a short crossfade
        if xa:
            fade = np.linspace(0.0, 1.0, xa)
            out[len(a) - xa : len(a)] = a[-xa:] * (1 - fade) + y[:xa] * fade
        if xb:
            fade = np.linspace(0.0, 1.0, xb)
            at = len(a) + fill
            out[at : at + xb] = y[-xb:] * (1 - fade) + b[:xb] * fade
        return out

    def gap(kind, seconds, left, right):
        n = int(round(seconds * RATE))
        if kind:
            pauses.append({"kind": kind, "t0": pos / RATE, "t1": (pos + n) / RATE})
        put(join(left, right, n))

    gap(None, 1.0, None, lines[0])  # a second of lead-in
    speech0 = pos
    prev = None
    for c, chapter in enumerate(chapters):
        for k, ln in enumerate(chapter):
            if prev is not None:
                if k == 0:
                    gap("chapter", rng.uniform(1.2, 3.0), prev, ln)
                elif rng.random() < 0.2:
                    gap("breath", rng.uniform(0.8, 1.0), prev, ln)
                else:
                    natural = (len(prev.x) - prev.off + ln.on) / RATE
                    if natural > NATURAL_GAP_MAX:
                        natural = rng.uniform(0.4, NATURAL_GAP_MAX)
                    gap("sentence", natural, prev, ln)
            for a, b in ln.inner:
                kind = "breath" if b - a >= 0.8 * RATE else "inner"
                pauses.append({"kind": kind, "t0": (pos + a - ln.on) / RATE,
                               "t1": (pos + b - ln.on) / RATE})
            put(ln.x[ln.on : ln.off])
            prev = ln
    speech = [speech0 / RATE, pos / RATE]
    gap(None, 1.5, prev, None)  # and a tail
    x = np.concatenate(pieces)
    x *= db(gc.SPEECH_PEAK_DB) / np.max(np.abs(x))
    sources = [[os.path.relpath(ln.path, LINES) for ln in ch] for ch in chapters]
    return x, pauses, speech, sources


def babble(seed, rec, scenes, n):
    """Several voices of the other language at once (other actors than the recording's), each a
    stream of lines at one level, at unit RMS."""
    rng = np.random.default_rng(seed_for(seed, "real-babble", rec[0]))
    paths = [p for _, lines in scenes for p, _ in lines]
    y = np.zeros(n)
    for _ in range(BABBLE_VOICES):
        stream, got = [], 0
        while got < n:
            ln = Line(paths[int(rng.integers(0, len(paths)))])
            if not ln.ok:
                continue
            s = ln.x[ln.on : ln.off]
            s = s / rms(s)
            stream += [s, np.zeros(int(rng.uniform(0.05, 0.3) * RATE))]
            got += len(s) + len(stream[-1])
        y += np.concatenate(stream)[:n]
    return y / rms(y)


def job_speech(args):
    seed, out, rec = args
    name, lang = rec[0], rec[1]
    x, pauses, speech, sources = build_speech(seed, rec, inventory(lang))
    np.save(os.path.join(out, "speech", name + ".npy"), x.astype(np.float32))
    with open(os.path.join(out, "speech", name + ".json"), "w") as f:
        json.dump({"pauses": pauses, "speech": speech, "lines": sources}, f)
    other = [lg for lg in LANGUAGES if lg != lang][0]
    np.save(os.path.join(out, "speech", name + ".babble.npy"),
            babble(seed, rec, inventory(other), len(x)).astype(np.float32))
    return name, len(x) / RATE, sum(p["kind"] == "chapter" for p in pauses)


def voice(rec):
    return "%s %s" % (rec[1], "+".join(rec[2]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    a = ap.parse_args()
    if not glob.glob(os.path.join(LINES, "*", LANGUAGES[0], "*.ogg")):
        sys.exit("gen_real.py: no lines in %s; run scripts/setup.sh" % LINES)
    for sub in ("speech", "files"):
        os.makedirs(os.path.join(a.out, sub), exist_ok=True)
    with ProcessPoolExecutor(a.jobs) as pool:
        for name, dur, n in pool.map(job_speech, [(a.seed, a.out, r) for r in RECORDINGS]):
            print("%-8s %6.1f s, %2d chapter boundaries" % (name, dur, n), file=sys.stderr)
        jobs = [(a.seed, a.out, (r[0], voice(r)), c) for r in RECORDINGS for c in gc.CONDITIONS]
        for _ in pool.map(gc.job_condition, jobs):
            pass
    with open(os.path.join(a.out, "corpus.json"), "w") as f:
        json.dump({"version": CORPUS_VERSION, "seed": a.seed, "voices": "real",
                   "recordings": [r[0] for r in RECORDINGS], "conditions": gc.CONDITIONS}, f)
    print("%d files in %s" % (len(RECORDINGS) * len(gc.CONDITIONS), os.path.join(a.out, "files")),
          file=sys.stderr)


if __name__ == "__main__":
    main()
