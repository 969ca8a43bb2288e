// Spans of a recording measured in parallel: every span (each its own meters) is cut into pieces
// that the workers take one at a time, the longest first; the calling thread, which alone may
// call the host's progress callback, reports and watches for a cancellation.
#include "loudness/span_loudness.h"

#include "base/messages.h"
#include "base/worker_pool.h"
#include "loudness/loudness_meter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

namespace {

constexpr size_t kBlock = hush::kSpanBlock;
// A span is measured in pieces of a minute, so that a long recording or chapter spreads over the
// threads; each piece after the first starts a second early, which settles the K-weighting
// filters (their transient falls below double precision within a tenth of that) and fills the
// true peak interpolator's history. The pieces are the same whatever the threads.
constexpr int64_t kPieceBlocks = 600;
constexpr int64_t kLeadBlocks = 10;

using hush::loudness_piece;

struct shared_work {
  hush::worker_pool &pool;
  const hush::frame_source &source;
  uint32_t channels;
  int32_t rate;
  const loudness_piece *pieces;
  hush::piece_result *results; // one a piece
  const size_t *order;         // piece indices, longest first
  size_t n_pieces;
  std::atomic<size_t> next{0};
};

enum class outcome { measured, stopped, failed };

// One piece through one meter; a failure leaves its message on this thread.
outcome measure_one(shared_work &w, size_t k, hush::frame_reader &reader, float *buffer,
                    hush_progress *progress) {
  const loudness_piece &p = w.pieces[k];
  hush::loudness_meter meter;
  if (meter.start(w.channels, w.rate, p.lead) != 0) return outcome::failed;
  for (int64_t pos = 0; pos < p.count;) {
    if (w.pool.stopped()) return outcome::stopped;
    const size_t n =
        p.count - pos < static_cast<int64_t>(kBlock) ? static_cast<size_t>(p.count - pos) : kBlock;
    if (reader.read(p.first + pos, n, buffer) != 0 || meter.add(buffer, n) != 0)
      return outcome::failed;
    pos += static_cast<int64_t>(n);
    if (!w.pool.measured(static_cast<int64_t>(n), progress)) return outcome::stopped;
  }
  meter.finish(&w.results[k]);
  return outcome::measured;
}

// A worker's loop over the pieces left.
void work(void *ctx, size_t, hush_progress *progress) {
  shared_work &w = *static_cast<shared_work *>(ctx);
  std::unique_ptr<hush::frame_reader> reader;
  hush::heap_ptr<float> buffer(
      static_cast<float *>(std::malloc(sizeof(float) * kBlock * w.channels)));
  if (!buffer) {
    hush_set_error(hush::msg::out_of_memory);
    w.pool.fail();
    return;
  }
  if (w.source.open(&reader) != 0) {
    w.pool.fail();
    return;
  }
  for (size_t i = w.next++; i < w.n_pieces && !w.pool.stopped(); i = w.next++) {
    const outcome got = measure_one(w, w.order[i], *reader, buffer.get(), progress);
    if (got == outcome::failed) w.pool.fail();
    if (got != outcome::measured) return;
  }
}

} // namespace

namespace hush {

int32_t loudness_available(const options &opts) {
  if (opts.loudness == 0 || loudness_built()) return 0;
  hush_set_error(msg::no_loudness_support);
  return -1;
}

loudness_span chapter_span(const hush_chapter &c, int32_t rate, int64_t frames,
                           loudness_figures *out) {
  const float r = static_cast<float>(rate);
  // Clamped before the conversion: a chapter of odd options (an infinite padding) may reach
  // past either end of the recording, where the product is infinite or not a number.
  const auto frame_at = [frames](double x) {
    return !(x > 0.0) ? int64_t{0}
                      : (x >= static_cast<double>(frames) ? frames : static_cast<int64_t>(x));
  };
  const int64_t first = frame_at(std::floor(c.t0 * r));
  int64_t end = frame_at(std::ceil(r * c.t1));
  end = end < first ? first : end;
  return loudness_span{first, end - first, out};
}

int32_t plan_pieces(const loudness_span *spans, size_t n_spans, int32_t rate, piece_plan *out) {
  const int64_t block = loudness_meter::block_frames(rate);
  const int64_t length = kPieceBlocks * block, lead = kLeadBlocks * block;
  // Pieces of a span: at least one, so that an empty span has its figures too.
  const auto pieces_of = [length](int64_t count) {
    return count <= length ? int64_t{1} : (count - 1) / length + 1;
  };
  size_t n = 0;
  for (size_t s = 0; s < n_spans; ++s)
    n += static_cast<size_t>(pieces_of(spans[s].count));
  out->pieces.reset(new (std::nothrow) loudness_piece[n]);
  out->results.reset(new (std::nothrow) piece_result[n]);
  out->order.reset(static_cast<size_t *>(std::malloc(sizeof(size_t) * n)));
  if (!out->pieces || !out->results || !out->order) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  size_t k = 0;
  for (size_t s = 0; s < n_spans; ++s) {
    const loudness_span &sp = spans[s];
    for (int64_t j = 0; j < pieces_of(sp.count); ++j, ++k) {
      const int64_t at = j * length;
      loudness_piece &p = out->pieces[k];
      p.span = s;
      p.lead = at > 0 ? lead : 0;
      p.first = sp.first + at - p.lead;
      p.count = p.lead + std::min(length, sp.count - at);
      out->order.get()[k] = k;
      out->total += p.count;
    }
  }
  out->n = n;
  return 0;
}

int32_t merge_pieces(const loudness_piece *pieces, const piece_result *results, size_t n,
                     const loudness_span *spans) {
  for (size_t first = 0, last; first < n; first = last) {
    for (last = first + 1; last < n && pieces[last].span == pieces[first].span;)
      ++last;
    if (span_figures(&results[first], last - first, spans[pieces[first].span].out) != 0) return -1;
  }
  return 0;
}

int32_t measure_spans(const frame_source &source, uint32_t channels, int32_t rate,
                      loudness_span *spans, size_t n_spans, int32_t workers,
                      hush_progress *progress) {
  piece_plan plan;
  if (plan_pieces(spans, n_spans, rate, &plan) != 0) return -1;
  const loudness_piece *pieces = plan.pieces.get();
  const size_t n = plan.n;
  std::stable_sort(plan.order.get(), plan.order.get() + n,
                   [pieces](size_t a, size_t b) { return pieces[a].count > pieces[b].count; });
  worker_pool pool(plan.total);
  shared_work w{
      pool, source, channels, rate, plan.pieces.get(), plan.results.get(), plan.order.get(),
      n,    {0}};
  const size_t threads = std::min(static_cast<size_t>(workers < 1 ? 1 : workers), n);
  if (pool.run(threads, progress, work, &w) != 0) return -1;
  return merge_pieces(pieces, plan.results.get(), n, spans);
}

} // namespace hush
