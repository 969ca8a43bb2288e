// The analysis report: exact texts, number format and failures.
#include "base/base.h"
#include "energy_vad/energy_vad.h"
#include "split_write/split_write.h"
#include "take_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Pins down the JSON text that hush_build_analyze_json makes from a rate, a chapter array and two
// lengths in seconds. Each test goes through report(), where take_text frees the returned string
// or turns a null result into "NULL: " plus the last error, so success and failure both compare as
// plain strings.
std::string report(int32_t rate, const hush_chapter *c, int32_t n, float dur, float removed) {
  return take_text(hush_build_analyze_json(rate, c, n, dur, removed), "NULL: ");
}

TEST(Report, EmptyReport) {
  EXPECT_EQ(report(16000, nullptr, 0, 0.0f, 0.0f),
            R"({"sample_rate":16000,"duration_s":0.0,"silences_removed_s":0.0,"chapters":[]})");
  // A negative count gives an empty list just as 0 does, and the rate is printed as given, even
  // -5.
  EXPECT_EQ(report(-5, nullptr, -3, 30.0f, 1.5f),
            R"({"sample_rate":-5,"duration_s":30.0,"silences_removed_s":1.5,"chapters":[]})");
}

TEST(Report, TwoChaptersAt44100) {
  // 0.3f has no exact binary form, so its widened value shows in t0; dur is t1 - t0 rounded to
  // float, hence 12.199999809265137.
  const hush_chapter c[] = {{0.3f, 12.5f, -3.5f}, {14.25f, 29.75f, -12.25f}};
  EXPECT_EQ(report(44100, c, 2, 30.0f, 2.299999237060547f),
            R"({"sample_rate":44100,"duration_s":30.0,"silences_removed_s":2.299999237060547,)"
            R"("chapters":[{"i":1,"t0":0.30000001192092896,"t1":12.5,"dur":12.199999809265137,)"
            R"("peak_db":-3.5},{"i":2,"t0":14.25,"t1":29.75,"dur":15.5,"peak_db":-12.25}]})");
}

TEST(Report, PositionsFollowTheGivenOrder) {
  const hush_chapter c[] = {{5.0f, 6.0f, -1.0f}, {1.0f, 2.0f, -2.0f}, {3.0f, 4.0f, -3.0f}};
  const std::string s = report(8000, c, 3, 7.0f, 4.0f);
  EXPECT_NE(s.find(R"({"i":1,"t0":5.0,)"), std::string::npos) << s;
  EXPECT_NE(s.find(R"({"i":3,"t0":3.0,)"), std::string::npos) << s;
}

TEST(Report, NonFiniteValuesFailTheWholeReport) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const hush_chapter bad_peak[] = {{0.0f, 1.0f, -3.0f}, {2.0f, 3.0f, nan}};
  // Cleared so that a message left by earlier work cannot satisfy the first comparison.
  hush_clear_error();
  EXPECT_EQ(report(16000, bad_peak, 2, 3.0f, 1.0f), "NULL: json write failed");
  EXPECT_EQ(report(16000, nullptr, 0, inf, 0.0f), "NULL: json write failed");
}

} // namespace
