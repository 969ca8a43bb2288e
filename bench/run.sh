#!/usr/bin/env bash
# Times hushcut against FFmpeg's silencedetect and SoX's silence effect on the same hour-long
# (and ten-minute) 44.1 kHz stereo 16-bit speech-like recordings, and against the floor of
# reading the file, and prints a Markdown table.
#
#   bench/run.sh [--rounds N] [--stages] [--media]
#
# --rounds N  timed rounds (default 5); each round runs every command once, in alternation,
#             after one untimed round that brings the files into the page cache
# --stages    also run the per-stage Google Benchmark (hushcut_bench_stages)
# --media     also run bench/media_run.sh with the same rounds (media files, and the WAV
#             analysis against an earlier build)
#
# Environment: BENCH_BUILD, the build directory (default build-bench in the source tree); the
# recordings and outputs go to BENCH_BUILD/data. Needs about 1.2 GB of disk there.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
rounds=5
stages=0
media=0
while [ $# -gt 0 ]; do
  case "$1" in
  --rounds) rounds=$2; shift 2 ;;
  --stages) stages=1; shift ;;
  --media) media=1; shift ;;
  *) echo "usage: bench/run.sh [--rounds N] [--stages] [--media]" >&2; exit 2 ;;
  esac
done
build=${BENCH_BUILD:-$src/build-bench}
data=$build/data

# Setup: the build dependencies, and FFmpeg and SoX from Debian itself.
bash scripts/setup.sh
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
if ! command -v ffmpeg >/dev/null || ! command -v sox >/dev/null; then
  echo "bench: installing ffmpeg and sox" >&2
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    ffmpeg sox
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DHUSHCUT_BUILD_BENCH=ON \
  -DHUSHCUT_BUILD_TOOLS=ON -DHUSHCUT_BUILD_TESTS=OFF -DHUSHCUT_INSTALL=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" \
  --target hushcut_tool hushcut_gen_speech hushcut_bench_time hushcut_bench_stages >/dev/null
hushcut=$build/bin/hushcut
timer=$build/bench/hushcut_bench_time

mkdir -p "$data"
gen=$build/bench/hushcut_gen_speech
for minutes in 10 60; do
  f=$data/speech$minutes.wav
  [ -s "$f" ] && [ "$f" -nt "$gen" ] || "$gen" "$f" "$minutes" # again after the generator changed
done

# The commands, by name; FILE stands for the recording. SoX's silence effect with "1 0.1 1%"
# trims up to the first 0.1 s above 1% of full scale (-40 dBFS) and "-1 0.8 1%" then removes
# every later stretch of at least 0.8 s below 1%: the same threshold and minimum silence as the
# other two, over the whole file, with the result decoded to SoX's null output.
names=(floor analyze split ffmpeg sox)
run() { # name file: prints "wall cpu rss"
  local file=$2 out=$data/split_out
  case "$1" in
  floor) "$timer" -- cat "$file" ;;
  analyze) "$timer" -- "$hushcut" analyze --format json "$file" ;;
  # The WAV export, 16-bit mono chapter files; the tool's default split now copies the samples.
  split) rm -rf "$out"; "$timer" -- "$hushcut" split --format wav16 "$file" "$out" ;;
  ffmpeg) "$timer" -- ffmpeg -hide_banner -nostats -i "$file" \
            -af silencedetect=noise=-40dB:d=0.8 -f null - ;;
  sox) "$timer" -- sox "$file" -n silence 1 0.1 1% -1 0.8 1% ;;
  esac
}

results=$data/times.txt
: >"$results"
for minutes in 10 60; do
  f=$data/speech$minutes.wav
  for name in "${names[@]}"; do run "$name" "$f" >/dev/null; done # into the page cache
  for ((r = 1; r <= rounds; r++)); do
    for name in "${names[@]}"; do echo "$minutes $name $(run "$name" "$f")" >>"$results"; done
    echo "bench: $minutes min, round $r of $rounds done" >&2
  done
done
rm -rf "$data/split_out"

frames60=$((60 * 60 * 44100))
python3 - "$results" "$rounds" "$frames60" <<'EOF'
import statistics, sys
path, rounds, frames = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
runs = {}
for line in open(path):
    minutes, name, wall, cpu, rss = line.split()
    runs.setdefault((int(minutes), name), []).append((float(wall), float(cpu), int(rss)))
med = {k: (statistics.median(w for w, _, _ in v), statistics.median(c for _, c, _ in v),
           max(r for _, _, r in v)) for k, v in runs.items()}
labels = {"floor": "read floor (`cat FILE > /dev/null`)",
          "analyze": "`hushcut analyze --format json`", "split": "`hushcut split --format wav16`",
          "ffmpeg": "FFmpeg silencedetect (-40 dB, 0.8 s)", "sox": "SoX silence (1%, 0.8 s)"}
order = ["analyze", "split", "ffmpeg", "sox", "floor"]
for minutes in (60, 10):
    print(f"\n{minutes} minutes, 44.1 kHz stereo 16-bit ({minutes * 60 * 44100 * 4 / 1e6:.0f} MB), "
          f"median of {rounds} rounds:\n")
    print("| command | wall s | CPU s | peak RSS MB | FFmpeg ÷ this | this ÷ floor |")
    print("|---|---:|---:|---:|---:|---:|")
    ff, fl = med[(minutes, "ffmpeg")][0], med[(minutes, "floor")][0]
    for n in order:
        w, c, r = med[(minutes, n)]
        print(f"| {labels[n]} | {w:.3f} | {c:.3f} | {r / 1024:.1f} | {ff / w:.1f}× | {w / fl:.1f}× |")
print("\nTime for 60 minutes ÷ time for 10 minutes (6.0 is linear):\n")
print("| command | 60 ÷ 10 |")
print("|---|---:|")
for n in order:
    print(f"| {labels[n]} | {med[(60, n)][0] / med[(10, n)][0]:.2f} |")

a, s = med[(60, "analyze")], med[(60, "split")]
ff, fl = med[(60, "ffmpeg")][0], med[(60, "floor")][0]
bound = frames * 4 + frames * 4 + frames * 16000 // 44100 * 4  # data chunk, 4 B/frame, 16 kHz
checks = [
    (f"analyze at least 8× faster than FFmpeg: {ff / a[0]:.1f}×", ff / a[0] >= 8),
    (f"analyze within 6× of the read floor: {a[0] / fl:.1f}×", a[0] / fl <= 6),
    (f"split within 2× of analyze: {s[0] / a[0]:.2f}×", s[0] / a[0] <= 2),
    (f"peak RSS within {bound / 2**20:.0f} MB (data chunk + 4 B/frame + 16 kHz copy): "
     f"analyze {a[2] / 1024:.1f} MB, split {s[2] / 1024:.1f} MB", max(a[2], s[2]) * 1024 <= bound),
    (f"analyze linear in duration: 60 ÷ 10 = {a[0] / med[(10, 'analyze')][0]:.2f} (at most 6.6)",
     a[0] / med[(10, "analyze")][0] <= 6.6),
]
print("\nTargets on the 60-minute file:\n")
for text, ok in checks:
    print(f"- [{'x' if ok else ' '}] {text}")
EOF

echo
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
  "$(awk '/MemTotal/ {printf "%.0f GB", $2 / 1048576}' /proc/meminfo) RAM; $(uname -sr);" \
  "$(ffmpeg -version | head -1 | cut -d' ' -f1-3); $(sox --version | sed 's/^.*SoX v/SoX /')"

if [ "$stages" = 1 ]; then
  echo
  TMPDIR=$data "$build/bench/hushcut_bench_stages" --benchmark_counters_tabular=true
fi

if [ "$media" = 1 ]; then
  echo
  bash bench/media_run.sh --rounds "$rounds"
fi
