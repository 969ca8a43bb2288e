// The speech band's AVX2 loop (x86-64 only): the filtered energies of eight hops at a time, with
// the plain loop's bits.
#if defined(__x86_64__)

#include "energy_vad/energy_vad.h"

#include "energy_vad/level_envelope.h"

#include <immintrin.h>

namespace hush {

// One hop per double lane, eight hops kHop apart in two vectors. Each lane runs the plain loop's
// operations in its order (no fused multiply-add), so every hop's sum is the plain one; the 4x4
// transposes turn four samples of four hops into four steps of the lanes.
__attribute__((target("avx2"))) size_t band_halves_avx2(const float *x, size_t count, double *out) {
  const __m256d g = _mm256_set1_pd(kBandGain), a1 = _mm256_set1_pd(kBandA1);
  const __m256d a2 = _mm256_set1_pd(kBandA2), two = _mm256_set1_pd(2.0);
  size_t i = 0;
  for (; count - i >= 8; i += 8) {
    const float *p = x + kHop * static_cast<int64_t>(i) - kBandRunIn;
    __m256d x1[2], x2[2], y1[2], y2[2], sum[2];
    for (int v = 0; v < 2; ++v) {
      const float *q = p + 4 * kHop * v;
      x1[v] = _mm256_set_pd(q[3 * kHop], q[2 * kHop], q[kHop], q[0]);
      x2[v] = x1[v];
      y1[v] = y2[v] = sum[v] = _mm256_setzero_pd();
    }
    for (int64_t k = 0; k < kBandRunIn + kHop; k += 4) {
      __m128 a0 = _mm_loadu_ps(p + k), a1s = _mm_loadu_ps(p + kHop + k);
      __m128 a2s = _mm_loadu_ps(p + 2 * kHop + k), a3 = _mm_loadu_ps(p + 3 * kHop + k);
      __m128 b0 = _mm_loadu_ps(p + 4 * kHop + k), b1 = _mm_loadu_ps(p + 5 * kHop + k);
      __m128 b2 = _mm_loadu_ps(p + 6 * kHop + k), b3 = _mm_loadu_ps(p + 7 * kHop + k);
      _MM_TRANSPOSE4_PS(a0, a1s, a2s, a3);
      _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
      const __m128 in[2][4] = {{a0, a1s, a2s, a3}, {b0, b1, b2, b3}};
      const bool measured = k >= kBandRunIn; // kBandRunIn is a multiple of 4
      for (int t = 0; t < 4; ++t) {
        for (int v = 0; v < 2; ++v) {
          const __m256d s = _mm256_cvtps_pd(in[v][t]);
          const __m256d d = _mm256_add_pd(_mm256_sub_pd(s, _mm256_mul_pd(two, x1[v])), x2[v]);
          const __m256d y =
              _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(g, d), _mm256_mul_pd(a2, y2[v])),
                            _mm256_mul_pd(a1, y1[v]));
          x2[v] = x1[v];
          x1[v] = s;
          y2[v] = y1[v];
          y1[v] = y;
          if (measured) sum[v] = _mm256_add_pd(sum[v], _mm256_mul_pd(y, y));
        }
      }
    }
    _mm256_storeu_pd(out + i, sum[0]);
    _mm256_storeu_pd(out + i + 4, sum[1]);
  }
  return i;
}

} // namespace hush

#endif // __x86_64__
