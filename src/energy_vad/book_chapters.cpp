// Book-like chapters: the runs of speech joined into chapters whose boundaries lie only at chosen
// pauses, either a given number of chapters or chapters near a target length.
#include "base/base.h"
#include "energy_vad/energy_vad.h"

#include "base/messages.h"
#include "energy_vad/chapter_steps.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

using hush::growing;
using hush::run;

// Joins the runs into chapters, one ending after each run i whose cut[i] is set.
void join_at(growing<run> &runs, const unsigned char *cut) {
  size_t out = 0;
  for (size_t i = 0; i < runs.size; ++i) {
    if (i > 0 && !cut[i - 1]) {
      runs[out - 1].end = runs[i].end;
    } else {
      runs[out++] = runs[i];
    }
  }
  runs.size = out;
}

// The n - 1 longest pauses; of equal ones, the earlier.
void cut_longest(const growing<run> &runs, int32_t n, unsigned char *cut) {
  const size_t k = runs.size;
  std::vector<size_t> order(k - 1);
  for (size_t i = 0; i + 1 < k; ++i)
    order[i] = i;
  auto gap = [&runs](size_t i) { return int64_t{runs[i + 1].first} - runs[i].end; };
  std::stable_sort(order.begin(), order.end(),
                   [&gap](size_t a, size_t b) { return gap(a) > gap(b); });
  const size_t take = static_cast<size_t>(n - 1) < k - 1 ? static_cast<size_t>(n - 1) : k - 1;
  for (size_t i = 0; i < take; ++i)
    cut[order[i]] = 1;
}

// Dynamic programming over the pauses: the chapters whose lengths (first speech to last) have
// the least sum of squared deviations from the target. A chapter reaching back further than
// twice the target, or over more than kReach runs, is not tried: it would cost more than cutting.
void cut_to_target(const growing<run> &runs, int32_t n_frames, float duration, float target,
                   unsigned char *cut, std::vector<double> &best, std::vector<size_t> &from) {
  constexpr size_t kReach = 4096;
  const size_t k = runs.size;
  const double s = static_cast<double>(target);
  best.assign(k + 1, 0.0);
  from.assign(k + 1, 0);
  for (size_t b = 1; b <= k; ++b) {
    const double end = static_cast<double>(hush::run_end(runs[b - 1], n_frames, duration));
    best[b] = -1.0;
    for (size_t a = b; a >= 1 && b - a < kReach; --a) {
      const double len = end - static_cast<double>(hush::run_start(runs[a - 1]));
      const double cost = best[a - 1] + (len - s) * (len - s);
      if (best[b] < 0.0 || cost < best[b]) {
        best[b] = cost;
        from[b] = a - 1;
      }
      if (len > 2.0 * s) break;
    }
  }
  for (size_t b = k; b > 0; b = from[b])
    if (from[b] > 0) cut[from[b] - 1] = 1;
}

} // namespace

namespace hush {

int32_t book_chapters(growing<run> &runs, int32_t n_frames, float duration,
                      const hush::options *opts) {
  if (runs.size < 2) return 0;
  growing<unsigned char> cut;
  for (size_t i = 0; i < runs.size; ++i)
    if (!cut.push(0)) {
      hush_set_error(msg::out_of_memory);
      return -1;
    }
  try {
    if (opts->chapters >= 1) {
      cut_longest(runs, opts->chapters, cut.data.get());
    } else {
      std::vector<double> best;
      std::vector<size_t> from;
      cut_to_target(runs, n_frames, duration, opts->target_chapter_s, cut.data.get(), best, from);
    }
  } catch (const std::bad_alloc &) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  join_at(runs, cut.data.get());
  return 0;
}

} // namespace hush
