// The progress plan: the schedule's reports for a whole analysis, made on demand by a pass that
// does the stages' work interleaved.
#include "energy_vad/progress_plan.h"

#include "energy_vad/energy_vad.h"

namespace hush {

progress_plan::progress_plan(hush_progress *progress, int64_t frames, int32_t rate, int64_t m)
    : progress_(progress != nullptr && progress->callback != nullptr ? progress : nullptr),
      steps_{{nullptr, &schedule::read, frames},
             {&schedule::read_done, nullptr, 0},
             {&schedule::resample_start, nullptr, 0},
             {nullptr, &schedule::resample, rate == 16000 ? 0 : m},
             {&schedule::resample_done, nullptr, 0},
             {&schedule::detect_start, nullptr, 0},
             {nullptr, &schedule::detect, m > 0 ? frame_count(static_cast<int32_t>(m)) : 0},
             {&schedule::detect_done, nullptr, 0}} {}

int32_t progress_plan::upto(int32_t percent) {
  progress_mark next;
  while (progress_ != nullptr && current(&next) && next.percent <= percent) {
    if (report(progress_, next) != 0) return -1;
    advance();
  }
  return 0;
}

int32_t progress_plan::through(phase last) {
  progress_mark next;
  while (progress_ != nullptr && current(&next) && phase_ <= last) {
    if (report(progress_, next) != 0) return -1;
    advance();
  }
  return 0;
}

// The next report, after skipping finished loops; false when none is left.
bool progress_plan::current(progress_mark *next) {
  for (; phase_ < finished; ++phase_, index_ = 0) {
    const step &s = steps_[phase_];
    if (s.mark != nullptr) {
      *next = *s.mark;
      return true;
    }
    if (index_ < s.total) {
      *next = progress_mark{s.loop->percent_at(index_, s.total), s.loop->stage};
      return true;
    }
  }
  return false;
}

void progress_plan::advance() {
  const step &s = steps_[phase_];
  if (s.mark == nullptr) {
    index_ += s.loop->every;
  } else {
    ++phase_;
    index_ = 0;
  }
}

} // namespace hush
