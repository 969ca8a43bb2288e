// Chapter detection: the 10 ms level envelope and its segmentation into chapters.
#include "hush_internal.h"

#include <cmath>
#include <cstring>

#include <immintrin.h>

using hush::heap_ptr;

namespace {

constexpr int64_t kFrameLen = 320; // 20 ms at 16 kHz
constexpr int64_t kHop = 160;      // 10 ms
constexpr float kFloorDb = -120.0f;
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
        hush_set_error("out of memory");
        return -1;
      }
      if (pieces.size > static_cast<size_t>(kMaxChapters)) {
        hush_set_error("chapter count exceeds 10000");
        return -1;
      }
      p = q;
    }
    if (c.t1 - p > 1e-6f) {
      if (!pieces.push(hush_chapter{p, c.t1, c.peak_db})) {
        hush_set_error("out of memory");
        return -1;
      }
      if (pieces.size > static_cast<size_t>(kMaxChapters)) {
        hush_set_error("chapter count exceeds 10000");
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
          hush_set_error("out of memory");
          return -1;
        }
      }
    }
    if (speech && !runs.push(run{first, n_frames})) {
      hush_set_error("out of memory");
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
      hush_set_error("out of memory");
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
    hush_set_error("chapter count exceeds 10000");
    return -1;
  }
  return 0;
}

} // namespace

extern "C" {

int32_t hush_detect_chapters(const float *pcm16k, int32_t n_samples, const hush_opts *opts,
                             hush_chapter **out_chapters, int32_t *out_n_chapters,
                             float *out_removed_s, float *out_duration_s, hush_progress *progress) {
  if (out_chapters != nullptr) *out_chapters = nullptr;
  if (out_n_chapters != nullptr) *out_n_chapters = 0;
  if (out_removed_s != nullptr) *out_removed_s = 0.0f;
  if (n_samples < 0 || opts == nullptr || (pcm16k == nullptr && n_samples > 0) ||
      out_chapters == nullptr || out_n_chapters == nullptr) {
    hush_set_error("invalid detect args");
    return -1;
  }
  const float duration = static_cast<float>(n_samples) / 16000.0f;
  if (n_samples == 0) {
    if (out_duration_s != nullptr) *out_duration_s = duration;
    return 0;
  }
  if (hush_progress_report(progress, 40, HUSH_STAGE_DETECT) != 0) return -1;
  if (out_duration_s != nullptr) *out_duration_s = duration;

  const int64_t n = n_samples;
  const int32_t n_frames = hush::frame_count(n_samples);
  heap_ptr<float> env(
      static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(n_frames))));
  if (!env) {
    hush_set_error("out of memory");
    return -1;
  }
  float *e = env.get();
  const hush::isa set = hush::best_isa();
  if (n < kFrameLen) {
    // The one frame of a short signal covers all of it.
    e[0] = hush::frame_level(pcm16k, static_cast<size_t>(n));
    if (hush_progress_report(progress, 40, HUSH_STAGE_DETECT) != 0) return -1;
  } else {
    // Every frame is whole; progress is offered after each frame index that is a multiple of
    // 1024, so the work goes in such blocks.
    for (int32_t i = 0; i < n_frames; i += 1024) {
      const int32_t count = n_frames - i > 1024 ? 1024 : n_frames - i;
      hush::frame_levels(pcm16k + kHop * i, static_cast<size_t>(count), e + i, set);
      const int32_t pct =
          40 + static_cast<int32_t>(static_cast<double>(i) / static_cast<double>(n_frames) * 55.0);
      if (hush_progress_report(progress, pct, HUSH_STAGE_DETECT) != 0) return -1;
    }
  }
  if (hush_progress_report(progress, 95, HUSH_STAGE_DETECT) != 0) return -1;
  float removed = 0.0f;
  if (hush::chapters_from_envelope(e, n_frames, duration, opts, out_chapters, out_n_chapters,
                                   &removed) != 0)
    return -1;
  if (out_removed_s != nullptr) *out_removed_s = removed;
  return 0;
}

} // extern "C"

namespace {

// The level of a frame from its root mean square, as frame_level finishes.
float level_of(double rms) {
  if (rms < 1e-12) return kFloorDb;
  return static_cast<float>(std::log10(rms) * 20.0);
}

// Eight consecutive frames at a time, one frame per double lane. A lane's sum starts at 0.0 and
// takes its frame's squares in sample order, so every frame is summed exactly as the plain loop
// sums it; the 4x4 transposes turn four samples of four frames into four steps of the lanes.
__attribute__((target("avx2"))) size_t frame_sums_avx2(const float *x, size_t count, double *out) {
  size_t i = 0;
  for (; count - i >= 8; i += 8) {
    const float *f = x + kHop * i;
    __m256d lo = _mm256_setzero_pd(); // frames i to i + 3
    __m256d hi = _mm256_setzero_pd(); // frames i + 4 to i + 7
    for (int64_t j = 0; j < kFrameLen; j += 4) {
      __m128 a0 = _mm_loadu_ps(f + j), a1 = _mm_loadu_ps(f + kHop + j);
      __m128 a2 = _mm_loadu_ps(f + 2 * kHop + j), a3 = _mm_loadu_ps(f + 3 * kHop + j);
      __m128 b0 = _mm_loadu_ps(f + 4 * kHop + j), b1 = _mm_loadu_ps(f + 5 * kHop + j);
      __m128 b2 = _mm_loadu_ps(f + 6 * kHop + j), b3 = _mm_loadu_ps(f + 7 * kHop + j);
      _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
      _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
      const __m128 as[4] = {a0, a1, a2, a3};
      const __m128 bs[4] = {b0, b1, b2, b3};
      for (int t = 0; t < 4; ++t) {
        const __m256d u = _mm256_cvtps_pd(as[t]);
        const __m256d v = _mm256_cvtps_pd(bs[t]);
        lo = _mm256_add_pd(lo, _mm256_mul_pd(u, u));
        hi = _mm256_add_pd(hi, _mm256_mul_pd(v, v));
      }
    }
    _mm256_storeu_pd(out + i, lo);
    _mm256_storeu_pd(out + i + 4, hi);
  }
  return i;
}

} // namespace

namespace hush {

int32_t frame_count(int32_t n_samples) {
  return n_samples < kFrameLen ? 1 : static_cast<int32_t>((n_samples - kFrameLen) / kHop + 1);
}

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

// Sum of squares in sample order in double, its mean, the root, and the level in dB.
float frame_level(const float *x, size_t n) {
  double sum = 0.0;
  for (size_t j = 0; j < n; ++j) {
    const double v = static_cast<double>(x[j]);
    sum += v * v;
  }
  return level_of(std::sqrt(sum / static_cast<double>(n)));
}

void frame_sums(const float *x, size_t count, double *out, isa set) {
  size_t i = set == isa::avx2 ? frame_sums_avx2(x, count, out) : 0;
  // Four frames side by side, each its own chain in sample order, so that the additions of
  // different frames overlap.
  for (; count - i >= 4; i += 4) {
    const float *f = x + kHop * i;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (int64_t j = 0; j < kFrameLen; ++j) {
      const double v0 = static_cast<double>(f[j]), v1 = static_cast<double>(f[kHop + j]);
      const double v2 = static_cast<double>(f[2 * kHop + j]);
      const double v3 = static_cast<double>(f[3 * kHop + j]);
      s0 += v0 * v0;
      s1 += v1 * v1;
      s2 += v2 * v2;
      s3 += v3 * v3;
    }
    out[i] = s0;
    out[i + 1] = s1;
    out[i + 2] = s2;
    out[i + 3] = s3;
  }
  for (; i < count; ++i) {
    const float *f = x + kHop * i;
    double sum = 0.0;
    for (int64_t j = 0; j < kFrameLen; ++j) {
      const double v = static_cast<double>(f[j]);
      sum += v * v;
    }
    out[i] = sum;
  }
}

void frame_levels(const float *x, size_t count, float *out, isa set) {
  double sums[64];
  for (size_t i = 0; i < count; i += 64) {
    const size_t n = count - i < 64 ? count - i : 64;
    frame_sums(x + kHop * i, n, sums, set);
    for (size_t t = 0; t < n; ++t)
      out[i + t] = level_of(std::sqrt(sums[t] / static_cast<double>(kFrameLen)));
  }
}

} // namespace hush
