#!/usr/bin/env bash
# Builds hushcut for 64-bit Arm Linux with Debian's cross toolchain, in build-aarch64/ (the aarch64
# preset), and runs every test under qemu-user (CMake's cross-compiling emulator, see
# cmake/aarch64-linux-gnu.cmake). It is also the build without media and loudness support: the
# exact core with yyjson alone.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --cross
cmake --preset aarch64
cmake --build --preset aarch64 -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
ctest --preset aarch64 -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
