// The whole-buffer detector: the level envelope of 16 kHz samples in memory, with progress by
// the schedule, and its chapters.
#include "base/base.h"
#include "energy_vad/energy_vad.h"

#include "base/messages.h"
#include "base/progress_schedule.h"
#include "energy_vad/level_envelope.h"

using hush::heap_ptr;
using hush::kFrameLen;
using hush::kHop;

namespace hush {

int32_t detect_chapters(const float *pcm16k, int32_t n_samples, const options *opts,
                        hush_chapter **out_chapters, int32_t *out_n_chapters, float *out_removed_s,
                        float *out_duration_s, hush_progress *progress, chapter_notes *notes) {
  namespace schedule = hush::schedule;
  if (out_chapters != nullptr) *out_chapters = nullptr;
  if (out_n_chapters != nullptr) *out_n_chapters = 0;
  if (out_removed_s != nullptr) *out_removed_s = 0.0f;
  if (n_samples < 0 || opts == nullptr || (pcm16k == nullptr && n_samples > 0) ||
      out_chapters == nullptr || out_n_chapters == nullptr) {
    hush_set_error(hush::msg::invalid_detect_args);
    return -1;
  }
  const float duration = static_cast<float>(n_samples) / 16000.0f;
  if (n_samples == 0) {
    if (out_duration_s != nullptr) *out_duration_s = duration;
    // No frames: no chapters, but the notes still say what the options measured.
    float none = 0.0f;
    if (notes != nullptr && opts->given)
      return hush::chapters_from_envelope(nullptr, 0, 0.0f, opts, out_chapters, out_n_chapters,
                                          &none, notes);
    return 0;
  }
  if (hush::report(progress, schedule::detect_start) != 0) return -1;
  if (out_duration_s != nullptr) *out_duration_s = duration;

  const int64_t n = n_samples;
  const int32_t n_frames = hush::frame_count(n_samples);
  heap_ptr<float> env(
      static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(n_frames))));
  if (!env) {
    hush_set_error(hush::msg::out_of_memory);
    return -1;
  }
  float *e = env.get();
  heap_ptr<float> band;
  if (hush::wants_band(opts)) {
    band.reset(static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(n_frames))));
    if (!band) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
  }
  float *b = band.get();
  const hush::isa set = hush::best_isa();
  if (n < kFrameLen) {
    // The one frame of a short signal covers all of it.
    e[0] = hush::frame_level(pcm16k, static_cast<size_t>(n));
    if (b != nullptr) b[0] = hush::band_level(pcm16k, static_cast<size_t>(n));
    if (hush::report(progress, schedule::detect, 0, n_frames) != 0) return -1;
  } else {
    // Every frame is whole; the work goes in the schedule's blocks, each followed by its report.
    const int32_t every = schedule::detect.every;
    for (int32_t i = 0; i < n_frames; i += every) {
      const int32_t count = n_frames - i > every ? every : n_frames - i;
      hush::frame_levels(pcm16k + kHop * i, static_cast<size_t>(count), e + i, set);
      if (b != nullptr)
        hush::band_levels(pcm16k + kHop * i, kHop * i, static_cast<size_t>(count), b + i, set);
      if (hush::report(progress, schedule::detect, i, n_frames) != 0) return -1;
    }
  }
  if (hush::report(progress, schedule::detect_done) != 0) return -1;
  float removed = 0.0f;
  if (hush::chapters_from_envelope(e, n_frames, duration, opts, out_chapters, out_n_chapters,
                                   &removed, notes, b) != 0)
    return -1;
  if (out_removed_s != nullptr) *out_removed_s = removed;
  return 0;
}

} // namespace hush

extern "C" {

int32_t hush_detect_chapters(const float *pcm16k, int32_t n_samples, const hush_opts *opts,
                             hush_chapter **out_chapters, int32_t *out_n_chapters,
                             float *out_removed_s, float *out_duration_s, hush_progress *progress) {
  // The host's record holds the six options alone; the others keep their defaults.
  hush::options all;
  if (opts != nullptr) all = hush::options_from(*opts);
  return hush::detect_chapters(pcm16k, n_samples, opts != nullptr ? &all : nullptr, out_chapters,
                               out_n_chapters, out_removed_s, out_duration_s, progress, nullptr);
}

} // extern "C"
