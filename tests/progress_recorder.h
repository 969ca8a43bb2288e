// A host progress callback for tests that records every call it receives, over a relay record of
// its own.
#ifndef HUSHCUT_TESTS_PROGRESS_RECORDER_H
#define HUSHCUT_TESTS_PROGRESS_RECORDER_H

#include "hush_internal.h"

#include <string>
#include <utility>
#include <vector>

struct progress_recorder {
  hush_progress rec{nullptr, nullptr, -1, 0};
  bool every_offer = false;       // rewind the relay so that it filters nothing: every offer shows
  int cancel_at = -1;             // index of the call that cancels
  int32_t cancel_at_percent = -1; // or the percent that cancels
  std::vector<std::pair<int32_t, std::string>> calls;

  static int32_t cb(int32_t percent, const char *stage, void *u) {
    auto *r = static_cast<progress_recorder *>(u);
    r->calls.emplace_back(percent, stage);
    if (r->every_offer) {
      r->rec.last_percent = -1;
      r->rec.last_stage = 0;
    }
    const bool cancel =
        static_cast<int>(r->calls.size()) - 1 == r->cancel_at || percent == r->cancel_at_percent;
    return cancel ? 1 : 0;
  }
  progress_recorder() {
    rec.callback = &progress_recorder::cb;
    rec.user_data = this;
  }
  progress_recorder(const progress_recorder &) = delete;
  progress_recorder &operator=(const progress_recorder &) = delete;
};

#endif
