// Spans of a recording measured in parallel: the spans are independent (each its own libebur128
// state), so workers take them one at a time, the longest first, and the calling thread, which
// alone may call the host's progress callback, reports and watches for a cancellation.
#include "loudness/span_loudness.h"

#include "brelvox_silence/messages.h"
#include "loudness/loudness_meter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBlock = hush::kSpanBlock;
constexpr int32_t kFirstPercent = 95;
constexpr int32_t kPercentSpan = 4;

struct shared_work {
  const hush::frame_source &source;
  uint32_t channels;
  int32_t rate;
  hush::loudness_span *spans;
  const size_t *order; // span indices, longest first
  size_t n_spans;
  int64_t total; // frames of all spans
  std::atomic<size_t> next{0};
  std::atomic<int64_t> done{0};
  std::atomic<bool> stop{false};
  std::atomic<int32_t> running{0};
  std::mutex error_lock;
  char error[512] = {0}; // the first worker's message

  shared_work(const hush::frame_source &s, uint32_t c, int32_t r, hush::loudness_span *sp,
              const size_t *o, size_t n, int64_t t)
      : source(s), channels(c), rate(r), spans(sp), order(o), n_spans(n), total(t) {}

  void fail() {
    std::lock_guard<std::mutex> hold(error_lock);
    if (error[0] == '\0') std::snprintf(error, sizeof error, "%s", hushcut_last_error());
    stop = true;
  }
};

// Reports the share measured; false (and every worker told to stop) when the host cancelled.
bool report(shared_work &w, hush_progress *progress) {
  const int64_t done = w.done.load();
  const int32_t percent =
      kFirstPercent + (w.total > 0 ? static_cast<int32_t>(kPercentSpan * done / w.total) : 0);
  if (hush_progress_report(progress, percent, HUSH_STAGE_DETECT) == 0) return true;
  w.stop = true;
  return false;
}

enum class outcome { measured, stopped, failed };

// One span through one meter; a failure leaves its message on this thread.
outcome measure_one(shared_work &w, const hush::loudness_span &span, hush::frame_reader &reader,
                    float *buffer, hush_progress *progress) {
  hush::loudness_meter meter;
  if (meter.start(w.channels, w.rate) != 0) return outcome::failed;
  for (int64_t pos = 0; pos < span.count;) {
    if (w.stop) return outcome::stopped;
    const size_t n = span.count - pos < static_cast<int64_t>(kBlock)
                         ? static_cast<size_t>(span.count - pos)
                         : kBlock;
    if (reader.read(span.first + pos, n, buffer) != 0 || meter.add(buffer, n) != 0)
      return outcome::failed;
    pos += static_cast<int64_t>(n);
    w.done += static_cast<int64_t>(n);
    if (progress != nullptr && !report(w, progress)) return outcome::stopped;
  }
  meter.figures(span.out);
  return outcome::measured;
}

// A worker's loop over the spans left; progress is given on the calling thread only.
void work(shared_work &w, hush_progress *progress) {
  std::unique_ptr<hush::frame_reader> reader;
  hush::heap_ptr<float> buffer(
      static_cast<float *>(std::malloc(sizeof(float) * kBlock * w.channels)));
  if (!buffer) {
    hush_set_error(hush::msg::out_of_memory);
    w.fail();
  } else if (w.source.open(&reader) != 0) {
    w.fail();
  } else {
    for (size_t i = w.next++; i < w.n_spans && !w.stop; i = w.next++) {
      const outcome got = measure_one(w, w.spans[w.order[i]], *reader, buffer.get(), progress);
      if (got == outcome::failed) w.fail();
      if (got != outcome::measured) break;
    }
  }
  --w.running;
}

} // namespace

namespace hush {

int32_t loudness_available(const hush_opts &opts) {
  if (opts.loudness == 0 || loudness_built()) return 0;
  hush_set_error(msg::no_loudness_support);
  return -1;
}

loudness_span chapter_span(const hush_chapter &c, int32_t rate, int64_t frames,
                           loudness_figures *out) {
  const float r = static_cast<float>(rate);
  int64_t first = static_cast<int64_t>(std::floor(c.t0 * r));
  int64_t end = static_cast<int64_t>(std::ceil(r * c.t1));
  first = first < 0 ? 0 : (first > frames ? frames : first);
  end = end < first ? first : (end > frames ? frames : end);
  return loudness_span{first, end - first, out};
}

int32_t measure_spans(const frame_source &source, uint32_t channels, int32_t rate,
                      loudness_span *spans, size_t n_spans, int32_t workers,
                      hush_progress *progress) {
  heap_ptr<size_t> order(static_cast<size_t *>(std::malloc(sizeof(size_t) * (n_spans + 1))));
  if (!order) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  int64_t total = 0;
  for (size_t i = 0; i < n_spans; ++i) {
    order.get()[i] = i;
    total += spans[i].count;
  }
  std::stable_sort(order.get(), order.get() + n_spans,
                   [spans](size_t a, size_t b) { return spans[a].count > spans[b].count; });
  shared_work w(source, channels, rate, spans, order.get(), n_spans, total);

  const size_t wanted = std::min(static_cast<size_t>(workers < 1 ? 1 : workers), n_spans);
  std::vector<std::thread> threads;
  try {
    threads.reserve(wanted > 0 ? wanted - 1 : 0);
    for (size_t t = 1; t < wanted; ++t) {
      ++w.running;
      threads.emplace_back(work, std::ref(w), nullptr);
    }
  } catch (...) {
    --w.running; // the thread that could not start; the others share its spans
  }
  ++w.running;
  work(w, progress);
  // The calling thread stays the one that reports while the others finish.
  while (w.running.load() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!w.stop) report(w, progress);
  }
  for (std::thread &t : threads)
    t.join();
  if (w.error[0] != '\0') {
    hush_set_error(w.error);
    return -1;
  }
  if (w.stop) return -1; // cancelled: the relay set the message on this thread
  return 0;
}

} // namespace hush
