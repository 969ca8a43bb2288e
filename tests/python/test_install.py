"""The package as a user installs it: a fresh virtual environment, pip with no package index,
libhushcut built by the package's own backend, and the installed copy working on its own."""

from __future__ import annotations

import os
import re
import subprocess
import sys

import pytest

from conftest import ROOT, SAMPLE

CHECK = f"""
import hushcut, hushcut._library as L
print(hushcut.__version__)
print(L.library_path())
print(hushcut.analyze({str(SAMPLE)!r}, classic=True).to_json())
try:
    import numpy
except ImportError:
    print("no numpy")
"""


@pytest.mark.slow
def test_fresh_venv_installs_offline(tmp_path, ref):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True, timeout=120)
    env = {k: v for k, v in os.environ.items() if k not in ("HUSHCUT_LIBRARY", "PYTHONPATH")}
    env.update(PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INPUT="1")
    pip = subprocess.run(
        [str(venv / "bin" / "pip"), "install", "--no-index", str(ROOT / "python")],
        capture_output=True, text=True, env=env, timeout=600)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    # Run away from the source tree, so that only the installed package can be imported.
    run = subprocess.run([str(venv / "bin" / "python"), "-c", CHECK], capture_output=True,
                         text=True, env=env, cwd=tmp_path, timeout=120)
    assert run.returncode == 0, run.stderr
    version, lib, report, numpy = run.stdout.splitlines()
    cmake = (ROOT / "CMakeLists.txt").read_text()
    project = re.search(r"project\(hushcut VERSION ([0-9.]+)", cmake)
    assert version == project.group(1)
    assert lib.startswith(str(venv)) and lib.endswith("hushcut/libhushcut.so")
    assert report == ref.wav(SAMPLE)
    assert numpy == "no numpy"
    # Nothing was left in the source tree.
    assert not any(p.name in ("build", "dist") for p in (ROOT / "python").iterdir())
