// The progress relay of splits and marked copies.
#include "media_io/output_progress.h"

#include "base/base.h"
#include "base/messages.h"

#include <cstring>

namespace hush {

int32_t output_progress::from_analysis(int32_t percent, const char *stage, void *self) {
  // The analysis's own end is not the end of the call: the writing follows.
  if (std::strcmp(stage, "done") == 0) return 0;
  auto *p = static_cast<output_progress *>(self);
  return p->deliver(percent * kAnalysisShare / 100, stage) != 0 ? 1 : 0;
}

int32_t output_progress::at(double done) {
  if (cb_ == nullptr) return 0;
  const double span = 99 - kAnalysisShare;
  return deliver(kAnalysisShare + static_cast<int32_t>(done * span), "write");
}

int32_t output_progress::deliver(int32_t percent, const char *stage) {
  if (cb_ == nullptr) return 0;
  if (percent < last_percent_) percent = last_percent_;
  if (percent == last_percent_ && last_stage_ != nullptr && std::strcmp(stage, last_stage_) == 0)
    return 0;
  last_percent_ = percent;
  last_stage_ = stage;
  if (cb_(percent, stage, user_data_) != 0) {
    hush_set_error(msg::cancelled);
    return -1;
  }
  return 0;
}

} // namespace hush
