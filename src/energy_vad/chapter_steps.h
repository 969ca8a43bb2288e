// Private to the detection module: the steps that turn a level envelope into chapters, shared by
// the default segmentation and the chapter options.
#ifndef HUSH_CHAPTER_STEPS_H
#define HUSH_CHAPTER_STEPS_H

#include "base/base.h"
#include "energy_vad/energy_vad.h"

#include <cstdlib>
#include <utility>

namespace hush {

inline constexpr int32_t kMaxChapters = 10000;

// A heap array that grows 16, 32, 64, ... with realloc.
template <typename T> struct growing {
  heap_ptr<T> data;
  size_t size = 0;
  size_t cap = 0;

  bool push(const T &v) {
    if (size == cap) {
      const size_t ncap = cap == 0 ? 16 : cap * 2;
      void *p = std::realloc(data.get(), ncap * sizeof(T));
      if (p == nullptr) return false; // the old block stays valid and owned
      data.release();
      data.reset(static_cast<T *>(p));
      cap = ncap;
    }
    data.get()[size++] = v;
    return true;
  }
  T &operator[](size_t i) { return data.get()[i]; }
  const T &operator[](size_t i) const { return data.get()[i]; }
};

// A run of speech: the frames [first, end) of the envelope.
struct run {
  int32_t first;
  int32_t end;
};

inline float frame_time(int32_t frame) { return static_cast<float>(frame) * 160.0f / 16000.0f; }
// A run's start and end in seconds; a run reaching the last frame ends with the recording.
inline float run_start(const run &r) { return frame_time(r.first); }
inline float run_end(const run &r, int32_t n_frames, float duration) {
  return r.end < n_frames ? frame_time(r.end) : duration;
}

// Adds the run [first, end) when it holds a frame; false, with the message set, when out of memory.
bool add_run(growing<run> &runs, int32_t first, int32_t end);

// Minimum silence in frames, saturated so that any float (infinite, huge, negative) is defined.
int32_t silence_frames(float min_silence_s);

// How far above the threshold speech enters, unless the levels chose otherwise (noise_entry).
constexpr float kEntryDb = 6.0f;

// The runs of speech by hysteresis: a run starts above thr + entry_db and ends where m frames in
// a row fall below thr (segmentation.cpp).
int32_t find_runs(const float *env, int32_t n_frames, float thr, int32_t m, growing<run> &runs,
                  float entry_db = kEntryDb);
// The same, except that a pause ends a run once m frames in a row stay below the entry level and
// at least half of them below thr, so that noise flickering around thr still closes it
// (steady_pauses.cpp).
int32_t find_steady_runs(const float *env, int32_t n_frames, float thr, int32_t m,
                         growing<run> &runs, float entry_db = kEntryDb);

// The levels the tracked runs were found with: the middle of the floor, the speech level and the
// floor plus the margin over it.
struct tracked_levels {
  float noise_floor_db;
  float speech_db;
  float threshold_db;
};
// The runs of speech against a floor that follows the noise, with every gap between them however
// short (tracked_runs.cpp); join_gaps then closes the gaps shorter than m frames.
int32_t find_tracked_runs(const float *env, int32_t n_frames, growing<run> &runs,
                          tracked_levels *lv);
void join_gaps(growing<run> &runs, int32_t m);
// The shortest pause that splits, in seconds, from the lengths of the gaps between runs
// (pause_choice.cpp).
float choose_pause(const growing<run> &runs, int32_t n_frames, float duration);

// The loudest frame of [first, end), at least the floor level.
float span_peak(const float *env, int32_t first, int32_t end);

// Chapters: padding clipped to the recording, then the sort and the merge of chapters closer
// than min_silence_s (segmentation.cpp).
void pad_chapters(growing<hush_chapter> &list, float duration, float pad);
void merge_close(growing<hush_chapter> &list, float min_silence_s);
// Cuts each chapter longer than max_s into pieces of max_s at fixed steps.
int32_t split_chapters(growing<hush_chapter> &list, float max_s);

// The levels of a recording and the threshold to find its chapters with (level_statistics.cpp).
struct levels {
  float noise_floor_db;
  float speech_db;
  float threshold_db;
  const char *fallback; // set when threshold_auto was asked and the fixed threshold is kept
  float entry_db;       // how far above the threshold speech enters
};
levels measure_levels(const float *env, int32_t n_frames, const hush::options *opts);

// Joins each run shorter than min_chapter_s to its nearer neighbour (short_speech.cpp).
int32_t join_short(growing<run> &runs, int32_t n_frames, float duration, float min_chapter_s);
// Joins runs into book-like chapters: boundaries only at the chosen pauses (book_chapters.cpp).
int32_t book_chapters(growing<run> &runs, int32_t n_frames, float duration,
                      const hush::options *opts);
// Makes the chapters tile [0, duration], each boundary in the middle of its pause (tiling.cpp).
void tile_chapters(growing<hush_chapter> &list, float duration);
// The same with each boundary at the start of the chapter after it (room tone, tiling.cpp).
void tile_at_heads(growing<hush_chapter> &list, float duration);
// Cuts each chapter longer than max_s at its pauses; forced gets one flag a chapter, set on both
// sides of a cut that found no pause (pause_cuts.cpp).
int32_t cut_at_pauses(growing<hush_chapter> &list, growing<unsigned char> &forced, const float *env,
                      int32_t n_frames, float thr, float max_s);
// The first frame whose time is at least t (n_frames when none is; pause_cuts.cpp).
int32_t first_frame_from(float t, int32_t n_frames);
// Joins consecutive untiled chapters, each within max_chapter_s, into pieces filled towards it,
// each cut in the deepest pause that leaves the piece at least two thirds of it, the pieces
// tiled with contiguous (each cut late in its pause's quiet floor with quiet_cuts); forced as from
// cut_at_pauses, then one flag a piece (chapter_fill.cpp).
int32_t fill_chapters(growing<hush_chapter> &list, growing<unsigned char> &forced, const float *env,
                      int32_t n_frames, float duration, const hush::options *opts);
// The chapters under the chapter options (option_chapters.cpp); band, when given, is the speech
// band's envelope, which the tracked runs and the cuts at pauses then use.
int32_t option_chapters(const float *env, int32_t n_frames, float duration,
                        const hush::options *opts, growing<hush_chapter> &list,
                        growing<unsigned char> &forced, chapter_notes *notes,
                        const float *band = nullptr);

} // namespace hush

#endif // HUSH_CHAPTER_STEPS_H
