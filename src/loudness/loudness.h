// The loudness of a recording and of its chapters, as "loudness": true reports it.
#ifndef HUSH_LOUDNESS_H
#define HUSH_LOUDNESS_H

#include "base/base.h"
#include "energy_vad/energy_vad.h"

namespace hush {

/* The loudness of a recording or a chapter, as libebur128 measures it; a figure that is not finite
   (silence, nothing to measure) is written as null. */
struct loudness_figures {
  double integrated_lufs;
  double range_lu;
  double true_peak_dbtp;
  double sample_peak_db;
  double rms_db;
};
/* What "loudness": true adds to a report: the whole recording's and each chapter's figures. */
struct loudness_set {
  uint32_t channels = 0;
  loudness_figures whole{};
  heap_ptr<loudness_figures> chapters; /* one a chapter of the report */
};
/* Whether the library was built with libebur128 (the CMake option HUSHCUT_LOUDNESS). */
bool loudness_built();
/* 0, or -1 with "built without loudness support" when opts ask for loudness and the library was
   built without it. */
int32_t loudness_available(const options &opts);
/* Measures the loudness of a recording and of its chapters once they are known. */
struct chapter_loudness {
  virtual int32_t measure(const hush_chapter *chapters, int32_t n_chapters, loudness_set *out) = 0;

protected:
  ~chapter_loudness() = default;
};

} // namespace hush

#endif // HUSH_LOUDNESS_H
