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
// A span is measured in pieces of a minute, so that a long recording or chapter spreads over the
// threads; each piece after the first starts a second early, which settles the K-weighting
// filters (their transient falls below double precision within a tenth of that) and fills the
// true peak interpolator's history. The pieces are the same whatever the threads.
constexpr int64_t kPieceBlocks = 600;
constexpr int64_t kLeadBlocks = 10;

struct piece {
  size_t span = 0;
  int64_t first = 0; // the first frame read, lead-in included
  int64_t lead = 0;
  int64_t count = 0; // frames read
};

struct shared_work {
  const hush::frame_source &source;
  uint32_t channels;
  int32_t rate;
  piece *pieces;
  hush::piece_result *results; // one a piece
  const size_t *order;         // piece indices, longest first
  size_t n_pieces;
  int64_t total; // frames of all pieces
  std::atomic<size_t> next{0};
  std::atomic<int64_t> done{0};
  std::atomic<bool> stop{false};
  std::atomic<int32_t> running{0};
  std::mutex error_lock;
  char error[512] = {0}; // the first worker's message

  shared_work(const hush::frame_source &s, uint32_t c, int32_t r, piece *p, hush::piece_result *res,
              const size_t *o, size_t n, int64_t t)
      : source(s), channels(c), rate(r), pieces(p), results(res), order(o), n_pieces(n), total(t) {}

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

// One piece through one meter; a failure leaves its message on this thread.
outcome measure_one(shared_work &w, size_t k, hush::frame_reader &reader, float *buffer,
                    hush_progress *progress) {
  const piece &p = w.pieces[k];
  hush::loudness_meter meter;
  if (meter.start(w.channels, w.rate, p.lead) != 0) return outcome::failed;
  for (int64_t pos = 0; pos < p.count;) {
    if (w.stop) return outcome::stopped;
    const size_t n =
        p.count - pos < static_cast<int64_t>(kBlock) ? static_cast<size_t>(p.count - pos) : kBlock;
    if (reader.read(p.first + pos, n, buffer) != 0 || meter.add(buffer, n) != 0)
      return outcome::failed;
    pos += static_cast<int64_t>(n);
    w.done += static_cast<int64_t>(n);
    if (progress != nullptr && !report(w, progress)) return outcome::stopped;
  }
  meter.finish(&w.results[k]);
  return outcome::measured;
}

// A worker's loop over the pieces left; progress is given on the calling thread only.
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
    for (size_t i = w.next++; i < w.n_pieces && !w.stop; i = w.next++) {
      const outcome got = measure_one(w, w.order[i], *reader, buffer.get(), progress);
      if (got == outcome::failed) w.fail();
      if (got != outcome::measured) break;
    }
  }
  --w.running;
}

// Runs the workers, the calling thread one of them, until every piece is measured or one failed
// or the host cancelled.
int32_t run(shared_work &w, int32_t workers, hush_progress *progress) {
  const size_t wanted = std::min(static_cast<size_t>(workers < 1 ? 1 : workers), w.n_pieces);
  std::vector<std::thread> threads;
  try {
    threads.reserve(wanted > 0 ? wanted - 1 : 0);
    for (size_t t = 1; t < wanted; ++t) {
      ++w.running;
      threads.emplace_back(work, std::ref(w), nullptr);
    }
  } catch (...) {
    --w.running; // the thread that could not start; the others share its pieces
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
  return w.stop ? -1 : 0; // cancelled: the relay set the message on this thread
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
  const int64_t block = loudness_meter::block_frames(rate);
  const int64_t length = kPieceBlocks * block, lead = kLeadBlocks * block;
  // Pieces of a span: at least one, so that an empty span has its figures too.
  const auto pieces_of = [length](int64_t count) {
    return count <= length ? int64_t{1} : (count - 1) / length + 1;
  };
  size_t n = 0;
  for (size_t s = 0; s < n_spans; ++s)
    n += static_cast<size_t>(pieces_of(spans[s].count));
  std::unique_ptr<piece[]> pieces(new (std::nothrow) piece[n]);
  std::unique_ptr<piece_result[]> results(new (std::nothrow) piece_result[n]);
  heap_ptr<size_t> order(static_cast<size_t *>(std::malloc(sizeof(size_t) * n)));
  if (!pieces || !results || !order) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  int64_t total = 0;
  size_t k = 0;
  for (size_t s = 0; s < n_spans; ++s) {
    const loudness_span &sp = spans[s];
    for (int64_t j = 0; j < pieces_of(sp.count); ++j) {
      const int64_t at = j * length;
      piece &p = pieces[k];
      p.span = s;
      p.lead = at > 0 ? lead : 0;
      p.first = sp.first + at - p.lead;
      p.count = p.lead + std::min(length, sp.count - at);
      order.get()[k] = k;
      total += p.count;
      ++k;
    }
  }
  std::stable_sort(order.get(), order.get() + n,
                   [&pieces](size_t a, size_t b) { return pieces[a].count > pieces[b].count; });
  shared_work w(source, channels, rate, pieces.get(), results.get(), order.get(), n, total);
  if (run(w, workers, progress) != 0) return -1;
  for (size_t first = 0, last; first < n; first = last) {
    for (last = first + 1; last < n && pieces[last].span == pieces[first].span;)
      ++last;
    span_figures(&results[first], last - first, spans[pieces[first].span].out);
  }
  return 0;
}

} // namespace hush
