#!/usr/bin/python3
"""Builds the accuracy corpus: spoken recordings with known pauses, each under several
recording conditions, and the truth (every pause and its kind) beside each file as JSON.

Run with Debian's interpreter (/usr/bin/python3), which sees python3-numpy. Needs espeak-ng,
sox and ffmpeg. The same seed gives the same corpus: every random choice comes from a numpy
generator seeded per recording and per condition, and the synthesised speech is cached by
voice and text.

    gen_corpus.py --out DIR [--seed N] [--jobs N]

Writes DIR/files/<recording>.<condition>.{wav,mp3,m4a} and a .json beside each.
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import wave
from concurrent.futures import ProcessPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import texts  # noqa: E402

RATE = 22050  # espeak-ng's own rate: no resampling of the clean speech
CORPUS_VERSION = 3

# name, espeak-ng voice, words a minute, sentence pool, seconds of speech to aim for
RECORDINGS = [
    ("en-us-m", "en-us", 165, texts.ENGLISH, 200),
    ("en-us-f", "en-us+f3", 175, texts.ENGLISH, 210),
    ("en-gb-m", "en-gb+m3", 160, texts.ENGLISH, 170),
    ("en-gb-f", "en-gb+f4", 170, texts.ENGLISH, 200),
    ("de-m", "de+m2", 160, texts.GERMAN, 180),
    ("fr-f", "fr+f2", 170, texts.FRENCH, 170),
]

NOISE_LEVELS = [-60, -50, -40, -35, -30]
CONDITIONS = (
    ["clean"]
    + ["pink%d" % lv for lv in NOISE_LEVELS]
    + ["brown%d" % lv for lv in NOISE_LEVELS]
    + ["hum-40", "quiet", "loud-room", "drift", "music", "mp3", "m4a", "phone"]
)
# Beds set against the speech rather than at a fixed level: speech-to-noise ratios in dB, the
# speech's RMS taken over its sounding parts (the span less the pauses). Babble is several other
# voices of the corpus spoken at once.
SNR_LADDER = [6, 8, 10, 12, 15]
SNR_CONDITIONS = ["%s-snr%d" % (bed, s) for bed in ("pink", "brown", "babble") for s in SNR_LADDER]
CONDITIONS += SNR_CONDITIONS
BABBLE_VOICES = 5

SPEECH_PEAK_DB = -3.0
CLIP_FLOOR = 10 ** (-60 / 20)  # below this a synthesised sample counts as silence


def db(x):
    return 10 ** (x / 20)


def rms(x):
    return float(np.sqrt(np.mean(np.square(x, dtype=np.float64))))


def seed_for(seed, *words):
    h = hashlib.sha256(("%d|" % seed + "|".join(words)).encode()).digest()
    return int.from_bytes(h[:8], "little")


# ---------------------------------------------------------------- speech


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1, path
        rate = w.getframerate()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return rate, data.astype(np.float64) / 32768.0


def synth_clip(cache, voice, wpm, text):
    """One clause from espeak-ng, its leading and trailing silence cut off."""
    key = hashlib.sha256(("%s|%d|%s" % (voice, wpm, text)).encode()).hexdigest()[:20]
    path = os.path.join(cache, key + ".wav")
    if not os.path.exists(path):
        tmp = path + ".tmp%d" % os.getpid()
        subprocess.run(["espeak-ng", "-v", voice, "-s", str(wpm), "-w", tmp, text], check=True)
        os.replace(tmp, path)
    rate, x = read_wav(path)
    assert rate == RATE, (path, rate)
    loud = np.nonzero(np.abs(x) > CLIP_FLOOR)[0]
    return x[loud[0] : loud[-1] + 1]


def inner_pauses(x, min_s=0.15):
    """Quiet stretches inside a clip (stops, word gaps) long enough to matter, as sample spans."""
    frame = RATE // 100
    n = len(x) // frame
    quiet = np.max(np.abs(x[: n * frame].reshape(n, frame)), axis=1) <= CLIP_FLOOR * 4
    spans, start = [], None
    for i, q in enumerate(list(quiet) + [False]):
        if q and start is None:
            start = i
        elif not q and start is not None:
            if (i - start) * frame >= min_s * RATE:
                spans.append((start * frame, i * frame))
            start = None
    return spans


def clauses(sentence):
    parts = [p.strip() for p in sentence.split(",")]
    return [p for p in parts if p]


def build_speech(seed, cache, rec):
    """Clean speech of one recording (float, peak at SPEECH_PEAK_DB) and its pauses."""
    name, voice, wpm, pool, target_s = rec
    rng = np.random.default_rng(seed_for(seed, "speech", name))
    n_chapters = int(rng.integers(9, 17))  # 8 to 15 chapter boundaries
    weights = rng.uniform(0.6, 1.4, n_chapters)
    chapter_s = np.maximum(target_s * weights / weights.sum(), 8.0)

    order = list(rng.permutation(len(pool)))
    pieces = [np.zeros(int(1.0 * RATE))]  # a second of lead-in
    pos = len(pieces[0])
    pauses = []

    def gap(kind, lo, hi):
        nonlocal pos
        n = int(round(rng.uniform(lo, hi) * RATE))
        pauses.append({"kind": kind, "t0": pos / RATE, "t1": (pos + n) / RATE})
        pieces.append(np.zeros(n))
        pos += n

    for c in range(n_chapters):
        if c:
            gap("chapter", 1.2, 3.0)
        start = pos
        first = True
        while first or (pos - start) / RATE < chapter_s[c]:
            if not order:
                order = list(rng.permutation(len(pool)))
            sentence = pool[order.pop()]
            if not first:
                # between sentences, now and then a long breath that must not split
                if rng.random() < 0.2:
                    gap("breath", 0.8, 1.0)
                else:
                    gap("sentence", 0.2, 0.6)
            first = False
            for k, clause in enumerate(clauses(sentence)):
                if k:
                    if rng.random() < 0.3:
                        gap("breath", 0.8, 1.0)
                    else:
                        gap("sentence", 0.2, 0.4)
                clip = synth_clip(cache, voice, wpm, clause)
                for a, b in inner_pauses(clip):
                    pauses.append({"kind": "inner", "t0": (pos + a) / RATE, "t1": (pos + b) / RATE})
                pieces.append(clip)
                pos += len(clip)
    speech = [len(pieces[0]) / RATE, pos / RATE]
    pieces.append(np.zeros(int(1.5 * RATE)))  # and a tail
    x = np.concatenate(pieces)
    x *= db(SPEECH_PEAK_DB) / np.max(np.abs(x))
    return x, pauses, speech


# ---------------------------------------------------------------- conditions


def coloured_noise(rng, n, power):
    """Noise with a spectrum falling as 1/f^power (1: pink, 2: brown), at unit RMS."""
    spectrum = rng.standard_normal(n // 2 + 1) + 1j * rng.standard_normal(n // 2 + 1)
    f = np.fft.rfftfreq(n, 1.0 / RATE)
    f[0] = f[1]
    f = np.maximum(f, 10.0)  # no endless drift below 10 Hz
    x = np.fft.irfft(spectrum / f ** (power / 2), n)
    return x / rms(x)


def hum(n, level_db):
    t = np.arange(n) / RATE
    x = sum(np.sin(2 * np.pi * 50 * k * t + k) / k for k in range(1, 8))
    return x * (db(level_db) / rms(x))


def music(rng, n, chord_s=2.0):
    """A progression of sine-tone chords with a soft attack and decay, at unit RMS."""
    # C major, G major, A minor, F major, as semitones from A4
    chords = [(-9, -5, -2, -21), (-2, 2, 5, -14), (0, 3, 7, -12), (-4, 0, 3, -16)]
    m = int(chord_s * RATE)
    t = np.arange(m) / RATE
    env = np.minimum(1.0, t / 0.05) * np.exp(-t / 1.2)
    bars = []
    start = int(rng.integers(0, len(chords)))
    for i in range(-(-n // m)):
        notes = chords[(start + i) % len(chords)]
        tone = sum(np.sin(2 * np.pi * 440 * 2 ** (s / 12) * t) for s in notes)
        bars.append(tone * env)
    x = np.concatenate(bars)[:n]
    return x / rms(x)


def sox(x, effects, out_rate=RATE):
    """Runs sox effects on a float signal; the result has the input's length."""
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in.wav"), os.path.join(d, "out.wav")
        write_wav(src, x, RATE, None)
        subprocess.run(["sox", "-V1", "-D", src, "-b", "16", dst] + effects + ["rate", str(out_rate)],
                       check=True)
        rate, y = read_wav(dst)
    n = int(round(len(x) * out_rate / RATE))
    return np.pad(y, (0, max(0, n - len(y))))[:n], rate


def write_wav(path, x, rate, rng):
    """16-bit mono; with a generator, triangular dither before rounding, as a recorder does."""
    y = x * 32768.0
    if rng is not None:
        y = y + rng.uniform(-0.5, 0.5, len(y)) + rng.uniform(-0.5, 0.5, len(y))
    y = np.clip(np.round(y), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(y.tobytes())


def speech_rms(x, spoken):
    """RMS of the sounding speech: the speech span less the truth's pauses."""
    mask = np.zeros(len(x), dtype=bool)
    s0, s1 = (int(round(t * RATE)) for t in spoken["speech"])
    mask[s0:s1] = True
    for p in spoken["pauses"]:
        mask[int(round(p["t0"] * RATE)) : int(round(p["t1"] * RATE))] = False
    return rms(x[mask])


def mix_babble(rng, voices, n):
    """Several voices at once, each from a random place and wrapping round, at unit RMS."""
    y = np.zeros(n)
    for v in voices:
        v = v / max(rms(v), 1e-12)
        start = int(rng.integers(0, len(v)))
        y += np.resize(np.roll(v, -start), n)
    return y / rms(y)


def apply_condition(cond, x, rng, spoken=None, babble=None):
    """Returns (signal, rate, seconds the speech is shifted by, file extension). The SNR beds
    need the truth (spoken) and, for babble, the babble bed at unit RMS."""
    n = len(x)
    if "-snr" in cond:
        bed, snr = cond.split("-snr")
        if bed == "babble":
            noise = babble[:n]
        else:
            noise = coloured_noise(rng, n, 1 if bed == "pink" else 2)
        return x + noise * (speech_rms(x, spoken) * db(-float(snr))), RATE, 0.0, "wav"
    if cond == "clean":
        return x, RATE, 0.0, "wav"
    if cond.startswith("pink") or cond.startswith("brown"):
        power = 1 if cond.startswith("pink") else 2
        level = float(cond[4:] if power == 1 else cond[5:])
        return x + coloured_noise(rng, n, power) * db(level), RATE, 0.0, "wav"
    if cond == "hum-40":
        return x + hum(n, -40), RATE, 0.0, "wav"
    if cond == "quiet":
        return x * db(-30 - SPEECH_PEAK_DB), RATE, 0.0, "wav"
    if cond == "loud-room":
        # fast, heavy compression (a few peaks clip, as in such recordings), then a room
        y, rate = sox(x * db(-6), ["compand", "0.002,0.1", "6:-70,-50,-40,-8,0,-3", "-3", "-40",
                                   "gain", "-6", "reverb", "40", "50", "70", "norm", "-1"])
        return y, rate, 0.0, "wav"
    if cond == "drift":
        # the level falls 12 dB from start to end, floor and speech alike
        y = x + coloured_noise(rng, n, 1) * db(-55)
        return y * db(np.linspace(0.0, -12.0, n)), RATE, 0.0, "wav"
    if cond == "music":
        intro = int(10.0 * RATE)
        fade = int(2.0 * RATE)
        total = intro + n
        gain = np.full(total, db(-40))
        gain[: intro - fade] = db(-16)
        gain[intro - fade : intro] = db(np.linspace(-16, -40, fade))
        y = music(rng, total) * gain
        y[intro:] += x
        return y, RATE, intro / RATE, "wav"
    if cond in ("mp3", "m4a"):
        return x, RATE, 0.0, cond
    if cond == "phone":
        y, rate = sox(x, ["sinc", "300-3400"], 8000)
        return y, rate, 0.0, "wav"
    raise ValueError(cond)


def encode(path, x, rng, ext):
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "in.wav")
        write_wav(src, x, RATE, rng)
        codec = ["-c:a", "libmp3lame", "-b:a", "64k"] if ext == "mp3" else ["-c:a", "aac", "-b:a", "64k"]
        tmp = path + ".tmp." + ext
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", src] + codec +
                       ["-fflags", "+bitexact", "-map_metadata", "-1", tmp], check=True)
        os.replace(tmp, path)


# ---------------------------------------------------------------- jobs


def job_speech(args):
    seed, out, rec = args
    x, pauses, speech = build_speech(seed, os.path.join(out, "clips"), rec)
    np.save(os.path.join(out, "speech", rec[0] + ".npy"), x.astype(np.float32))
    with open(os.path.join(out, "speech", rec[0] + ".json"), "w") as f:
        json.dump({"pauses": pauses, "speech": speech}, f)
    return rec[0], len(x) / RATE, sum(p["kind"] == "chapter" for p in pauses)


def job_condition(args):
    seed, out, rec, cond = args
    x = np.load(os.path.join(out, "speech", rec[0] + ".npy")).astype(np.float64)
    with open(os.path.join(out, "speech", rec[0] + ".json")) as f:
        spoken = json.load(f)
    rng = np.random.default_rng(seed_for(seed, "condition", rec[0], cond))
    babble = None
    if cond.startswith("babble"):
        babble = np.load(os.path.join(out, "speech", rec[0] + ".babble.npy")).astype(np.float64)
    y, rate, shift, ext = apply_condition(cond, x, rng, spoken, babble)
    base = os.path.join(out, "files", "%s.%s" % (rec[0], cond))
    if ext == "wav":
        write_wav(base + ".wav.tmp", y, rate, rng)
        os.replace(base + ".wav.tmp", base + ".wav")
    else:
        encode(base + "." + ext, y, rng, ext)
    truth = {
        "audio": os.path.basename(base) + "." + ext,
        "recording": rec[0],
        "voice": rec[1],
        "condition": cond,
        "sample_rate": rate,
        "duration_s": len(y) / rate,
        "speech": [t + shift for t in spoken["speech"]],
        "pauses": [dict(p, t0=p["t0"] + shift, t1=p["t1"] + shift) for p in spoken["pauses"]],
    }
    with open(base + ".json", "w") as f:
        json.dump(truth, f, indent=1)
    return base


def job_babble(args):
    """The babble bed of one recording: the other recordings' clean speech, mixed."""
    seed, out, rec, others = args
    rng = np.random.default_rng(seed_for(seed, "babble", rec[0]))
    n = len(np.load(os.path.join(out, "speech", rec[0] + ".npy"), mmap_mode="r"))
    picked = rng.permutation(others)[:BABBLE_VOICES]
    voices = [np.load(os.path.join(out, "speech", o + ".npy")).astype(np.float64) for o in picked]
    np.save(os.path.join(out, "speech", rec[0] + ".babble.npy"),
            mix_babble(rng, voices, n).astype(np.float32))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    a = ap.parse_args()
    for sub in ("clips", "speech", "files"):
        os.makedirs(os.path.join(a.out, sub), exist_ok=True)
    with ProcessPoolExecutor(a.jobs) as pool:
        for name, dur, n in pool.map(job_speech, [(a.seed, a.out, r) for r in RECORDINGS]):
            print("%-8s %6.1f s, %2d chapter boundaries" % (name, dur, n), file=sys.stderr)
        names = [r[0] for r in RECORDINGS]
        list(pool.map(job_babble, [(a.seed, a.out, r, [o for o in names if o != r[0]])
                                   for r in RECORDINGS]))
        jobs = [(a.seed, a.out, r, c) for r in RECORDINGS for c in CONDITIONS]
        for _ in pool.map(job_condition, jobs):
            pass
    with open(os.path.join(a.out, "corpus.json"), "w") as f:
        json.dump({"version": CORPUS_VERSION, "seed": a.seed,
                   "recordings": [r[0] for r in RECORDINGS], "conditions": CONDITIONS}, f)
    print("%d files in %s" % (len(RECORDINGS) * len(CONDITIONS), os.path.join(a.out, "files")),
          file=sys.stderr)


if __name__ == "__main__":
    main()
