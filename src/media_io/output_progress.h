// Progress of a split or a marked copy: the analysis's reports scaled into the first part, the
// writing's into the rest, through one relay so that the host sees a percent that never falls.
#ifndef HUSH_OUTPUT_PROGRESS_H
#define HUSH_OUTPUT_PROGRESS_H

#include "hushcut.h"
#include "media_io/media_write.h"

namespace hush {

class output_progress final : public write_meter {
public:
  /* The analysis reports 0 to 60, the writing "write" 60 to 99, and done() 100 "done". */
  static constexpr int32_t kAnalysisShare = 60;

  output_progress(hushcut_progress_cb cb, void *user_data) : cb_(cb), user_data_(user_data) {}

  /* The callback and user data to give the analysis (NULL when the host gave none). */
  hushcut_progress_cb analysis_callback() const {
    return cb_ != nullptr ? &from_analysis : nullptr;
  }
  void *analysis_user_data() { return this; }

  int32_t at(double done) override;
  int32_t done() { return deliver(100, "done"); }

private:
  static int32_t from_analysis(int32_t percent, const char *stage, void *self);
  int32_t deliver(int32_t percent, const char *stage);

  hushcut_progress_cb cb_;
  void *user_data_;
  int32_t last_percent_ = -1;
  const char *last_stage_ = nullptr;
};

} // namespace hush

#endif // HUSH_OUTPUT_PROGRESS_H
