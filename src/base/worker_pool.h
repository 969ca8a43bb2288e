// Private to the loudness module and the media input: the workers of one call. The calling thread
// is worker 0 and the only one that calls the host's progress callback; every worker is joined
// before the call returns, and a worker's failure or the host's cancellation stops them all.
#ifndef HUSH_WORKER_POOL_H
#define HUSH_WORKER_POOL_H

#include "base/base.h"

#include <atomic>
#include <mutex>

namespace hush {

class worker_pool {
public:
  /* total: the frames all workers will measure, for progress from 95 to 99 ("detect"). */
  explicit worker_pool(int64_t total) : total_(total) {}

  /* Runs body(ctx, worker, progress) for workers 0 to n - 1 (at least 1; fewer when threads
     cannot be started), worker 0 on the calling thread with progress, the others with NULL.
     0, or -1 with the message: the first failing worker's, or "cancelled". */
  int32_t run(size_t n, hush_progress *progress, void (*body)(void *, size_t, hush_progress *),
              void *ctx);
  bool stopped() const { return stop_.load(); }
  /* A worker's failure: its thread's message is kept and every worker told to stop. */
  void fail();
  /* n more frames measured; with progress (worker 0), reports the share: false when the host
     cancelled, which stops every worker. */
  bool measured(int64_t n, hush_progress *progress);

private:
  bool report(hush_progress *progress);

  int64_t total_;
  std::atomic<int64_t> done_{0};
  std::atomic<bool> stop_{false};
  std::atomic<int32_t> running_{0};
  std::mutex error_lock_;
  char error_[512] = {0};
};

} // namespace hush

#endif // HUSH_WORKER_POOL_H
