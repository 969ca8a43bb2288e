// Speech runs whose pauses may flicker around the threshold: the pause is judged over its last m
// frames together rather than frame by frame.
#include "energy_vad/energy_vad.h"

#include "energy_vad/chapter_steps.h"

#include <cmath>

namespace {

// The mean power, in dB, of the frames within kHalf of j: a 50 ms level. The 20 ms levels of a
// noise bed with much low-frequency energy jump several dB from frame to frame; over 50 ms they
// settle, while speech stays loud over it.
constexpr int32_t kHalf = 2;
// A pause starts at its first frame less than this above thr: the fading end of a word, between
// there and the entry level, still belongs to the speech.
constexpr float kFadeDb = 2.0f;

// The mean power, in dB, of the frames [a, b) clipped to the envelope.
float mean_level(const float *env, int32_t n_frames, int32_t a, int32_t b) {
  if (a < 0) a = 0;
  if (b > n_frames) b = n_frames;
  double power = 0.0;
  for (int32_t i = a; i < b; ++i)
    power += std::pow(10.0, static_cast<double>(env[i]) / 10.0);
  return static_cast<float>(10.0 * std::log10(power / static_cast<double>(b - a)));
}

float short_level(const float *env, int32_t n_frames, int32_t j) {
  return mean_level(env, n_frames, j - kHalf, j + kHalf + 1);
}

} // namespace

namespace hush {

// Speech starts at a frame above the entry level whose next 50 ms are too (so that a lone noise
// peak in a pause starts no run), and a frame at or above it (or NaN) whose 50 ms around are too
// restarts the count (so that neither does one hold a pause open), while a short dip inside a run
// never ends it. Within the frames below, a pause needs only half of the last m below thr, not
// all of them in a row.
int32_t find_steady_runs(const float *env, int32_t n_frames, float thr, int32_t m,
                         growing<run> &runs, float entry_db) {
  const float entry = thr + entry_db;
  bool speech = false;
  int32_t first = 0;
  int64_t below = 0; // frames in a row below the entry level, or above it only for an instant
  int64_t quiet = 0; // of the last m of them, those below thr
  for (int32_t j = 0; j < n_frames; ++j) {
    const float level = env[j];
    if (!speech) {
      if (level > entry && !(mean_level(env, n_frames, j, j + 2 * kHalf + 1) <= entry)) {
        speech = true;
        first = j;
        below = 0;
        quiet = 0;
      }
      continue;
    }
    if (!(level < entry) && !(short_level(env, n_frames, j) < entry)) {
      below = 0;
      quiet = 0;
      continue;
    }
    ++below;
    if (level < thr) ++quiet;
    if (below > m && env[j - m] < thr) --quiet;
    if (below >= m && 2 * quiet >= m) {
      int32_t end = j - m + 1;
      while (end < j && !(env[end] < thr + kFadeDb))
        ++end;
      speech = false;
      if (!add_run(runs, first, end)) return -1;
    }
  }
  if (speech && !add_run(runs, first, n_frames)) return -1;
  return 0;
}

} // namespace hush
