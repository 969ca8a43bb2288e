#!/usr/bin/env bash
# Times the media functions (hushcut_analyze_media, hushcut_split_media by copy and
# hushcut_mark_media, each through a minimal driver, and the command-line tool when it takes
# media files) against FFmpeg decoding the same file to nothing and against FFmpeg's
# silencedetect, on the speech-like recording of bench/run.sh (10 minutes and an hour) encoded
# as MP3 (128 kbit/s) and as AAC in M4A (96 kbit/s); one more round on three hours (the hour's
# packets three times over) shows how the peak RSS grows with length. The analysis runs on one
# thread and on every core, the latter also on two cores, each against silencedetect on as many
# cores. In the same run it times the WAV analysis
# (hushcut_analyze, the stream fed in 64 KiB pieces, the tool's analyze and split) on the hour
# WAV file against an earlier build of the library and tool. Prints Markdown tables.
#
#   bench/media_run.sh [--rounds N] [--base REV]
#
# --rounds N  timed rounds (default 5); each round runs every command of a table once, in
#             alternation, after one untimed round that brings the files into the page cache
# --base REV  the earlier commit to build and time the WAV analysis against (default 5ecd67d,
#             the last one before the stream and the media functions); it is built in Release
#             from a temporary worktree into BENCH_BUILD/base-REV once, and kept there
#
# Environment: BENCH_BUILD, the build directory (default build-bench in the source tree); the
# recordings and outputs go to BENCH_BUILD/data. Needs about 1 GB of disk there.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
rounds=5
base_rev=5ecd67d
while [ $# -gt 0 ]; do
  case "$1" in
  --rounds) rounds=$2; shift 2 ;;
  --base) base_rev=$2; shift 2 ;;
  *) echo "usage: bench/media_run.sh [--rounds N] [--base REV]" >&2; exit 2 ;;
  esac
done
build=${BENCH_BUILD:-$src/build-bench}
data=$build/data

bash scripts/setup.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DHUSHCUT_BUILD_BENCH=ON \
  -DHUSHCUT_BUILD_TOOLS=ON -DHUSHCUT_BUILD_TESTS=OFF -DHUSHCUT_INSTALL=OFF >/dev/null
drivers=(analyze_wav stream_wav analyze_media split_media mark_media)
cmake --build "$build" -j "$(nproc)" --target hushcut_tool hushcut_gen_speech hushcut_bench_time \
  hushcut_bench_stages "${drivers[@]/#/hushcut_bench_}" >/dev/null
timer=$build/bench/hushcut_bench_time
hushcut=$build/bin/hushcut
drv() { echo "$build/bench/hushcut_bench_$1"; }

# The earlier build: its library and tool, and the WAV driver compiled against its header (the
# driver calls only hushcut_analyze, which every build exports).
base_sha=$(git rev-parse --short "$base_rev^{commit}")
base=$build/base-$base_sha
if [ ! -x "$base/bin/hushcut" ] || [ ! -x "$base/hushcut_bench_analyze_wav" ] ||
  [ ! -x "$base/bench/hushcut_bench_stages" ]; then
  tree=$(mktemp -d)
  trap 'git worktree remove --force "$tree/src" 2>/dev/null; rm -rf "$tree"' EXIT
  rm -rf "$base" # its cache names the source folder of an earlier build
  git worktree add --detach "$tree/src" "$base_sha" >/dev/null 2>&1
  cmake -S "$tree/src" -B "$base" -DCMAKE_BUILD_TYPE=Release -DHUSHCUT_BUILD_TOOLS=ON \
    -DHUSHCUT_BUILD_BENCH=ON -DHUSHCUT_BUILD_TESTS=OFF -DHUSHCUT_INSTALL=OFF >/dev/null
  cmake --build "$base" -j "$(nproc)" --target hushcut_tool hushcut_bench_stages >/dev/null
  cc -O2 -std=c11 -I "$tree/src/include" bench/analyze_wav.c -o "$base/hushcut_bench_analyze_wav" \
    -L "$base" -lhushcut -Wl,-rpath,"$base"
  git worktree remove --force "$tree/src"
  rm -rf "$tree"
  trap - EXIT
fi

mkdir -p "$data"
gen=$build/bench/hushcut_gen_speech
source bench/media_files.sh
make_media_files 10 60
# Three hours: the hour's packets three times over, copied, not encoded again.
for kind in mp3 m4a; do
  printf "file 'speech60.%s'\n" "$kind" "$kind" "$kind" >"$data/three_hours.$kind.txt"
  [ -s "$data/speech180.$kind" ] && [ "$data/speech180.$kind" -nt "$data/speech60.$kind" ] ||
    ffmpeg -nostdin -hide_banner -loglevel error -y -f concat -i "$data/three_hours.$kind.txt" \
      -c copy "$data/speech180.$kind"
done

# The tool's rows appear once it takes media files. The analysis on one thread and on every core
# ("threads": 1 and 0), and the same with FFmpeg's silencedetect on two cores (taskset).
names=(analyze analyze_t1 analyze_t0 analyze_t0_2c split mark decode silencedetect
  silencedetect_2c remux)
if "$hushcut" analyze "$data/speech10.mp3" >/dev/null 2>&1; then
  names+=(tool_analyze tool_split tool_mark)
fi
wav_names=(base_start start base_analyze analyze_wav stream base_tool_analyze tool_analyze_wav
  base_tool_split tool_split_wav16 tool_split_wav)

out=$data/media_out
run() { # name file: prints "wall cpu rss"
  local f=$2 ext=${2##*.}
  case "$1" in
  analyze) "$timer" -- "$(drv analyze_media)" "$f" ;;
  analyze_t1) "$timer" -- "$(drv analyze_media)" "$f" '{"threads": 1}' ;;
  analyze_t0) "$timer" -- "$(drv analyze_media)" "$f" '{"threads": 0}' ;;
  analyze_t0_2c) "$timer" -- taskset -c 0,1 "$(drv analyze_media)" "$f" '{"threads": 0}' ;;
  split) rm -rf "$out"; "$timer" -- "$(drv split_media)" "$f" "$out" copy ;;
  mark) rm -f "$out.$ext"; "$timer" -- "$(drv mark_media)" "$f" "$out.$ext" ;;
  decode) "$timer" -- ffmpeg -nostdin -hide_banner -nostats -i "$f" -f null - ;;
  silencedetect) "$timer" -- ffmpeg -nostdin -hide_banner -nostats -i "$f" \
                   -af silencedetect=noise=-40dB:d=0.8 -f null - ;;
  silencedetect_2c) "$timer" -- taskset -c 0,1 ffmpeg -nostdin -hide_banner -nostats -i "$f" \
                      -af silencedetect=noise=-40dB:d=0.8 -f null - ;;
  remux) rm -f "$out.$ext"; "$timer" -- ffmpeg -nostdin -hide_banner -nostats -i "$f" -map 0:a \
           -c copy "$out.$ext" ;;
  tool_analyze) "$timer" -- "$hushcut" analyze "$f" ;;
  tool_split) rm -rf "$out"; "$timer" -- "$hushcut" split "$f" "$out" ;;
  tool_mark) rm -f "$out.$ext"; "$timer" -- "$hushcut" mark "$f" "$out.$ext" ;;
  # The WAV table; a driver without arguments only starts, loads the library and stops.
  base_start) "$timer" -- "$base/hushcut_bench_analyze_wav" || true ;;
  start) "$timer" -- "$(drv analyze_wav)" || true ;;
  base_analyze) "$timer" -- "$base/hushcut_bench_analyze_wav" "$f" ;;
  analyze_wav) "$timer" -- "$(drv analyze_wav)" "$f" ;;
  stream) "$timer" -- "$(drv stream_wav)" "$f" ;;
  base_tool_analyze) "$timer" -- "$base/bin/hushcut" analyze --format json "$f" ;;
  tool_analyze_wav) "$timer" -- "$hushcut" analyze --format json "$f" ;;
  base_tool_split) rm -rf "$out"; "$timer" -- "$base/bin/hushcut" split "$f" "$out" ;;
  # The earlier tool's split is the library's WAV export, which the tool now runs as wav16; by
  # default it now copies the stored samples.
  tool_split_wav16) rm -rf "$out"; "$timer" -- "$hushcut" split --format wav16 "$f" "$out" ;;
  tool_split_wav) rm -rf "$out"; "$timer" -- "$hushcut" split "$f" "$out" ;;
  esac
}

# The stream and the analysis must agree before their times mean anything.
cmp <("$(drv analyze_wav)" "$data/speech10.wav") <("$(drv stream_wav)" "$data/speech10.wav") ||
  { echo "bench: the stream's report differs from hushcut_analyze's" >&2; exit 1; }

results=$data/media_times.txt
: >"$results"
source bench/rounds.sh
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# The same calls in the process, from Google Benchmark's stages (as the Stages table of
# RESULTS.md), each build in turn: the earlier one has no stream.
mkdir -p "$data/stages"
for ((r = 1; r <= rounds; r++)); do
  for b in base this; do
    if [ $b = base ]; then exe=$base/bench/hushcut_bench_stages filter='^hushcut_(analyze|write_chapters)/60'
    else exe=$build/bench/hushcut_bench_stages filter='^hushcut_(analyze|stream_64KiB|write_chapters)/60'; fi
    TMPDIR=$data/stages "$exe" --benchmark_filter="$filter" --benchmark_format=json \
      >"$data/stages_${b}_$r.json" 2>/dev/null
  done
  echo "bench: stages, round $r of $rounds done" >&2
done
table "$rounds" wav60 "$data/speech60.wav" "${wav_names[@]}"
for kind in mp3 m4a; do
  for minutes in 10 60; do
    table "$rounds" "$kind$minutes" "$data/speech$minutes.$kind" "${names[@]}"
  done
done
ours=()
for name in "${names[@]}"; do case $name in silencedetect*) ;; *) ours+=("$name") ;; esac; done
for kind in mp3 m4a; do table 1 "${kind}180" "$data/speech180.$kind" "${ours[@]}"; done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
rm -rf "$out" "$out.mp3" "$out.m4a" "$data/stages"

python3 - "$results" "$rounds" "$data" <<'PY'
import json, os, statistics, sys
path, rounds, data = sys.argv[1], int(sys.argv[2]), sys.argv[3]
runs = {}
for line in open(path):
    key, name, wall, cpu, rss = line.split()
    runs.setdefault((key, name.replace("_wav", "")), []).append(
        (float(wall), float(cpu), int(rss)))
med = {k: (statistics.median(w for w, _, _ in v), statistics.median(c for _, c, _ in v),
           max(r for _, _, r in v)) for k, v in runs.items()}
def row(label, m, ratio):
    w, c, r = m
    print(f"| {label} | {w:.3f} | {c:.3f} | {r / 1024:.1f} | {ratio:.2f}× |")

print(f"\n60 minutes, 44.1 kHz stereo 16-bit WAV, median of {rounds} rounds:\n")
print("| command | build | wall s | CPU s | peak RSS MB | this ÷ earlier |")
print("|---|---|---:|---:|---:|---:|")
wav = [("start-up only (driver without arguments)", "start", "base_start"),
       ("`hushcut_analyze`", "analyze", "base_analyze"),
       ("stream, 64 KiB pieces", "stream", "base_analyze"),
       ("`hushcut analyze --format json`", "tool_analyze", "base_tool_analyze"),
       ("`hushcut split` (the WAV export; now `--format wav16`)", "tool_split16",
        "base_tool_split"),
       ("`hushcut split`, now a copy of the stored samples", "tool_split", "base_tool_split")]
for label, new, old in wav:
    for build, n in (("earlier", old), ("this", new)):
        if n == old and (label.startswith("stream") or label.endswith("samples")):
            continue
        w, c, r = med[("wav60", n)]
        ratio = w / med[("wav60", old)][0]
        print(f"| {label} | {build} | {w:.3f} | {c:.3f} | {r / 1024:.1f} | {ratio:.2f}× |")

stages = {}
for r in range(1, rounds + 1):
    for b in ("base", "this"):
        for x in json.load(open(f"{data}/stages_{b}_{r}.json"))["benchmarks"]:
            stages.setdefault((b, x["name"].split("/")[0]), []).append(
                (x["real_time"], x["items_per_second"]))
st = {k: (statistics.median(t for t, _ in v), statistics.median(i for _, i in v))
      for k, v in stages.items()}
print(f"\nThe same, in the process (`hushcut_bench_stages`, from the page cache; the stream from "
      f"memory), median of {rounds} runs of each build in turn:\n")
print("| function | build | ms for the hour | input frames/s | this ÷ earlier |")
print("|---|---|---:|---:|---:|")
old_ms = st[("base", "hushcut_analyze")][0]
for b, n, old in (("base", "hushcut_analyze", "hushcut_analyze"),
                  ("this", "hushcut_analyze", "hushcut_analyze"),
                  ("this", "hushcut_stream_64KiB", "hushcut_analyze"),
                  ("base", "hushcut_write_chapters", "hushcut_write_chapters"),
                  ("this", "hushcut_write_chapters", "hushcut_write_chapters")):
    ms, fps = st[(b, n)]
    print(f"| `{n}` | {'earlier' if b == 'base' else 'this'} | {ms:.1f} | {fps / 1e9:.2f} G | "
          f"{ms / st[('base', old)][0]:.2f}× |")

labels = {"analyze": "`hushcut_analyze_media`",
          "analyze_t1": "`hushcut_analyze_media`, threads 1",
          "analyze_t0": "`hushcut_analyze_media`, threads 0 (every core)",
          "analyze_t0_2c": "`hushcut_analyze_media`, threads 0 on 2 cores (taskset)",
          "silencedetect_2c": "FFmpeg silencedetect on 2 cores (taskset)",
          "split": "`hushcut_split_media`, copy",
          "mark": "`hushcut_mark_media`", "tool_analyze": "`hushcut analyze FILE`",
          "tool_split": "`hushcut split FILE DIR`", "tool_mark": "`hushcut mark FILE OUT`",
          "decode": "FFmpeg decode only (`-f null -`)",
          "silencedetect": "FFmpeg silencedetect (-40 dB, 0.8 s)",
          "remux": "FFmpeg copy of the audio (`-c copy`)"}
titles = {"mp3": "MP3, 128 kbit/s", "m4a": "AAC in M4A, 96 kbit/s"}
order = [n for n in ("analyze", "analyze_t1", "analyze_t0", "analyze_t0_2c", "split", "mark",
                     "tool_analyze", "tool_split", "tool_mark", "decode", "silencedetect",
                     "silencedetect_2c", "remux") if ("mp360", n) in med]
checks = []
for kind in ("mp3", "m4a"):
    for minutes in (60, 10):
        key = f"{kind}{minutes}"
        size = os.path.getsize(f"{data}/speech{minutes}.{kind}") / 1e6
        print(f"\n{minutes} minutes, 44.1 kHz stereo, {titles[kind]} ({size:.1f} MB), "
              f"median of {rounds} rounds:\n")
        print("| command | wall s | CPU s | peak RSS MB | this ÷ decode only | this ÷ analysis |")
        print("|---|---:|---:|---:|---:|---:|")
        dec, ana = med[(key, "decode")][0], med[(key, "analyze")][0]
        for n in order:
            w, c, r = med[(key, n)]
            print(f"| {labels[n]} | {w:.3f} | {c:.3f} | {r / 1024:.1f} | {w / dec:.2f}× | "
                  f"{w / ana:.2f}× |")
    a, s = med[(f"{kind}60", "analyze")], med[(f"{kind}60", "split")]
    dec = med[(f"{kind}60", "decode")][0]
    checks.append((f"{kind}, hour: analysis within 1.15× of FFmpeg's decoding: {a[0] / dec:.2f}×",
                   a[0] / dec <= 1.15))
    checks.append((f"{kind}, hour: split by copy within 1.3× of the analysis: {s[0] / a[0]:.2f}×",
                   s[0] / a[0] <= 1.3))
    for cores, ours_n, theirs_n in (("every core", "analyze_t0", "silencedetect"),
                                    ("2 cores", "analyze_t0_2c", "silencedetect_2c")):
        speed = med[(f"{kind}60", theirs_n)][0] / med[(f"{kind}60", ours_n)][0]
        checks.append((f"{kind}, hour, {cores}: analysis with threads 0 at least 5× faster than "
                       f"FFmpeg's silencedetect: {speed:.2f}×", speed >= 5.0))
    ours = [n for n in order if n not in ("decode", "silencedetect", "silencedetect_2c", "remux")]
    one = [n for n in ours if not n.startswith("analyze_t0")]
    worst = max(med[(f"{kind}{m}", n)][2] for m in (10, 60, 180) for n in one)
    checks.append((f"{kind}: peak RSS under 64 MiB at 10 minutes, an hour and three hours: "
                   f"at most {worst / 1024:.1f} MiB", worst < 64 * 1024))
    # Every core: 64 MiB and 8 MiB for each thread.
    cores = os.cpu_count()
    worst = max(med[(f"{kind}{m}", n)][2] for m in (10, 60, 180) for n in ours
                if n.startswith("analyze_t0"))
    checks.append((f"{kind}: peak RSS with threads 0 under 64 MiB + 8 MiB × {cores} threads: "
                   f"at most {worst / 1024:.1f} MiB", worst < (64 + 8 * cores) * 1024))
ours = [n for n in order if not n.startswith("silencedetect")]
print("\nPeak RSS in MB by length (10 minutes and the hour from the rounds above, three hours from "
      "one round), and the time for three hours ÷ the time for the hour (3.0 is linear):\n")
print("| command | MP3 10 min | MP3 1 h | MP3 3 h | MP3 3 h ÷ 1 h "
      "| M4A 10 min | M4A 1 h | M4A 3 h | M4A 3 h ÷ 1 h |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
for n in ours:
    cells = []
    for kind in ("mp3", "m4a"):
        cells += [f"{med[(f'{kind}{m}', n)][2] / 1024:.1f}" for m in (10, 60, 180)]
        cells.append(f"{med[(f'{kind}180', n)][0] / med[(f'{kind}60', n)][0]:.2f}")
    print(f"| {labels[n]} | " + " | ".join(cells) + " |")
for label, new, old in wav[1:-1]:
    ratio = med[("wav60", new)][0] / med[("wav60", old)][0]
    than = "the earlier `hushcut_analyze`" if new == "stream" else "the earlier build's"
    checks.append((f"WAV hour: {label} within 5% of {than}: {ratio:.2f}×", ratio <= 1.05))
for n, old in (("hushcut_analyze", "hushcut_analyze"),
               ("hushcut_stream_64KiB", "hushcut_analyze"),
               ("hushcut_write_chapters", "hushcut_write_chapters")):
    ratio = st[("this", n)][0] / st[("base", old)][0]
    checks.append((f"WAV hour in the process: `{n}` within 5% of the earlier `{old}`: "
                   f"{ratio:.2f}×", ratio <= 1.05))
print("\nTargets:\n")
for text, ok in checks:
    print(f"- [{'x' if ok else ' '}] {text}")
PY
echo
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//');" \
  "$(uname -sr); $(ffmpeg -version | head -1 | cut -d' ' -f1-3); load average $load_before" \
  "before the run and $load_after after it; earlier build: $base_sha"
