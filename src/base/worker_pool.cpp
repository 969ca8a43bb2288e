// The workers of one call: started, watched from the calling thread (which reports progress while
// the others finish), and joined whatever happens.
#include "base/worker_pool.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr int32_t kFirstPercent = 95;
constexpr int32_t kPercentSpan = 4;

} // namespace

namespace hush {

void worker_pool::fail() {
  std::lock_guard<std::mutex> hold(error_lock_);
  if (error_[0] == '\0') std::snprintf(error_, sizeof error_, "%s", hushcut_last_error());
  stop_ = true;
}

bool worker_pool::report(hush_progress *progress) {
  const int64_t done = done_.load();
  const int32_t share = total_ > 0 ? static_cast<int32_t>(kPercentSpan * done / total_) : 0;
  if (hush_progress_report(progress, kFirstPercent + share, HUSH_STAGE_DETECT) == 0) return true;
  stop_ = true;
  return false;
}

bool worker_pool::measured(int64_t n, hush_progress *progress) {
  done_ += n;
  return progress == nullptr || report(progress);
}

int32_t worker_pool::run(size_t n, hush_progress *progress,
                         void (*body)(void *, size_t, hush_progress *), void *ctx) {
  const auto work = [this, body, ctx](size_t worker, hush_progress *p) {
    body(ctx, worker, p);
    --running_;
  };
  thread_set threads;
  if (n > 1 && threads.reserve(n - 1)) {
    for (size_t t = 1; t < n; ++t) {
      ++running_;
      if (!threads.start([work, t] { work(t, nullptr); })) {
        --running_; // the thread that could not start; the others share its work
        break;
      }
    }
  }
  ++running_;
  work(0, progress);
  while (running_.load() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!stop_) report(progress);
  }
  threads.join();
  if (error_[0] != '\0') {
    hush_set_error(error_);
    return -1;
  }
  return stop_ ? -1 : 0; // cancelled: the relay set the message on this thread
}

} // namespace hush
