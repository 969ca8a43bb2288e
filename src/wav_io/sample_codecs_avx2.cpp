// The sample codecs, AVX2 versions (x86-64 only): decode-and-mix eight samples at a time and
// PCM16 encoding sixteen at a time, with the plain versions' bits.
#if defined(__x86_64__)

#include "wav_io/wav_io.h"

#include "wav_io/avx2_loops.h"
#include "wav_io/sample_codecs.h"

#include <immintrin.h>

namespace {

using hush::f32_sample;
using hush::s16_sample;
using hush::s24_sample;
using hush::s32_sample;
using hush::u8_sample;

#define HUSH_AVX2 __attribute__((target("avx2")))

// Eight consecutive integer samples as int32 lanes, u8 already centred on 0; S::get is the lane
// times the format's scale.
template <typename S> __m256i ints8(const unsigned char *p);
template <> HUSH_AVX2 inline __m256i ints8<u8_sample>(const unsigned char *p) {
  const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
  return _mm256_sub_epi32(v, _mm256_set1_epi32(128));
}
template <> HUSH_AVX2 inline __m256i ints8<s16_sample>(const unsigned char *p) {
  return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}
template <> HUSH_AVX2 inline __m256i ints8<s24_sample>(const unsigned char *p) {
  // Samples 0-3 from bytes 0-11 and 4-7 from bytes 12-23, each moved to the top three bytes of
  // its 32-bit lane and shifted back down with its sign.
  const __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 12)), 1);
  const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  return _mm256_srai_epi32(_mm256_shuffle_epi8(v, spread), 8);
}
template <> HUSH_AVX2 inline __m256i ints8<s32_sample>(const unsigned char *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Eight consecutive samples as floats, converted exactly as S::get converts one.
template <typename S> HUSH_AVX2 inline __m256 load8(const unsigned char *p) {
  return _mm256_mul_ps(_mm256_cvtepi32_ps(ints8<S>(p)), _mm256_set1_ps(S::scale));
}
template <> HUSH_AVX2 inline __m256 load8<f32_sample>(const unsigned char *p) {
  return _mm256_loadu_ps(reinterpret_cast<const float *>(p));
}

// Mono passes eight samples at a time. Stereo 32-bit data mixes four frames per load, the two
// channels widened to double and added to 0.0 in order, exactly as the plain loop does; halving
// by a multiplication with 0.5 gives the same bits as the division by 2.
//
// For 8-, 16- and 24-bit stereo every step of the plain loop is exact: each channel value is an
// integer times 2^-7, 2^-15 or 2^-23, so the double sum is exact, halving it is exact, and the
// result, an integer of at most 25 bits times a power of two, is a float. Any exact path gives
// the same bits, so those mix eight frames at a time as an integer sum, converted and scaled
// once. Other channel counts take the plain loop.
template <typename S>
HUSH_AVX2 void decode_avx2(const unsigned char *p, size_t frames, uint32_t channels, float *out) {
  size_t i = 0;
  if (channels == 1) {
    for (; (frames - i) * S::bytes >= S::read8 && frames - i >= 8; i += 8)
      _mm256_storeu_ps(out + i, load8<S>(p + i * S::bytes));
  } else if (channels != 2) {
    // the plain loop below
  } else if constexpr (S::bytes < 4) {
    const __m256 half_scale = _mm256_set1_ps(S::scale * 0.5f);
    for (; (frames - i) * 2 * S::bytes >= 8 * S::bytes + S::read8 && frames - i >= 8; i += 8) {
      const unsigned char *q = p + i * 2 * S::bytes;
      // Pairwise sums within 128-bit halves come out as frames 0 1 4 5 | 2 3 6 7.
      const __m256i sums = _mm256_permute4x64_epi64(
          _mm256_hadd_epi32(ints8<S>(q), ints8<S>(q + 8 * S::bytes)), 0xD8);
      _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(sums), half_scale));
    }
  } else {
    const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d zero = _mm256_setzero_pd();
    for (; (frames - i) * 2 * S::bytes >= S::read8 && frames - i >= 4; i += 4) {
      const __m256 lr = _mm256_permutevar8x32_ps(load8<S>(p + i * 2 * S::bytes), split);
      const __m256d left = _mm256_cvtps_pd(_mm256_castps256_ps128(lr));
      const __m256d right = _mm256_cvtps_pd(_mm256_extractf128_ps(lr, 1));
      const __m256d sum = _mm256_add_pd(_mm256_add_pd(zero, left), right);
      _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_mul_pd(sum, half)));
    }
  }
  hush::decode_plain<S>(p + i * channels * S::bytes, frames - i, channels, out + i);
}

// Eight codes: the clamps as masks over the single-precision product, NaN to 0, and the
// conversion in the current rounding mode, as lrintf does.
HUSH_AVX2 inline __m256i pcm16_codes8(const float *x) {
  const __m256 v = _mm256_loadu_ps(x);
  const __m256 top = _mm256_set1_ps(32767.0f);
  __m256 y = _mm256_mul_ps(top, v);
  y = _mm256_blendv_ps(y, top, _mm256_cmp_ps(v, _mm256_set1_ps(1.0f), _CMP_GT_OQ));
  y = _mm256_blendv_ps(y, _mm256_set1_ps(-32767.0f),
                       _mm256_cmp_ps(v, _mm256_set1_ps(-1.0f), _CMP_LT_OQ));
  y = _mm256_andnot_ps(_mm256_cmp_ps(v, v, _CMP_UNORD_Q), y);
  return _mm256_cvtps_epi32(y);
}

} // namespace

namespace hush {

void decode_mix_avx2(sample_kind kind, const unsigned char *raw, size_t frames, uint32_t channels,
                     float *out) {
  switch (kind) {
  case sample_kind::u8: return decode_avx2<u8_sample>(raw, frames, channels, out);
  case sample_kind::s16: return decode_avx2<s16_sample>(raw, frames, channels, out);
  case sample_kind::s24: return decode_avx2<s24_sample>(raw, frames, channels, out);
  case sample_kind::s32: return decode_avx2<s32_sample>(raw, frames, channels, out);
  case sample_kind::f32: return decode_avx2<f32_sample>(raw, frames, channels, out);
  }
}

HUSH_AVX2 size_t pcm16_encode_avx2(const float *x, size_t n, int16_t *out) {
  size_t i = 0;
  for (; n - i >= 16; i += 16) {
    // packs works within 128-bit halves; the permute puts the four quarters back in order.
    const __m256i packed = _mm256_packs_epi32(pcm16_codes8(x + i), pcm16_codes8(x + i + 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                        _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return i;
}

} // namespace hush

#endif // __x86_64__
