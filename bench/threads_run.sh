#!/usr/bin/env bash
# Times one WAV file's analysis and split on one thread and on every core (the "threads" option at
# 1 and at 0) against the floor of reading the file from the page cache, on the hour-long 44.1 kHz
# stereo 16-bit recording of bench/run.sh, through the tool and through the analysis driver, and
# prints a Markdown table. The reports of both thread counts are compared byte for byte first.
#
#   bench/threads_run.sh [--rounds N] [--cores LIST]
#
# --rounds N    timed rounds (default 5), after one untimed round that brings the file into the
#               page cache; each round runs every command once, in alternation
# --cores LIST  runs every command under taskset -c LIST (e.g. 0,1 for two cores)
#
# Environment: BENCH_BUILD, the build directory (default build-bench in the source tree); the
# recording and the split's output go to BENCH_BUILD/data. Needs about 1 GB of disk there.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
rounds=5
cores=""
while [ $# -gt 0 ]; do
  case "$1" in
  --rounds) rounds=$2; shift 2 ;;
  --cores) cores=$2; shift 2 ;;
  *) echo "usage: bench/threads_run.sh [--rounds N] [--cores LIST]" >&2; exit 2 ;;
  esac
done
build=${BENCH_BUILD:-$src/build-bench}
data=$build/data

bash scripts/setup.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DHUSHCUT_BUILD_BENCH=ON \
  -DHUSHCUT_BUILD_TOOLS=ON -DHUSHCUT_BUILD_TESTS=OFF -DHUSHCUT_INSTALL=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" \
  --target hushcut_tool hushcut_gen_speech hushcut_bench_time hushcut_bench_analyze_wav >/dev/null
hushcut=$build/bin/hushcut
driver=$build/bench/hushcut_bench_analyze_wav
timer=$build/bench/hushcut_bench_time
pin=()
[ -z "$cores" ] || pin=(taskset -c "$cores")

mkdir -p "$data"
gen=$build/bench/hushcut_gen_speech
wav=$data/speech60.wav
[ -s "$wav" ] && [ "$wav" -nt "$gen" ] || "$gen" "$wav" 60 # again after the generator changed

one=$("${pin[@]}" "$driver" "$wav" '{"threads": 1}' | md5sum)
every=$("${pin[@]}" "$driver" "$wav" '{"threads": 0}' | md5sum)
if [ "$one" != "$every" ]; then
  echo "bench: the report on every core differs from the one-thread report" >&2
  exit 1
fi

names=(floor tool1 tool0 driver1 driver0 split1 split0)
run() { # name: prints "wall cpu rss"
  local out=$data/split_out
  case "$1" in
  floor) "${pin[@]}" "$timer" -- cat "$wav" ;;
  tool1) "${pin[@]}" "$timer" -- "$hushcut" analyze --format json --threads 1 "$wav" ;;
  tool0) "${pin[@]}" "$timer" -- "$hushcut" analyze --format json "$wav" ;;
  driver1) "${pin[@]}" "$timer" -- "$driver" "$wav" '{"threads": 1}' ;;
  driver0) "${pin[@]}" "$timer" -- "$driver" "$wav" '{"threads": 0}' ;;
  split1) rm -rf "$out"; "${pin[@]}" "$timer" -- "$hushcut" split -q --format wav16 --threads 1 \
            "$wav" "$out" ;;
  split0) rm -rf "$out"; "${pin[@]}" "$timer" -- "$hushcut" split -q --format wav16 "$wav" "$out" ;;
  esac
}

results=$data/threads_times.txt
: >"$results"
for name in "${names[@]}"; do run "$name" >/dev/null; done # into the page cache
for ((r = 1; r <= rounds; r++)); do
  for name in "${names[@]}"; do echo "$name $(run "$name" | tail -1)" >>"$results"; done
  echo "bench: round $r of $rounds done" >&2
done
rm -rf "$data/split_out"

threads=$("${pin[@]}" nproc)
python3 - "$results" "$rounds" "$threads" "${cores:-all}" <<'EOF'
import statistics, sys
path, rounds, threads, cores = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
runs = {}
for line in open(path):
    name, wall, cpu, rss = line.split()
    runs.setdefault(name, []).append((float(wall), float(cpu), int(rss)))
med = {k: (statistics.median(w for w, _, _ in v), statistics.median(c for _, c, _ in v),
           max(r for _, _, r in v)) for k, v in runs.items()}
labels = {"floor": "read floor (`cat FILE > /dev/null`)",
          "tool1": "`hushcut analyze --format json --threads 1`",
          "tool0": "`hushcut analyze --format json` (every core)",
          "driver1": "hushcut_analyze, `\"threads\": 1`",
          "driver0": "hushcut_analyze, `\"threads\": 0`",
          "split1": "`hushcut split --format wav16 --threads 1`",
          "split0": "`hushcut split --format wav16` (every core)"}
print(f"\n60 minutes, 44.1 kHz stereo 16-bit (635 MB), cores: {cores} ({threads} threads for 0), "
      f"median of {rounds} rounds:\n")
print("| command | wall s | CPU s | peak RSS MB | this ÷ floor |")
print("|---|---:|---:|---:|---:|")
fl = med["floor"][0]
for n in ["tool1", "tool0", "driver1", "driver0", "split1", "split0", "floor"]:
    w, c, r = med[n]
    print(f"| {labels[n]} | {w:.3f} | {c:.3f} | {r / 1024:.1f} | {w / fl:.2f}× |")
bound = 64 + 8 * threads
worst = max(med[n][2] for n in med) / 1024
checks = [
    (f"analyze on every core within 1.5× of the read floor: {med['tool0'][0] / fl:.2f}×",
     med["tool0"][0] / fl <= 1.5),
    (f"every core ÷ one thread (analyze): {med['tool0'][0] / med['tool1'][0]:.2f}",
     med["tool0"][0] < med["tool1"][0]),
    (f"peak RSS under 64 MiB + 8 MiB a thread ({bound} MiB): {worst:.1f} MiB", worst < bound),
]
print("\nTargets:\n")
for text, ok in checks:
    print(f"- [{'x' if ok else ' '}] {text}")
EOF
