"""Many recordings at once: analysed (or split) on local worker processes or on a Dask cluster,
each result recorded in a manifest that a later run resumes from."""

from __future__ import annotations

import concurrent.futures
import hashlib
import json
import multiprocessing
import os
import sqlite3
import sys
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Dict, Iterable, Iterator, List, Optional, Tuple, Union

from ._errors import ErrorCode
from ._options import options_json, resolve

ACTIONS = ("analyze", "split")
# What a folder given as the inputs is searched for.
AUDIO_EXTENSIONS = frozenset(
    "wav mp3 m4a m4b mp4 aac flac ogg oga opus aif aiff wma mka mkv webm mov caf ac3 amr".split()
)
# A task whose worker died is given to another this many times before it counts as failed.
ATTEMPTS = 3


@dataclass(frozen=True)
class BatchResult:
    """What a batch did: inputs processed now (done or failed), skipped as done before, and the
    failures (path, code, message) of this run."""

    done: int
    failed: int
    skipped: int
    failures: Tuple[Tuple[str, int, str], ...] = ()

    @property
    def total(self) -> int:
        return self.done + self.failed + self.skipped


# ---- the work of one input (runs in a worker: no manifest, no shared state) -----------------


def process_one(path: str, action: str, options: Dict[str, Any], out_dir: Optional[str]) -> dict:
    """Analyses (or splits) one input and says how it went. Idempotent: a split writes the same
    files again over those of an attempt cut short."""
    from ._analysis import analyze
    from ._split import split

    try:
        if action == "split":
            assert out_dir is not None
            os.makedirs(out_dir, exist_ok=True)
            split(path, out_dir, overwrite=True, classic=True, **options)
            text = Path(out_dir, "chapters.json").read_text()
        else:
            text = analyze(path, classic=True, **options).to_json()
        return {"status": "done", "report": text}
    except Exception as e:  # the batch goes on; the failure is recorded
        code = getattr(e, "code", None)
        if not isinstance(code, int):
            code = int(ErrorCode.FAILED)
        return {"status": "failed", "code": int(code), "error": type(e).__name__,
                "message": str(e)}


# ---- the manifest (written by the driver alone) --------------------------------------------


class _Manifest:
    def previous(self) -> Dict[str, dict]:
        raise NotImplementedError

    def record(self, row: dict) -> None:
        raise NotImplementedError

    def close(self) -> None:
        pass


class SqliteManifest(_Manifest):
    """One row per input, replaced when the input is processed again."""

    COLUMNS = ("path", "size", "mtime_ns", "action", "options", "status", "report",
               "error_code", "error", "message", "finished")

    def __init__(self, path: Union[str, os.PathLike]) -> None:
        self._db = sqlite3.connect(os.fspath(path))
        self._db.execute("PRAGMA journal_mode=WAL")
        self._db.execute("PRAGMA synchronous=NORMAL")
        self._db.execute(
            "CREATE TABLE IF NOT EXISTS results (path TEXT PRIMARY KEY, size INTEGER,"
            " mtime_ns INTEGER, action TEXT, options TEXT, status TEXT, report TEXT,"
            " error_code INTEGER, error TEXT, message TEXT, finished REAL)"
        )
        self._db.commit()

    def previous(self) -> Dict[str, dict]:
        cur = self._db.execute(f"SELECT {', '.join(self.COLUMNS)} FROM results")
        return {r[0]: dict(zip(self.COLUMNS, r)) for r in cur}

    def record(self, row: dict) -> None:
        cols = self.COLUMNS
        self._db.execute(
            f"INSERT OR REPLACE INTO results ({', '.join(cols)}) VALUES"
            f" ({', '.join('?' * len(cols))})",
            [row.get(c) for c in cols],
        )
        self._db.commit()

    def close(self) -> None:
        self._db.close()


class JsonlManifest(_Manifest):
    """One line per result, appended; the last line of a path counts."""

    def __init__(self, path: Union[str, os.PathLike]) -> None:
        self._path = os.fspath(path)
        self._file = open(self._path, "a+", encoding="utf-8")

    def previous(self) -> Dict[str, dict]:
        self._file.seek(0)
        out: Dict[str, dict] = {}
        for line in self._file:
            try:
                row = json.loads(line)
            except ValueError:
                continue  # a line cut short by a run that was stopped
            if isinstance(row, dict) and "path" in row:
                out[row["path"]] = row
        self._file.seek(0, os.SEEK_END)
        return out

    def record(self, row: dict) -> None:
        # A line cut short by a stop starts no new line of its own: end it first.
        if self._file.tell() > 0:
            self._file.seek(self._file.tell() - 1)
            if self._file.read(1) != "\n":
                self._file.write("\n")
        self._file.write(json.dumps(row, separators=(",", ":")) + "\n")
        self._file.flush()

    def close(self) -> None:
        self._file.close()


def open_manifest(out: Union[str, os.PathLike]) -> _Manifest:
    """An SQLite database, or JSON lines when the name ends in .jsonl."""
    return JsonlManifest(out) if os.fspath(out).endswith(".jsonl") else SqliteManifest(out)


def read_manifest(out: Union[str, os.PathLike]) -> Dict[str, dict]:
    """The manifest's rows by path."""
    m = open_manifest(out)
    try:
        return m.previous()
    finally:
        m.close()


# ---- the inputs ----------------------------------------------------------------------------


def _folder_inputs(folder: Path) -> List[str]:
    found = []
    for root, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        for f in sorted(files):
            if not f.startswith(".") and f.rsplit(".", 1)[-1].lower() in AUDIO_EXTENSIONS:
                found.append(os.path.join(root, f))
    return found


def list_inputs(inputs: Any) -> Tuple[List[str], Optional[Path]]:
    """The inputs as absolute paths, each once, and the folder they came from (if one)."""
    if isinstance(inputs, (str, bytes, os.PathLike)):
        p = Path(os.fsdecode(inputs))
        if not p.is_dir():
            raise NotADirectoryError(f"{p}: inputs must be a folder or an iterable of paths")
        return [os.path.abspath(f) for f in _folder_inputs(p)], p.resolve()
    seen, out = set(), []
    for i in inputs:
        a = os.path.abspath(os.fsdecode(i))
        if a not in seen:
            seen.add(a)
            out.append(a)
    return out, None


def _split_dirs(paths: List[str], root: Optional[Path], out_dir: Path) -> Dict[str, str]:
    """Each input's own folder in out_dir: its path under the inputs' folder, or its name,
    without the extension; a name that two inputs share gets a short hash of the path."""
    names: Dict[str, str] = {}
    for p in paths:
        if root is not None:
            rel = os.path.relpath(p, root)
        else:
            rel = os.path.basename(p)
        names[p] = os.path.splitext(rel)[0] or rel
    counts: Dict[str, int] = {}
    for n in names.values():
        counts[n] = counts.get(n, 0) + 1
    out = {}
    for p, n in names.items():
        if counts[n] > 1:
            n += "-" + hashlib.sha1(p.encode("utf-8", "surrogateescape")).hexdigest()[:8]
        out[p] = str(out_dir / n)
    return out


# ---- running --------------------------------------------------------------------------------


def _bar(total: int, progress: Optional[bool]) -> Any:
    if progress is False or (progress is None and not sys.stderr.isatty()):
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, unit="file", file=sys.stderr)


def _local(jobs: List[tuple], workers: Optional[int]) -> Iterator[Tuple[str, dict]]:
    """(path, result) as the worker processes finish them. A worker that dies breaks the pool:
    its unfinished inputs go to a new pool, each at most ATTEMPTS times."""
    attempts: Dict[str, int] = {}
    pending = list(jobs)
    ctx = multiprocessing.get_context("spawn")
    while pending:
        n = workers or os.cpu_count() or 1
        with concurrent.futures.ProcessPoolExecutor(min(n, len(pending)), mp_context=ctx) as pool:
            futures = {pool.submit(process_one, *job): job for job in pending}
            pending = []
            for f in concurrent.futures.as_completed(futures):
                job = futures[f]
                try:
                    yield job[0], f.result()
                except concurrent.futures.process.BrokenProcessPool:
                    attempts[job[0]] = attempts.get(job[0], 0) + 1
                    if attempts[job[0]] >= ATTEMPTS:
                        yield job[0], _died(job[0])
                    else:
                        pending.append(job)


def _died(path: str) -> dict:
    return {"status": "failed", "code": int(ErrorCode.FAILED), "error": "WorkerDied",
            "message": f"the worker processing it died {ATTEMPTS} times"}


def _dask(jobs: List[tuple], client: Any) -> Iterator[Tuple[str, dict]]:
    """(path, result) as the cluster finishes them. The scheduler gives a task whose worker
    died to another worker; one that kills its workers again and again fails (KilledWorker)."""
    from distributed import as_completed

    futures = {}
    for job in jobs:
        key = "hushcut-" + hashlib.sha1(repr(job).encode("utf-8", "surrogateescape")).hexdigest()
        futures[client.submit(process_one, *job, key=key, pure=False)] = job
    for f in as_completed(list(futures)):
        job = futures[f]
        try:
            result = f.result()
        except Exception as e:  # KilledWorker, a lost connection, ...
            result = {"status": "failed", "code": int(ErrorCode.FAILED),
                      "error": type(e).__name__, "message": str(e)}
        f.release()
        yield job[0], result


def batch(
    inputs: Any,
    out: Union[str, os.PathLike],
    *,
    action: str = "analyze",
    out_dir: Optional[Union[str, os.PathLike]] = None,
    client: Any = None,
    workers: Optional[int] = None,
    retry_failed: bool = False,
    progress: Optional[bool] = None,
    classic: bool = False,
    preset: Optional[str] = None,
    **options: Any,
) -> BatchResult:
    """Analyses (action="analyze") or splits (action="split", each input into its own folder
    of out_dir) many recordings, and records each result in the manifest out: an SQLite database
    (table results: path, size, mtime_ns, action, options, status "done" or "failed", report,
    error_code, error, message, finished), or JSON lines, one a result, when out ends in .jsonl.

    inputs: a folder (searched for audio and video files) or an iterable of paths. The work runs
    on local worker processes (workers=, default one per core), or on a Dask cluster when client
    is a distributed.Client; the manifest is written by this process alone, so a worker that
    dies loses nothing: its inputs are given to another. An input already done with the same
    path, size, modification time, action and options is skipped; one that failed is tried again
    only with retry_failed=True. A failure (a damaged file, ...) is recorded with its error code
    and message, and the batch goes on. progress: a bar (tqdm, when installed) on a terminal;
    True or False to say so. The options are those of analyze(), threads=1 a file by default.
    """
    if action not in ACTIONS:
        raise ValueError(f"action must be one of {', '.join(ACTIONS)}, not {action!r}")
    if (action == "split") != (out_dir is not None):
        raise TypeError("out_dir= is where action='split' writes, and only it")
    if workers is not None and (isinstance(workers, bool) or not isinstance(workers, int)
                                or workers < 1):
        raise ValueError(f"workers must be a whole number of 1 or more, not {workers!r}")
    resolved = resolve("batch", options, classic, preset, threads=1)
    opts_text = options_json("batch", resolved).decode() or "{}"
    paths, root = list_inputs(inputs)
    dirs = _split_dirs(paths, root, Path(out_dir).resolve()) if out_dir is not None else {}

    manifest = open_manifest(out)
    try:
        before = manifest.previous()
        jobs, stats, skipped = [], {}, 0
        for p in paths:
            try:
                st = os.stat(p)
                stat_key = (st.st_size, st.st_mtime_ns)
            except OSError:
                stat_key = (None, None)
            stats[p] = stat_key
            row = before.get(p)
            same = row is not None and (row.get("size"), row.get("mtime_ns")) == stat_key and (
                row.get("action"), row.get("options")) == (action, opts_text)
            if same and (row["status"] == "done" or not retry_failed):
                skipped += 1
                continue
            jobs.append((p, action, resolved, dirs.get(p)))

        bar = _bar(len(jobs), progress)
        done = failed = 0
        failures = []
        try:
            results = _dask(jobs, client) if client is not None else _local(jobs, workers)
            for p, r in results:
                size, mtime = stats[p]
                manifest.record({
                    "path": p, "size": size, "mtime_ns": mtime, "action": action,
                    "options": opts_text, "status": r["status"], "report": r.get("report"),
                    "error_code": r.get("code"), "error": r.get("error"),
                    "message": r.get("message"), "finished": time.time(),
                })
                if r["status"] == "done":
                    done += 1
                else:
                    failed += 1
                    failures.append((p, r["code"], r["message"]))
                if bar is not None:
                    bar.update(1)
        finally:
            if bar is not None:
                bar.close()
    finally:
        manifest.close()
    return BatchResult(done, failed, skipped, tuple(failures))
