#!/usr/bin/env bash
# Runs the plain x86-64 unit tests (build/tests/hushcut_tests, built as scripts/test.sh builds it)
# on an emulated processor without AVX2, so that the library's run-time check takes the baseline
# paths; a probe first shows that the emulated processor reports no AVX2.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --cross
cpu=Nehalem
dir=build
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=${HUSHCUT_BUILD_TYPE:-Release} >/dev/null
cmake --build "$dir" -j "$(nproc)" --target hushcut_tests

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' '#include <stdio.h>' \
  'int main(void) { __builtin_cpu_init(); return !!__builtin_cpu_supports("avx2"); }' >"$work/probe.c"
cc -O2 "$work/probe.c" -o "$work/probe"
# The probe exits 0 without AVX2 and 1 with it; anything else means the emulator did not run it.
probe=0
qemu-x86_64-static -cpu "$cpu" "$work/probe" || probe=$?
case $probe in
  0) ;;
  1) echo "no_avx2_test: the emulated $cpu reports AVX2; the baseline paths would not run" >&2; exit 1 ;;
  *) echo "no_avx2_test: qemu-x86_64-static could not run the probe (status $probe)" >&2; exit 1 ;;
esac
# The emulator is slow and the tests are independent (CTest runs them side by side), so they are
# shared out in one shard per core; a shard's output is shown when it fails.
shards=$(nproc)
echo "no_avx2_test: running the unit tests on an emulated $cpu (no AVX2) in $shards shards"
pids=()
for ((i = 0; i < shards; i++)); do
  # qemu-user keeps the address-space limit for itself, since it would bound the emulator as
  # well: the test that reads files under such a limit cannot see it there.
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i qemu-x86_64-static -cpu "$cpu" \
    "$dir/tests/hushcut_tests" --gtest_filter='-WavRead.AllocationsFollowWhatTheFileHolds' \
    >"$work/shard$i.log" 2>&1 &
  pids+=($!)
done
status=0
for ((i = 0; i < shards; i++)); do
  if wait "${pids[$i]}"; then
    grep -E '^\[  PASSED  \]' "$work/shard$i.log" | sed "s/^/shard $i: /"
  else
    status=1
    echo "no_avx2_test: shard $i failed" >&2
    cat "$work/shard$i.log" >&2
  fi
done
exit $status
