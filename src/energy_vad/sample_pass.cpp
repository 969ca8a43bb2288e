// The incremental resampling and level measurement shared by the file pass and the streams.
#include "energy_vad/sample_pass.h"

#include "base/messages.h"
#include "energy_vad/level_envelope.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

// 16 kHz samples the window holds: a frame, and room for a large step of the resampler.
constexpr size_t kWindow = 320 + 16384;

// The left source index of 16 kHz sample i.
int64_t left_source(int64_t i, double r) {
  return static_cast<int64_t>(std::floor(static_cast<double>(i) / r));
}

// The first output index from lo on whose left source index is at least hi, that is the first
// output that needs a source sample beyond hi; at most m.
int64_t first_output_past(int64_t hi, double r, int64_t lo, int64_t m) {
  int64_t i = static_cast<int64_t>(std::ceil(static_cast<double>(hi) * r));
  if (i < lo) i = lo;
  if (i > m) i = m;
  while (i > lo && left_source(i - 1, r) >= hi)
    --i;
  while (i < m && left_source(i, r) < hi)
    ++i;
  return i;
}

// The 16 kHz samples that n source samples give for certain, whatever follows: the count for a
// total of n, without the one sample that even the shortest input has.
int64_t known_count(int64_t n, int32_t rate, double r) {
  if (rate == 16000) return n;
  return static_cast<int64_t>(std::floor(static_cast<double>(n) * r));
}

} // namespace

namespace hush {

float *sample_pass::window() const { return win_.get() + kBandRunIn; }

int32_t sample_pass::init(int32_t rate, size_t block, int64_t env_frames, bool band) {
  rate_ = rate;
  r_ = 16000.0 / static_cast<double>(rate);
  block_ = block;
  // A 16 kHz sample held back until the length is known starts at most rate / 16000 + 3 source
  // samples before the newest one (the floor of the count and rounding take up to 2 more).
  hist_cap_ = rate == 16000 ? 0 : static_cast<size_t>(rate / 16000) + 8;
  set_ = best_isa();
  src_.reset(static_cast<float *>(std::malloc(sizeof(float) * (hist_cap_ + block))));
  win_.reset(static_cast<float *>(std::malloc(sizeof(float) * (kBandRunIn + kWindow))));
  env_.reset(static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(env_frames))));
  if (band)
    band_.reset(static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(env_frames))));
  env_cap_ = env_frames;
  if (!src_ || !win_ || !env_ || (band && !band_)) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  return 0;
}

int32_t sample_pass::reserve(int64_t total) {
  const int64_t m = known_count(total, rate_, r_);
  const int64_t frames = m < kFrameLen ? 1 : (m - kFrameLen) / kHop + 1;
  if (frames <= env_cap_) return 0;
  const int64_t cap = frames > 2 * env_cap_ ? frames : 2 * env_cap_;
  if (band_) {
    // The band grows first: should the envelope then fail, a band with spare room is harmless.
    void *q = std::realloc(band_.get(), sizeof(float) * static_cast<size_t>(cap));
    if (q == nullptr) {
      hush_set_error(msg::out_of_memory);
      return -1;
    }
    band_.release();
    band_.reset(static_cast<float *>(q));
  }
  void *p = std::realloc(env_.get(), sizeof(float) * static_cast<size_t>(cap));
  if (p == nullptr) {
    hush_set_error(msg::out_of_memory); // the old block stays valid and owned
    return -1;
  }
  env_.release();
  env_.reset(static_cast<float *>(p));
  env_cap_ = cap;
  return 0;
}

void sample_pass::measure(bool all) {
  if (win_len_ < static_cast<size_t>(kFrameLen)) return;
  size_t count = (win_len_ - kFrameLen) / kHop + 1;
  // Frames go to the level loop in multiples of 8 (its widest step) until the last ones.
  if (!all && count > 8) count -= count % 8;
  frame_levels(window(), count, env_.get() + env_len_, set_);
  if (band_) band_levels(window(), kHop * env_len_, count, band_.get() + env_len_, set_);
  env_len_ += static_cast<int64_t>(count);
  // The run-in of the next frame stays before the window.
  const size_t used = kHop * count;
  std::memmove(win_.get(), window() + used - kBandRunIn,
               (win_len_ - used + kBandRunIn) * sizeof(float));
  win_len_ -= used;
}

void sample_pass::commit(size_t n) {
  win_len_ += n;
  measure(false);
}

void sample_pass::make(int64_t end, int64_t last) {
  while (next_out_ < end) {
    const int64_t room = static_cast<int64_t>(kWindow - win_len_);
    const int64_t n = end - next_out_ < room ? end - next_out_ : room;
    resample_span(src_.get(), src_base_, last, r_, next_out_, next_out_ + n, window() + win_len_,
                  set_);
    commit(static_cast<size_t>(n));
    next_out_ += n;
  }
}

void sample_pass::take(size_t n) {
  const float *in = input();
  received_ += static_cast<int64_t>(n);
  if (rate_ == 16000) {
    // Already at the analysis rate: the samples are final as they come.
    while (n > 0) {
      const size_t room = kWindow - win_len_;
      const size_t step = n < room ? n : room;
      std::memcpy(window() + win_len_, in, step * sizeof(float));
      commit(step);
      in += step;
      n -= step;
    }
    src_base_ = received_;
    next_out_ = received_;
    return;
  }
  // A 16 kHz sample is final once both its source samples are here and once it is below the
  // count of the shortest input that could still follow; the rest wait.
  const int64_t hi = received_ - 1;
  make(first_output_past(hi, r_, next_out_, known_count(received_, rate_, r_)), hi);
  int64_t keep = left_source(next_out_, r_);
  if (keep > hi) keep = hi;
  if (keep < src_base_) keep = src_base_;
  std::memmove(src_.get(), src_.get() + (keep - src_base_),
               static_cast<size_t>(received_ - keep) * sizeof(float));
  src_base_ = keep;
}

void sample_pass::finish() {
  if (rate_ == 16000) {
    m_ = received_;
  } else {
    const int64_t m = known_count(received_, rate_, r_);
    m_ = m < 1 ? 1 : m;
    make(m_, received_ - 1);
  }
  measure(true);
  // A signal shorter than one frame is measured over all its samples.
  if (m_ < kFrameLen) {
    env_.get()[0] = frame_level(window(), win_len_);
    if (band_) band_.get()[0] = band_level(window(), win_len_);
    env_len_ = 1;
  }
}

size_t sample_pass::pending_levels(float *out) const {
  if (!win_ || win_len_ < static_cast<size_t>(kFrameLen)) return 0;
  size_t count = (win_len_ - kFrameLen) / kHop + 1;
  if (count > kPendingMost) count = kPendingMost; // measure() leaves no more
  frame_levels(window(), count, out, set_);
  return count;
}

heap_ptr<float> sample_pass::take_envelope() {
  env_cap_ = 0;
  env_len_ = 0;
  return std::move(env_);
}

void sample_pass::release_work() {
  src_.reset();
  win_.reset();
  win_len_ = 0;
}

void sample_pass::release() {
  src_.reset();
  win_.reset();
  env_.reset();
  band_.reset();
  env_cap_ = 0;
}

} // namespace hush
