#!/usr/bin/env bash
# Runs the x86-64 unit tests on an emulated processor without AVX2 (the no-avx2 preset: CTest runs
# each test under qemu-user, side by side), so that the library's run-time check takes the
# baseline paths; a probe first shows that the emulated processor reports no AVX2.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --cross
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset no-avx2 >/dev/null
cmake --build --preset no-avx2 -j "$jobs"
bash scripts/no_avx2_probe.sh build-no-avx2
ctest --preset no-avx2 -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
