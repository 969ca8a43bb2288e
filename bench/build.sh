# Sourced by the bench scripts: bench_build TARGET... sets the machine up (scripts/setup.sh),
# configures $build in Release with the tools and the benchmarks, and builds the targets.
bench_build() {
  bash scripts/setup.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DHUSHCUT_BUILD_BENCH=ON \
    -DHUSHCUT_BUILD_TOOLS=ON -DHUSHCUT_BUILD_TESTS=OFF -DHUSHCUT_INSTALL=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target "$@" >/dev/null
}
