// Chapter detection: the level envelope of 16 kHz samples, the passes that make it from a file or
// from samples as they come, and its segmentation into chapters.
#ifndef HUSH_ENERGY_VAD_H
#define HUSH_ENERGY_VAD_H

#include "base/base.h"
#include "wav_io/wav_io.h"

#include <vector>

extern "C" {

typedef struct hush_chapter {
  float t0;
  float t1;
  float peak_db;
} hush_chapter;

/* Level envelope and chapter segmentation of 16 kHz samples; the caller frees *out_chapters. */
HUSHCUT_API int32_t hush_detect_chapters(const float *pcm16k, int32_t n_samples,
                                         const hush_opts *opts, hush_chapter **out_chapters,
                                         int32_t *out_n_chapters, float *out_removed_s,
                                         float *out_duration_s, hush_progress *progress);

} // extern "C"

namespace hush {

static_assert(sizeof(hush_chapter) == 12, "hush_chapter layout");

/* Levels in dB of count whole frames of 320 samples, 160 apart, the first starting at x. */
void frame_levels(const float *x, size_t count, float *out, isa set);
/* Sums of squares of count whole frames, each in sample order in double. */
void frame_sums(const float *x, size_t count, double *out, isa set);
/* Level in dB of one frame of n samples. */
float frame_level(const float *x, size_t n);

/* The speech band's levels (speech_band.cpp) of count whole frames 160 apart, the first starting
   at x, which is sample `first` of the signal: x[-k] must be readable for k up to
   min(first, kBandRunIn). */
void band_levels(const float *x, int64_t first, size_t count, float *out, isa set);
/* The speech band's level of the one frame of a signal of n (1 to 319) samples. */
float band_level(const float *x, size_t n);
/* Whether the options want the speech band's envelope: speech_band where the levels are measured
   (threshold_auto, noise_tracking), as the chapter options find them on it; a threshold given is
   one of the whole signal. */
inline bool wants_band(const options *opts) {
  return opts != nullptr && opts->speech_band != 0 &&
         (opts->threshold_auto != 0 || opts->noise_tracking != 0);
}
/* Whether hushcut_analyze_envelope gives the speech band's envelope ("envelope_band"): only where
   the levels drawn over it were measured on the band. */
inline bool draws_band(const options *opts) { return opts->envelope_band != 0 && wants_band(opts); }

/* Frames in the level envelope of n_samples (at least 1) samples at 16 kHz. */
int32_t frame_count(int32_t n_samples);

/* A level envelope held in two pieces, head then tail (a stream's measured frames and the few
   still waiting in its window). */
struct level_frames {
  const float *head = nullptr;
  int64_t n_head = 0;
  const float *tail = nullptr;
  int64_t n_tail = 0;
  int64_t count() const { return n_head + n_tail; }
  float frame(int64_t k) const { return k < n_head ? head[k] : tail[k - n_head]; }
};
/* Reduces frames (at least one) to n_points bins (at least one): bin i holds frames
   floor(i*F/n) .. max(floor(i*F/n) + 1, floor((i+1)*F/n)) - 1 of the F frames, and min_db[i] and
   max_db[i] receive their lowest and highest level. */
void envelope_bins(const level_frames &frames, int32_t n_points, float *min_db, float *max_db);
/* Where an analysis also delivers its envelope in bins (hushcut_analyze_envelope), or, with
   frames given, every frame's level in place of the bins (the peaks of chapters given to a
   split). */
struct envelope_request {
  int32_t n_points;
  float *min_db;
  float *max_db;
  std::vector<float> *frames = nullptr;
};

/* What the chapter options add to a report: the levels measured and the chapters whose cut fell
   in speech. Empty (levels false, no flags) when none of those options is given. */
struct chapter_notes {
  bool levels = false;
  float threshold_db = 0.0f; /* the one the chapters were found with */
  float noise_floor_db = 0.0f;
  float speech_db = 0.0f;
  float longest_pause_s = 0.0f;
  const char *fallback = nullptr; /* why threshold_auto kept the fixed threshold */
  int32_t shared_pauses = -1;     /* with room tone: pauses too short for both rooms; else -1 */
  float pause_s = -1.0f;          /* with pause_auto: the shortest pause that split */
  heap_ptr<unsigned char> forced; /* one flag a chapter, or null when none is forced */
};
/* The chapters of a level envelope of n_frames frames of a 16 kHz signal lasting duration
   seconds, and the seconds of silence they leave out; the caller frees *out. notes, when given,
   receives what the report adds for the chapter options. band, when given, is the speech band's
   envelope of the same frames, which noise_tracking then runs on. */
int32_t chapters_from_envelope(const float *env, int32_t n_frames, float duration,
                               const options *opts, hush_chapter **out, int32_t *out_n,
                               float *out_removed, chapter_notes *notes = nullptr,
                               const float *band = nullptr);
/* hush_detect_chapters that also fills notes (which may be null). */
int32_t detect_chapters(const float *pcm16k, int32_t n_samples, const options *opts,
                        hush_chapter **out_chapters, int32_t *out_n_chapters, float *out_removed_s,
                        float *out_duration_s, hush_progress *progress, chapter_notes *notes);

/* The chapters of a WAV file and the seconds of silence they leave out. */
struct file_analysis {
  heap_ptr<hush_chapter> chapters;
  int32_t n_chapters = 0;
  float removed_s = 0.0f;
  chapter_notes notes;
  bool keep_envelope = false; /* set by the caller: the pass hands over its level envelope */
  heap_ptr<float> envelope;   /* then: n_frames levels */
  heap_ptr<float> band;       /* and, when the options want it, the speech band's n_frames */
  int32_t n_frames = 0;
};
/* Finds the chapters of an opened file in one pass that decodes, resamples and measures it block
   by block, so that neither the data chunk nor the decoded or resampled samples are ever held
   whole. The results, the messages and the progress reports are exactly those of
   hush_wav_read, hush_resample_to_16k and hush_detect_chapters run one after another. */
int32_t analyze_source(wav_source &src, const options *opts, hush_progress *progress,
                       file_analysis *out);

} // namespace hush

#endif // HUSH_ENERGY_VAD_H
