// The shortest pause that splits a recording, from its own pauses: breaths and sentence ends on
// one side, the breaks between sections on the other, split at a multiple of the middle length.
#include "base/base.h"
#include "energy_vad/energy_vad.h"

#include "energy_vad/chapter_steps.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Only pauses within this range bear on the choice: shorter ones are the gaps between words,
// longer ones breaks already.
constexpr float kShortest = 0.5f;
constexpr float kLongest = 3.0f;
// A pause splits when it is half again as long as the recording's middle pause: sentence ends and
// breaths stay under it, section breaks over it, and under noise, where the soft ends of words
// vanish and every pause measures longer, it grows with them.
constexpr double kOverMiddle = 1.5;
// Within these bounds: a listener hears a pause under the lower one as part of the speech, one
// over the upper one as a break, whatever the speaker's habits. The lower one is also the split
// of the usual 0.8 s beyond a padding of 0.25 s, taken when there are too few pauses to tell (a
// short clip, or one whose only pauses are its breaks).
constexpr double kLeastSplit = 1.3;
constexpr double kMostSplit = 2.0;
constexpr size_t kFewest = 12;
// A middle pause longer than this says the pauses are the breaks themselves (a list read out, a
// talk with no pause between its sentences): they split at the lower bound.
constexpr double kLongestMiddle = 1.5;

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
    if (g >= kShortest && g <= kLongest && !gaps.push(g)) return static_cast<float>(kLeastSplit);
  }
  if (gaps.size < kFewest) return static_cast<float>(kLeastSplit);
  std::qsort(gaps.data.get(), gaps.size, sizeof(float), cmp_float);
  const size_t h = gaps.size / 2;
  const double middle =
      gaps.size % 2 != 0 ? static_cast<double>(gaps[h])
                         : (static_cast<double>(gaps[h - 1]) + static_cast<double>(gaps[h])) * 0.5;
  if (middle > kLongestMiddle) return static_cast<float>(kLeastSplit);
  const double split = std::min(kMostSplit, std::max(kLeastSplit, kOverMiddle * middle));
  return static_cast<float>(split);
}

} // namespace hush
