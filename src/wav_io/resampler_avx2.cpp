// The resampler's AVX2 loop (x86-64 only): four outputs of the linear interpolation at a time,
// with the plain loop's bits.
#if defined(__x86_64__)

#include "wav_io/wav_io.h"

#include "wav_io/avx2_loops.h"

#include <immintrin.h>

namespace hush {

// Positions by an exact vector division, the floor, and both products and their sum in double.
// Only lanes whose right neighbour k + 1 is a real index (no clamping) take this path, so each
// lane's pair src[k], src[k + 1] comes in one 8-byte load (faster here than a gather).
__attribute__((target("avx2"))) int64_t resample_avx2(const float *src, int64_t src_base,
                                                      int64_t last, double r, int64_t i0,
                                                      int64_t i1, float *out) {
  const __m256d vr = _mm256_set1_pd(r);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d lanes = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
  const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  // The indices are taken relative to the window: they fit 32 bits even when a long stream's
  // own indices do not.
  const __m256d base = _mm256_set1_pd(static_cast<double>(src_base));
  const int64_t last_rel = last - src_base;
  int64_t i = i0;
  for (; i1 - i >= 4; i += 4) {
    const __m256d p =
        _mm256_div_pd(_mm256_add_pd(_mm256_set1_pd(static_cast<double>(i)), lanes), vr);
    const __m256d kf = _mm256_floor_pd(p);
    const __m256d f = _mm256_sub_pd(p, kf);
    const __m128i k = _mm256_cvttpd_epi32(_mm256_sub_pd(kf, base));
    const int64_t k3 = _mm_extract_epi32(k, 3);
    if (k3 + 1 > last_rel) break;
    auto pair = [src](int64_t j) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + j));
    };
    const __m128i p01 =
        _mm_unpacklo_epi64(pair(_mm_cvtsi128_si32(k)), pair(_mm_extract_epi32(k, 1)));
    const __m128i p23 = _mm_unpacklo_epi64(pair(_mm_extract_epi32(k, 2)), pair(k3));
    const __m256 ab = _mm256_permutevar8x32_ps(
        _mm256_castsi256_ps(_mm256_inserti128_si256(_mm256_castsi128_si256(p01), p23, 1)), split);
    const __m256d a = _mm256_cvtps_pd(_mm256_castps256_ps128(ab));
    const __m256d b = _mm256_cvtps_pd(_mm256_extractf128_ps(ab, 1));
    const __m256d y = _mm256_add_pd(_mm256_mul_pd(a, _mm256_sub_pd(one, f)), _mm256_mul_pd(f, b));
    _mm_storeu_ps(out + (i - i0), _mm256_cvtpd_ps(y));
  }
  return i;
}

} // namespace hush

#endif // __x86_64__
