#!/usr/bin/env bash
# Sets up the machine, builds hushcut and runs every test.
#   scripts/test.sh                     plain build in build/
#   HUSHCUT_SANITIZE=address,undefined scripts/test.sh    the same under sanitizers, in build-<sanitizers>/
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
san=${HUSHCUT_SANITIZE:-}
dir=build${san:+-${san//,/-}}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=${HUSHCUT_BUILD_TYPE:-Release} -DHUSHCUT_SANITIZE="$san"
cmake --build "$dir" -j "$(nproc)"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
