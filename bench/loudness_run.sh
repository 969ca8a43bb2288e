#!/usr/bin/env bash
# Times what the level envelope and "loudness": true add to the analysis of the hour-long WAV
# recording of bench/run.sh (and of the same hour as MP3), through the library's drivers, and
# prints a Markdown table: the analysis alone, with the envelope in 2000 bins, and with loudness on
# 1, 4 and all threads.
#
#   bench/loudness_run.sh [--rounds N] [--mp3]
#
# --rounds N  timed rounds (default 3) after one untimed round that brings the file into the
#             page cache; each round runs every command once, in alternation
# --mp3       also the hour encoded as MP3 (128 kbit/s), which is decoded twice with loudness
#
# Environment: BENCH_BUILD as for bench/run.sh (default build-bench); the recording is made there
# as bench/run.sh makes it.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=3
mp3=0
while [ $# -gt 0 ]; do
  case "$1" in
  --rounds) rounds=$2; shift 2 ;;
  --mp3) mp3=1; shift ;;
  *) echo "usage: bench/loudness_run.sh [--rounds N] [--mp3]" >&2; exit 2 ;;
  esac
done
build=${BENCH_BUILD:-$PWD/build-bench}
data=$build/data

bash scripts/setup.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DHUSHCUT_BUILD_BENCH=ON \
  -DHUSHCUT_BUILD_TOOLS=ON -DHUSHCUT_BUILD_TESTS=OFF -DHUSHCUT_INSTALL=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target hushcut_gen_speech hushcut_bench_time \
  hushcut_bench_analyze_media hushcut_bench_analyze_envelope >/dev/null
mkdir -p "$data"
wav=$data/speech60.wav
[ -s "$wav" ] && [ "$wav" -nt "$build/bench/hushcut_gen_speech" ] ||
  "$build/bench/hushcut_gen_speech" "$wav" 60
files=("$wav")
if [ "$mp3" = 1 ]; then
  mp3f=$data/speech60.mp3
  [ -s "$mp3f" ] && [ "$mp3f" -nt "$wav" ] ||
    ffmpeg -nostdin -loglevel error -y -i "$wav" -c:a libmp3lame -b:a 128k "$mp3f"
  files+=("$mp3f")
fi
timer=$build/bench/hushcut_bench_time
names=(analyze envelope loud1 loud4 loudall)
run() { # name file: prints "wall cpu rss"
  local env=$build/bench/hushcut_bench_analyze_envelope
  case "$1" in
  analyze) "$timer" -- "$build/bench/hushcut_bench_analyze_media" "$2" ;;
  envelope) "$timer" -- "$env" "$2" '{}' 2000 ;;
  loud1) "$timer" -- "$env" "$2" '{"loudness":true}' 2000 ;;
  loud4) "$timer" -- "$env" "$2" '{"loudness":true,"threads":4}' 2000 ;;
  loudall) "$timer" -- "$env" "$2" '{"loudness":true,"threads":0}' 2000 ;;
  esac
}

results=$data/loudness_times.txt
: >"$results"
for f in "${files[@]}"; do
  for name in "${names[@]}"; do run "$name" "$f" >/dev/null; done
  for ((r = 1; r <= rounds; r++)); do
    for name in "${names[@]}"; do echo "$(basename "$f") $name $(run "$name" "$f")" >>"$results"; done
    echo "bench: $(basename "$f"), round $r of $rounds done" >&2
  done
done

python3 - "$results" "$rounds" "$(nproc)" <<'PY'
import statistics, sys
path, rounds, cores = sys.argv[1], int(sys.argv[2]), sys.argv[3]
runs = {}
for line in open(path):
    f, name, wall, cpu, rss = line.split()
    runs.setdefault(f, {}).setdefault(name, []).append((float(wall), float(cpu), int(rss)))
labels = {"analyze": "hushcut_analyze_media", "envelope": "hushcut_analyze_envelope, 2000 bins",
          "loud1": "the same with \"loudness\": true", "loud4": "... and \"threads\": 4",
          "loudall": f"... and \"threads\": 0 ({cores} cores)"}
for f, by in runs.items():
    print(f"\n{f}, median of {rounds} rounds:\n")
    print("| call | wall s | CPU s | peak RSS MB | added to the analysis |")
    print("|---|---:|---:|---:|---:|")
    base = statistics.median(w for w, _, _ in by["analyze"])
    for n in ["analyze", "envelope", "loud1", "loud4", "loudall"]:
        w = statistics.median(x for x, _, _ in by[n])
        c = statistics.median(x for _, x, _ in by[n])
        r = max(x for _, _, x in by[n])
        print(f"| {labels[n]} | {w:.3f} | {c:.3f} | {r / 1024:.1f} | {100 * (w - base) / base:+.0f}% |")
PY
