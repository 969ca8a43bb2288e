// Segmentation: the chapters of a level envelope (hysteresis, minimum silence and length,
// padding, merging, splitting) and the chapter limit.
#include "base/base.h"
#include "energy_vad/energy_vad.h"

#include "base/messages.h"
#include "energy_vad/chapter_steps.h"
#include "energy_vad/level_envelope.h"

#include <cmath>

using hush::growing;
using hush::kFloorDb;
using hush::kMaxChapters;
using hush::run;

namespace {

// Explicit comparisons rather than a cast difference, which would turn starts less than a second
// apart into 0, that is equal.
int cmp_chapter(const void *a, const void *b) {
  const float x = static_cast<const hush_chapter *>(a)->t0;
  const float y = static_cast<const hush_chapter *>(b)->t0;
  if (x < y) return -1;
  if (x > y) return 1;
  return 0;
}

// Turns the envelope into the runs that pass the length filter, as chapters. Releases nothing of
// its caller's.
int32_t segment(const float *env, int32_t n_frames, float duration, const hush::options *opts,
                growing<hush_chapter> &chapters) {
  growing<run> runs;
  if (hush::find_runs(env, n_frames, opts->threshold_db, hush::silence_frames(opts->min_silence_s),
                      runs) != 0)
    return -1;
  for (size_t r = 0; r < runs.size; ++r) {
    const run rn = runs[r];
    const float t0 = hush::run_start(rn);
    const float t1 = hush::run_end(rn, n_frames, duration);
    // The length is tested on the bare run, before finish() pads it, so padding can't rescue a
    // short one. A run exactly as long as the minimum stays.
    if (opts->min_chapter_s > t1 - t0) continue;
    const float peak = hush::span_peak(env, rn.first, rn.end < n_frames ? rn.end : n_frames);
    if (!chapters.push(hush_chapter{t0, t1, peak})) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
  }
  return 0;
}

// Padding, sort, merge, split and the chapter limit, on a non-empty list.
int32_t finish(growing<hush_chapter> &list, float duration, const hush::options *opts) {
  hush::pad_chapters(list, duration, opts->padding_s);
  bool counted = false;
  if (list.size >= 2) {
    hush::merge_close(list, opts->min_silence_s);
    counted = true;
  }
  if (opts->max_chapter_s > 0.0f) {
    if (hush::split_chapters(list, opts->max_chapter_s) != 0) return -1;
    counted = true;
  }
  if (counted && list.size > static_cast<size_t>(kMaxChapters)) {
    hush_set_error(hush::msg::too_many_chapters);
    return -1;
  }
  return 0;
}

} // namespace

namespace hush {

// Rounds up to whole 10 ms frames: 0.5 s gives 50, 0.505 s gives 51. Zero, negative and NaN input
// give 1, because find_runs() with a count of 0 would close a run on a loud frame.
int32_t silence_frames(float min_silence_s) {
  const double c = std::ceil(static_cast<double>(min_silence_s) * 1000.0 / 10.0);
  if (c >= 2147483647.0) return INT32_MAX;
  if (!(c >= 1.0)) return 1;
  return static_cast<int32_t>(c);
}

// Hysteresis: a run opens on a level above thr + entry_db and closes only after m frames in a row
// below thr. Runs are half-open frame ranges, appended in time order.
int32_t find_runs(const float *env, int32_t n_frames, float thr, int32_t m, growing<run> &runs,
                  float entry_db) {
  const float entry = thr + entry_db;
  bool speech = false;
  int32_t first = 0;
  int32_t quiet = 0;
  for (int32_t j = 0; j < n_frames; ++j) {
    const float level = env[j];
    if (!speech) {
      // A NaN level fails this comparison, so it can't open a run.
      if (level > entry) {
        speech = true;
        first = j;
        quiet = 0;
      }
      continue;
    }
    if (level < thr) {
      ++quiet;
    } else {
      quiet = 0; // the band up to the entry level, and NaN, keep the run alive
    }
    if (quiet == m) {
      // The run ends at the first of the m quiet frames, not where they were noticed: with m = 3
      // and quiet frames 10, 11 and 12, it closes at j = 12 with end = 10.
      const int32_t end = j - m + 1;
      speech = false;
      quiet = 0;
      if (!add_run(runs, first, end)) return -1;
    }
  }
  // Speech still open at the end runs to n_frames, including a quiet tail shorter than m.
  if (speech && !add_run(runs, first, n_frames)) return -1;
  return 0;
}

// An empty range is skipped and counts as success; false means only that memory ran out.
bool add_run(growing<run> &runs, int32_t first, int32_t end) {
  if (end <= first || runs.push(run{first, end})) return true;
  hush_set_error(msg::out_of_memory);
  return false;
}

// An empty range gives kFloorDb, and NaN levels are passed over.
float span_peak(const float *env, int32_t first, int32_t end) {
  float peak = kFloorDb;
  for (int32_t j = first; j < end; ++j)
    if (env[j] > peak) peak = env[j];
  return peak;
}

// Clamps to the recording but not to the neighbours, so padded chapters may overlap until
// merge_close() joins them.
void pad_chapters(growing<hush_chapter> &list, float duration, float pad) {
  hush_chapter *c = list.data.get();
  for (size_t i = 0; i < list.size; ++i) {
    float t0 = c[i].t0 - pad;
    if (t0 < 0.0f) t0 = 0.0f;
    float t1 = c[i].t1 + pad;
    if (t1 > duration) t1 = duration;
    c[i].t0 = t0;
    c[i].t1 = t1;
  }
}

// Merges in place: cur is the last chapter kept and never passes i, so no unread entry is
// overwritten. A gap equal to min_silence_s keeps its chapters apart.
void merge_close(growing<hush_chapter> &list, float min_silence_s) {
  if (list.size < 2) return;
  hush_chapter *c = list.data.get();
  std::qsort(c, list.size, sizeof(hush_chapter), cmp_chapter);
  size_t cur = 0;
  for (size_t i = 1; i < list.size; ++i) {
    const float gap = c[i].t0 - c[cur].t1;
    if (min_silence_s > gap) {
      // A later start doesn't mean a later end: 2 to 5 s inside 0 to 10 s must leave the end at
      // 10.
      if (c[i].t1 > c[cur].t1) c[cur].t1 = c[i].t1;
      if (c[i].peak_db > c[cur].peak_db) c[cur].peak_db = c[i].peak_db;
    } else {
      c[++cur] = c[i];
    }
  }
  list.size = cur + 1;
}

// Fails with the chapter limit as soon as the pieces pass it: a tiny max_s would otherwise build
// millions of pieces, or loop for ever once adding max_s no longer moves the cut position.
int32_t split_chapters(growing<hush_chapter> &list, float max_s) {
  growing<hush_chapter> pieces;
  // The slack keeps rounding from cutting a chapter of just max_s in two.
  const float limit = max_s + 1e-6f;
  for (size_t i = 0; i < list.size; ++i) {
    const hush_chapter c = list[i];
    float p = c.t0;
    while (c.t1 - p > limit) {
      const float q = p + max_s;
      // Pieces inherit the whole chapter's peak, since no envelope is at hand here. A 25 s chapter
      // with max_s = 10 gives 10, 10 and 5 s.
      if (!pieces.push(hush_chapter{p, q, c.peak_db})) {
        hush_set_error(msg::out_of_memory);
        return -1;
      }
      if (pieces.size > static_cast<size_t>(kMaxChapters)) {
        hush_set_error(msg::too_many_chapters);
        return -1;
      }
      p = q;
    }
    if (c.t1 - p > 1e-6f) {
      if (!pieces.push(hush_chapter{p, c.t1, c.peak_db})) {
        hush_set_error(msg::out_of_memory);
        return -1;
      }
      if (pieces.size > static_cast<size_t>(kMaxChapters)) {
        hush_set_error(msg::too_many_chapters);
        return -1;
      }
    }
  }
  // Replaced only on success; a failure above leaves the caller's list as it was.
  list = std::move(pieces);
  return 0;
}

// The outputs are written only on success, and the caller then owns the array in *out, which is
// null when there are no chapters.
int32_t chapters_from_envelope(const float *env, int32_t n_frames, float duration,
                               const hush::options *opts, hush_chapter **out, int32_t *out_n,
                               float *out_removed, chapter_notes *notes, const float *band) {
  growing<hush_chapter> chapters;
  growing<unsigned char> forced;
  if (opts->given) {
    if (option_chapters(env, n_frames, duration, opts, chapters, forced, notes, band) != 0)
      return -1;
  } else {
    if (segment(env, n_frames, duration, opts, chapters) != 0) return -1;
    if (chapters.size > 0 && finish(chapters, duration, opts) != 0) return -1;
  }
  float total = 0.0f;
  for (size_t i = 0; i < chapters.size; ++i)
    total += chapters[i].t1 - chapters[i].t0;
  // Padding counts as kept: chapters of 20 and 25 s in a 60 s recording leave 15 s removed.
  // Rounding may push the total past the duration, hence the clamp.
  float removed = duration - total;
  if (removed < 0.0f || (opts->given && opts->contiguous && chapters.size > 0)) removed = 0.0f;
  if (notes != nullptr) {
    bool any = false;
    for (size_t i = 0; i < forced.size; ++i)
      any = any || forced[i] != 0;
    // The flags are handed over only when at least one is set; otherwise null replaces whatever
    // notes held before.
    notes->forced.reset(any ? forced.data.release() : nullptr);
  }
  *out_removed = removed;
  *out_n = static_cast<int32_t>(chapters.size);
  *out = chapters.size > 0 ? chapters.data.release() : nullptr;
  return 0;
}

} // namespace hush
