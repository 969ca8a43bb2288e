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

int64_t sample_cutter::first_of(size_t k) const {
  return cut_index(std::floor(chapters_[k].t0 * rate_));
}

int64_t sample_cutter::last_of(size_t k) const {
  const bool meets = k + 1 < chapters_.size() && chapters_[k + 1].t0 == chapters_[k].t1;
  const int64_t last = meets ? cut_index(std::floor(chapters_[k].t1 * rate_))
                             : cut_index(std::ceil(rate_ * chapters_[k].t1));
  const int64_t first = first_of(k);
  return last < first ? first : last;
}

int32_t sample_cutter::take(int64_t n) {
  const int64_t pos = position_;
  const int64_t end = pos + n;
  position_ = end;
  if (holding_) {
    // Past the held frames, the recording goes on after the last chapter: it ends where it did.
    const int64_t room = slack_ - held_;
    if (n > room) {
      holding_ = false;
      ++k_;
      return sink_.finish();
    }
    held_ += n;
    return sink_.hold(0, n);
  }
  while (k_ < chapters_.size()) {
    const int64_t first = first_of(k_);
    const int64_t last = last_of(k_);
    if (!sink_.open()) {
      if (end <= first && first < last) return 0;
      if (sink_.start(paths_[k_], last - first) != 0) return -1;
    }
    const int64_t a = first > pos ? first : pos;
    const int64_t b = last < end ? last : end;
    if (b > a && sink_.take(a - pos, b - a) != 0) return -1;
    // A block may end one chapter and start the next.
    if (end < last) return 0;
    if (k_ + 1 == chapters_.size() && end - last <= slack_) {
      holding_ = true;
      held_ = end - last;
      return held_ > 0 ? sink_.hold(last - pos, held_) : 0;
    }
    if (sink_.finish() != 0) return -1;
    ++k_;
  }
  return 0;
}

int32_t sample_cutter::finish() {
  if (holding_) {
    // The recording ended within the held frames: the last chapter takes them.
    holding_ = false;
    if (sink_.take_held() != 0 || sink_.finish() != 0) return -1;
    ++k_;
  }
  for (; k_ < chapters_.size(); ++k_) {
    if (!sink_.open() && sink_.start(paths_[k_], 0) != 0) return -1;
    if (sink_.finish() != 0) return -1;
  }
  return 0;
}

} // namespace hush
