"""Reads the times file of a bench script (lines "KEY NAME WALL CPU RSS", one a run) into
{(KEY, NAME): (median wall s, median CPU s, largest peak RSS KiB)}."""

import statistics


def medians(path: str) -> dict:
    runs: dict = {}
    for line in open(path):
        key, name, wall, cpu, rss = line.split()
        runs.setdefault((key, name), []).append((float(wall), float(cpu), int(rss)))
    return {
        k: (
            statistics.median(w for w, _, _ in v),
            statistics.median(c for _, c, _ in v),
            max(r for _, _, r in v),
        )
        for k, v in runs.items()
    }
