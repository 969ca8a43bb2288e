"""Calls from many threads at once: each thread gets its own result, progress and messages."""

from __future__ import annotations

import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

import hushcut
from conftest import SAMPLE


@pytest.mark.media
def test_threads_analyse_in_parallel(media_files, tmp_path):
    np = pytest.importorskip("numpy")
    paths = [SAMPLE, media_files["mp3"], media_files["flac"], media_files["m4a"],
             media_files["stereo.wav"]]
    noise = (np.random.default_rng(3).normal(0, 0.2, (16000 * 20, 2)) * 32767).astype(np.int16)
    jobs = [("file", p, kw) for p in paths for kw in ({}, {"threshold_auto": True})]
    jobs += [("samples", noise, {}), ("missing", tmp_path / "missing.mp3", {})]

    def run(job):
        kind, what, kw = job
        me = threading.get_ident()
        stages_on = set()
        progress = lambda percent, stage: stages_on.add(threading.get_ident())  # noqa: E731
        try:
            if kind == "samples":
                text = hushcut.analyze_samples(what, 16000, progress=progress, **kw).to_json()
            else:
                text = hushcut.analyze(what, progress=progress, **kw).to_json()
        except hushcut.Error as e:
            text = f"error: {e}"
        # Progress runs on the thread that made the call.
        assert stages_on <= {me}
        return text

    alone = [run(j) for j in jobs]
    with ThreadPoolExecutor(8) as pool:
        for _ in range(3):
            assert list(pool.map(run, jobs * 2)) == alone * 2
    assert alone[-1] == (
        f"error: cannot open media file: No such file or directory: '{tmp_path / 'missing.mp3'}'"
    )
    # The library's own threads give the same chapters.
    assert hushcut.analyze(SAMPLE, threads=4).to_json() == alone[0]
