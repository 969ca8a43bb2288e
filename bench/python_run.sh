#!/usr/bin/env bash
# Times the Python package (python/, loaded by Debian's /usr/bin/python3 against the Release
# library of the bench build through HUSHCUT_LIBRARY) on the speech-like recordings of
# bench/run.sh, and prints Markdown tables:
# - hushcut.analyze(path, threads=N) against the C tool (`hushcut analyze FILE -f json -q
#   --classic --threads N`, the library's plain defaults as the package's are) and against one
#   hushcut_analyze call (bench/analyze_wav.c), on one thread and on every core, on the hour;
#   the reports are compared byte for byte first;
# - `for piece in hushcut.chunks(path, max_seconds=30): pass` against pydub's load and
#   split_on_silence (min_silence_len=800, silence_thresh=-40, keep_silence=250) on ten minutes
#   and on the hour (pydub on the hour: one round, it takes minutes).
# Each Python row runs in a fresh interpreter (bench/python_calls.py), which prints the time of
# the call itself; the process' wall and CPU time and peak RSS come from hushcut_bench_time.
#
#   bench/python_run.sh [--rounds N]
#
# --rounds N  timed rounds (default 5), after one untimed round that brings the files into the
#             page cache; each round runs every command of a table once, in alternation
#
# pydub is a benchmark-only dependency: Debian's python3-pydub, installed here with apt when
# /usr/bin/python3 cannot import it. Environment: BENCH_BUILD, the build directory (default
# build-bench in the source tree); the recordings go to BENCH_BUILD/data.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
rounds=5
while [ $# -gt 0 ]; do
  case "$1" in
  --rounds) rounds=$2; shift 2 ;;
  *) echo "usage: bench/python_run.sh [--rounds N]" >&2; exit 2 ;;
  esac
done
build=${BENCH_BUILD:-$src/build-bench}
data=$build/data
py=/usr/bin/python3

source bench/build.sh
source bench/media_files.sh
if ! $py -c "import pydub" 2>/dev/null; then
  echo "bench: installing python3-pydub (for this benchmark only)" >&2
  as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    python3-pydub
fi

bench_build hushcut hushcut_tool hushcut_gen_speech hushcut_bench_time hushcut_bench_analyze_wav
export HUSHCUT_LIBRARY=$build/libhushcut.so PYTHONPATH=$src/python${PYTHONPATH:+:$PYTHONPATH}
hushcut=$build/bin/hushcut
driver=$build/bench/hushcut_bench_analyze_wav
timer=$build/bench/hushcut_bench_time
calls=$src/bench/python_calls.py

mkdir -p "$data"
gen=$build/bench/hushcut_gen_speech
make_wav_files 10 60

out=$data/python_out
run() { # name file: prints "wall cpu rss" and, for a Python call, the call's own seconds
  local f=$2 n
  case "$1" in
  tool1 | tool0) n=${1#tool}; "$timer" -o "$out" -- "$hushcut" analyze "$f" -f json -q --classic \
                   --threads "$n" ;;
  py1 | py0) echo "$("$timer" -o "$out" -- $py "$calls" analyze "$f" "${1#py}")" \
               "$(head -1 "$out")" ;;
  # Two calls in one process: the second is the call without the library's loading.
  again1 | again0) echo "$("$timer" -o "$out" -- $py "$calls" analyze "$f" "${1#again}" 2)" \
                     "$(head -1 "$out")" ;;
  driver1 | driver0) "$timer" -o "$out" -- "$driver" "$f" "{\"threads\": ${1#driver}}" ;;
  # Start-up alone: the driver without arguments, and the interpreter importing the package.
  driver_start) "$timer" -- "$driver" || true ;;
  py_start) "$timer" -- $py -c "import hushcut" ;;
  # These also print the number of pieces.
  chunks | pydub) echo "$("$timer" -o "$out" -- $py "$calls" "$1" "$f") $(head -1 "$out")" \
                    "$(tail -1 "$out")" ;;
  esac
}

# The package's reports must be the tool's and the library's before their times mean anything.
wav=$data/speech60.wav
for n in 1 0; do
  run "tool$n" "$wav" >/dev/null; cp "$out" "$out.tool"
  run "py$n" "$wav" >/dev/null; tail -n +2 "$out" >"$out.py"
  run "driver$n" "$wav" >/dev/null
  cmp -s "$out.tool" "$out.py" && cmp -s "$out.tool" "$out" ||
    { echo "bench: the reports of the package, the tool and the library differ" >&2; exit 1; }
done

results=$data/python_times.txt
: >"$results"
source bench/rounds.sh
timed() { # key file names...: one timed round, no untimed one (for pydub on the hour)
  local key=$1 f=$2 name
  shift 2
  for name in "$@"; do echo "$key $name $(run "$name" "$f")" >>"$results"; done
}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
table "$rounds" analyze60 "$wav" tool1 py1 again1 driver1 tool0 py0 again0 driver0 driver_start \
  py_start
table "$rounds" chunks10 "$data/speech10.wav" chunks pydub
table "$rounds" chunks60 "$wav" chunks
timed pydub60 "$wav" pydub
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
rm -f "$out" "$out.tool" "$out.py"

$py - "$results" "$rounds" "$(nproc)" <<'PY'
import statistics, sys
path, rounds, cores = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
runs = {}
for line in open(path):
    key, name, *v = line.split()
    runs.setdefault((key, name), []).append([float(x) for x in v])
med = {k: [statistics.median(r[i] for r in v) for i in range(len(v[0]))] for k, v in runs.items()}
for k, v in runs.items():
    med[k][2] = max(r[2] for r in v)  # peak RSS: the largest of the rounds

print(f"\n`hushcut.analyze` on the hour (44.1 kHz stereo 16-bit WAV, 635 MB), median of {rounds} "
      f"rounds; every core = {cores} threads:\n")
print("| command | threads | wall s | CPU s | peak RSS MB | the call s | wall ÷ the tool | "
      "the call ÷ the tool |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
labels = {"tool": "`hushcut analyze FILE -f json -q --classic --threads N`",
          "py": "Python: `hushcut.analyze(path, threads=N)`, one call (loads the library)",
          "again": "Python: the second call in the same process",
          "driver": "C driver: one `hushcut_analyze` call"}
a = {k[1]: v for k, v in med.items() if k[0] == "analyze60"}
for n, label in (("1", "1"), ("0", "every core")):
    tool = a[f"tool{n}"][0]
    for name in ("tool", "py", "again", "driver"):
        m = a[name + n]
        call = f"{m[-1]:.3f} | " if len(m) > 3 else " | "
        wall = f"{m[0]:.3f} | {m[1]:.3f} | {m[2] / 1024:.1f}" if name != "again" else " | | "
        ratio = f"{m[0] / tool:.2f}×" if name != "again" else ""
        ratio_call = f"{m[-1] / tool:.2f}×" if len(m) > 3 else ""
        print(f"| {labels[name]} | {label} | {wall} | {call}{ratio} | {ratio_call} |")
for name, label in (("driver_start", "start-up only: the C driver without arguments"),
                    ("py_start", "start-up only: `python3 -c \"import hushcut\"`")):
    m = a[name]
    print(f"| {label} | | {m[0]:.3f} | {m[1]:.3f} | {m[2] / 1024:.1f} | | | |")

print(f"\nChunks for speech recognition against pydub, median of {rounds} rounds "
      f"(pydub on the hour: one round):\n")
print("| recording | command | pieces | wall s | CPU s | peak RSS MB | the call alone s | "
      "pydub ÷ this |")
print("|---|---|---:|---:|---:|---:|---:|---:|")
rows = [("10 minutes", "chunks10", "chunks", "chunks10", "pydub"),
        ("10 minutes", "chunks10", "pydub", "chunks10", "pydub"),
        ("an hour", "chunks60", "chunks", "pydub60", "pydub"),
        ("an hour", "pydub60", "pydub", "pydub60", "pydub")]
text = {"chunks": "`for piece in hushcut.chunks(path, max_seconds=30): pass`",
        "pydub": "pydub: `AudioSegment.from_wav` + `split_on_silence(800, -40, 250)`"}
for rec, key, name, pkey, pname in rows:
    m, p = med[(key, name)], med[(pkey, pname)]
    print(f"| {rec} | {text[name]} | {m[4]:.0f} | {m[0]:.3f} | {m[1]:.3f} | {m[2] / 1024:.1f} | "
          f"{m[3]:.3f} | {p[3] / m[3]:.0f}× |")

print("\nTargets:\n")
checks = []
for n, label in (("1", "one thread"), ("0", "every core")):
    tool, p, again = a[f"tool{n}"][0], a[f"py{n}"], a[f"again{n}"][-1]
    c = a[f"driver{n}"][0] - a["driver_start"][0]
    checks.append((f"{label}: the `hushcut.analyze` call within 1.1× of the tool: "
                   f"{p[3] / tool:.2f}× ({p[3]:.3f} s against {tool:.3f} s; the whole Python "
                   f"process {p[0] / tool:.2f}×); a later call {again:.3f} s, the C call (the "
                   f"driver less its start-up) {c:.3f} s: {(again - c) * 1000:+.1f} ms",
                   p[3] / tool <= 1.1))
for key, label in (("chunks60", "the hour"), ("chunks10", "ten minutes")):
    c = med[(key, "chunks")][3]
    pd = med[("pydub60" if key == "chunks60" else key, "pydub")][3]
    checks.append((f"{label}: chunks at least 100× faster than pydub: {pd / c:.0f}×",
                   pd / c >= 100))
for text_, ok in checks:
    print(f"- [{'x' if ok else ' '}] {text_}")
PY
echo
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//');" \
  "$(uname -sr); $($py --version);" \
  "pydub $($py -c 'import importlib.metadata as m; print(m.version("pydub"))');" \
  "load average $load_before before the run and $load_after after it"
