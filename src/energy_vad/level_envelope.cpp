// The level envelope: levels in dB of the 20 ms frames, every 10 ms, of a 16 kHz signal.
#include "base/base.h"
#include "energy_vad/energy_vad.h"

#include "energy_vad/level_envelope.h"

#include <cmath>

namespace {

// The level of a frame from its root mean square, as frame_level finishes.
float level_of(double rms) {
  if (rms < 1e-12) return hush::kFloorDb;
  return static_cast<float>(std::log10(rms) * 20.0);
}

} // namespace

namespace hush {

int32_t frame_count(int32_t n_samples) {
  return n_samples < kFrameLen ? 1 : static_cast<int32_t>((n_samples - kFrameLen) / kHop + 1);
}

// Sum of squares in sample order in double, its mean, the root, and the level in dB.
float frame_level(const float *x, size_t n) {
  double sum = 0.0;
  for (size_t j = 0; j < n; ++j) {
    const double v = static_cast<double>(x[j]);
    sum += v * v;
  }
  return level_of(std::sqrt(sum / static_cast<double>(n)));
}

void frame_sums(const float *x, size_t count, double *out, isa set) {
  size_t i = 0;
#if defined(__x86_64__)
  if (set == isa::avx2) i = frame_sums_avx2(x, count, out);
#else
  (void)set;
#endif
  // Four frames side by side, each its own chain in sample order, so that the additions of
  // different frames overlap.
  for (; count - i >= 4; i += 4) {
    const float *f = x + kHop * i;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (int64_t j = 0; j < kFrameLen; ++j) {
      const double v0 = static_cast<double>(f[j]), v1 = static_cast<double>(f[kHop + j]);
      const double v2 = static_cast<double>(f[2 * kHop + j]);
      const double v3 = static_cast<double>(f[3 * kHop + j]);
      s0 += v0 * v0;
      s1 += v1 * v1;
      s2 += v2 * v2;
      s3 += v3 * v3;
    }
    out[i] = s0;
    out[i + 1] = s1;
    out[i + 2] = s2;
    out[i + 3] = s3;
  }
  for (; i < count; ++i) {
    const float *f = x + kHop * i;
    double sum = 0.0;
    for (int64_t j = 0; j < kFrameLen; ++j) {
      const double v = static_cast<double>(f[j]);
      sum += v * v;
    }
    out[i] = sum;
  }
}

void frame_levels(const float *x, size_t count, float *out, isa set) {
  double sums[64];
  for (size_t i = 0; i < count; i += 64) {
    const size_t n = count - i < 64 ? count - i : 64;
    frame_sums(x + kHop * i, n, sums, set);
    for (size_t t = 0; t < n; ++t)
      out[i + t] = level_of(std::sqrt(sums[t] / static_cast<double>(kFrameLen)));
  }
}

} // namespace hush
