// The loudness meter: libebur128 filters and measures integrated loudness, the short-term
// loudness and true and sample peak; the RMS of all samples is a sum of squares in double.
//
// The loudness range is EBU Tech 3342's statistics (absolute gate at -70 LUFS, relative gate 20 LU
// below the gated mean, the 10th to the 95th percentile) over the 3 s short-term loudness taken
// every 100 ms, built from libebur128's 100 ms window energies. libebur128's own range takes the
// short-term loudness once a second, which on chapters of a few minutes differs from a measurement
// at 10 Hz (FFmpeg's ebur128 filter, most meters) by up to half a LU.
#include "loudness/loudness_meter.h"

#include "brelvox_silence/messages.h"

#include <algorithm>
#include <cmath>

#include <ebur128.h>

namespace {

constexpr int kMode = EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK;
constexpr int64_t kShortTermBlocks = 30; // 3 s of 100 ms blocks

ebur128_state *state(void *p) { return static_cast<ebur128_state *>(p); }

double decibels(double linear) { return 20.0 * std::log10(linear); }
// BS.1770's loudness of a mean square and back.
double loudness_of(double energy) { return 10.0 * std::log10(energy) - 0.691; }
double energy_of(double lufs) {
  return std::isfinite(lufs) ? std::pow(10.0, (lufs + 0.691) / 10.0) : 0.0;
}

// The range of the short-term energies e[0..n), which it reorders.
double loudness_range(double *e, size_t n) {
  const double absolute = energy_of(-70.0);
  size_t kept = 0;
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    if (e[i] < absolute) continue;
    sum += e[i];
    e[kept++] = e[i];
  }
  if (kept == 0) return 0.0;
  const double relative = sum / static_cast<double>(kept) * 0.01; // 20 LU below
  size_t m = 0;
  for (size_t i = 0; i < kept; ++i)
    if (e[i] >= relative) e[m++] = e[i];
  if (m == 0) return 0.0;
  std::sort(e, e + m);
  // The percentiles' ranks as libebur128 takes them.
  const size_t low = static_cast<size_t>(static_cast<double>(m - 1) * 0.1 + 0.5);
  const size_t high = static_cast<size_t>(static_cast<double>(m - 1) * 0.95 + 0.5);
  return loudness_of(e[high]) - loudness_of(e[low]);
}

} // namespace

namespace hush {

bool loudness_built() { return true; }

int32_t loudness_meter::start(uint32_t channels, int32_t rate) {
  reset();
  st_ = rate > 0 ? ebur128_init(channels, static_cast<unsigned long>(rate), kMode) : nullptr;
  if (st_ == nullptr) {
    hush_set_error(msg::loudness_unmeasurable);
    return -1;
  }
  channels_ = channels;
  block_frames_ = static_cast<size_t>(rate / 10 > 0 ? rate / 10 : 1);
  block_left_ = block_frames_;
  return 0;
}

int32_t loudness_meter::close_block() {
  double lufs = -HUGE_VAL;
  if (ebur128_loudness_window(state(st_), 100, &lufs) != EBUR128_SUCCESS) lufs = -HUGE_VAL;
  recent_[blocks_ % kShortTermBlocks] = energy_of(lufs);
  ++blocks_;
  block_left_ = block_frames_;
  if (blocks_ < kShortTermBlocks) return 0;
  double sum = 0.0;
  for (int64_t i = 0; i < kShortTermBlocks; ++i)
    sum += recent_[i];
  if (n_short_ == cap_short_) {
    const size_t cap = cap_short_ < 256 ? 256 : 2 * cap_short_;
    void *p = std::realloc(short_term_.get(), sizeof(double) * cap);
    if (p == nullptr) {
      hush_set_error(msg::out_of_memory);
      return -1;
    }
    short_term_.release();
    short_term_.reset(static_cast<double *>(p));
    cap_short_ = cap;
  }
  short_term_.get()[n_short_++] = sum / static_cast<double>(kShortTermBlocks);
  return 0;
}

int32_t loudness_meter::add(const float *frames, size_t n) {
  const size_t count = n * channels_;
  double sum = squares_;
  for (size_t i = 0; i < count; ++i) {
    const double v = static_cast<double>(frames[i]);
    sum += v * v;
  }
  squares_ = sum;
  samples_ += static_cast<int64_t>(count);
  while (n > 0) {
    const size_t take = n < block_left_ ? n : block_left_;
    if (ebur128_add_frames_float(state(st_), frames, take) != EBUR128_SUCCESS) {
      hush_set_error(msg::out_of_memory); // its only failure once the state exists
      return -1;
    }
    frames += take * channels_;
    n -= take;
    block_left_ -= take;
    if (block_left_ == 0 && close_block() != 0) return -1;
  }
  return 0;
}

void loudness_meter::figures(loudness_figures *out) const {
  *out = loudness_figures{-HUGE_VAL, 0.0, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  if (st_ == nullptr) return;
  double integrated = -HUGE_VAL;
  if (ebur128_loudness_global(state(st_), &integrated) != EBUR128_SUCCESS) integrated = -HUGE_VAL;
  double true_peak = 0.0, sample_peak = 0.0;
  for (uint32_t c = 0; c < channels_; ++c) {
    double tp = 0.0, sp = 0.0;
    ebur128_true_peak(state(st_), c, &tp);
    ebur128_sample_peak(state(st_), c, &sp);
    true_peak = tp > true_peak ? tp : true_peak;
    sample_peak = sp > sample_peak ? sp : sample_peak;
  }
  out->integrated_lufs = integrated;
  // The statistics reorder the energies: a copy, so that figures may be asked again.
  heap_ptr<double> e(static_cast<double *>(std::malloc(sizeof(double) * (n_short_ + 1))));
  if (e) {
    std::copy(short_term_.get(), short_term_.get() + n_short_, e.get());
    out->range_lu = loudness_range(e.get(), n_short_);
  } else {
    out->range_lu = HUGE_VAL; // no memory for the statistics: written as null
  }
  out->true_peak_dbtp = decibels(true_peak);
  out->sample_peak_db = decibels(sample_peak);
  out->rms_db =
      samples_ > 0 ? 10.0 * std::log10(squares_ / static_cast<double>(samples_)) : -HUGE_VAL;
}

void loudness_meter::reset() {
  if (st_ != nullptr) {
    ebur128_state *st = state(st_);
    ebur128_destroy(&st);
  }
  st_ = nullptr;
  squares_ = 0.0;
  samples_ = 0;
  blocks_ = 0;
  n_short_ = 0;
}

} // namespace hush
