#!/usr/bin/env python3
"""Times hushcut analyze against Silero VAD end to end on the same files: each a process of its
own per file (start, decode, detect, print), one after another; wall and CPU seconds summed over
the files, the median of a few rounds. Standard library only.

    time_vad.py --tool PATH [--rounds N] FILE...
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

VAD_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vad")


def timed(cmd, cwd=None):
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    err = p.stderr.read().decode()
    p.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(cmd), err.strip()))
    return wall, usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tool", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    files = [os.path.abspath(f) for f in a.files]
    runs = {
        "hushcut analyze": lambda f: timed([a.tool, "analyze", "--format", "json", "--quiet", f]),
        # one thread, as the scorer runs it; the library's own default is four
        "Silero VAD (node, 1 thread)": lambda f: timed(["node", "silero.js", f], cwd=VAD_DIR),
    }
    audio_s = 0.0
    for f in files:
        r = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                            "csv=p=0", f], capture_output=True, text=True, check=True)
        audio_s += float(r.stdout)
    print("%d files, %.1f minutes of audio, median of %d rounds\n" % (
        len(files), audio_s / 60, a.rounds))
    print("| detector | wall s | CPU s | audio ÷ wall |")
    print("|---|---:|---:|---:|")
    for name, run in runs.items():
        walls, cpus = [], []
        for _ in range(a.rounds):
            w = c = 0.0
            for f in files:
                dw, dc = run(f)
                w, c = w + dw, c + dc
            walls.append(w)
            cpus.append(c)
        wall, cpu = statistics.median(walls), statistics.median(cpus)
        print("| %s | %.2f | %.2f | %.0f× |" % (name, wall, cpu, audio_s / wall))


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, subprocess.CalledProcessError, OSError) as e:
        sys.exit("time_vad.py: %s" % e)
