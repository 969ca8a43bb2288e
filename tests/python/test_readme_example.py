"""The README's first Python example, taken from the README itself and run as a reader would: in a
fresh interpreter, on the bundled sample, printing one line a piece of the recording."""

from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import ROOT, SAMPLE

np = pytest.importorskip("numpy")

# The reader's own speech model, which the example leaves to them: it checks that it is given
# what the example says (float32 samples, one channel) and names how many it was given.
MODEL = '''
class _Model:
    def transcribe(self, samples):
        import numpy
        assert isinstance(samples, numpy.ndarray), type(samples)
        assert samples.dtype == numpy.float32 and samples.ndim == 1, (samples.dtype, samples.shape)
        return f"<{len(samples)} samples>"

model = _Model()
'''

AUDIO_NAME = re.compile(r"""(["'])([^"']+\.(?:mp3|wav|m4a|m4b|flac|ogg|opus))\1""")


def readme_example() -> str:
    """The first ```python block of the README's Python section."""
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    section = text.split("\n## Use from Python\n", 1)[1].split("\n## ", 1)[0]
    block = re.search(r"^```python\n(.*?)^```$", section, re.S | re.M)
    assert block, "no python example in the README's Python section"
    return block[1]


@pytest.mark.parametrize("source", [
    "wav",  # the sample's path written in place of the example's name
    pytest.param("mp3", marks=pytest.mark.media),  # the sample under the example's own name
])
def test_the_first_example_runs_and_prints_a_line_a_piece(ref, lib_path, media_files_or_none,
                                                          tmp_path, source):
    code = readme_example()
    name = AUDIO_NAME.search(code)
    assert name, f"no audio file named in the example:\n{code}"
    if source == "wav":
        code = code.replace(name[0], repr(str(SAMPLE)))
    else:
        shutil.copy(media_files_or_none["mp3"], tmp_path / name[2])
    # Run from a folder of its own, so the library's path must not be relative.
    env = dict(os.environ, HUSHCUT_LIBRARY=os.path.abspath(lib_path), PYTHONPATH=os.pathsep.join(
        [str(ROOT / "python")] + ([os.environ["PYTHONPATH"]] if "PYTHONPATH" in os.environ else [])))
    run = subprocess.run([sys.executable, "-c", MODEL + code], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout, "the example printed nothing"

    # f"{start:8.2f} {end:8.2f} {text}": the pieces tile the recording, none past the example's
    # max_seconds, each holding its span's samples at 16 kHz.
    limit = float(re.search(r"max_seconds=([\d.]+)", code)[1])
    duration = json.loads(ref.wav(SAMPLE))["duration_s"]
    spans = []
    for line in run.stdout.splitlines():
        m = re.fullmatch(r"( *\d+\.\d\d) ( *\d+\.\d\d) <(\d+) samples>", line)
        assert m and len(m[1]) == len(m[2]) == 8, repr(line)
        start, end, n = float(m[1]), float(m[2]), int(m[3])
        assert 0 < end - start <= limit + 0.01, line
        assert abs(n - (end - start) * 16000) <= 0.01 * 16000 + 1, line
        spans.append((start, end))
    assert spans[0][0] == 0.0
    assert all(a[1] == b[0] for a, b in zip(spans, spans[1:])), spans
    # An MP3 carries its encoder's delay and padding: a few hundredths more.
    assert abs(spans[-1][1] - duration) <= (0.006 if source == "wav" else 0.1), spans


@pytest.fixture
def media_files_or_none(request):
    """The media files for the MP3 case alone, so that the WAV case needs no ffmpeg."""
    if request.node.callspec.params["source"] == "wav":
        return None
    return request.getfixturevalue("media_files")
