"""python -m hushcut batch LIST_OR_FOLDER --db results.sqlite [--scheduler ADDRESS] [--split DIR]"""

from __future__ import annotations

import argparse
import sys
from typing import List, Optional

from ._batch import batch
from ._options import PRESETS

# The tool's flags, as keywords of batch().
NUMBER_FLAGS = {
    "--threshold-db": "threshold_db",
    "--min-silence": "min_silence",
    "--min-chapter": "min_chapter",
    "--padding": "padding",
    "--max-chapter": "max_chapter",
    "--target-chapter": "target_chapter",
}


def _inputs(source: str) -> object:
    """A folder as it is; a file (or - for standard input) as a list of paths, one a line."""
    import os

    if source != "-" and os.path.isdir(source):
        return source
    f = sys.stdin if source == "-" else open(source, encoding="utf-8")
    with f:
        return [line.rstrip("\n") for line in f if line.strip()]


def main(argv: Optional[List[str]] = None) -> int:
    ap = argparse.ArgumentParser(prog="python -m hushcut")
    sub = ap.add_subparsers(dest="command", required=True)
    b = sub.add_parser("batch", help="analyse or split many recordings into a manifest",
                       description="Analyses (or, with --split, splits) every recording of a "
                       "folder or of a list file (one path a line; - for standard input) and "
                       "records each result in the manifest; a second run skips what is done.")
    b.add_argument("inputs", metavar="LIST_OR_FOLDER")
    b.add_argument("--db", required=True, metavar="MANIFEST",
                   help="the manifest: an SQLite database, or JSON lines if it ends in .jsonl")
    b.add_argument("--scheduler", metavar="ADDRESS",
                   help="a Dask scheduler's address (tcp://host:8786) to run the work on")
    b.add_argument("--split", metavar="OUTDIR",
                   help="split each recording into its own folder of OUTDIR")
    b.add_argument("--workers", type=int, help="local worker processes (default: one per core)")
    b.add_argument("--retry-failed", action="store_true", help="try failed inputs again")
    b.add_argument("--threads", type=int, default=1, help="threads per file (default 1)")
    b.add_argument("--preset", choices=sorted(PRESETS))
    b.add_argument("--classic", action="store_true", help="the library's plain defaults")
    for flag, name in NUMBER_FLAGS.items():
        b.add_argument(flag, dest=name, type=float, metavar="NUMBER")
    b.add_argument("--chapters", type=int, metavar="N")
    b.add_argument("-q", "--quiet", action="store_true", help="no progress bar, no summary")
    a = ap.parse_args(argv)

    options = {n: getattr(a, n) for n in list(NUMBER_FLAGS.values()) + ["chapters"]
               if getattr(a, n) is not None}
    client = None
    if a.scheduler:
        try:
            from distributed import Client
        except ImportError:
            print("hushcut: --scheduler needs Dask's distributed package", file=sys.stderr)
            return 2
        client = Client(a.scheduler)
    try:
        result = batch(_inputs(a.inputs), a.db, action="split" if a.split else "analyze",
                       out_dir=a.split, client=client, workers=a.workers,
                       retry_failed=a.retry_failed, progress=False if a.quiet else None,
                       classic=a.classic, preset=a.preset, threads=a.threads, **options)
    except (OSError, ValueError, TypeError) as e:
        print(f"hushcut: {e}", file=sys.stderr)
        return 2
    finally:
        if client is not None:
            client.close()
    for path, code, message in result.failures:
        print(f"hushcut: {path}: {message} (code {code})", file=sys.stderr)
    if not a.quiet:
        print(f"{result.done} done, {result.failed} failed, {result.skipped} skipped"
              f" (done before)", file=sys.stderr)
    return 1 if result.failed else 0


if __name__ == "__main__":
    sys.exit(main())
