// Audio input and output: resampling to the 16 kHz analysis rate.
#include "hush_internal.h"

#include <cmath>
#include <cstring>

extern "C" {

int32_t hush_resample_to_16k(const float *src, int32_t n, int32_t rate, float **out,
                             int32_t *out_n, hush_progress *progress) {
  if (src == nullptr || n <= 0 || rate <= 0 || out == nullptr || out_n == nullptr) {
    hush_set_error("invalid resample args");
    return -1;
  }
  if (hush_progress_report(progress, 20, HUSH_STAGE_RESAMPLE) != 0) return -1;

  if (rate == 16000) {
    float *copy = static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(n)));
    if (copy == nullptr) {
      hush_set_error("out of memory");
      return -1;
    }
    std::memcpy(copy, src, sizeof(float) * static_cast<size_t>(n));
    *out = copy;
    *out_n = n;
    if (hush_progress_report(progress, 40, HUSH_STAGE_DETECT) != 0) {
      std::free(copy);
      *out = nullptr;
      return -1;
    }
    return 0;
  }

  const double r = 16000.0 / static_cast<double>(rate);
  const double mf = std::floor(static_cast<double>(n) * r);
  // A long input at a very low rate would give more samples than a 32-bit count can hold.
  if (mf > 2147483647.0) {
    hush_set_error("resampled length exceeds 2147483647 samples");
    return -1;
  }
  const int32_t m = mf < 1.0 ? 1 : static_cast<int32_t>(mf);
  hush::heap_ptr<float> dst(static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(m))));
  if (!dst) {
    hush_set_error("out of memory");
    return -1;
  }
  float *d = dst.get();
  const int64_t last = static_cast<int64_t>(n) - 1;
  for (int32_t i = 0; i < m; ++i) {
    const double p = static_cast<double>(i) / r;
    const double kf = std::floor(p);
    const double f = p - kf;
    const int64_t k = static_cast<int64_t>(kf);
    const int64_t a = k < 0 ? 0 : (k > last ? last : k);
    const int64_t b = k + 1 > last ? last : k + 1;
    d[i] = static_cast<float>(static_cast<double>(src[a]) * (1.0 - f) +
                              f * static_cast<double>(src[b]));
    if ((i & 0xFFFF) == 0) {
      const int32_t pct =
          20 + static_cast<int32_t>(static_cast<double>(i) / static_cast<double>(m) * 20.0);
      if (hush_progress_report(progress, pct, HUSH_STAGE_RESAMPLE) != 0) return -1;
    }
  }
  if (hush_progress_report(progress, 40, HUSH_STAGE_DETECT) != 0) return -1;
  *out = dst.release();
  *out_n = m;
  return 0;
}

} // extern "C"
