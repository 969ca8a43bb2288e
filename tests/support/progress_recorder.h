// A host progress callback for tests that records every call it receives, over a relay record of
// its own, and cancels at a chosen call.
#ifndef HUSHCUT_TESTS_PROGRESS_RECORDER_H
#define HUSHCUT_TESTS_PROGRESS_RECORDER_H

#include "base/base.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

struct progress_recorder {
  using call = std::pair<int32_t, std::string>;

  hush_progress rec{nullptr, nullptr, -1, 0};
  bool every_offer = false;       // rewind the relay so that it filters nothing: every offer shows
  int cancel_at = -1;             // index of the call that cancels
  int32_t cancel_at_percent = -1; // or the percent that cancels
  // With a stage, only its calls cancel, and cancel_at counts its calls alone.
  const char *cancel_stage = nullptr;
  int cancelled_at = -1; // index into calls of the first call that cancelled
  std::vector<call> calls;

  static int32_t cb(int32_t percent, const char *stage, void *u) {
    auto *r = static_cast<progress_recorder *>(u);
    int index = static_cast<int>(r->calls.size());
    if (r->cancel_stage != nullptr) {
      index = 0;
      for (const call &c : r->calls)
        index += c.second == r->cancel_stage;
    }
    r->calls.emplace_back(percent, stage);
    if (r->every_offer) {
      r->rec.last_percent = -1;
      r->rec.last_stage = 0;
    }
    if (r->cancel_stage != nullptr && std::strcmp(stage, r->cancel_stage) != 0) return 0;
    if (index != r->cancel_at && percent != r->cancel_at_percent) return 0;
    if (r->cancelled_at < 0) r->cancelled_at = static_cast<int>(r->calls.size()) - 1;
    return 1;
  }
  progress_recorder() {
    rec.callback = &progress_recorder::cb;
    rec.user_data = this;
  }
  progress_recorder(const progress_recorder &) = delete;
  progress_recorder &operator=(const progress_recorder &) = delete;
};

#endif
