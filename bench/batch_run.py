"""Files per second of hushcut.batch() on local worker processes and on a 2-worker Dask
LocalCluster, against a shell loop that runs `hushcut analyze` once per file.

    HUSHCUT_LIBRARY=build/libhushcut.so /usr/bin/python3 bench/batch_run.py SCRATCH \
        [--files 200] [--minutes 10] [--workers N] [--tool build/bin/hushcut]

The inputs (synthetic speech-like runs and pauses, mono 22.05 kHz MP3 at 64 kbit/s) are made
once into SCRATCH (outside the repository) and reused. Each run starts from an empty manifest.
"""

from __future__ import annotations

import argparse
import math
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

import numpy as np  # noqa: E402

import hushcut  # noqa: E402

RATE = 22050


def speech(seconds: float, seed: int) -> np.ndarray:
    """Noise shaped by a syllable rhythm in runs of 1.5 to 12 s, pauses of 0.3 to 3 s."""
    rng = np.random.default_rng(seed)
    n = int(seconds * RATE)
    x = rng.normal(0.0, 15.0, n).astype(np.float32)
    t = 0.5
    while t < seconds:
        run = rng.uniform(1.5, 12.0)
        a, b = int(t * RATE), min(n, int((t + run) * RATE))
        env = 0.6 + 0.4 * np.sin(2 * math.pi * 4 * np.arange(b - a, dtype=np.float32) / RATE)
        x[a:b] += rng.normal(0.0, 7000.0, b - a).astype(np.float32) * env
        t += run + rng.uniform(0.3, 3.0)
    return np.clip(x, -32768, 32767).astype("<i2")


def make_one(path: Path, seconds: float, seed: int) -> None:
    if path.exists():
        return
    part = path.with_suffix(".part.mp3")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "s16le", "-ar", str(RATE),
                    "-ac", "1", "-i", "-", "-c:a", "libmp3lame", "-b:a", "64k", str(part)],
                   input=speech(seconds, seed).tobytes(), check=True)
    part.rename(path)


def timed(fn) -> float:
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("scratch", type=Path)
    ap.add_argument("--files", type=int, default=200)
    ap.add_argument("--minutes", type=float, default=10.0)
    ap.add_argument("--workers", type=int, default=os.cpu_count())
    ap.add_argument("--tool", type=Path, default=ROOT / "build" / "bin" / "hushcut")
    a = ap.parse_args()
    a.scratch.mkdir(parents=True, exist_ok=True)
    paths = [a.scratch / f"talk{i:03d}.mp3" for i in range(a.files)]
    t = timed(lambda: list(ThreadPoolExecutor(min(8, os.cpu_count() or 1)).map(
        lambda i: make_one(paths[i], a.minutes * 60, i), range(a.files))))
    print(f"inputs: {a.files} x {a.minutes:g} min MP3 ready ({t:.0f} s)", file=sys.stderr)

    rows = []
    with tempfile.TemporaryDirectory() as d:
        def local():
            r = hushcut.batch(paths, Path(d, "local.sqlite"), workers=a.workers, progress=False)
            assert r.done == a.files, r
        rows.append((f"batch, {a.workers} local processes (threads=1 each)", timed(local)))

        from distributed import Client, LocalCluster

        with LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                          dashboard_address=None, silence_logs=40) as cluster, \
                Client(cluster) as client:
            def dask():
                r = hushcut.batch(paths, Path(d, "dask.sqlite"), client=client, progress=False)
                assert r.done == a.files, r
            rows.append(("batch, Dask LocalCluster of 2 workers (threads=1 each)", timed(dask)))

        tool = str(a.tool)
        loop = "for f in \"$@\"; do \"$T\" analyze --format json -q \"$f\" >/dev/null || exit 1; done"
        rows.append(("shell loop of `hushcut analyze` (every core a file)", timed(
            lambda: subprocess.run(["sh", "-c", loop, "sh", *map(str, paths)], check=True,
                                   env=dict(os.environ, T=tool)))))

    hours = a.files * a.minutes / 60
    print(f"| {a.files} files x {a.minutes:g} min ({hours:g} h of audio), {os.cpu_count()} cores "
          "| seconds | files/s | audio h/s |")
    print("| --- | ---: | ---: | ---: |")
    for name, s in rows:
        print(f"| {name} | {s:.1f} | {a.files / s:.2f} | {hours / s:.2f} |")


if __name__ == "__main__":
    main()
