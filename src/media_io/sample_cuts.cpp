// Exact-sample chapter cuts over audio that arrives in blocks.
#include "media_io/sample_cuts.h"

#include <cmath>
#include <cstdint>

namespace {

// Sample index of a cut position, clamped at 0 before conversion.
int64_t cut_index(float pos) {
  const double d = static_cast<double>(pos);
  if (!(d > 0.0)) return 0;
  if (d >= 9.2e18) return INT64_MAX;
  return static_cast<int64_t>(d);
}

} // namespace

namespace hush {

int32_t sample_cutter::take(int64_t n) {
  const int64_t pos = position_;
  const int64_t end = pos + n;
  position_ = end;
  while (k_ < chapters_.size()) {
    const int64_t first = cut_index(std::floor(chapters_[k_].t0 * rate_));
    int64_t last = cut_index(std::ceil(rate_ * chapters_[k_].t1));
    if (last < first) last = first;
    if (!sink_.open()) {
      if (end <= first && first < last) return 0;
      if (sink_.start(paths_[k_], last - first) != 0) return -1;
    }
    const int64_t a = first > pos ? first : pos;
    const int64_t b = last < end ? last : end;
    if (b > a && sink_.take(a - pos, b - a) != 0) return -1;
    // A block may end one chapter and start the next.
    if (end < last) return 0;
    if (sink_.finish() != 0) return -1;
    ++k_;
  }
  return 0;
}

int32_t sample_cutter::finish() {
  for (; k_ < chapters_.size(); ++k_) {
    if (!sink_.open() && sink_.start(paths_[k_], 0) != 0) return -1;
    if (sink_.finish() != 0) return -1;
  }
  return 0;
}

} // namespace hush
