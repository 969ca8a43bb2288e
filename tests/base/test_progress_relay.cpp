// The progress relay: which reports reach the host, and cancellation.
#include "base/base.h"
#include "progress_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Progress relay

using recorder = progress_recorder;
using call = progress_recorder::call;

// Each row sends its reports in order through one new record, then compares the calls that reached
// the callback and the state left behind. A report gets through when its clamped percent rises or
// its stage changes.
TEST(ProgressRelay, FiltersAndNamesReports) {
  struct row {
    const char *name;
    std::vector<std::pair<int32_t, int32_t>> reports; // (percent, stage)
    std::vector<call> delivered;
    // The percent after clamping and holding, not the one sent: 150 leaves 100, and 25 after 30
    // leaves 30.
    int32_t last_percent;
    // The stage number as sent: -1 is delivered under the name "read" but stored as -1.
    int32_t last_stage;
  };
  // Traced for {30, 2}, {10, 3}, {10, 3}: the second report changes the stage, so it is delivered
  // with the percent held at 30; the third changes neither value and is dropped.
  const row rows[] = {
      {"first report is always delivered", {{0, 1}}, {{0, "read"}}, 0, 1},
      {"above 100 clamps", {{150, 2}}, {{100, "resample"}}, 100, 2},
      {"below 0 clamps", {{-5, 3}}, {{0, "detect"}}, 0, 3},
      {"repeat dropped", {{30, 2}, {30, 2}}, {{30, "resample"}}, 30, 2},
      {"falling dropped", {{30, 2}, {25, 2}}, {{30, "resample"}}, 30, 2},
      {"rise delivered",
       {{30, 2}, {31, 2}, {39, 2}},
       {{30, "resample"}, {31, "resample"}, {39, "resample"}},
       39,
       2},
      {"stage change keeps the higher percent",
       {{30, 2}, {10, 3}, {10, 3}},
       {{30, "resample"}, {30, "detect"}},
       30,
       3},
      {"stage change at the same percent",
       {{40, 2}, {40, 3}},
       {{40, "resample"}, {40, "detect"}},
       40,
       3},
      {"clamped repeats dropped", {{100, 4}, {150, 4}, {-5, 4}}, {{100, "done"}}, 100, 4},
      {"unknown stages read as read",
       {{1, 0}, {2, 5}, {3, -1}},
       {{1, "read"}, {2, "read"}, {3, "read"}},
       3,
       -1},
      {"all stage names",
       {{0, 1}, {20, 2}, {40, 3}, {100, 4}},
       {{0, "read"}, {20, "resample"}, {40, "detect"}, {100, "done"}},
       100,
       4},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    recorder rec;
    // Starting at -1 makes a first report of 0 percent a rise. The row that opens with stage 0
    // depends on this, since its stage equals the initial one.
    hush_progress p{&recorder::cb, &rec, -1, 0};
    hush_clear_error();
    for (const auto &rep : r.reports)
      EXPECT_EQ(hush_progress_report(&p, rep.first, rep.second), 0);
    EXPECT_EQ(rec.calls, r.delivered);
    EXPECT_EQ(p.last_percent, r.last_percent);
    EXPECT_EQ(p.last_stage, r.last_stage);
    EXPECT_EQ(p.callback, &recorder::cb);
    EXPECT_EQ(p.user_data, &rec);
    EXPECT_STREQ(hushcut_last_error(), "");
  }
}

TEST(ProgressRelay, NullRecordOrCallbackReportsNothing) {
  // A marker text tells an error left alone from one that was cleared.
  hush_set_error("untouched");
  EXPECT_EQ(hush_progress_report(nullptr, 50, HUSH_STAGE_DETECT), 0);
  int marker = 0;
  // Neither report would leave 7 in place if it were stored, so the checks below show that a
  // record without a callback is not updated.
  hush_progress p{nullptr, &marker, 7, 2};
  EXPECT_EQ(hush_progress_report(&p, 50, HUSH_STAGE_DETECT), 0);
  EXPECT_EQ(hush_progress_report(&p, 150, HUSH_STAGE_DONE), 0);
  EXPECT_EQ(p.callback, nullptr);
  EXPECT_EQ(p.user_data, &marker);
  EXPECT_EQ(p.last_percent, 7);
  EXPECT_EQ(p.last_stage, 2);
  EXPECT_STREQ(hushcut_last_error(), "untouched");
  hush_clear_error();
}

TEST(ProgressRelay, NonZeroCallbackResultCancels) {
  recorder rec;
  rec.cancel_at = 1;
  hush_progress p{&recorder::cb, &rec, -1, 0};
  hush_clear_error();
  EXPECT_EQ(hush_progress_report(&p, 10, HUSH_STAGE_READ), 0);
  EXPECT_STREQ(hushcut_last_error(), "");
  // The percent falls from 10 to 5, but the new stage still gets the report through, at the held
  // 10, so the callback can cancel it.
  EXPECT_EQ(hush_progress_report(&p, 5, HUSH_STAGE_RESAMPLE), -1);
  EXPECT_STREQ(hushcut_last_error(), "cancelled");
  // The cancelled report is the one recorded.
  EXPECT_EQ(p.last_percent, 10);
  EXPECT_EQ(p.last_stage, HUSH_STAGE_RESAMPLE);
  EXPECT_EQ(rec.calls, (std::vector<call>{{10, "read"}, {10, "resample"}}));
  hush_clear_error();
}

// The callback's value is not passed on: 1, -1 and the largest int32_t all come back as -1.
TEST(ProgressRelay, AnyNonZeroResultCancels) {
  for (int32_t result : {1, -1, 2147483647}) {
    SCOPED_TRACE(result);
    struct ctx {
      int32_t result;
      void *seen = nullptr;
    } c{result};
    // The lambda captures nothing, so that it converts to a plain function pointer; the result to
    // return reaches it through the user pointer.
    hush_progress p{[](int32_t, const char *, void *u) -> int32_t {
                      auto *x = static_cast<ctx *>(u);
                      x->seen = u;
                      return x->result;
                    },
                    &c, -1, 0};
    hush_clear_error();
    EXPECT_EQ(hush_progress_report(&p, 0, HUSH_STAGE_READ), -1);
    EXPECT_EQ(c.seen, &c);
    EXPECT_STREQ(hushcut_last_error(), "cancelled");
  }
  hush_clear_error();
}

} // namespace
