// Private to the audio module: the AVX2 versions of its hot loops, built for x86-64 targets only
// and called only when the processor has AVX2. Each gives the plain loop's bits.
#ifndef HUSH_WAV_IO_AVX2_LOOPS_H
#define HUSH_WAV_IO_AVX2_LOOPS_H

#include "wav_io/wav_io.h"

#if defined(__x86_64__)
namespace hush {

void decode_mix_avx2(sample_kind kind, const unsigned char *raw, size_t frames, uint32_t channels,
                     float *out);
// Codes of the leading multiple of 16 samples; returns how many were done.
size_t pcm16_encode_avx2(const float *x, size_t n, int16_t *out);
// Outputs from i0 on, four at a time, while each one's right neighbour is a real source index;
// returns the first output not done.
int64_t resample_avx2(const float *src, int64_t src_base, int64_t last, double r, int64_t i0,
                      int64_t i1, float *out);

} // namespace hush
#endif

#endif // HUSH_WAV_IO_AVX2_LOOPS_H
