#!/usr/bin/env bash
# Sets up the machine, builds hushcut and runs every test.
#   scripts/test.sh                     plain build in build/ (the plain preset)
#   HUSHCUT_SANITIZE=address,undefined scripts/test.sh    the same under sanitizers, in build-<sanitizers>/
# HUSHCUT_BUILD_TYPE chooses the build type (Release by default).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
tests=${CTEST_PARALLEL_LEVEL:-$(nproc)}
san=${HUSHCUT_SANITIZE:-}
if [ -z "$san" ] && [ -z "${HUSHCUT_BUILD_TYPE:-}" ]; then
  cmake --preset plain
  cmake --build --preset plain -j "$jobs"
  ctest --preset plain -j "$tests"
  exit
fi
dir=build${san:+-${san//,/-}}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=${HUSHCUT_BUILD_TYPE:-Release} -DHUSHCUT_SANITIZE="$san"
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$tests"
