// The loudness meter of one piece: libebur128 K-weights the frames, gives the mean square of each
// 100 ms window and the true (oversampled) and sample peak of each call; the RMS of all samples is
// a sum of squares in double.
#include "loudness/loudness_meter.h"

#include "base/messages.h"

#include <cmath>

#include <ebur128.h>

namespace {

// The 100 ms window needs the momentary mode; the peaks their own.
constexpr int kMode = EBUR128_MODE_M | EBUR128_MODE_TRUE_PEAK;

ebur128_state *state(void *p) { return static_cast<ebur128_state *>(p); }

// BS.1770's mean square of a loudness.
double energy_of(double lufs) {
  return std::isfinite(lufs) ? std::pow(10.0, (lufs + 0.691) / 10.0) : 0.0;
}

} // namespace

namespace hush {

bool loudness_built() { return true; }

int32_t loudness_meter::start(uint32_t channels, int32_t rate, int64_t lead_in) {
  reset();
  // libebur128's limits, and no rate under 4000 Hz: the K-weighting's high shelf (1682 Hz)
  // must lie below half the rate, or its filter diverges (a 300 Hz tone at 3000 Hz measured
  // +2730 LUFS), and at a few tens of hertz its true peak writes past its own buffers. Within
  // them, a state it cannot make is memory it could not have.
  if (rate < 4000 || rate > 2822400 || channels < 1 || channels > 64) {
    hush_set_error(msg::loudness_unmeasurable);
    return -1;
  }
  st_ = ebur128_init(channels, static_cast<unsigned long>(rate), kMode);
  if (st_ == nullptr) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  channels_ = channels;
  lead_left_ = lead_in;
  block_ = static_cast<size_t>(block_frames(rate));
  block_left_ = block_;
  return 0;
}

// One call into libebur128 within a 100 ms window; the peaks of the call count past the lead-in.
// The true peak interpolator is a finite filter, so once the lead-in has filled its history every
// interpolated point is the one a single pass computes.
int32_t loudness_meter::feed(const float *frames, size_t n, bool counted) {
  ebur128_state *st = state(st_);
  if (ebur128_add_frames_float(st, frames, n) != EBUR128_SUCCESS) {
    hush_set_error(msg::out_of_memory); // its only failure once the state exists
    return -1;
  }
  block_left_ -= n;
  if (!counted) return 0;
  for (uint32_t c = 0; c < channels_; ++c) {
    double tp = 0.0, sp = 0.0;
    ebur128_prev_true_peak(st, c, &tp);
    ebur128_prev_sample_peak(st, c, &sp);
    r_.true_peak = tp > r_.true_peak ? tp : r_.true_peak;
    r_.sample_peak = sp > r_.sample_peak ? sp : r_.sample_peak;
  }
  const size_t count = n * channels_;
  double sum = r_.squares;
  for (size_t i = 0; i < count; ++i) {
    const double v = static_cast<double>(frames[i]);
    sum += v * v;
  }
  r_.squares = sum;
  r_.samples += static_cast<int64_t>(count);
  if (block_left_ > 0) return 0;
  block_left_ = block_;
  double lufs = -HUGE_VAL;
  if (ebur128_loudness_window(st, 100, &lufs) != EBUR128_SUCCESS) lufs = -HUGE_VAL;
  if (r_.n_energies == cap_) {
    const size_t cap = cap_ < 64 ? 64 : 2 * cap_;
    void *p = std::realloc(r_.energies.get(), sizeof(double) * cap);
    if (p == nullptr) {
      hush_set_error(msg::out_of_memory);
      return -1;
    }
    r_.energies.release();
    r_.energies.reset(static_cast<double *>(p));
    cap_ = cap;
  }
  r_.energies.get()[r_.n_energies++] = energy_of(lufs);
  return 0;
}

int32_t loudness_meter::add(const float *frames, size_t n) {
  while (n > 0) {
    size_t take = n < block_left_ ? n : block_left_;
    const bool counted = lead_left_ == 0;
    if (!counted && static_cast<int64_t>(take) > lead_left_) take = static_cast<size_t>(lead_left_);
    if (feed(frames, take, counted) != 0) return -1;
    if (!counted) {
      lead_left_ -= static_cast<int64_t>(take);
      if (block_left_ == 0) block_left_ = block_;
    }
    frames += take * channels_;
    n -= take;
  }
  return 0;
}

void loudness_meter::finish(piece_result *out) {
  *out = std::move(r_);
  reset();
}

void loudness_meter::reset() {
  if (st_ != nullptr) {
    ebur128_state *st = state(st_);
    ebur128_destroy(&st);
  }
  st_ = nullptr;
  r_ = piece_result();
  cap_ = 0;
}

} // namespace hush
