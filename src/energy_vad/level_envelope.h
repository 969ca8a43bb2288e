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
// The speech band's filter: a second-order Butterworth high-pass at 200 Hz for 16 kHz (bilinear
// transform), y = g (x - 2 x1 + x2) - a2 y2 - a1 y1 in that order. Its poles lie at radius 0.946,
// so a start 160 samples early leaves under 1e-3 of the start's error in the hop it measures.
inline constexpr double kBandGain = 0.94597685600279007947;
inline constexpr double kBandA1 = -1.8890330793945246905;
inline constexpr double kBandA2 = 0.89487434461663562738;

#if defined(__x86_64__)
// frame_sums for the leading multiple of 8 frames with AVX2 (level_envelope_avx2.cpp), called
// only when the processor has it; returns how many frames were done.
size_t frame_sums_avx2(const float *x, size_t count, double *out);
// The speech band's energies of the leading multiple of 8 hops kHop apart from x, each filtered
// from kBandRunIn samples before it (speech_band_avx2.cpp); returns how many were done.
size_t band_halves_avx2(const float *x, size_t count, double *out);
#endif

} // namespace hush

#endif // HUSH_LEVEL_ENVELOPE_H
