#!/usr/bin/env bash
# Builds hushcut for 64-bit Arm Linux with Debian's cross toolchain, in build-aarch64/, and runs
# every test under qemu-user (CMake's cross-compiling emulator, see cmake/aarch64-linux-gnu.cmake).
# It is also the build without media and loudness support: the exact core with yyjson alone.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --cross
dir=build-aarch64
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=${HUSHCUT_BUILD_TYPE:-Release} -DHUSHCUT_MEDIA=OFF -DHUSHCUT_LOUDNESS=OFF
cmake --build "$dir" -j "$(nproc)"
# qemu-user keeps the address-space limit for itself, since it would bound the emulator as well:
# the test that reads files under such a limit cannot see it there.
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" \
  -E '^WavRead\.AllocationsFollowWhatTheFileHolds$'
