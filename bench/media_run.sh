#!/usr/bin/env bash
# Times the media analysis (hushcut_analyze_media, through a minimal driver) against FFmpeg
# decoding the same file to nothing and against FFmpeg's silencedetect, on the hour-long
# speech-like recording of bench/run.sh encoded as MP3 (128 kbit/s) and as AAC in M4A
# (96 kbit/s), and prints a Markdown table.
#
#   bench/media_run.sh [--rounds N]
#
# --rounds N  timed rounds (default 5); each round runs every command once, in alternation,
#             after one untimed round that brings the files into the page cache
#
# Environment: BENCH_BUILD, the build directory (default build-bench in the source tree); the
# recordings go to BENCH_BUILD/data.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
rounds=5
while [ $# -gt 0 ]; do
  case "$1" in
  --rounds) rounds=$2; shift 2 ;;
  *) echo "usage: bench/media_run.sh [--rounds N]" >&2; exit 2 ;;
  esac
done
build=${BENCH_BUILD:-$src/build-bench}
data=$build/data

bash scripts/setup.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DHUSHCUT_BUILD_BENCH=ON \
  -DHUSHCUT_BUILD_TOOLS=OFF -DHUSHCUT_BUILD_TESTS=OFF -DHUSHCUT_INSTALL=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" \
  --target hushcut_gen_speech hushcut_bench_time hushcut_bench_analyze_media >/dev/null
timer=$build/bench/hushcut_bench_time
driver=$build/bench/hushcut_bench_analyze_media

mkdir -p "$data"
gen=$build/bench/hushcut_gen_speech
wav=$data/speech60.wav
[ -s "$wav" ] && [ "$wav" -nt "$gen" ] || "$gen" "$wav" 60
encode() { # out codec-args...
  local out=$1
  shift
  [ -s "$out" ] && [ "$out" -nt "$wav" ] ||
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$wav" "$@" "$out"
}
encode "$data/speech60.mp3" -c:a libmp3lame -b:a 128k
encode "$data/speech60.m4a" -c:a aac -b:a 96k

names=(analyze decode silencedetect)
run() { # name file: prints "wall cpu rss"
  case "$1" in
  analyze) "$timer" -- "$driver" "$2" ;;
  decode) "$timer" -- ffmpeg -nostdin -hide_banner -nostats -i "$2" -f null - ;;
  silencedetect) "$timer" -- ffmpeg -nostdin -hide_banner -nostats -i "$2" \
                   -af silencedetect=noise=-40dB:d=0.8 -f null - ;;
  esac
}

results=$data/media_times.txt
: >"$results"
for kind in mp3 m4a; do
  f=$data/speech60.$kind
  for name in "${names[@]}"; do run "$name" "$f" >/dev/null; done # into the page cache
  for ((r = 1; r <= rounds; r++)); do
    for name in "${names[@]}"; do echo "$kind $name $(run "$name" "$f")" >>"$results"; done
    echo "bench: $kind, round $r of $rounds done" >&2
  done
done

python3 - "$results" "$rounds" <<'PY'
import statistics, sys
path, rounds = sys.argv[1], int(sys.argv[2])
runs = {}
for line in open(path):
    kind, name, wall, cpu, rss = line.split()
    runs.setdefault((kind, name), []).append((float(wall), float(cpu), int(rss)))
med = {k: (statistics.median(w for w, _, _ in v), statistics.median(c for _, c, _ in v),
           max(r for _, _, r in v)) for k, v in runs.items()}
labels = {"analyze": "`hushcut_analyze_media`", "decode": "FFmpeg decode only (`-f null -`)",
          "silencedetect": "FFmpeg silencedetect (-40 dB, 0.8 s)"}
titles = {"mp3": "MP3, 128 kbit/s", "m4a": "AAC in M4A, 96 kbit/s"}
checks = []
for kind in ("mp3", "m4a"):
    print(f"\n60 minutes, 44.1 kHz stereo, {titles[kind]}, median of {rounds} rounds:\n")
    print("| command | wall s | CPU s | peak RSS MB | this ÷ decode only |")
    print("|---|---:|---:|---:|---:|")
    dec = med[(kind, "decode")][0]
    for n in ("analyze", "decode", "silencedetect"):
        w, c, r = med[(kind, n)]
        print(f"| {labels[n]} | {w:.3f} | {c:.3f} | {r / 1024:.1f} | {w / dec:.2f}× |")
    a = med[(kind, "analyze")]
    checks.append((f"{kind}: analysis within 1.15× of FFmpeg's decoding: {a[0] / dec:.2f}×",
                   a[0] / dec <= 1.15))
    checks.append((f"{kind}: peak RSS under 64 MiB: {a[2] / 1024:.1f} MiB", a[2] < 64 * 1024))
print("\nTargets:\n")
for text, ok in checks:
    print(f"- [{'x' if ok else ' '}] {text}")
PY
echo
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//');" \
  "$(uname -sr); $(ffmpeg -version | head -1 | cut -d' ' -f1-3)"
