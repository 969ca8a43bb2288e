// The speech band's level envelope: the levels of the same 20 ms frames, every 10 ms, of the
// signal high-passed at 200 Hz, where brown noise and mains hum keep little of their power and
// speech keeps most of its own. Each 10 ms half of a frame is filtered on its own, from a fixed
// run-in of samples before it, so that a frame's level depends only on the samples at a fixed
// offset from it: every pass, one thread or many, whole buffer or stream, gives the same bits.
#include "base/base.h"
#include "energy_vad/energy_vad.h"

#include "energy_vad/level_envelope.h"

#include <cmath>

namespace {

using hush::kBandRunIn;
using hush::kHop;

// One step of the filter, as the wide loop makes it.
inline double band_step(double v, double x1, double x2, double y1, double y2) {
  return hush::kBandGain * (v - 2.0 * x1 + x2) - hush::kBandA2 * y2 - hush::kBandA1 * y1;
}

// The sum of squares of the filtered hop starting at x, filtered from `run` samples before it;
// the filter starts as if the first of those had always been there (no output, so no step).
double half_energy(const float *x, int64_t run) {
  const float *p = x - run;
  double x1 = static_cast<double>(p[0]), x2 = x1, y1 = 0.0, y2 = 0.0;
  double sum = 0.0;
  for (int64_t k = 0; k < run + kHop; ++k) {
    const double v = static_cast<double>(p[k]);
    const double y = band_step(v, x1, x2, y1, y2);
    x2 = x1;
    x1 = v;
    y2 = y1;
    y1 = y;
    if (k >= run) sum += y * y;
  }
  return sum;
}

// half_energy of four hops kHop apart with the full run-in, as four independent chains side by
// side, each with half_energy's operations in its order.
void half_energies4(const float *x, double *out) {
  const float *p = x - kBandRunIn;
  double x1[4], x2[4], y1[4] = {0.0, 0.0, 0.0, 0.0}, y2[4] = {0.0, 0.0, 0.0, 0.0};
  double sum[4] = {0.0, 0.0, 0.0, 0.0};
  for (int t = 0; t < 4; ++t)
    x1[t] = x2[t] = static_cast<double>(p[kHop * t]);
  for (int64_t k = 0; k < kBandRunIn + kHop; ++k) {
    for (int t = 0; t < 4; ++t) {
      const double v = static_cast<double>(p[kHop * t + k]);
      const double y = band_step(v, x1[t], x2[t], y1[t], y2[t]);
      x2[t] = x1[t];
      x1[t] = v;
      y2[t] = y1[t];
      y1[t] = y;
      if (k >= kBandRunIn) sum[t] += y * y;
    }
  }
  for (int t = 0; t < 4; ++t)
    out[t] = sum[t];
}

float level_of(double mean_square) {
  const double rms = std::sqrt(mean_square);
  if (rms < 1e-12) return hush::kFloorDb;
  return static_cast<float>(std::log10(rms) * 20.0);
}

} // namespace

namespace hush {

void band_levels(const float *x, int64_t first, size_t count, float *out, isa set) {
  // The count + 1 hops of the frames, in blocks; hop h starts at x + kHop * h.
  double e[65];
  for (size_t i = 0; i < count; i += 64) {
    const size_t n = count - i < 64 ? count - i : 64;
    const float *b = x + kHop * static_cast<int64_t>(i);
    const int64_t at = first + kHop * static_cast<int64_t>(i);
    size_t h = 0;
    for (; h <= n && at + kHop * static_cast<int64_t>(h) < kBandRunIn; ++h) {
      const int64_t s = at + kHop * static_cast<int64_t>(h);
      e[h] = half_energy(b + kHop * static_cast<int64_t>(h), s);
    }
#if defined(__x86_64__)
    if (set == isa::avx2)
      h += band_halves_avx2(b + kHop * static_cast<int64_t>(h), n + 1 - h, e + h);
#else
    (void)set;
#endif
    for (; n + 1 - h >= 4; h += 4)
      half_energies4(b + kHop * static_cast<int64_t>(h), e + h);
    for (; h <= n; ++h)
      e[h] = half_energy(b + kHop * static_cast<int64_t>(h), kBandRunIn);
    for (size_t t = 0; t < n; ++t)
      out[i + t] = level_of((e[t] + e[t + 1]) / static_cast<double>(2 * kHop));
  }
}

float band_level(const float *x, size_t n) {
  double x1 = static_cast<double>(x[0]), x2 = x1, y1 = 0.0, y2 = 0.0, sum = 0.0;
  for (size_t k = 0; k < n; ++k) {
    const double v = static_cast<double>(x[k]);
    const double y = band_step(v, x1, x2, y1, y2);
    x2 = x1;
    x1 = v;
    y2 = y1;
    y1 = y;
    sum += y * y;
  }
  return level_of(sum / static_cast<double>(n));
}

} // namespace hush
