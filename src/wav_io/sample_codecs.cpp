// The sample codecs, plain versions: WAV sample data decoded and mixed to one float per frame,
// and floats encoded as 16-bit PCM codes. The AVX2 versions are chosen here when available.
#include "base/base.h"
#include "wav_io/wav_io.h"

#include "wav_io/avx2_loops.h"
#include "wav_io/sample_codecs.h"

#include <cmath>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

// 16-bit code of one sample: clamped, scaled by 32767 in single precision, rounded to nearest.
int16_t pcm16_code(float x) {
  if (x != x) return 0; // NaN has no level; write silence
  float v;
  if (x > 1.0f) {
    v = 32767.0f;
  } else if (x < -1.0f) {
    v = -32767.0f;
  } else {
    v = 32767.0f * x;
  }
  // The conversion in the current rounding mode, as lrintf does; on x86-64 without the call.
#if defined(__x86_64__)
  return static_cast<int16_t>(_mm_cvtss_si32(_mm_set_ss(v)));
#else
  return static_cast<int16_t>(std::lrint(v));
#endif
}

} // namespace

namespace hush {

void decode_mix(sample_kind kind, const unsigned char *raw, size_t frames, uint32_t channels,
                float *out, isa set) {
#if defined(__x86_64__)
  if (set == isa::avx2) return decode_mix_avx2(kind, raw, frames, channels, out);
#else
  (void)set;
#endif
  switch (kind) {
  case sample_kind::u8: return decode_plain<u8_sample>(raw, frames, channels, out);
  case sample_kind::s16: return decode_plain<s16_sample>(raw, frames, channels, out);
  case sample_kind::s24: return decode_plain<s24_sample>(raw, frames, channels, out);
  case sample_kind::s32: return decode_plain<s32_sample>(raw, frames, channels, out);
  case sample_kind::f32: return decode_plain<f32_sample>(raw, frames, channels, out);
  }
}

void pcm16_encode(const float *x, size_t n, int16_t *out, isa set) {
  size_t i = 0;
#if defined(__x86_64__)
  if (set == isa::avx2) i = pcm16_encode_avx2(x, n, out);
#else
  (void)set;
#endif
  for (; i < n; ++i)
    out[i] = pcm16_code(x[i]);
}

// The stream formats in the order of their codes (HUSHCUT_U8 ... HUSHCUT_F32).
sample_kind kind_of_format(int32_t f) {
  switch (f) {
  case HUSHCUT_U8: return sample_kind::u8;
  case HUSHCUT_S16: return sample_kind::s16;
  case HUSHCUT_S24: return sample_kind::s24;
  case HUSHCUT_S32: return sample_kind::s32;
  default: return sample_kind::f32;
  }
}

} // namespace hush
