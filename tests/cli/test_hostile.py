"""The tool on inputs and requests that would exhaust the machine, run as a user would.

Environment: HUSHCUT_TOOL (the executable), HUSHCUT_SAMPLE (samples/lecture.wav).
"""

import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = os.environ.get("HUSHCUT_TOOL", "hushcut")
SAMPLE = os.environ.get("HUSHCUT_SAMPLE", "samples/lecture.wav")
NOBODY = 65534


def as_nobody_with_few_threads():
    """In the child: at most a few processes and threads for the user, which binds only below root."""
    resource.setrlimit(resource.RLIMIT_NPROC, (4, 4))
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)


class Threads(unittest.TestCase):
    def test_jobs_the_system_refuses_leave_the_work_to_the_threads_it_gives(self):
        with tempfile.TemporaryDirectory() as d:
            os.chmod(d, 0o755)
            files = []
            for k in range(12):
                path = os.path.join(d, f"take{k}.wav")
                shutil.copyfile(SAMPLE, path)
                os.chmod(path, 0o644)
                files.append(path)
            alone = subprocess.run([TOOL, "analyze", "-f", "json", files[0]],
                                   capture_output=True, timeout=120)
            self.assertEqual(alone.returncode, 0, alone.stderr)
            p = subprocess.run([TOOL, "analyze", "-j", "300", "--threads", "64", "-f", "json",
                                *files], stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=300, preexec_fn=as_nobody_with_few_threads)
            # Before, the first refused thread ended the process (std::terminate, exit 134).
            self.assertEqual(p.returncode, 0, p.stderr.decode())
            reports = [line for line in p.stdout.decode().splitlines() if line.strip()]
            self.assertEqual(len(reports), len(files))
            expected = json.loads(alone.stdout)
            for path, line in zip(files, reports):
                r = json.loads(line)
                self.assertEqual(r.pop("file"), path)
                self.assertEqual(r, expected)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:])
