#!/usr/bin/env python3
"""Scores chapter boundaries (or speech-recognition pieces) found in the accuracy corpus against
its truth, and prints Markdown tables. Standard library only; needs ffmpeg for the MP3 and M4A
files (decoded to WAV in a temporary folder) and for the silencedetect detector.

    score.py --corpus DIR --tool PATH [--options JSON] [--flags '...'] [--mode asr]
    score.py --corpus DIR --final --tool PATH
"""

import argparse
import json
import os
import re
import shlex
import statistics
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import matching  # noqa: E402


class ToolDetector:
    """hushcut analyze with given flags and options; its chapters as the detection."""

    def __init__(self, label, tool, options=None, flags=()):
        self.label, self.tool, self.options, self.flags = label, tool, options, list(flags)
        self.said = set()  # the tool's warnings, shown once after the run

    def chapters(self, wav):
        cmd = [self.tool, "analyze", "--format", "json", "--quiet"] + self.flags
        if self.options:
            cmd += ["--options", self.options]
        r = subprocess.run(cmd + [wav], capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("%s failed on %s: %s" % (shlex.join(cmd), wav, r.stderr.strip()))
        self.said.update(line for line in r.stderr.splitlines() if line.strip())
        return json.loads(r.stdout)["chapters"]

    def detect(self, wav, duration_s):
        chapters = self.chapters(wav)
        return matching.boundaries_from_chapters(chapters), chapters


class SilencedetectDetector:
    """FFmpeg's silencedetect; the middle of each silence as a boundary."""

    def __init__(self, label, noise_db=-40.0, min_s=0.8):
        self.label, self.noise_db, self.min_s = label, noise_db, min_s

    def detect(self, wav, duration_s):
        cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-i", wav, "-af",
               "silencedetect=n=%gdB:d=%g" % (self.noise_db, self.min_s), "-f", "null", "-"]
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("silencedetect failed on %s: %s" % (wav, r.stderr.strip()))
        silences = []
        for line in r.stderr.splitlines():
            m = re.search(r"silence_start: (-?[0-9.e+-]+)", line)
            if m:
                silences.append([float(m.group(1)), None])
            m = re.search(r"silence_end: (-?[0-9.e+-]+)", line)
            if m and silences:
                silences[-1][1] = float(m.group(1))
        return matching.boundaries_from_silences(silences, duration_s), None


VAD_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vad")
# name: the node script and its arguments
VADS = {
    "silero": ["silero.js"],
    "webrtc1": ["webrtc.mjs", "--mode", "1"],
    "webrtc3": ["webrtc.mjs", "--mode", "3"],
}
VAD_PAUSE_S = 0.8  # the shortest pause that divides, unless a column names its own: NAME@SECONDS


class VadDetector:
    """A voice-activity detector from vad/ (for comparison only) on a 16 kHz mono decode; a
    boundary at the middle of each gap of at least min_pause_s between its speech segments. The
    segments of a file are kept, so that several pause lengths cost one run."""

    segments = {}  # (name, wav) -> segments, shared by every pause length

    def __init__(self, column):
        name, _, pause = column.partition("@")
        if name not in VADS:
            raise RuntimeError("no detector %s; there are %s" % (name, ", ".join(VADS)))
        if not os.path.isdir(os.path.join(VAD_DIR, "node_modules")):
            raise RuntimeError("the detectors are not installed: (cd %s && npm ci)" % VAD_DIR)
        self.name, self.min_pause_s = name, float(pause) if pause else VAD_PAUSE_S
        self.label = "%s %gs" % (name, self.min_pause_s)

    def speech(self, wav):
        key = (self.name, wav)
        if key not in self.segments:
            r = subprocess.run(["node"] + VADS[self.name] + [wav], cwd=VAD_DIR,
                               capture_output=True, text=True)
            if r.returncode != 0:
                raise RuntimeError("%s failed on %s: %s" % (self.name, wav, r.stderr.strip()))
            self.segments[key] = json.loads(r.stdout)["speech"]
        return self.segments[key]

    def detect(self, wav, duration_s):
        return matching.boundaries_from_speech(self.speech(wav), self.min_pause_s), None


def decode_16k(files, tmp, pool):
    """A 16 kHz mono WAV beside each file's analysed one, for the detectors that want it."""

    def decode(t):
        dst = os.path.join(tmp, os.path.basename(t["path"]) + ".16k.wav")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", t["wav"], "-ac", "1",
                        "-ar", "16000", "-c:a", "pcm_s16le", dst], check=True)
        t["wav16"] = dst

    list(pool.map(decode, files))


def load_corpus(corpus, only=None):
    with open(os.path.join(corpus, "corpus.json")) as f:
        manifest = json.load(f)
    unknown = sorted(set(only or ()) - set(manifest["conditions"]))
    if unknown:
        raise RuntimeError("no condition %s; the corpus has %s" % (
            ", ".join(unknown), ", ".join(manifest["conditions"])))
    files = []
    for rec in manifest["recordings"]:
        for cond in manifest["conditions"]:
            if only and cond not in only:
                continue
            with open(os.path.join(corpus, "files", "%s.%s.json" % (rec, cond))) as f:
                truth = json.load(f)
            truth["path"] = os.path.join(corpus, "files", truth["audio"])
            files.append(truth)
    conditions = [c for c in manifest["conditions"] if not only or c in only]
    return conditions, files


def decode_all(files, tmp, pool, direct):
    """Gives every truth a file to analyse: the file itself (always, when direct), or a WAV
    decode of an MP3 or M4A."""

    def decode(t):
        if direct or t["path"].endswith(".wav"):
            t["wav"] = t["path"]
            return
        t["wav"] = os.path.join(tmp, os.path.basename(t["path"]) + ".wav")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", t["path"], "-f", "wav",
                        t["wav"]], check=True)

    list(pool.map(decode, files))


def pct(x):
    return "-" if x is None else "%.1f%%" % (100.0 * x)


def seconds(x):
    return "-" if x is None else "%.1f" % x


def f1(r, p):
    r, p = r or 0.0, p or 0.0
    return 2 * r * p / (r + p) if r + p else 0.0


def sum_counts(rows, keys):
    return {k: sum(r[k] for r in rows) for k in keys}


def boundary_rows(conditions, files, results):
    """Per condition and overall: the summed counts, recall and precision."""
    rows = []
    for cond in conditions + [None]:
        rs = [results[i] for i, t in enumerate(files) if cond is None or t["condition"] == cond]
        c = sum_counts(rs, ("true", "found", "missed", "spurious", "breaths", "breaths_split"))
        for k in matching.KINDS + matching.OUTSIDE:
            c["in_" + k] = sum(r["spurious_in"][k] for r in rs)
        dropped = [r["dropped_s"] for r in rs]
        c["dropped_s"] = None if None in dropped else sum(dropped)
        c["condition"] = cond or "all"
        c["files"] = len(rs)
        c["recall"] = matching.ratio(c["found"], c["true"])
        c["precision"] = matching.ratio(c["found"], c["found"] + c["spurious"])
        c["f1"] = f1(c["recall"], c["precision"])
        c["breaths_split_frac"] = matching.ratio(c["breaths_split"], c["breaths"])
        rows.append(c)
    return rows


def print_boundary_table(label, rows):
    print("%s\n" % label)
    print("| condition | files | true | found | missed | spurious | in breaths | in sentence "
          "pauses | at the ends | in speech | gaps over speech | twice in a pause | recall | "
          "precision | speech dropped s |")
    print("|---|" + "---:|" * 14)
    for c in rows:
        name = "**all**" if c["condition"] == "all" else c["condition"]
        print("| %s | %d | %d | %d | %d | %d | %d | %d | %d | %d | %d | %d | %s | %s | %s |" % (
            name, c["files"], c["true"], c["found"], c["missed"], c["spurious"], c["in_breath"],
            c["in_sentence"] + c["in_inner"], c["in_edge"], c["in_speech"], c["in_drops_speech"],
            c["in_chapter"], pct(c["recall"]), pct(c["precision"]), seconds(c["dropped_s"])))
    print()


def print_comparison(labels, tables, f1_breaths=False):
    if f1_breaths:
        print("Recall / precision / F1, and the share of breath pauses split, of each run:\n")
    else:
        print("Recall / precision of each run:\n")
    print("| condition | " + " | ".join(labels) + " |")
    print("|---|" + "---:|" * len(labels))
    for i, first in enumerate(tables[0]):
        name = "**all**" if first["condition"] == "all" else first["condition"]
        if f1_breaths:
            cells = ["%s / %s / %.2f; %s" % (pct(t[i]["recall"]), pct(t[i]["precision"]),
                                              t[i]["f1"], pct(t[i]["breaths_split_frac"]))
                     for t in tables]
        else:
            cells = ["%s / %s" % (pct(t[i]["recall"]), pct(t[i]["precision"])) for t in tables]
        print("| %s | %s |" % (name, " | ".join(cells)))
    print()


def print_sweep(name, pauses, rows_by_pause):
    """Overall recall, precision and F1 of a detector at each shortest pause; the best F1."""
    print("%s by the shortest pause that divides (all files):\n" % name)
    print("| pause s | recall | precision | F1 | breaths split |")
    print("|---:|---:|---:|---:|---:|")
    best = max(pauses, key=lambda p: rows_by_pause[p][-1]["f1"])
    for p in pauses:
        o = rows_by_pause[p][-1]
        mark = " **best**" if p == best else ""
        print("| %g%s | %s | %s | %.3f | %s |" % (p, mark, pct(o["recall"]), pct(o["precision"]),
                                                o["f1"], pct(o["breaths_split_frac"])))
    print()
    print("%s: best pause %g s" % (name, best))
    return best


def piece_rows(conditions, files, results, max_piece_s):
    rows = []
    for cond in conditions + [None]:
        rs = [results[i] for i, t in enumerate(files) if cond is None or t["condition"] == cond]
        c = sum_counts(rs, ("pieces", "over", "cuts", "cuts_in_pause", "dropped_s"))
        c["longest_s"] = max(r["longest_s"] for r in rs)
        durs = sorted(d for r in rs for d in r["durations_s"])
        c["median_s"] = statistics.median(durs) if durs else 0.0
        c["condition"] = cond or "all"
        c["files"] = len(rs)
        c["in_pause"] = matching.ratio(c["cuts_in_pause"], c["cuts"])
        rows.append(c)
    return rows


def print_piece_table(label, rows, max_piece_s):
    print("%s\n" % label)
    print("| condition | files | pieces | median s | longest s | over %g s | cuts | "
          "cuts in a pause | speech dropped s |" % max_piece_s)
    print("|---|" + "---:|" * 8)
    for c in rows:
        name = "**all**" if c["condition"] == "all" else c["condition"]
        print("| %s | %d | %d | %.1f | %.3f | %d | %d | %s | %s |" % (
            name, c["files"], c["pieces"], c["median_s"], c["longest_s"], c["over"], c["cuts"],
            pct(c["in_pause"]), seconds(c["dropped_s"])))
    print()


def has_classic(tool):
    """Whether the tool offers --classic, the library's plain defaults beside its own."""
    r = subprocess.run([tool, "analyze", "--help"], capture_output=True, text=True)
    return "--classic" in r.stdout


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--corpus", required=True, action="append",
                    help="folder written by gen_corpus.py or gen_real.py (repeatable: each "
                         "corpus scored in turn)")
    ap.add_argument("--tool", help="the hushcut binary")
    ap.add_argument("--options", help="JSON object for --options")
    ap.add_argument("--flags", default="", help="further analyze flags, e.g. '--threshold-db -35'")
    ap.add_argument("--label", help="name of the run in the table")
    ap.add_argument("--vary", action="append", default=[], metavar="FLAGS",
                    help="score the tool once more with these flags in place of --flags "
                         "(repeatable); the runs are compared side by side")
    ap.add_argument("--detail", action="store_true",
                    help="with several runs, each one's full table as well")
    ap.add_argument("--silencedetect", action="store_true",
                    help="score FFmpeg's silencedetect (-40 dB, 0.8 s) as well")
    ap.add_argument("--final", action="store_true",
                    help="the results table: tool defaults, fixed -40 dB, silencedetect -40 dB")
    ap.add_argument("--vad", metavar="COLUMNS",
                    help="voice-activity detectors as further columns, comma-separated: silero, "
                         "webrtc1, webrtc3, each NAME or NAME@SECONDS (the shortest pause that "
                         "divides; default %g s); installed by npm ci in vad/" % VAD_PAUSE_S)
    ap.add_argument("--vad-sweep", metavar="NAMES",
                    help="score these detectors at each pause of --sweep-pauses, and name the "
                         "best F1")
    ap.add_argument("--sweep-pauses", default="0.6:2.0:0.1", metavar="LO:HI:STEP")
    ap.add_argument("--f1", action="store_true",
                    help="the comparison with F1 and the breaths split (always with --vad)")
    ap.add_argument("--mode", choices=("boundaries", "asr"), default="boundaries")
    ap.add_argument("--max-piece", type=float, default=30.0, help="asr mode: longest piece, s")
    ap.add_argument("--tolerance", type=float, default=0.1,
                    help="seconds a boundary's span may reach past its pause into speech")
    ap.add_argument("--conditions", help="comma-separated conditions to score (default all)")
    ap.add_argument("--direct", action="store_true",
                    help="give the MP3 and M4A files to the detectors as they are, not decoded")
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--json", help="write the per-condition counts here as JSON")
    a = ap.parse_args()

    detectors = []
    if a.final:
        if not a.tool:
            ap.error("--final needs --tool")
        # a tool without the automatic threshold warns of the key and ignores it
        fixed = {"threshold_auto": False, "threshold_db": -40}
        detectors = [ToolDetector("defaults", a.tool),
                     ToolDetector("fixed -40 dB", a.tool, json.dumps(fixed))]
        if has_classic(a.tool):
            detectors.append(ToolDetector("--classic", a.tool, flags=["--classic"]))
        detectors.append(SilencedetectDetector("silencedetect -40 dB"))
    else:
        if a.tool:
            label = a.label or " ".join(x for x in (a.flags, a.options) if x) or "defaults"
            detectors.append(ToolDetector(label, a.tool, a.options, shlex.split(a.flags)))
            for v in a.vary:
                detectors.append(ToolDetector(v, a.tool, a.options, shlex.split(v)))
        elif a.vary:
            ap.error("--vary needs --tool")
        if a.silencedetect or (not a.tool and not a.vad and not a.vad_sweep):
            detectors.append(SilencedetectDetector("silencedetect -40 dB"))
    if a.mode == "asr" and any(not isinstance(d, ToolDetector) for d in detectors):
        ap.error("asr mode scores the tool's pieces: give --tool and no --silencedetect")

    if a.mode == "asr" and (a.vad or a.vad_sweep):
        ap.error("asr mode scores the tool's pieces: no --vad")
    for column in a.vad.split(",") if a.vad else ():
        detectors.append(VadDetector(column))
    sweep_names = a.vad_sweep.split(",") if a.vad_sweep else []
    lo, hi, step = (float(x) for x in a.sweep_pauses.split(":"))
    sweep_pauses = [round(lo + k * step, 3) for k in range(int(round((hi - lo) / step)) + 1)]
    sweeps = {n: [VadDetector("%s@%g" % (n, p)) for p in sweep_pauses] for n in sweep_names}

    only = set(a.conditions.split(",")) if a.conditions else None
    report = {}
    for corpus in a.corpus:
        if len(a.corpus) > 1:
            print("## %s\n" % corpus_name(corpus))
        got = score_corpus(a, corpus, only, detectors, sweeps, sweep_pauses)
        report[corpus_name(corpus)] = got
    if a.json:
        with open(a.json, "w") as f:
            json.dump(report if len(a.corpus) > 1 else report[corpus_name(a.corpus[0])], f,
                      indent=1)


def corpus_name(corpus):
    with open(os.path.join(corpus, "corpus.json")) as f:
        m = json.load(f)
    return "%s, seed %s" % (m.get("voices", "synthetic"), m.get("seed"))


def score_corpus(a, corpus, only, detectors, sweeps, sweep_pauses):
    conditions, files = load_corpus(corpus, only)
    report = {}
    with tempfile.TemporaryDirectory() as tmp, ThreadPoolExecutor(a.jobs) as pool:
        decode_all(files, tmp, pool, a.direct)
        if sweeps or any(isinstance(d, VadDetector) for d in detectors):
            decode_16k(files, tmp, pool)

        def boundaries(d):
            def run(t):
                wav = t["wav16"] if isinstance(d, VadDetector) else t["wav"]
                spans, chapters = d.detect(wav, t["duration_s"])
                r = matching.score_boundaries(matching.with_edges(t), spans, a.tolerance)
                r["dropped_s"] = (None if chapters is None else
                                  matching.dropped_speech(t["pauses"], t["speech"], chapters))
                return r
            return boundary_rows(conditions, files, list(pool.map(run, files)))

        tables = []
        for d in detectors:
            if a.mode == "asr":
                def run(t, d=d):
                    pieces = d.chapters(t["wav"])
                    r = matching.score_pieces(matching.with_edges(t), pieces, a.max_piece,
                                              a.tolerance)
                    r["dropped_s"] = matching.dropped_speech(t["pauses"], t["speech"], pieces)
                    return r
                rows = piece_rows(conditions, files, list(pool.map(run, files)), a.max_piece)
                print_piece_table(d.label, rows, a.max_piece)
            else:
                rows = boundaries(d)
                if len(detectors) == 1 or a.detail:
                    print_boundary_table(d.label, rows)
                tables.append(rows)
            report[d.label] = rows
            for line in sorted(getattr(d, "said", ())):
                print("score.py: %s: %s" % (d.label, line), file=sys.stderr)
        for name, ds in sweeps.items():
            by_pause = {d.min_pause_s: boundaries(d) for d in ds}
            best = print_sweep(name, sweep_pauses, by_pause)
            report["%s sweep" % name] = {"%g" % p: rows[-1] for p, rows in by_pause.items()}
            report["%s sweep" % name]["best"] = best
    if len(tables) > 1:
        print_comparison([d.label for d in detectors], tables,
                         f1_breaths=a.f1 or any(isinstance(d, VadDetector) for d in detectors))
    for label, rows in report.items():
        if label.endswith(" sweep"):
            continue
        overall = rows[-1]
        if a.mode == "asr":
            print("%s: %d pieces (median %.1f s), %d over %g s, %s of cuts in a pause" % (
                label, overall["pieces"], overall["median_s"], overall["over"], a.max_piece,
                pct(overall["in_pause"])))
        else:
            print("%s: recall %s, precision %s, F1 %.3f, breaths split %s" % (
                label, pct(overall["recall"]), pct(overall["precision"]), overall["f1"],
                pct(overall["breaths_split_frac"])))
    print()
    return report


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, subprocess.CalledProcessError, OSError) as e:
        sys.exit("score.py: %s" % e)
