// Private to the loudness module and its callers: one meter over interleaved float frames, by
// libebur128 (ITU-R BS.1770 / EBU R128), with the RMS summed alongside.
#ifndef HUSH_LOUDNESS_METER_H
#define HUSH_LOUDNESS_METER_H

#include "hush_internal.h"

namespace hush {

class loudness_meter {
public:
  loudness_meter() = default;
  loudness_meter(const loudness_meter &) = delete;
  loudness_meter &operator=(const loudness_meter &) = delete;
  ~loudness_meter() { reset(); }

  // A meter for frames of `channels` samples at `rate`; -1 with the message when libebur128 takes
  // neither, or without loudness support.
  int32_t start(uint32_t channels, int32_t rate);
  // Measures n frames of interleaved samples; -1 with the message.
  int32_t add(const float *frames, size_t n);
  // The figures of everything added (a meter never started or given nothing: none finite but a
  // range of 0).
  void figures(loudness_figures *out) const;
  void reset();

private:
  // The 100 ms block just completed: its energy, and the 3 s energy once 30 blocks are in.
  int32_t close_block();

  void *st_ = nullptr; // an ebur128_state, whose type has no name to declare
  uint32_t channels_ = 0;
  double squares_ = 0.0; // of every sample of every channel, in order
  int64_t samples_ = 0;
  // The loudness range is taken from short-term (3 s) energies every 100 ms.
  size_t block_frames_ = 0; // 100 ms
  size_t block_left_ = 0;   // frames until the current block is complete
  double recent_[30] = {};  // energies of the last 30 blocks, a ring
  int64_t blocks_ = 0;
  heap_ptr<double> short_term_;
  size_t n_short_ = 0, cap_short_ = 0;
};

} // namespace hush

#endif // HUSH_LOUDNESS_METER_H
