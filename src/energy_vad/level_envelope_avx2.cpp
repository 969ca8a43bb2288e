// The level envelope's AVX2 loop (x86-64 only): sums of squares of eight frames at a time, with
// the plain loop's bits.
#if defined(__x86_64__)

#include "energy_vad/energy_vad.h"

#include "energy_vad/level_envelope.h"

#include <immintrin.h>

namespace hush {

// Eight consecutive frames at a time, one frame per double lane. A lane's sum starts at 0.0 and
// takes its frame's squares in sample order, so every frame is summed exactly as the plain loop
// sums it; the 4x4 transposes turn four samples of four frames into four steps of the lanes.
__attribute__((target("avx2"))) size_t frame_sums_avx2(const float *x, size_t count, double *out) {
  size_t i = 0;
  for (; count - i >= 8; i += 8) {
    const float *f = x + kHop * i;
    __m256d lo = _mm256_setzero_pd(); // frames i to i + 3
    __m256d hi = _mm256_setzero_pd(); // frames i + 4 to i + 7
    for (int64_t j = 0; j < kFrameLen; j += 4) {
      __m128 a0 = _mm_loadu_ps(f + j), a1 = _mm_loadu_ps(f + kHop + j);
      __m128 a2 = _mm_loadu_ps(f + 2 * kHop + j), a3 = _mm_loadu_ps(f + 3 * kHop + j);
      __m128 b0 = _mm_loadu_ps(f + 4 * kHop + j), b1 = _mm_loadu_ps(f + 5 * kHop + j);
      __m128 b2 = _mm_loadu_ps(f + 6 * kHop + j), b3 = _mm_loadu_ps(f + 7 * kHop + j);
      _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
      _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
      const __m128 as[4] = {a0, a1, a2, a3};
      const __m128 bs[4] = {b0, b1, b2, b3};
      for (int t = 0; t < 4; ++t) {
        const __m256d u = _mm256_cvtps_pd(as[t]);
        const __m256d v = _mm256_cvtps_pd(bs[t]);
        lo = _mm256_add_pd(lo, _mm256_mul_pd(u, u));
        hi = _mm256_add_pd(hi, _mm256_mul_pd(v, v));
      }
    }
    _mm256_storeu_pd(out + i, lo);
    _mm256_storeu_pd(out + i + 4, hi);
  }
  return i;
}

} // namespace hush

#endif // __x86_64__
