// The progress relay: filters the library's reports so that the host sees a percent that never
// falls, names the stage and turns the host's refusal into a cancellation.
#include "base/base.h"

#include "base/messages.h"

namespace {

const char *stage_name(int32_t stage) {
  switch (stage) {
  case HUSH_STAGE_RESAMPLE: return "resample";
  case HUSH_STAGE_DETECT: return "detect";
  case HUSH_STAGE_DONE: return "done";
  default: return "read";
  }
}

} // namespace

extern "C" {

int32_t hush_progress_report(hush_progress *progress, int32_t percent, int32_t stage) {
  if (progress == nullptr || progress->callback == nullptr) return 0;
  if (percent > 100) percent = 100;
  if (percent < 0) percent = 0;
  if (progress->last_percent >= percent && stage == progress->last_stage) return 0;
  const int32_t deliver = progress->last_percent > percent ? progress->last_percent : percent;
  progress->last_percent = deliver;
  progress->last_stage = stage;
  if (progress->callback(deliver, stage_name(stage), progress->user_data) != 0) {
    hush_set_error(hush::msg::cancelled);
    return -1;
  }
  return 0;
}

} // extern "C"
