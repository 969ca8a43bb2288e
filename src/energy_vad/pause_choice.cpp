// The shortest pause that splits a recording, from its own pauses: breaths and sentence ends on
// one side, the breaks between sections on the other, split where the lengths leave the widest
// gap.
#include "base/base.h"
#include "energy_vad/energy_vad.h"

#include "energy_vad/chapter_steps.h"

#include <cmath>
#include <cstdlib>

namespace {

// The split is looked for between these lengths: a listener hears a pause under the lower one
// as part of the speech, one over the upper one as a break, whatever the speaker's habits. Under
// noise the soft ends of words vanish and every pause measures longer, breaths up to about 1.5 s.
constexpr float kLeastSplit = 0.95f;
constexpr float kMostSplit = 2.0f;
// Only pauses within this range bear on the split.
constexpr float kShortest = 0.5f;
constexpr float kLongest = 3.0f;
// Without a clear gap (lengths apart by less than this ratio), the usual split.
constexpr double kLeastRatio = 1.08;
constexpr float kUsual = 1.1f;

int cmp_float(const void *a, const void *b) {
  const float x = *static_cast<const float *>(a), y = *static_cast<const float *>(b);
  return (x > y) - (x < y);
}

} // namespace

namespace hush {

float choose_pause(const growing<run> &runs, int32_t n_frames, float duration) {
  growing<float> gaps;
  for (size_t i = 0; i + 1 < runs.size; ++i) {
    const float g = run_start(runs[i + 1]) - run_end(runs[i], n_frames, duration);
    if (g >= kShortest && g <= kLongest && !gaps.push(g)) return kUsual;
  }
  if (gaps.size < 2) return kUsual;
  std::qsort(gaps.data.get(), gaps.size, sizeof(float), cmp_float);
  double best = kLeastRatio;
  float split = kUsual;
  for (size_t i = 0; i + 1 < gaps.size; ++i) {
    const double lo = gaps[i], hi = gaps[i + 1];
    const double mid = std::sqrt(lo * hi);
    if (mid < kLeastSplit || mid > kMostSplit) continue;
    const double ratio = hi / lo;
    if (ratio > best) {
      best = ratio;
      split = static_cast<float>(mid);
    }
  }
  return split;
}

} // namespace hush
