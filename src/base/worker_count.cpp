// How many threads one call may use, from the "threads" option.
#include "base/base.h"

#include <thread>

#include <sched.h>

namespace {

// The cores this process may run on: those of its affinity mask (taskset, a container's CPU set),
// else every core the system has.
unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::thread::hardware_concurrency();
}

} // namespace

namespace hush {

int32_t worker_count(const hush::options *opts) {
  // More workers than this gain nothing on the work one file holds, and each costs its buffers.
  constexpr int32_t most = 64;
  int32_t n = opts == nullptr ? 1 : opts->threads;
  if (n == 0) {
    const unsigned cores = usable_cores();
    n = cores == 0 ? 1 : static_cast<int32_t>(cores < static_cast<unsigned>(most) ? cores : most);
  }
  return n < 1 ? 1 : (n > most ? most : n);
}

} // namespace hush
