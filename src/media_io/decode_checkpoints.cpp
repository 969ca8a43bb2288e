// Marks at packet boundaries, set where the position after the packets changes: frames that
// share a position came from packets read together, which a later decode must not split.
#include "media_io/decode_checkpoints.h"

#include <algorithm>

namespace hush {

void decode_checkpoints::reset(int64_t spacing) {
  n_ = 0;
  spacing_ = spacing > 0 ? spacing : 1;
  next_ = spacing_; // none at the start, which a decode reaches by itself
  position_ = -1;
  frames_ = 0;
}

void decode_checkpoints::add(int64_t position, int64_t n) {
  if (position > position_ && frames_ >= next_ && position_ >= 0) {
    if (n_ == capacity_) {
      const size_t want = capacity_ > 0 ? 2 * capacity_ : 256;
      void *grown = std::realloc(marks_.get(), sizeof(mark) * want);
      if (grown != nullptr) {
        marks_.release();
        marks_.reset(static_cast<mark *>(grown));
        capacity_ = want;
      }
    }
    if (n_ < capacity_) {
      marks_.get()[n_++] = mark{position_, frames_};
      next_ = frames_ + spacing_;
    }
  }
  position_ = position;
  frames_ += n;
}

decode_checkpoints::mark decode_checkpoints::at_or_before(int64_t frame) const {
  const mark *first = marks_.get(), *last = first + n_;
  const mark *after =
      std::upper_bound(first, last, frame, [](int64_t f, const mark &m) { return f < m.frames; });
  return after == first ? mark{-1, 0} : after[-1];
}

} // namespace hush
