// The PCM entry point and what every entry point shares: the version, the messages of lower
// layers, an empty text after success.
#include "base/base.h"
#include "energy_vad/energy_vad.h"
#include "progress_recorder.h"
#include "split_write/split_write.h"
#include "take_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Public entry points

TEST(PublicInterface, VersionIsConstant) {
  EXPECT_STREQ(hushcut_version(), HUSHCUT_EXPECTED_VERSION);
  // This compares the pointers, not the characters: repeated calls must return the same storage.
  EXPECT_EQ(hushcut_version(), hushcut_version());
}

// Gives the report, or "NULL: " and the error message, so one string comparison covers both
// outcomes. Each success also checks that no error text is left.
std::string analyze(const float *pcm, int32_t n, const char *opts) {
  char *text = hushcut_analyze_pcm(pcm, n, opts);
  if (text != nullptr) {
    EXPECT_STREQ(hushcut_last_error(), "");
  }
  return take_text(text, "NULL: ");
}

// Builds the wanted text with the library's own JSON writer, so the tests compare values without
// repeating its number format. A failed build returns a text that equals no report.
std::string expected_report(int32_t rate, std::vector<hush_chapter> c, float dur, float removed) {
  char *text =
      hush_build_analyze_json(rate, c.data(), static_cast<int32_t>(c.size()), dur, removed);
  if (text == nullptr) return "report failed";
  std::string s(text);
  std::free(text);
  return s;
}

// 8 s speech, 2 s silence, 10 s speech at 16 kHz.
std::vector<float> two_chapters_16k() {
  // A constant 0.1 has a peak of 20 log10(0.1) = -20 dB, the level expected in the chapters below.
  std::vector<float> x(320000, 0.1f);
  std::fill(x.begin() + 128000, x.begin() + 160000, 0.0f);
  return x;
}

// The rows fix the order of the checks: a negative count is reported before a null pointer, and
// both before bad options. A null pointer with a count of 0 passes, so its options are still
// parsed.
TEST(AnalyzePcm, ArgumentErrorsComeBeforeOptions) {
  const float one[5] = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
  struct row {
    const float *pcm;
    int32_t n;
    const char *opts;
    const char *error;
  };
  const row rows[] = {
      {nullptr, 5, nullptr, "NULL pcm"},
      {nullptr, 5, "[", "NULL pcm"},
      {nullptr, -1, nullptr, "negative n_samples"},
      {nullptr, -1, "[", "negative n_samples"},
      {one, -1, nullptr, "negative n_samples"},
      {one, INT32_MIN, "[", "negative n_samples"},
      {one, 5, "[", "invalid options JSON"},
      {one, 5, "[]", "options must be a JSON object"},
      {nullptr, 0, "{", "invalid options JSON"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.pcm ? "pcm" : "null") + " n=" + std::to_string(r.n) + " " +
                 (r.opts ? r.opts : "(null)"));
    // With an old message in place, a failure that set no text of its own would show up as
    // "stale".
    hush_set_error("stale");
    EXPECT_EQ(analyze(r.pcm, r.n, r.opts), std::string("NULL: ") + r.error);
  }
  hush_clear_error();
}

// A null pointer is valid when the count is 0. The rate option still counts: 44100 is reported as
// given, while -3 falls back to 16000.
TEST(AnalyzePcm, NoSamplesGiveTheEmptyReport) {
  const std::string empty =
      R"({"sample_rate":16000,"duration_s":0.0,"silences_removed_s":0.0,"chapters":[]})";
  const float x = 0.5f;
  EXPECT_EQ(analyze(nullptr, 0, nullptr), empty);
  EXPECT_EQ(analyze(&x, 0, "{}"), empty);
  EXPECT_EQ(analyze(nullptr, 0, R"({"sample_rate": -3})"), empty);
  EXPECT_EQ(analyze(nullptr, 0, R"({"sample_rate": 44100})"),
            R"({"sample_rate":44100,"duration_s":0.0,"silences_removed_s":0.0,"chapters":[]})");
}

TEST(AnalyzePcm, RateBelowOneMeans16k) {
  const std::vector<float> x = two_chapters_16k();
  const int32_t n = static_cast<int32_t>(x.size());
  const std::string at16k = analyze(x.data(), n, nullptr);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(at16k.rfind(R"({"sample_rate":16000,"duration_s":20.0,)", 0), 0u) << at16k;
  // A second chapter must exist, or the comparisons below could pass on reports with nothing
  // detected.
  EXPECT_NE(at16k.find(R"("i":2,)"), std::string::npos) << at16k;
  // 0.9 is positive but still below one, and 1e10 does not fit an int32_t; both end at 16000 too.
  for (const char *opts : {R"({"sample_rate": 0})", R"({"sample_rate": -1})",
                           R"({"sample_rate": 0.9})", R"({"sample_rate": 1e10})"}) {
    SCOPED_TRACE(opts);
    EXPECT_EQ(analyze(x.data(), n, opts), at16k);
  }
}

TEST(AnalyzePcm, ReportsTheInputRateAndDuration) {
  // Detection runs at 16 kHz, the report speaks of the input.
  const std::vector<float> one_s(48000, 0.1f);
  // One second of sound is too short for a chapter under the default options, so all of it counts
  // as removed.
  EXPECT_EQ(analyze(one_s.data(), 48000, R"({"sample_rate": 48000})"),
            R"({"sample_rate":48000,"duration_s":1.0,"silences_removed_s":1.0,"chapters":[]})");

  // The duration is the input count over the input rate in float, not the 16 kHz length: 48001
  // samples still resample to 16000.
  const std::vector<float> longer(48001, 0.1f);
  // The lower minimum lets the one-second chapter through. It ends at 16000 / 16000 = 1.0 s, while
  // the duration is 48001 / 48000, slightly more.
  EXPECT_EQ(analyze(longer.data(), 48001, R"({"sample_rate": 48000, "min_chapter_s": 0.5})"),
            expected_report(48000, {{0.0f, 1.0f, -20.0f}}, 48001.0f / 48000.0f, 0.0f));

  // 20 s at 8 kHz: the chapters are those of the same recording at 16 kHz.
  std::vector<float> x8k(160000, 0.1f);
  std::fill(x8k.begin() + 64000, x8k.begin() + 80000, 0.0f);
  // Level frames are 320 samples long and start every 160. Frame 999 starts at 9.99 s and is the
  // first to reach the speech at 10 s; 0.25 s of padding moves the chapter start to 9.74 s.
  const float t0b = 999.0f * 160.0f / 16000.0f - 0.25f;
  // The chapters keep 8.25 s and 10.26 s, which leaves about 1.49 s removed. The sum is done in
  // float because rounding can change the digits written.
  EXPECT_EQ(analyze(x8k.data(), 160000, R"({"sample_rate": 8000})"),
            expected_report(8000, {{0.0f, 8.25f, -20.0f}, {t0b, 20.0f, -20.0f}}, 20.0f,
                            20.0f - (8.25f + (20.0f - t0b))));
}

TEST(AnalyzePcm, LowerLayerMessagesReachTheHost) {
  const std::vector<float> x = two_chapters_16k();
  const int32_t n = static_cast<int32_t>(x.size());
  // Pieces of at most 1 ms would cut about 18.5 s of chapters into some 18500, past the limit.
  EXPECT_EQ(analyze(x.data(), n, R"({"max_chapter_s": 0.001})"),
            "NULL: chapter count exceeds 10000");
  // At rate 1 each sample becomes 16000: 320000 of them give 5120000000, more than an int32_t can
  // count.
  EXPECT_EQ(analyze(x.data(), n, R"({"sample_rate": 1})"),
            "NULL: resampled length exceeds 2147483647 samples");
  // An infinite peak cannot be written as JSON; the chapter list is released all the same.
  std::vector<float> loud = x;
  // Sample 1000 lies in the first chapter, so detection succeeds and the failure comes only when
  // the report is written.
  loud[1000] = HUGE_VALF;
  EXPECT_EQ(analyze(loud.data(), n, nullptr), "NULL: json write failed");
}

TEST(AnalyzePcm, SuccessAfterFailureLeavesTheTextEmpty) {
  const float x[3] = {0.0f, 0.0f, 0.0f};
  EXPECT_EQ(hushcut_analyze_pcm(nullptr, 5, nullptr), nullptr);
  EXPECT_STREQ(hushcut_last_error(), "NULL pcm");
  // Three samples are less than one level frame, yet the call succeeds with no chapters and the
  // whole length counted as removed.
  char *text = hushcut_analyze_pcm(x, 3, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(hushcut_last_error(), "");
  EXPECT_EQ(std::string(text), expected_report(16000, {}, 3.0f / 16000.0f, 3.0f / 16000.0f));
  hushcut_free_string(text);
}

} // namespace
