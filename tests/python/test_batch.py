"""batch(): many inputs on worker processes or a Dask cluster into a manifest that a second run
resumes from; failures recorded with their codes; the shell command."""

from __future__ import annotations

import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

import hushcut
from conftest import ROOT, speech_like, write_wav

np = pytest.importorskip("numpy")


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    """A folder of five recordings of their own (one in a subfolder) and a damaged MP3."""
    d = tmp_path_factory.mktemp("archive")
    (d / "sub").mkdir()
    for k in range(5):
        runs = [(0.5 + 7 * i + k, 4.5 + 7 * i + k * 0.7) for i in range(6)]
        x = speech_like(50.0, 16000, runs, seed=k)
        where = d / "sub" if k == 4 else d
        write_wav(where / f"talk{k}.wav", (x * 32767).astype("<i2").tobytes(), 16000, 1, 16)
    (d / "damaged.mp3").write_bytes(b"ID3" + os.urandom(4000))
    (d / "notes.txt").write_text("not an input")
    return d


def _expected(paths, **kw):
    return {str(p): hushcut.analyze(p, threads=1, **kw).to_json() for p in paths}


def _reports(rows):
    return {p: r["report"] for p, r in rows.items() if r["status"] == "done"}


@pytest.mark.parametrize("name", ["results.sqlite", "results.jsonl"])
def test_batch_records_each_input_and_resumes(archive, tmp_path, name):
    out = tmp_path / name
    wavs = sorted(archive.rglob("*.wav"))
    r = hushcut.batch(archive, out, workers=2, progress=False)
    assert (r.done, r.failed, r.skipped) == (5, 1, 0)
    rows = hushcut.read_manifest(out)
    assert set(rows) == {str(p) for p in wavs} | {str(archive / "damaged.mp3")}
    assert _reports(rows) == _expected(wavs)
    bad = rows[str(archive / "damaged.mp3")]
    assert bad["status"] == "failed" and bad["report"] is None
    assert bad["error_code"] in (hushcut.ErrorCode.OPEN, hushcut.ErrorCode.FORMAT), bad
    assert bad["message"] and bad["error"].endswith("Error")
    assert rows[str(wavs[0])]["size"] == wavs[0].stat().st_size

    # Nothing is done twice; a changed file is done again, a failed one only when asked.
    assert hushcut.batch(archive, out, progress=False) == hushcut.BatchResult(0, 0, 6)
    os.utime(wavs[1], ns=(time.time_ns(), time.time_ns()))
    r = hushcut.batch(archive, out, progress=False, retry_failed=True)
    assert (r.done, r.failed, r.skipped) == (1, 1, 4)
    assert r.failures[0][0] == str(archive / "damaged.mp3")
    # Other options are another result.
    r = hushcut.batch(wavs[:2], out, progress=False, preset="podcast")
    assert (r.done, r.skipped) == (2, 0)
    assert _reports(hushcut.read_manifest(out))[str(wavs[0])] == (
        hushcut.analyze(wavs[0], preset="podcast").to_json())
    if name.endswith(".jsonl"):
        lines = out.read_text().splitlines()
        assert len(lines) == 6 + 2 + 2 and all(json.loads(line) for line in lines)


def test_batch_splits_each_input_into_its_folder(archive, tmp_path):
    wavs = sorted(archive.rglob("*.wav"))
    r = hushcut.batch(wavs, tmp_path / "m.sqlite", action="split", out_dir=tmp_path / "out",
                      progress=False, workers=2)
    assert (r.done, r.failed) == (5, 0)
    rows = hushcut.read_manifest(tmp_path / "m.sqlite")
    for p in wavs:
        folder = tmp_path / "out" / p.stem
        assert (folder / "chapters.json").read_text() == rows[str(p)]["report"]
        assert sorted(folder.glob("ch_*.wav"))
    with pytest.raises(TypeError, match="out_dir"):
        hushcut.batch(wavs, tmp_path / "m.sqlite", action="split")
    with pytest.raises(ValueError, match="action must be one of"):
        hushcut.batch(wavs, tmp_path / "m.sqlite", action="mark")
    with pytest.raises(TypeError, match="unexpected keyword argument 'min_silense'"):
        hushcut.batch(wavs, tmp_path / "m.sqlite", min_silense=1)


def test_batch_from_a_shell(archive, tmp_path, lib_path):
    listing = tmp_path / "list.txt"
    wavs = sorted(archive.rglob("*.wav"))
    listing.write_text("".join(f"{p}\n" for p in wavs[:3]) + f"{archive / 'damaged.mp3'}\n")
    env = dict(os.environ, HUSHCUT_LIBRARY=lib_path, PYTHONPATH=str(ROOT / "python"))
    cmd = [sys.executable, "-m", "hushcut", "batch", str(listing), "--db",
           str(tmp_path / "r.sqlite"), "--workers", "2", "--threshold-db", "-30"]
    run = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 1, run.stderr
    assert "3 done, 1 failed, 0 skipped" in run.stderr and "damaged.mp3" in run.stderr
    rows = hushcut.read_manifest(tmp_path / "r.sqlite")
    assert _reports(rows) == _expected(wavs[:3], threshold_db=-30)
    again = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=120)
    assert "0 done, 0 failed, 4 skipped" in again.stderr


@pytest.fixture(scope="module")
def cluster():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=3, processes=True, threads_per_worker=1,
                                  dashboard_address=None, silence_logs=40) as c:
        with distributed.Client(c) as client:
            yield client


@pytest.fixture(scope="module")
def many(tmp_path_factory):
    """18 MP3 inputs of two minutes (long enough to be caught while running) and a damaged one."""
    if not shutil.which("ffmpeg"):
        pytest.skip("the ffmpeg command is needed")
    d = tmp_path_factory.mktemp("many")
    sources = []
    for k in range(2):
        runs = [(1.0 + 9 * i, 6.0 + 9 * i + k) for i in range(13)]
        x = speech_like(120.0, 22050, runs, seed=10 + k)
        w = write_wav(d / f"s{k}.wav", (x * 32767).astype("<i2").tobytes(), 22050, 1, 16)
        sources.append(d / f"s{k}.mp3")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", str(w), "-c:a",
                        "libmp3lame", "-b:a", "64k", str(sources[-1])], check=True, timeout=120)
        w.unlink()
    paths = []
    for i in range(18):
        paths.append(d / f"in{i:02d}.mp3")
        shutil.copyfile(sources[i % 2], paths[-1])
    for s in sources:
        s.unlink()
    bad = d / "zz_damaged.mp3"
    bad.write_bytes(b"ID3" + os.urandom(3000))
    return paths + [bad]


@pytest.mark.media
def test_cluster_run_equals_a_local_run_and_survives_a_killed_worker(cluster, many, tmp_path):
    local = tmp_path / "local.sqlite"
    hushcut.batch(many, local, workers=3, progress=False)
    on_cluster = tmp_path / "cluster.jsonl"
    result = {}
    runner = threading.Thread(target=lambda: result.update(
        r=hushcut.batch(many, on_cluster, client=cluster, progress=False)))
    runner.start()
    # Kill a worker while it is running an input: the scheduler gives its inputs to another.
    killed = None
    deadline = time.monotonic() + 30
    while killed is None and time.monotonic() < deadline and runner.is_alive():
        busy = [w for w, keys in cluster.processing().items() if keys]
        if busy and on_cluster.exists() and on_cluster.stat().st_size > 0:
            killed = cluster.run(os.getpid, workers=[busy[0]])[busy[0]]
            os.kill(killed, signal.SIGKILL)
        time.sleep(0.02)
    runner.join(60)
    assert killed is not None, "no worker was caught running an input"
    with pytest.raises(ProcessLookupError):
        for _ in range(100):
            os.kill(killed, 0)
            time.sleep(0.05)
    r = result["r"]
    assert (r.done, r.failed, r.skipped) == (18, 1, 0)
    # Each input recorded once, as the local run recorded it.
    lines = [json.loads(line) for line in on_cluster.read_text().splitlines()]
    assert sorted(row["path"] for row in lines) == sorted(map(str, many))
    ours, theirs = hushcut.read_manifest(on_cluster), hushcut.read_manifest(local)
    assert _reports(ours) == _reports(theirs) and len(_reports(ours)) == 18
    bad = str(many[-1])
    assert ours[bad]["status"] == theirs[bad]["status"] == "failed"
    assert ours[bad]["error_code"] == theirs[bad]["error_code"] != 0


def test_batch_without_distributed_or_tqdm(archive, tmp_path, lib_path):
    script = f"""
import sys
sys.modules["distributed"] = sys.modules["tqdm"] = None
sys.path.insert(0, {str(ROOT / "python")!r})
import hushcut
r = hushcut.batch({str(archive)!r}, {str(tmp_path / "m.jsonl")!r}, workers=2, progress=True)
print(r.done, r.failed)
try:
    hushcut.batch([], {str(tmp_path / "n.jsonl")!r}, client=object())
except ImportError:
    print("ImportError")
"""
    env = dict(os.environ, HUSHCUT_LIBRARY=lib_path)
    p = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env,
                       timeout=120)
    assert p.returncode == 0, p.stderr
    # A client needs distributed; without one nothing asks for it.
    assert p.stdout.split() == ["5", "1", "ImportError"]
