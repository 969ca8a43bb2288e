// How many threads one call may use, from the "threads" option.
#include "hush_internal.h"

#include <thread>

namespace hush {

int32_t worker_count(const hush_opts *opts) {
  // More workers than this gain nothing on the work one file holds, and each costs its buffers.
  constexpr int32_t most = 64;
  int32_t n = opts == nullptr ? 1 : opts->threads;
  if (n == 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    n = cores == 0 ? 1 : static_cast<int32_t>(cores < static_cast<unsigned>(most) ? cores : most);
  }
  return n < 1 ? 1 : (n > most ? most : n);
}

} // namespace hush
