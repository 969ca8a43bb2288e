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

// A pause this many times the next shorter one is clearly longer: a break of another kind.
constexpr double kClearlyLonger = 1.4;
// A whole group of clearly longer pauses makes boundaries while its chapters average at least
// this part of the target; a shorter average leaves the target to choose among the group.
constexpr double kShortestShare = 1.0 / 3.0;

// The target's dynamic programming restricted: cuts only after the runs i whose allowed[i] is
// set, and always after those whose cut[i] already is. A chapter reaching back past twice the
// target stops the search once one way to end it was found.
void cut_to_target_among(const growing<run> &runs, int32_t n_frames, float duration, float target,
                         const unsigned char *allowed, unsigned char *cut) {
  constexpr size_t kReach = 4096;
  const size_t k = runs.size;
  const double s = static_cast<double>(target);
  std::vector<double> best(k + 1, -1.0);
  std::vector<size_t> from(k + 1, 0);
  best[0] = 0.0;
  for (size_t b = 1; b <= k; ++b) {
    if (b < k && !allowed[b - 1] && !cut[b - 1]) continue;
    const double end = static_cast<double>(hush::run_end(runs[b - 1], n_frames, duration));
    for (size_t a = b; a >= 1 && b - a < kReach; --a) {
      const double len = end - static_cast<double>(hush::run_start(runs[a - 1]));
      if (best[a - 1] >= 0.0) {
        const double cost = best[a - 1] + (len - s) * (len - s);
        if (best[b] < 0.0 || cost < best[b]) {
          best[b] = cost;
          from[b] = a - 1;
        }
      }
      // A chosen cut is never crossed.
      if (a >= 2 && cut[a - 2]) break;
      if (len > 2.0 * s && best[b] >= 0.0) break;
    }
  }
  for (size_t b = k; b > 0 && best[b] >= 0.0; b = from[b])
    if (from[b] > 0) cut[from[b] - 1] = 1;
}

// Longer pauses first: the pauses fall into groups, each clearly longer than the next. Whole
// groups, the longest first, make boundaries while the chapters stay long enough; within the
// first group that would cut too finely, the target chooses.
void cut_longer_first(const growing<run> &runs, int32_t n_frames, float duration, float target,
                      unsigned char *cut) {
  const size_t k = runs.size;
  std::vector<size_t> order(k - 1);
  for (size_t i = 0; i + 1 < k; ++i)
    order[i] = i;
  auto gap = [&runs](size_t i) { return int64_t{runs[i + 1].first} - runs[i].end; };
  std::stable_sort(order.begin(), order.end(),
                   [&gap](size_t a, size_t b) { return gap(a) > gap(b); });
  const double span = static_cast<double>(hush::run_end(runs[k - 1], n_frames, duration)) -
                      static_cast<double>(hush::run_start(runs[0]));
  size_t taken = 0;
  while (taken < order.size()) {
    size_t end = taken + 1;
    while (end < order.size() && static_cast<double>(gap(order[end - 1])) <
                                     kClearlyLonger * static_cast<double>(gap(order[end])))
      ++end;
    if (span / static_cast<double>(end + 1) >= kShortestShare * static_cast<double>(target)) {
      for (size_t j = taken; j < end; ++j)
        cut[order[j]] = 1;
      taken = end;
      continue;
    }
    std::vector<unsigned char> allowed(k, 0);
    for (size_t j = taken; j < end; ++j)
      allowed[order[j]] = 1;
    cut_to_target_among(runs, n_frames, duration, target, allowed.data(), cut);
    break;
  }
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
    } else if (opts->longer_pauses_first) {
      cut_longer_first(runs, n_frames, duration, opts->target_chapter_s, cut.data.get());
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
