// Straightforward versions of the library's hot loops, one operation at a time in the order the
// arithmetic is defined, for comparing the optimised code against bit for bit.
#ifndef HUSHCUT_TESTS_REFERENCE_H
#define HUSHCUT_TESTS_REFERENCE_H

#include "wav_io/wav_io.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ref {

// One stored sample as a float; every scale is an exact power of two.
inline float sample(hush::sample_kind kind, const unsigned char *p) {
  switch (kind) {
  case hush::sample_kind::u8: return static_cast<float>(static_cast<int>(p[0]) - 128) * 0.0078125f;
  case hush::sample_kind::s16: {
    const int16_t v = static_cast<int16_t>(p[0] | p[1] << 8);
    return static_cast<float>(v) * (1.0f / 32768.0f);
  }
  case hush::sample_kind::s24: {
    int32_t v = p[0] | p[1] << 8 | p[2] << 16;
    if (v & 0x800000) v -= 0x1000000;
    return static_cast<float>(v) * (1.0f / 8388608.0f);
  }
  case hush::sample_kind::s32: {
    const uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                       static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    int32_t v;
    std::memcpy(&v, &u, sizeof v);
    return static_cast<float>(v) * (1.0f / 2147483648.0f);
  }
  case hush::sample_kind::f32: {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  }
  return 0.0f;
}

// Each frame: a double sum from 0.0 over the channels in order, divided by the channel count and
// rounded to float. One channel passes its value through.
inline std::vector<float> decode_mix(hush::sample_kind kind, const unsigned char *raw,
                                     size_t frames, uint32_t channels) {
  const size_t bytes = hush::sample_bytes(kind);
  std::vector<float> out(frames);
  for (size_t i = 0; i < frames; ++i) {
    const unsigned char *frame = raw + i * channels * bytes;
    if (channels == 1) {
      out[i] = sample(kind, frame);
      continue;
    }
    double sum = 0.0;
    for (uint32_t c = 0; c < channels; ++c)
      sum = sum + static_cast<double>(sample(kind, frame + c * bytes));
    out[i] = static_cast<float>(sum / static_cast<double>(channels));
  }
  return out;
}

// Linear interpolation to 16 kHz: positions by division, both products and the sum in double.
inline std::vector<float> resample(const std::vector<float> &src, int32_t rate) {
  const int64_t n = static_cast<int64_t>(src.size());
  if (rate == 16000) return src;
  const double r = 16000.0 / static_cast<double>(rate);
  int64_t m = static_cast<int64_t>(std::floor(static_cast<double>(n) * r));
  if (m < 1) m = 1;
  std::vector<float> out(static_cast<size_t>(m));
  for (int64_t i = 0; i < m; ++i) {
    const double p = static_cast<double>(i) / r;
    const int64_t k = static_cast<int64_t>(std::floor(p));
    const double f = p - static_cast<double>(k);
    int64_t a = k;
    if (a < 0) a = 0;
    if (a > n - 1) a = n - 1;
    int64_t b = k + 1;
    if (b > n - 1) b = n - 1;
    const double left = static_cast<double>(src[static_cast<size_t>(a)]) * (1.0 - f);
    const double right = f * static_cast<double>(src[static_cast<size_t>(b)]);
    out[static_cast<size_t>(i)] = static_cast<float>(left + right);
  }
  return out;
}

// Sum of the squares of n samples, widened to double, in sample order from 0.0.
inline double square_sum(const float *x, int64_t n) {
  double sum = 0.0;
  for (int64_t j = 0; j < n; ++j) {
    const double v = static_cast<double>(x[j]);
    sum = sum + v * v;
  }
  return sum;
}

// The level envelope of 16 kHz samples: frame i covers [160 i, 160 i + 320), or all of a signal
// shorter than 320; its sum of squares runs in sample order in double.
inline std::vector<float> envelope(const float *x, int64_t n) {
  const int64_t frames = n < 320 ? 1 : (n - 320) / 160 + 1;
  std::vector<float> out(static_cast<size_t>(frames));
  for (int64_t i = 0; i < frames; ++i) {
    const int64_t s = 160 * i;
    int64_t len = s + 320 <= n ? 320 : n - s;
    if (len < 1) len = 1;
    const int64_t e = s + len < n ? s + len : n;
    float level = -120.0f;
    if (s < n && e - s >= 1) {
      const double sum = square_sum(x + s, e - s);
      const double rms = std::sqrt(sum / static_cast<double>(e - s));
      if (!(rms < 1e-12)) level = static_cast<float>(std::log10(rms) * 20.0);
    }
    out[static_cast<size_t>(i)] = level;
  }
  return out;
}

// The 16-bit code of one sample: clamped, scaled in single precision, rounded in the current
// mode. A NaN has no level and is written as 0.
inline int16_t pcm16(float x) {
  if (std::isnan(x)) return 0;
  float v;
  if (x > 1.0f)
    v = 32767.0f;
  else if (x < -1.0f)
    v = -32767.0f;
  else
    v = 32767.0f * x;
  return static_cast<int16_t>(std::lrintf(v));
}

} // namespace ref

#endif
