// Private to the loudness module and its callers: the meter of one piece of a span (a recording
// or a chapter). libebur128 (ITU-R BS.1770 / EBU R128) K-weights the frames and gives the energy
// of every 100 ms and the true and sample peaks; the RMS is summed alongside. A span measured in
// pieces, each started a little early so that the filters have settled, is put back together by
// span_figures exactly as one meter over the whole span would measure it.
#ifndef HUSH_LOUDNESS_METER_H
#define HUSH_LOUDNESS_METER_H

#include "base/base.h"
#include "loudness/loudness.h"
#include "wav_io/wav_io.h"

namespace hush {

/* What one piece measured, past its lead-in. */
struct piece_result {
  heap_ptr<double> energies; /* K-weighted mean square of each whole 100 ms, in order */
  size_t n_energies = 0;
  double true_peak = 0.0; /* linear, the highest of the channels */
  double sample_peak = 0.0;
  double squares = 0.0; /* of every sample of every channel */
  int64_t samples = 0;
};

/* The figures of a span from its pieces in order (n at least 1); -1 with "out of memory". */
int32_t span_figures(const piece_result *pieces, size_t n, loudness_figures *out);

class loudness_meter {
public:
  loudness_meter() = default;
  loudness_meter(const loudness_meter &) = delete;
  loudness_meter &operator=(const loudness_meter &) = delete;
  ~loudness_meter() { reset(); }

  /* The frames of 100 ms at rate: the step of the energies, and what a lead-in is made of. */
  static int64_t block_frames(int32_t rate) { return rate / 10 > 0 ? rate / 10 : 1; }

  /* A meter for frames of `channels` samples at `rate` whose first lead_in frames (a multiple of
     block_frames) only settle the filters; -1 with the message when libebur128 takes neither,
     or without loudness support. */
  int32_t start(uint32_t channels, int32_t rate, int64_t lead_in = 0);
  /* Measures n frames of interleaved samples; -1 with the message. */
  int32_t add(const float *frames, size_t n);
  /* Hands over what was measured; the meter is released. */
  void finish(piece_result *out);
  void reset();

private:
  int32_t feed(const float *frames, size_t n, bool counted);

  void *st_ = nullptr; // an ebur128_state, whose type has no name to declare
  uint32_t channels_ = 0;
  int64_t lead_left_ = 0;
  size_t block_ = 0;      // 100 ms
  size_t block_left_ = 0; // frames until the current 100 ms is complete
  piece_result r_;
  size_t cap_ = 0; // energies r_ has room for
};

} // namespace hush

#endif // HUSH_LOUDNESS_METER_H
