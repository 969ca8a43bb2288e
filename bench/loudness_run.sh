#!/usr/bin/env bash
# Times what the level envelope and "loudness": true (measured by libebur128) add to the analysis
# of the hour-long 44.1 kHz stereo 16-bit recording of bench/run.sh (and of the same hour as MP3),
# and prints Markdown tables: through the library's drivers, the analysis alone, with the
# envelope in 2000 bins, and with loudness on 1, 4 and all threads; through the tool, plain
# `hushcut analyze`, the same with the loudness, and the page (`-f html`: the envelope and the
# loudness), on one thread and on every core. Then the page's size for the hour and for ten hours
# (the hour's MP3 packets ten times over, bench/media_files.sh and FFmpeg's concat reader) and
# the time headless Chromium takes to load each page against an empty one.
#
#   bench/loudness_run.sh [--rounds N] [--mp3]
#
# --rounds N  timed rounds (default 5), after one untimed round that brings the file into the
#             page cache; each round runs every command once, in alternation
# --mp3       also the hour encoded as MP3 (128 kbit/s), which is decoded twice with loudness
#
# Environment: BENCH_BUILD, the build directory (default build-bench in the source tree); the
# recordings and pages go to BENCH_BUILD/data. Needs about 1.3 GB of disk there.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
rounds=5
mp3=0
while [ $# -gt 0 ]; do
  case "$1" in
  --rounds) rounds=$2; shift 2 ;;
  --mp3) mp3=1; shift ;;
  *) echo "usage: bench/loudness_run.sh [--rounds N] [--mp3]" >&2; exit 2 ;;
  esac
done
build=${BENCH_BUILD:-$src/build-bench}
data=$build/data

source bench/build.sh
bench_build hushcut_tool hushcut_gen_speech hushcut_bench_time hushcut_bench_analyze_media \
  hushcut_bench_analyze_envelope
hushcut=$build/bin/hushcut
timer=$build/bench/hushcut_bench_time

mkdir -p "$data"
gen=$build/bench/hushcut_gen_speech
source bench/media_files.sh
make_media_files 10 60
wav=$data/speech60.wav
ten=$data/speech600.mp3
printf "file 'speech60.mp3'\n%.0s" {1..10} >"$data/ten_hours.txt"
[ -s "$ten" ] && [ "$ten" -nt "$data/speech60.mp3" ] ||
  ffmpeg -nostdin -hide_banner -loglevel error -y -f concat -i "$data/ten_hours.txt" -c copy "$ten"

# The page's rows appear once the tool writes pages.
names=(analyze envelope loud_t1 loud_t4 loud_t0 plain1 loud1 plain0 loud0)
page=0
if "$hushcut" analyze -q -f html "$data/speech10.mp3" >/dev/null 2>&1; then
  names=(analyze envelope loud_t1 loud_t4 loud_t0 plain1 loud1 html1 plain0 loud0 html0)
  page=1
fi
loud='{"loudness": true}'
env=$build/bench/hushcut_bench_analyze_envelope
run() { # name file: prints "wall cpu rss"
  local f=$2 n=${1: -1} html=$data/speech60.html
  case "$1" in
  analyze) "$timer" -- "$build/bench/hushcut_bench_analyze_media" "$f" ;;
  envelope) "$timer" -- "$env" "$f" '{}' 2000 ;;
  loud_t?) "$timer" -- "$env" "$f" "{\"loudness\": true, \"threads\": $n}" 2000 ;;
  plain?) "$timer" -- "$hushcut" analyze -q -f json --threads "$n" "$f" ;;
  loud?) "$timer" -- "$hushcut" analyze -q -f json --options "$loud" --threads "$n" "$f" ;;
  html?) "$timer" -o "$html" -- "$hushcut" analyze -q -f html --threads "$n" "$f" ;;
  # Chromium loading a page (and running its script) to its DOM, and an empty page the same way.
  chromium_page) "$timer" -- chromium --headless --no-sandbox --disable-gpu --dump-dom \
                   "file://$f" ;;
  chromium_empty) "$timer" -- chromium --headless --no-sandbox --disable-gpu --dump-dom \
                    about:blank ;;
  esac
}

# The loudness must change nothing else in the report before its cost means anything.
drop_loudness='import json, sys
r = json.load(sys.stdin); r.pop("loudness", None)
for c in r["chapters"]: c.pop("loudness", None)
print(json.dumps(r))'
cmp -s <("$hushcut" analyze -q -f json "$wav" | python3 -c "$drop_loudness") \
  <("$hushcut" analyze -q -f json --options "$loud" "$wav" | python3 -c "$drop_loudness") ||
  { echo "bench: the report with the loudness differs in other members" >&2; exit 1; }

source bench/rounds.sh
results=$data/loudness_times.txt
: >"$results"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
table "$rounds" wav60 "$wav" "${names[@]}"
[ $mp3 = 0 ] || table "$rounds" mp360 "$data/speech60.mp3" "${names[@]}"
sizes=()
if [ $page = 1 ]; then
  sizes+=("$(stat -c %s "$data/speech60.html")")
  "$hushcut" analyze -q -f html "$ten" >"$data/speech600.html"
  sizes+=("$(stat -c %s "$data/speech600.html")")
  if command -v chromium >/dev/null; then
    table "$rounds" page60 "$data/speech60.html" chromium_page chromium_empty
    table "$rounds" page600 "$data/speech600.html" chromium_page chromium_empty
  fi
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$results" "$rounds" "$(nproc)" "${sizes[@]}" <<'EOF'
import sys
sys.path.insert(0, "bench")
from medians import medians
path, rounds, cores, sizes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
med = medians(path)
labels = {"analyze": "`hushcut_analyze_media`",
          "envelope": "`hushcut_analyze_envelope`, 2000 bins",
          "loud_t1": "the same with `\"loudness\": true`, `\"threads\": 1`",
          "loud_t4": "... and `\"threads\": 4`",
          "loud_t0": f"... and `\"threads\": 0` ({cores} threads)",
          "plain": "`hushcut analyze -f json`",
          "loud": "`hushcut analyze -f json --options '{\"loudness\": true}'`",
          "html": "`hushcut analyze -f html` (envelope and loudness)"}
checks = []
for key, title in (("wav60", "60 minutes, 44.1 kHz stereo 16-bit WAV (635 MB)"),
                   ("mp360", "the same hour as MP3, 128 kbit/s")):
    if (key, "analyze") not in med:
        continue
    print(f"\n{title}, median of {rounds} rounds; every core = {cores} threads:\n")
    print("| command | threads | wall s | CPU s | peak RSS MB | this ÷ without |")
    print("|---|---:|---:|---:|---:|---:|")
    rows = [(n, "", "analyze") for n in ("analyze", "envelope")]
    rows += [(f"loud_t{n}", t, "analyze") for n, t in (("1", "1"), ("4", "4"), ("0", "every core"))]
    rows += [(f"{name}{n}", t, f"plain{n}") for n, t in (("1", "1"), ("0", "every core"))
             for name in ("plain", "loud", "html")]
    for n, threads, base in rows:
        if (key, n) not in med:
            continue
        w, c, r = med[(key, n)]
        ratio = w / med[(key, base)][0]
        label = labels[n.rstrip("01") if not n.startswith("loud_t") else n]
        print(f"| {label} | {threads} | {w:.3f} | {c:.3f} | {r / 1024:.1f} | {ratio:.2f}× |")
        if n[:-1] in ("loud", "html") and key == "wav60":
            checks.append((f"{'one thread' if threads == '1' else threads}: {label} adds at "
                           f"most 25%: {(ratio - 1) * 100:+.0f}%", ratio <= 1.25))
if sizes:
    print("\nThe page (`hushcut analyze -f html FILE`), and headless Chromium loading it to its "
          f"DOM (`--dump-dom`) against an empty page, median of {rounds} rounds:\n")
    print("| recording | page size MB (10^6 bytes) | Chromium s | empty page s "
          "| the page's own s |")
    print("|---|---:|---:|---:|---:|")
    for key, label, size in (("page60", "an hour (WAV)", sizes[0]),
                             ("page600", "ten hours (MP3)", sizes[1])):
        mb = int(size) / 1e6
        p, e = med.get((key, "chromium_page")), med.get((key, "chromium_empty"))
        load = f"{p[0]:.3f} | {e[0]:.3f} | {p[0] - e[0]:.3f}" if p else " | | "
        print(f"| {label} | {mb:.2f} | {load} |")
        if key == "page60":
            checks.append((f"the page for an hour under 2 MB: {mb:.2f} MB", mb < 2))
            if p:
                checks.append((f"the page for an hour opens in under a second: {p[0]:.2f} s with "
                               f"Chromium's start, {p[0] - e[0]:.2f} s beyond an empty page's",
                               p[0] - e[0] < 1))
print("\nTargets:\n")
for text, ok in checks:
    print(f"- [{'x' if ok else ' '}] {text}")
EOF
echo
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//');" \
  "$(uname -sr); libebur128 $(pkg-config --modversion libebur128);" \
  "$(chromium --version 2>/dev/null || echo no Chromium); load average $load_before before the" \
  "run and $load_after after it"
