#!/usr/bin/env bash
# Times one file's analysis and split on one thread and on every core (the "threads" option at 1
# and at 0) on the hour-long 44.1 kHz stereo 16-bit recording of bench/run.sh, and prints Markdown
# tables. The WAV file: through the tool and through the analysis driver, against the floor of
# reading the file from the page cache. The same hour as MP3 and as M4A (bench/media_files.sh):
# through the tool, against FFmpeg's silencedetect (-40 dB, 0.8 s) on the same file. Each split is
# set beside the time to write its chapter files (`cp -r` of the split's folder, from the page
# cache). The reports of both thread counts are compared byte for byte first.
#
#   bench/threads_run.sh [--rounds N] [--cores LIST]
#
# --rounds N    timed rounds (default 5), after one untimed round that brings the file into the
#               page cache; each round runs every command once, in alternation
# --cores LIST  runs every command under taskset -c LIST (e.g. 0,1 for two cores)
#
# Environment: BENCH_BUILD, the build directory (default build-bench in the source tree); the
# recordings and the split's output go to BENCH_BUILD/data. Needs about 1.5 GB of disk there.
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

source bench/build.sh
bench_build hushcut_tool hushcut_gen_speech hushcut_bench_time hushcut_bench_analyze_wav
hushcut=$build/bin/hushcut
driver=$build/bench/hushcut_bench_analyze_wav
timer=$build/bench/hushcut_bench_time
pin=()
[ -z "$cores" ] || pin=(taskset -c "$cores")

mkdir -p "$data"
gen=$build/bench/hushcut_gen_speech
source bench/media_files.sh
make_media_files 60
wav=$data/speech60.wav

for f in "$wav" "$data/speech60.mp3" "$data/speech60.m4a"; do
  one=$("${pin[@]}" "$hushcut" analyze --format json --threads 1 "$f" | md5sum)
  every=$("${pin[@]}" "$hushcut" analyze --format json "$f" | md5sum)
  if [ "$one" != "$every" ]; then
    echo "bench: $f: the report on every core differs from the one-thread report" >&2
    exit 1
  fi
done

# The WAV split is the export of 16-bit mono chapter files; a media file's is the tool's default,
# a copy of the packets. "write" copies the folder the split before it in the round wrote.
wav_names=(floor tool1 tool0 driver1 driver0 split1 split0 write)
media_names=(tool1 tool0 silencedetect split1 split0 write)
out=$data/split_out
run() { # name file: prints "wall cpu rss"
  local f=$2 split=()
  [ "${f##*.}" != wav ] || split=(--format wav16)
  case "$1" in
  floor) "${pin[@]}" "$timer" -- cat "$f" ;;
  tool1) "${pin[@]}" "$timer" -- "$hushcut" analyze --format json --threads 1 "$f" ;;
  tool0) "${pin[@]}" "$timer" -- "$hushcut" analyze --format json "$f" ;;
  driver1) "${pin[@]}" "$timer" -- "$driver" "$f" '{"threads": 1}' ;;
  driver0) "${pin[@]}" "$timer" -- "$driver" "$f" '{"threads": 0}' ;;
  silencedetect) "${pin[@]}" "$timer" -- ffmpeg -nostdin -hide_banner -nostats -i "$f" \
                   -af silencedetect=noise=-40dB:d=0.8 -f null - ;;
  split1) rm -rf "$out"; "${pin[@]}" "$timer" -- "$hushcut" split -q "${split[@]}" --threads 1 \
            "$f" "$out" ;;
  split0) rm -rf "$out"; "${pin[@]}" "$timer" -- "$hushcut" split -q "${split[@]}" "$f" "$out" ;;
  write) rm -rf "$out.copy"; "${pin[@]}" "$timer" -- cp -r "$out" "$out.copy" ;;
  esac
}

source bench/rounds.sh
results=$data/threads_times.txt
: >"$results"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for kind in wav mp3 m4a; do
  f=$data/speech60.$kind
  if [ $kind = wav ]; then names=("${wav_names[@]}"); else names=("${media_names[@]}"); fi
  table "$rounds" "$kind" "$f" "${names[@]}"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
sizes=$(for kind in wav mp3 m4a; do stat -c %s "$data/speech60.$kind"; done)
rm -rf "$out" "$out.copy"

threads=$("${pin[@]}" nproc)
python3 - "$results" "$rounds" "$threads" "${cores:-all}" $sizes <<'EOF'
import sys
sys.path.insert(0, "bench")
from medians import medians
path, rounds, threads, cores = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
sizes = dict(zip(("wav", "mp3", "m4a"), (int(x) / 1e6 for x in sys.argv[5:8])))
med = medians(path)
labels = {"floor": "read floor (`cat FILE > /dev/null`)",
          "tool1": "`hushcut analyze --format json --threads 1`",
          "tool0": "`hushcut analyze --format json` (every core)",
          "driver1": "hushcut_analyze, `\"threads\": 1`",
          "driver0": "hushcut_analyze, `\"threads\": 0`",
          "split1": "`hushcut split --format wav16 --threads 1`",
          "split0": "`hushcut split --format wav16` (every core)",
          "write": "writing the split's files (`cp -r` of its folder)",
          "silencedetect": "FFmpeg silencedetect (-40 dB, 0.8 s)"}
media_labels = {"split1": "`hushcut split --threads 1` (copy)",
                "split0": "`hushcut split` (copy, every core)"}
titles = {"wav": "16-bit", "mp3": "MP3, 128 kbit/s", "m4a": "AAC in M4A, 96 kbit/s"}
bound = 64 + 8 * threads
checks = []
for kind in ("wav", "mp3", "m4a"):
    m = {n: v for (k, n), v in med.items() if k == kind}
    print(f"\n60 minutes, 44.1 kHz stereo, {titles[kind]} ({sizes[kind]:.0f} MB), cores: "
          f"{cores} ({threads} threads for 0), median of {rounds} rounds:\n")
    if kind == "wav":
        base, col = m["floor"][0], "this ÷ floor"
        order = ["tool1", "tool0", "driver1", "driver0", "split1", "split0", "write", "floor"]
    else:
        base, col = m["silencedetect"][0], "silencedetect ÷ this"
        order = ["tool1", "tool0", "split1", "split0", "write", "silencedetect"]
    print(f"| command | wall s | CPU s | peak RSS MB | {col} |")
    print("|---|---:|---:|---:|---:|")
    for n in order:
        w, c, r = m[n]
        ratio = w / base if kind == "wav" else base / w
        label = labels[n] if kind == "wav" else media_labels.get(n, labels[n])
        print(f"| {label} | {w:.3f} | {c:.3f} | {r / 1024:.1f} | {ratio:.2f}× |")
    name = kind.upper()
    if kind == "wav":
        checks.append((f"WAV: analyze on every core within 1.5× of the read floor: "
                       f"{m['tool0'][0] / base:.2f}×", m["tool0"][0] / base <= 1.5))
    else:
        checks.append((f"{name}: analyze on every core at least 5× faster than silencedetect: "
                       f"{base / m['tool0'][0]:.2f}×", base / m["tool0"][0] >= 5))
    checks.append((f"{name}: every core ÷ one thread (analyze): "
                   f"{m['tool0'][0] / m['tool1'][0]:.2f}", m["tool0"][0] < m["tool1"][0]))
    both = m["tool0"][0] + m["write"][0]
    checks.append((f"{name}: split on every core no slower than analysis + writing its files: "
                   f"{m['split0'][0]:.3f} s against {m['tool0'][0]:.3f} + {m['write'][0]:.3f} = "
                   f"{both:.3f} s", m["split0"][0] <= both))
    ours = [n for n in m if n not in ("floor", "write", "silencedetect")]
    worst = max(m[n][2] for n in ours) / 1024
    checks.append((f"{name}: peak RSS under 64 MiB + 8 MiB a thread ({bound} MiB): "
                   f"{worst:.1f} MiB", worst < bound))
print("\nTargets:\n")
for text, ok in checks:
    print(f"- [{'x' if ok else ' '}] {text}")
EOF
echo
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//');" \
  "$(uname -sr); $(ffmpeg -version | head -1 | cut -d' ' -f1-3); load average $load_before" \
  "before the run and $load_after after it"
