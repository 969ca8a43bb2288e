// Speech runs against a noise floor that follows the recording: the level smoothed over about a
// syllable, a floor that is the quietest of that level within a few seconds, and speech where
// the smoothed level stands a margin above its own floor. Steady noise only 6 to 10 dB under the
// speech still leaves the syllables above such a floor, where one threshold for the whole
// recording lands either inside the noise or above the soft ends of words.
#include "base/base.h"
#include "energy_vad/energy_vad.h"

#include "base/messages.h"
#include "energy_vad/chapter_steps.h"

#include <cmath>
#include <cstdlib>

namespace {

using hush::growing;
using hush::heap_ptr;
using hush::run;

// Frames at or below this are digital silence: no noise floor lies there.
constexpr float kDigitalDb = -90.0f;
// The smoothing: frames within kSmooth of j (110 ms), long enough that a steady bed's 20 ms levels
// settle to within a dB or so, short enough that a 150 ms gap between words still shows.
constexpr int32_t kSmooth = 5;
// The floor: the lowest smoothed level within kFloorReach of j (2 s each way). Every stretch of
// speech that long has a gap between words or phrases down at the noise.
constexpr int32_t kFloorReach = 200;
// The margin over the floor: 35% of the recording's spread from floor to speech, as the fixed
// threshold takes, but never under a few dB.
// The noise's own wander is measured as the excess of the smoothed level over its floor that a
// fifth of the frames stay under (pauses and the gaps between words, mostly); the margin is at
// least twice it, so that brown noise, whose slow swings reach several dB, stays below.
constexpr float kMarginShare = 0.35f;
constexpr float kMarginLeast = 3.0f;
constexpr float kWanderShare = 0.2f;
constexpr float kWanderTimes = 2.0f;
// The ends of a run are placed on a longer level (210 ms) against its own floor: they move out
// while it stays more than half the margin, and at least 1.5 dB, above.
constexpr int32_t kEdge = 10;
constexpr float kEdgeDb = 1.5f;
constexpr float kEdgeShare = 0.5f;
// Speech shorter than this (a click, a knock, a gust of the noise) makes no run.
constexpr int32_t kShortestSpeech = 8;

template <typename T> heap_ptr<T> alloc(size_t n) {
  return heap_ptr<T>(static_cast<T *>(std::malloc(sizeof(T) * (n > 0 ? n : 1))));
}

// The level below which the share q of the n values lies, to kStepDb: a histogram rather than a
// sort, for the hundreds of thousands of frames of an hour.
constexpr float kLowDb = -130.0f;
constexpr float kStepDb = 0.05f;
constexpr int32_t kSteps = 5200; // up to +130 dB
float share_point(const float *v, int32_t n, double q, int64_t *count) {
  for (int32_t b = 0; b < kSteps; ++b)
    count[b] = 0;
  for (int32_t j = 0; j < n; ++j) {
    const float x = (v[j] - kLowDb) / kStepDb;
    const int32_t b =
        x >= 0.0f ? (x < static_cast<float>(kSteps) ? static_cast<int32_t>(x) : kSteps - 1) : 0;
    ++count[b];
  }
  const double want = q * static_cast<double>(n);
  int64_t seen = 0;
  for (int32_t b = 0; b < kSteps; ++b) {
    seen += count[b];
    if (static_cast<double>(seen) > want) return kLowDb + (static_cast<float>(b) + 0.5f) * kStepDb;
  }
  return kLowDb + (static_cast<float>(kSteps) - 0.5f) * kStepDb;
}

// s[j]: the mean power in dB of the frames within k of j; f[j]: the lowest s within reach of j.
void smooth_and_floor(const double *c, int32_t n_frames, int32_t k, float *s, float *f,
                      int32_t *q) {
  const double least = std::pow(10.0, kDigitalDb / 10.0);
  for (int32_t j = 0; j < n_frames; ++j) {
    const int32_t a = j - k < 0 ? 0 : j - k;
    const int32_t b = j + k + 1 > n_frames ? n_frames : j + k + 1;
    double mean = (c[b] - c[a]) / static_cast<double>(b - a);
    if (mean < least) mean = least;
    s[j] = static_cast<float>(10.0 * std::log10(mean));
  }
  // The sliding minimum of s over [j - reach, j + reach]: a queue of frames whose levels rise.
  int32_t head = 0, tail = 0, next = 0;
  for (int32_t j = 0; j < n_frames; ++j) {
    const int32_t reach_end = j + kFloorReach + 1 > n_frames ? n_frames : j + kFloorReach + 1;
    for (; next < reach_end; ++next) {
      while (tail > head && s[q[tail - 1]] >= s[next])
        --tail;
      q[tail++] = next;
    }
    while (q[head] < j - kFloorReach)
      ++head;
    f[j] = s[q[head]];
  }
}

} // namespace

namespace hush {

int32_t find_tracked_runs(const float *env, int32_t n_frames, growing<run> &runs,
                          tracked_levels *lv) {
  const size_t n = static_cast<size_t>(n_frames > 0 ? n_frames : 0);
  heap_ptr<double> sum = alloc<double>(n + 1);
  heap_ptr<float> smooth = alloc<float>(n);
  heap_ptr<float> floor = alloc<float>(n);
  heap_ptr<int32_t> queue = alloc<int32_t>(n);
  heap_ptr<float> sorted = alloc<float>(n);
  heap_ptr<int64_t> hist = alloc<int64_t>(kSteps);
  if (!sum || !smooth || !floor || !queue || !sorted || !hist) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  double *c = sum.get();
  float *s = smooth.get();
  float *f = floor.get();
  c[0] = 0.0;
  for (size_t j = 0; j < n; ++j) {
    const float e = env[j];
    const double p = std::isfinite(e) && e > kDigitalDb ? std::pow(10.0, e / 10.0) : 0.0;
    c[j + 1] = c[j] + p;
  }
  smooth_and_floor(c, n_frames, kSmooth, s, f, queue.get());
  // The recording's floor and speech level, and the margin from their spread.
  float *v = sorted.get();
  const float floor_db = n > 0 ? share_point(f, n_frames, 0.5, hist.get()) : kDigitalDb;
  const float speech_db = n > 0 ? share_point(s, n_frames, 0.9, hist.get()) : kDigitalDb;
  for (size_t j = 0; j < n; ++j)
    v[j] = s[j] - f[j];
  const float fluct = n > 0 ? share_point(v, n_frames, kWanderShare, hist.get()) : 0.0f;
  float margin = kMarginShare * (speech_db - floor_db);
  if (margin < kWanderTimes * fluct) margin = kWanderTimes * fluct;
  if (!(margin >= kMarginLeast)) margin = kMarginLeast;
  lv->noise_floor_db = floor_db;
  lv->speech_db = speech_db;
  lv->threshold_db = floor_db + margin;

  int32_t first = -1;
  for (int32_t j = 0; j <= n_frames; ++j) {
    const bool loud = j < n_frames && s[j] > f[j] + margin;
    if (loud && first < 0) first = j;
    if (!loud && first >= 0) {
      if (j - first >= kShortestSpeech && !add_run(runs, first, j)) return -1;
      first = -1;
    }
  }
  // The ends of each run move out over the soft starts and fading ends of words, judged on a
  // longer level against its own floor: a tail a few dB under the noise still lifts it.
  smooth_and_floor(c, n_frames, kEdge, s, f, queue.get());
  const float edge = kEdgeDb > kEdgeShare * margin ? kEdgeDb : kEdgeShare * margin;
  for (size_t i = 0; i < runs.size; ++i) {
    const int32_t lo = i > 0 ? runs[i - 1].end : 0;
    const int32_t hi = i + 1 < runs.size ? runs[i + 1].first : n_frames;
    run &r = runs[i];
    while (r.first > lo && s[r.first - 1] > f[r.first - 1] + edge)
      --r.first;
    while (r.end < hi && s[r.end] > f[r.end] + edge)
      ++r.end;
  }
  return 0;
}

void join_gaps(growing<run> &runs, int32_t m) {
  if (runs.size == 0) return;
  size_t out = 0;
  for (size_t i = 1; i < runs.size; ++i) {
    if (runs[i].first - runs[out].end < m)
      runs[out].end = runs[i].end;
    else
      runs[++out] = runs[i];
  }
  runs.size = out + 1;
}

} // namespace hush
