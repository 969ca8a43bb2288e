// Speech runs whose pauses may flicker around the threshold: the pause is judged over its last m
// frames together rather than frame by frame.
#include "hush_internal.h"

#include "energy_vad/chapter_steps.h"

namespace hush {

// A frame at or above the entry level (or NaN) is speech and restarts the count, so a short dip
// inside a run never ends it; within the frames below the entry level, a pause needs only half of
// the last m below thr, not all of them in a row.
int32_t find_steady_runs(const float *env, int32_t n_frames, float thr, int32_t m,
                         growing<run> &runs) {
  const float entry = thr + 6.0f;
  bool speech = false;
  int32_t first = 0;
  int64_t below = 0; // frames in a row below the entry level
  int64_t quiet = 0; // of the last m of them, those below thr
  for (int32_t j = 0; j < n_frames; ++j) {
    const float level = env[j];
    if (!speech) {
      if (level > entry) {
        speech = true;
        first = j;
        below = 0;
        quiet = 0;
      }
      continue;
    }
    if (!(level < entry)) {
      below = 0;
      quiet = 0;
      continue;
    }
    ++below;
    if (level < thr) ++quiet;
    if (below > m && env[j - m] < thr) --quiet;
    if (below >= m && 2 * quiet >= m) {
      const int32_t end = j - m + 1;
      speech = false;
      if (!add_run(runs, first, end)) return -1;
    }
  }
  if (speech && !add_run(runs, first, n_frames)) return -1;
  return 0;
}

} // namespace hush
