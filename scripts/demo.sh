#!/usr/bin/env bash
# Sets up the machine, builds hushcut, splits the bundled sample lecture into chapter files with
# CUE and WebVTT markers beside them, and prints the chapter table.
#   bash scripts/demo.sh [OUTDIR]      default OUTDIR: out/lecture
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DHUSHCUT_SANITIZE= >/dev/null
log=build/demo-build.log
cmake --build build -j "$(nproc)" >"$log" 2>&1 || { cat "$log"; exit 1; }
out=${1:-out/lecture}
mkdir -p "$(dirname "$out")"
# --force: a second run replaces the first one's files.
build/bin/hushcut split samples/lecture.wav "$out" --markers cue,vtt --force
