// The progress plan of a pass over a file: the schedule's reports for a whole analysis, made on
// demand by a pass that does the stages' work interleaved.
#ifndef HUSH_PROGRESS_PLAN_H
#define HUSH_PROGRESS_PLAN_H

#include "base/base.h"
#include "base/progress_schedule.h"

namespace hush {

// The reports from the reader's loop to the end of detection for a file of `frames` frames at
// `rate` resampled to m samples, made in order as the caller asks for them.
class progress_plan {
public:
  enum phase {
    read_blocks,
    read_done,
    resample_start,
    resample_blocks,
    resample_done,
    detect_start,
    detect_frames,
    detect_done,
    finished
  };

  progress_plan(hush_progress *progress, int64_t frames, int32_t rate, int64_t m);

  // Makes the pending reports whose percent is at most `percent`; -1 when the host cancelled.
  int32_t upto(int32_t percent);
  // Makes every pending report up to the end of phase `last`; -1 when the host cancelled.
  int32_t through(phase last);

private:
  struct step {
    const progress_mark *mark; // or, when null, a loop over `total` items
    const progress_loop *loop;
    int64_t total;
  };
  bool current(progress_mark *next);
  void advance();

  hush_progress *progress_;
  step steps_[finished];
  int phase_ = read_blocks;
  int64_t index_ = 0;
};

} // namespace hush

#endif // HUSH_PROGRESS_PLAN_H
