// Segmentation: the chapters of a level envelope (hysteresis, minimum silence and length,
// padding, merging, splitting) and the chapter limit.
#include "hush_internal.h"

#include "brelvox_silence/messages.h"
#include "energy_vad/level_envelope.h"

#include <cmath>

using hush::heap_ptr;
using hush::kFloorDb;

namespace {

constexpr int32_t kMaxChapters = 10000;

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
};

struct run {
  int32_t first;
  int32_t end;
};

int cmp_chapter(const void *a, const void *b) {
  const float x = static_cast<const hush_chapter *>(a)->t0;
  const float y = static_cast<const hush_chapter *>(b)->t0;
  if (x < y) return -1;
  if (x > y) return 1;
  return 0;
}

float frame_time(int32_t frame) { return static_cast<float>(frame) * 160.0f / 16000.0f; }

// Minimum silence in frames, saturated so that any float (infinite, huge, negative) is defined.
int32_t silence_frames(float min_silence_s) {
  const double c = std::ceil(static_cast<double>(min_silence_s) * 1000.0 / 10.0);
  if (c >= 2147483647.0) return INT32_MAX;
  if (!(c >= 1.0)) return 1;
  return static_cast<int32_t>(c);
}

// Cuts each chapter longer than max_s into pieces of max_s. Fails with the chapter limit as soon as
// the pieces pass it: a tiny max_s would otherwise build millions of pieces, or loop for ever once
// adding max_s no longer moves the cut position.
int32_t split_chapters(growing<hush_chapter> &list, float max_s) {
  growing<hush_chapter> pieces;
  const float limit = max_s + 1e-6f;
  for (size_t i = 0; i < list.size; ++i) {
    const hush_chapter c = list.data.get()[i];
    float p = c.t0;
    while (c.t1 - p > limit) {
      const float q = p + max_s;
      if (!pieces.push(hush_chapter{p, q, c.peak_db})) {
        hush_set_error(hush::msg::out_of_memory);
        return -1;
      }
      if (pieces.size > static_cast<size_t>(kMaxChapters)) {
        hush_set_error(hush::msg::too_many_chapters);
        return -1;
      }
      p = q;
    }
    if (c.t1 - p > 1e-6f) {
      if (!pieces.push(hush_chapter{p, c.t1, c.peak_db})) {
        hush_set_error(hush::msg::out_of_memory);
        return -1;
      }
      if (pieces.size > static_cast<size_t>(kMaxChapters)) {
        hush_set_error(hush::msg::too_many_chapters);
        return -1;
      }
    }
  }
  list = std::move(pieces);
  return 0;
}

// Turns the envelope into the final chapter list (hysteresis, length filter, padding, merging,
// splitting). Releases nothing of its caller's.
int32_t segment(const float *env, int32_t n_frames, float duration, const hush_opts *opts,
                growing<hush_chapter> &chapters) {
  const float thr = opts->threshold_db;
  const float entry = thr + 6.0f;
  const int32_t m = silence_frames(opts->min_silence_s);

  growing<run> runs;
  {
    bool speech = false;
    int32_t first = 0;
    int32_t quiet = 0;
    for (int32_t j = 0; j < n_frames; ++j) {
      const float level = env[j];
      if (!speech) {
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
        const int32_t end = j - m + 1;
        speech = false;
        quiet = 0;
        if (end > first && !runs.push(run{first, end})) {
          hush_set_error(hush::msg::out_of_memory);
          return -1;
        }
      }
    }
    if (speech && !runs.push(run{first, n_frames})) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
  }

  for (size_t r = 0; r < runs.size; ++r) {
    const run rn = runs.data.get()[r];
    const float t0 = frame_time(rn.first);
    const float t1 = rn.end < n_frames ? frame_time(rn.end) : duration;
    if (opts->min_chapter_s > t1 - t0) continue;
    float peak = kFloorDb;
    const int32_t end = rn.end < n_frames ? rn.end : n_frames;
    for (int32_t j = rn.first; j < end; ++j)
      if (env[j] > peak) peak = env[j];
    if (!chapters.push(hush_chapter{t0, t1, peak})) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
  }
  return 0;
}

// Padding, sort, merge, split and the chapter limit, on a non-empty list.
int32_t finish(growing<hush_chapter> &list, float duration, const hush_opts *opts) {
  hush_chapter *c = list.data.get();
  const float pad = opts->padding_s;
  for (size_t i = 0; i < list.size; ++i) {
    float t0 = c[i].t0 - pad;
    if (t0 < 0.0f) t0 = 0.0f;
    float t1 = c[i].t1 + pad;
    if (t1 > duration) t1 = duration;
    c[i].t0 = t0;
    c[i].t1 = t1;
  }
  bool counted = false;
  if (list.size >= 2) {
    std::qsort(c, list.size, sizeof(hush_chapter), cmp_chapter);
    size_t cur = 0;
    for (size_t i = 1; i < list.size; ++i) {
      const float gap = c[i].t0 - c[cur].t1;
      if (opts->min_silence_s > gap) {
        if (c[i].t1 > c[cur].t1) c[cur].t1 = c[i].t1;
        if (c[i].peak_db > c[cur].peak_db) c[cur].peak_db = c[i].peak_db;
      } else {
        c[++cur] = c[i];
      }
    }
    list.size = cur + 1;
    counted = true;
  }
  if (opts->max_chapter_s > 0.0f) {
    if (split_chapters(list, opts->max_chapter_s) != 0) return -1;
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

int32_t chapters_from_envelope(const float *env, int32_t n_frames, float duration,
                               const hush_opts *opts, hush_chapter **out, int32_t *out_n,
                               float *out_removed) {
  growing<hush_chapter> chapters;
  if (segment(env, n_frames, duration, opts, chapters) != 0) return -1;
  if (chapters.size > 0 && finish(chapters, duration, opts) != 0) return -1;
  float total = 0.0f;
  for (size_t i = 0; i < chapters.size; ++i)
    total += chapters.data.get()[i].t1 - chapters.data.get()[i].t0;
  float removed = duration - total;
  if (removed < 0.0f) removed = 0.0f;
  *out_removed = removed;
  *out_n = static_cast<int32_t>(chapters.size);
  *out = chapters.size > 0 ? chapters.data.release() : nullptr;
  return 0;
}

} // namespace hush
