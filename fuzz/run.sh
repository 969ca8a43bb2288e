#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs each for a bounded time (as many side by side as there are cores), starting from the
# committed seeds.
#   fuzz/run.sh [TARGET|all] [SECONDS]     all targets, 60 s each, by default
#   fuzz/run.sh --built TARGET SECONDS     the target only, already built (the fuzz preset's tests)
# Environment: HUSHCUT_FUZZ_BUILD (build directory, default build-fuzz), HUSHCUT_FUZZ_JOBS (fuzzing
# processes per target, libFuzzer's fork mode above 1; default 1).
# New inputs go to BUILD/corpus/TARGET, crashes to BUILD/artifacts/; a crash file replays with
# BUILD/fuzz/TARGET FILE, or with the replay executables of an ordinary build.
set -euo pipefail
cd "$(dirname "$0")/.."
built=false
if [ "${1:-}" = --built ]; then
  built=true
  shift
fi
all=(fuzz_wav_read fuzz_options fuzz_analyze fuzz_export fuzz_stream fuzz_media)
which=${1:-all}
seconds=${2:-60}
build=${HUSHCUT_FUZZ_BUILD:-build-fuzz}
jobs=${HUSHCUT_FUZZ_JOBS:-1}
if [ "$which" = all ]; then
  targets=("${all[@]}")
else
  case " ${all[*]} " in *" $which "*) targets=("$which") ;; *)
    echo "fuzz/run.sh: unknown target $which (one of: ${all[*]}, all)" >&2; exit 2 ;;
  esac
fi

if ! $built; then
  # The fuzz preset's configuration (CMakePresets.json), in the chosen folder.
  cmake --preset fuzz -B "$build" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$build/artifacts"
# Runs target $1 for its time; its exit status is the fuzzer's.
fuzz_one() {
  local t=$1 work="$build/corpus/$1" extra=()
  mkdir -p "$work"
  [ -f "fuzz/$t.dict" ] && extra+=(-dict="fuzz/$t.dict")
  [ "$jobs" -gt 1 ] && extra+=(-fork="$jobs")
  # The first corpus directory receives the new inputs; the committed seeds stay as they are.
  "$build/fuzz/$t" "$work" "fuzz/corpus/$t" "${extra[@]}" -max_total_time="$seconds" \
    -max_len=65536 -rss_limit_mb=2048 -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" >"$build/$t.log" 2>&1
}

# Prints the outcome of target $1 from its log; fails when the fuzzer did.
report_one() {
  local t=$1 rc=$2 log="$build/$1.log" runs cov
  if [ "$rc" -eq 0 ]; then
    # The final statistics, or in fork mode the last status line.
    runs=$(awk '/stat::number_of_executed_units/ { n = $2 } /^#[0-9]+/ { if (!n) last = substr($1, 2) }
                END { print n ? n : last + 0 }' "$log")
    cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
    echo "$t: $runs executions in $seconds s, coverage ${cov:-?} edges, $(ls "$build/corpus/$t" | wc -l) inputs kept, no failure"
    return 0
  fi
  echo "$t: FAILED, see $log" >&2
  grep -E -A30 'ERROR|fuzz check failed|runtime error' "$log" | head -60 >&2 || tail -40 "$log" >&2
  ls "$build/artifacts" >&2
  return 1
}

# The targets side by side, as many at a time as the cores take (each keeps its full time), and
# their outcomes in order.
at_once=$(($(nproc) / jobs))
[ "$at_once" -ge 1 ] || at_once=1
status=0
for ((first = 0; first < ${#targets[@]}; first += at_once)); do
  batch=("${targets[@]:first:at_once}")
  pids=()
  for t in "${batch[@]}"; do
    fuzz_one "$t" &
    pids+=($!)
  done
  for k in "${!batch[@]}"; do
    rc=0
    wait "${pids[$k]}" || rc=$?
    report_one "${batch[$k]}" "$rc" || status=1
  done
done
exit $status
