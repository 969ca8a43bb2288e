"""One timed call for bench/python_run.sh, in a fresh interpreter each time:

    python_calls.py analyze FILE THREADS     hushcut.analyze(FILE, threads=THREADS)
    python_calls.py chunks FILE              for piece in hushcut.chunks(FILE, max_seconds=30)
    python_calls.py pydub FILE               pydub's load and split_on_silence

Prints the seconds the call took inside the process (after the imports) on the first line of
standard output, then the analysis' JSON report (analyze) or the number of pieces, so that the
script can compare the report with the C tool's.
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
        took, out = time.perf_counter() - t, str(len(pieces))
    else:
        import hushcut

        t = time.perf_counter()
        if mode == "analyze":
            out = hushcut.analyze(path, threads=int(sys.argv[3])).to_json()
        else:
            n = 0
            for _piece in hushcut.chunks(path, max_seconds=30):
                n += 1
            out = str(n)
        took = time.perf_counter() - t
    print(f"{took:.6f}")
    print(out)


main()
