// The progress schedule of one analysis: which stage reports which percent, and after how much
// work. The whole-buffer reader, resampler and detector report by it as they go; the single pass
// over a file replays the same reports, in the same order, spread over its blocks.
#ifndef HUSH_PROGRESS_SCHEDULE_H
#define HUSH_PROGRESS_SCHEDULE_H

#include "base/base.h"

namespace hush {

// One report at a fixed percent.
struct progress_mark {
  int32_t percent;
  int32_t stage;
};

// A loop that reports after every `every` items from item 0 on: at item i of n, first plus the
// share i / n of span, rounded down.
struct progress_loop {
  int32_t stage;
  int32_t first;
  double span;
  int32_t every;
  int32_t percent_at(int64_t i, int64_t n) const {
    return first + static_cast<int32_t>(static_cast<double>(i) / static_cast<double>(n) * span);
  }
};

namespace schedule {
inline constexpr progress_mark start{0, HUSH_STAGE_READ};
inline constexpr progress_loop read{HUSH_STAGE_READ, 0, 20.0, 65536}; // frames decoded
inline constexpr progress_mark read_done{20, HUSH_STAGE_RESAMPLE};
inline constexpr progress_mark resample_start{20, HUSH_STAGE_RESAMPLE};
// Output samples made; a signal already at 16000 Hz is copied without this loop.
inline constexpr progress_loop resample{HUSH_STAGE_RESAMPLE, 20, 20.0, 65536};
inline constexpr progress_mark resample_done{40, HUSH_STAGE_DETECT};
inline constexpr progress_mark detect_start{40, HUSH_STAGE_DETECT};
inline constexpr progress_loop detect{HUSH_STAGE_DETECT, 40, 55.0, 1024}; // envelope frames
inline constexpr progress_mark detect_done{95, HUSH_STAGE_DETECT};
inline constexpr progress_mark finished{100, HUSH_STAGE_DONE};
} // namespace schedule

// Offers a report to the relay; -1 when the host cancelled.
inline int32_t report(hush_progress *progress, const progress_mark &mark) {
  return hush_progress_report(progress, mark.percent, mark.stage);
}
inline int32_t report(hush_progress *progress, const progress_loop &loop, int64_t i, int64_t n) {
  return hush_progress_report(progress, loop.percent_at(i, n), loop.stage);
}

} // namespace hush

#endif // HUSH_PROGRESS_SCHEDULE_H
