// The resampler: linear interpolation from the file's rate to the 16 kHz analysis rate, over a
// whole buffer (with progress by the schedule) or over any span of outputs.
#include "base/base.h"
#include "wav_io/wav_io.h"

#include "base/messages.h"
#include "base/progress_schedule.h"
#include "wav_io/avx2_loops.h"

#include <cmath>
#include <cstring>

extern "C" {

int32_t hush_resample_to_16k(const float *src, int32_t n, int32_t rate, float **out, int32_t *out_n,
                             hush_progress *progress) {
  namespace schedule = hush::schedule;
  if (src == nullptr || n <= 0 || rate <= 0 || out == nullptr || out_n == nullptr) {
    hush_set_error(hush::msg::invalid_resample_args);
    return -1;
  }
  if (hush::report(progress, schedule::resample_start) != 0) return -1;

  if (rate == 16000) {
    float *copy = static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(n)));
    if (copy == nullptr) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
    std::memcpy(copy, src, sizeof(float) * static_cast<size_t>(n));
    *out = copy;
    *out_n = n;
    if (hush::report(progress, schedule::resample_done) != 0) {
      std::free(copy);
      *out = nullptr;
      return -1;
    }
    return 0;
  }

  const double r = 16000.0 / static_cast<double>(rate);
  int32_t m = 0;
  if (hush::resample_count(n, rate, &m) != 0) return -1;
  hush::heap_ptr<float> dst(
      static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(m))));
  if (!dst) {
    hush_set_error(hush::msg::out_of_memory);
    return -1;
  }
  float *d = dst.get();
  const int64_t last = static_cast<int64_t>(n) - 1;
  const hush::isa set = hush::best_isa();
  // The work goes in the schedule's blocks, each followed by its report.
  const int32_t every = schedule::resample.every;
  for (int32_t i = 0; i < m; i += every) {
    const int32_t end = m - i > every ? i + every : m;
    hush::resample_span(src, 0, last, r, i, end, d + i, set);
    if (hush::report(progress, schedule::resample, i, m) != 0) return -1;
  }
  if (hush::report(progress, schedule::resample_done) != 0) return -1;
  *out = dst.release();
  *out_n = m;
  return 0;
}

} // extern "C"

namespace hush {

int32_t resample_count(int64_t n, int32_t rate, int32_t *m) {
  if (rate == 16000) {
    if (n > 2147483647) {
      hush_set_error(msg::resampled_too_long);
      return -1;
    }
    *m = static_cast<int32_t>(n);
    return 0;
  }
  const double r = 16000.0 / static_cast<double>(rate);
  const double mf = std::floor(static_cast<double>(n) * r);
  // A long input at a very low rate would give more samples than a 32-bit count can hold.
  if (mf > 2147483647.0) {
    hush_set_error(msg::resampled_too_long);
    return -1;
  }
  *m = mf < 1.0 ? 1 : static_cast<int32_t>(mf);
  return 0;
}

void resample_span(const float *src, int64_t src_base, int64_t last, double r, int64_t i0,
                   int64_t i1, float *out, isa set) {
  int64_t i = i0;
#if defined(__x86_64__)
  if (set == isa::avx2) i = resample_avx2(src, src_base, last, r, i0, i1, out);
#else
  (void)set;
#endif
  for (; i < i1; ++i) {
    // p is never negative, so truncation is the floor (without a call to floor on baseline
    // x86-64, which has no rounding instruction).
    const double p = static_cast<double>(i) / r;
    const int64_t k = static_cast<int64_t>(p);
    const double f = p - static_cast<double>(k);
    const int64_t a = k < 0 ? 0 : (k > last ? last : k);
    const int64_t b = k + 1 > last ? last : k + 1;
    out[i - i0] = static_cast<float>(static_cast<double>(src[a - src_base]) * (1.0 - f) +
                                     f * static_cast<double>(src[b - src_base]));
  }
}

} // namespace hush
