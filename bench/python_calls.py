"""Timed calls for bench/python_run.sh, in a fresh interpreter each time:

    python_calls.py analyze FILE THREADS [CALLS]  hushcut.analyze(FILE, threads=THREADS)
    python_calls.py chunks FILE  for piece in hushcut.chunks(FILE, max_seconds=30)
    python_calls.py pydub FILE   pydub's load and split_on_silence

Prints the seconds each call took inside the process (after the imports; analyze makes CALLS
calls, default 1, the first of which also loads the library) on the first line of standard
output, then the analysis' JSON report (analyze) or the number of pieces, so that the script can
compare the report with the C tool's.
"""

import sys
import time


def main() -> None:
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "pydub":
        from pydub import AudioSegment
        from pydub.silence import split_on_silence

        t = time.perf_counter()
        audio = AudioSegment.from_wav(path)
        pieces = split_on_silence(audio, min_silence_len=800, silence_thresh=-40, keep_silence=250)
        took, out = f"{time.perf_counter() - t:.6f}", str(len(pieces))
    else:
        import hushcut

        out = ""
        t = time.perf_counter()
        if mode == "analyze":
            # The first call also loads the library; a second one is the call alone.
            times = []
            for _ in range(int(sys.argv[4]) if len(sys.argv) > 4 else 1):
                t = time.perf_counter()
                report = hushcut.analyze(path, threads=int(sys.argv[3])).to_json()
                times.append(f"{time.perf_counter() - t:.6f}")
                if out not in ("", report):
                    sys.exit("a later report differs from the first")
                out = report
            took = " ".join(times)
        else:
            n = 0
            for _piece in hushcut.chunks(path, max_seconds=30):
                n += 1
            out, took = str(n), f"{time.perf_counter() - t:.6f}"
    print(took)
    print(out)


main()
