// Private to the detection module: the frame geometry of the level envelope and its wide loop.
#ifndef HUSH_LEVEL_ENVELOPE_H
#define HUSH_LEVEL_ENVELOPE_H

#include "energy_vad/energy_vad.h"

namespace hush {

inline constexpr int64_t kFrameLen = 320;  // 20 ms at 16 kHz
inline constexpr int64_t kHop = 160;       // 10 ms
inline constexpr float kFloorDb = -120.0f; // the level of a silent frame
// Samples before each 10 ms half that the speech band's filter runs over first (at most kHop, so
// a pass that keeps one hop before its first frame has them).
inline constexpr int64_t kBandRunIn = 160;

#if defined(__x86_64__)
// frame_sums for the leading multiple of 8 frames with AVX2 (level_envelope_avx2.cpp), called
// only when the processor has it; returns how many frames were done.
size_t frame_sums_avx2(const float *x, size_t count, double *out);
#endif

} // namespace hush

#endif // HUSH_LEVEL_ENVELOPE_H
