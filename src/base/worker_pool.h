// The worker threads of one call, for every module that works on several threads. A thread_set
// starts threads and joins them all before it ends; the system's refusal of a thread (or of the
// memory to hold it) is an answer, never an exception, and the caller goes on with the threads
// it got, its own at least. A worker_pool runs one body on n workers, the calling thread as worker
// 0 and the only one that calls the host's progress callback; a worker's failure or the host's
// cancellation stops them all.
#ifndef HUSH_WORKER_POOL_H
#define HUSH_WORKER_POOL_H

#include "base/base.h"

#include <atomic>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace hush {

class thread_set {
public:
  thread_set() = default;
  thread_set(const thread_set &) = delete;
  thread_set &operator=(const thread_set &) = delete;
  /* Joins what is still running: the owner has told its threads to stop by then. */
  ~thread_set() { join(); }

  /* Room for n threads, so that start allocates nothing more; false when memory fails. */
  bool reserve(size_t n) {
    try {
      threads_.reserve(n);
      return true;
    } catch (const std::bad_alloc &) {
      return false;
    }
  }
  /* Runs body on a new thread; false, with nothing started, when the system refuses it. */
  template <typename Body> bool start(Body &&body) {
    try {
      threads_.emplace_back(std::forward<Body>(body));
      return true;
    } catch (const std::system_error &) {
      return false;
    } catch (const std::bad_alloc &) {
      return false;
    }
  }
  size_t size() const { return threads_.size(); }
  bool empty() const { return threads_.empty(); }
  /* Waits for every thread started so far. */
  void join() {
    for (std::thread &t : threads_)
      t.join();
    threads_.clear();
  }

private:
  std::vector<std::thread> threads_;
};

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
