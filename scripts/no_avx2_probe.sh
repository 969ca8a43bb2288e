#!/usr/bin/env bash
# Shows that the emulator the no-avx2 build runs its tests under (CMAKE_CROSSCOMPILING_EMULATOR in
# its cache) reports no AVX2, so that the library's run-time check takes the baseline paths there.
#   scripts/no_avx2_probe.sh [BUILD]      BUILD: the no-avx2 preset's folder, build-no-avx2
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-no-avx2}
line=$(grep -E '^CMAKE_CROSSCOMPILING_EMULATOR(:[A-Z]+)?=' "$dir/CMakeCache.txt") || {
  echo "no_avx2_probe: $dir has no emulator (configure it with cmake --preset no-avx2)" >&2
  exit 1
}
IFS=';' read -r -a emulator <<<"${line#*=}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' '#include <stdio.h>' \
  'int main(void) { __builtin_cpu_init(); return !!__builtin_cpu_supports("avx2"); }' >"$work/probe.c"
cc -O2 "$work/probe.c" -o "$work/probe"
# The probe exits 0 without AVX2 and 1 with it; anything else means the emulator did not run it.
probe=0
"${emulator[@]}" "$work/probe" || probe=$?
case $probe in
  0) echo "no_avx2_probe: ${emulator[*]} reports no AVX2" ;;
  1) echo "no_avx2_probe: ${emulator[*]} reports AVX2; the baseline paths would not run" >&2; exit 1 ;;
  *) echo "no_avx2_probe: ${emulator[*]} could not run the probe (status $probe)" >&2; exit 1 ;;
esac
