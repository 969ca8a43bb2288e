#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs each for a bounded time, starting from the committed seeds.
#   fuzz/run.sh [TARGET|all] [SECONDS]     all targets, 60 s each, by default
# Environment: HUSHCUT_FUZZ_BUILD (build directory, default build-fuzz), HUSHCUT_FUZZ_JOBS (fuzzing
# processes per target, libFuzzer's fork mode above 1; default 1).
# New inputs go to BUILD/corpus/TARGET, crashes to BUILD/artifacts/; a crash file replays with
# BUILD/fuzz/TARGET FILE, or with the replay executables of an ordinary build.
set -euo pipefail
cd "$(dirname "$0")/.."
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

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUSHCUT_BUILD_FUZZERS=ON -DHUSHCUT_BUILD_TESTS=OFF -DHUSHCUT_BUILD_TOOLS=OFF \
  -DHUSHCUT_INSTALL=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$build/artifacts"
status=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  mkdir -p "$work"
  extra=()
  [ -f "fuzz/$t.dict" ] && extra+=(-dict="fuzz/$t.dict")
  [ "$jobs" -gt 1 ] && extra+=(-fork="$jobs")
  log="$build/$t.log"
  # The first corpus directory receives the new inputs; the committed seeds stay as they are.
  if "$build/fuzz/$t" "$work" "fuzz/corpus/$t" "${extra[@]}" -max_total_time="$seconds" \
      -max_len=65536 -rss_limit_mb=2048 -timeout=30 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$t-" >"$log" 2>&1; then
    # The final statistics, or in fork mode the last status line.
    runs=$(awk '/stat::number_of_executed_units/ { n = $2 } /^#[0-9]+/ { if (!n) last = substr($1, 2) }
                END { print n ? n : last + 0 }' "$log")
    cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
    echo "$t: $runs executions in $seconds s, coverage ${cov:-?} edges, $(ls "$work" | wc -l) inputs kept, no failure"
  else
    status=1
    echo "$t: FAILED, see $log" >&2
    grep -E -A30 'ERROR|fuzz check failed|runtime error' "$log" | head -60 >&2 || tail -40 "$log" >&2
    ls "$build/artifacts" >&2
  fi
done
exit $status
