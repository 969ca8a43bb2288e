// The file pass on several threads: the level envelope of a WAV file cut into spans of frames that
// workers read, decode, resample and measure independently, each from its own stretch of the
// data chunk, while the calling thread takes the finished spans in order for the progress.
#ifndef HUSH_SPAN_PASS_H
#define HUSH_SPAN_PASS_H

#include "base/base.h"
#include "energy_vad/energy_vad.h"
#include "wav_io/wav_io.h"

#include "energy_vad/progress_plan.h"

namespace hush {

// The level envelope of an opened file resampled to m samples (at least one whole frame), made
// on up to `workers` threads, the calling one included. The reading's reports go through plan on
// the calling thread in the one-thread pass's order, up to 94. Returns 0 with *env holding
// frame_count(m) levels, the one-thread pass's bits; -1 with the message set when the one-thread
// pass would fail at the same report (the host cancelled, or a read failed: the earliest failing
// frame decides); 1 when spans do not pay for this file or their buffers cannot be had, before
// any report, and then the one-thread pass is the way. With band given, it also receives the
// speech band's levels of the same frames.
int32_t span_envelope(const wav_source &src, int64_t m, int32_t workers, progress_plan &plan,
                      heap_ptr<float> *env, heap_ptr<float> *band = nullptr);

} // namespace hush

#endif // HUSH_SPAN_PASS_H
