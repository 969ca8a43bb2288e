// The single pass over a WAV file: decodes it block by block into the incremental sample pass (or,
// with threads, span by span on several), then segments the level envelope, reporting progress by
// the schedule.
#include "base/base.h"
#include "energy_vad/energy_vad.h"
#include "wav_io/wav_io.h"

#include "base/messages.h"
#include "energy_vad/progress_plan.h"
#include "energy_vad/sample_pass.h"
#include "energy_vad/span_pass.h"

namespace hush {

int32_t analyze_source(wav_source &src, const hush::options *opts, hush_progress *progress,
                       file_analysis *out) {
  const int64_t frames = src.frames;
  const int32_t rate = src.sample_rate;
  if (frames == 0) {
    // The reader succeeds with no frames and the resampler refuses them.
    progress_plan plan(progress, 0, rate, 0);
    if (plan.through(progress_plan::read_done) != 0) return -1;
    hush_set_error(msg::invalid_resample_args);
    return -1;
  }
  int32_t m = 0;
  if (resample_count(static_cast<int32_t>(frames), rate, &m) != 0) {
    // The message is set; the reports before it may still turn it into a cancellation.
    progress_plan(progress, frames, rate, 0).through(progress_plan::resample_start);
    return -1;
  }
  progress_plan plan(progress, frames, rate, m);
  const int32_t n_frames = frame_count(m);
  const int32_t workers = worker_count(opts);
  const bool band = wants_band(opts);
  heap_ptr<float> spans, span_band;
  const int32_t rc =
      workers > 1 ? span_envelope(src, m, workers, plan, &spans, band ? &span_band : nullptr) : 1;
  if (rc < 0) return -1;
  sample_pass pass;
  if (rc > 0) {
    const size_t frame_bytes = src.frame_bytes();
    const size_t block = block_frames(frame_bytes, 32768);
    heap_ptr<unsigned char> raw(static_cast<unsigned char *>(std::malloc(block * frame_bytes)));
    if (pass.init(rate, block, n_frames, band) != 0 || !raw) {
      hush_set_error(msg::out_of_memory);
      plan.through(progress_plan::detect_start);
      return -1;
    }

    const isa set = best_isa();
    for (int64_t pos = 0; pos < frames;) {
      const size_t nb =
          static_cast<size_t>(frames - pos) < block ? static_cast<size_t>(frames - pos) : block;
      if (wav_read_frames(src, static_cast<uint32_t>(pos), nb, raw.get()) != 0) return -1;
      decode_mix(src.kind, raw.get(), nb, src.channels, pass.input(), set);
      pass.take(nb);
      pos += static_cast<int64_t>(nb);
      if (plan.upto(static_cast<int32_t>(94 * pos / frames)) != 0) return -1;
    }
    pass.finish();
  }
  if (plan.through(progress_plan::detect_done) != 0) return -1;

  hush_chapter *chapters = nullptr;
  const float duration = static_cast<float>(m) / 16000.0f;
  const float *env = spans ? spans.get() : pass.envelope();
  const float *band_env = spans ? span_band.get() : pass.band();
  if (chapters_from_envelope(env, n_frames, duration, opts, &chapters, &out->n_chapters,
                             &out->removed_s, &out->notes, band_env) != 0)
    return -1;
  out->chapters.reset(chapters);
  if (out->keep_envelope) {
    out->band = spans ? std::move(span_band) : pass.take_band();
    out->envelope = spans ? std::move(spans) : pass.take_envelope();
    out->n_frames = n_frames;
  }
  return 0;
}

} // namespace hush
