// The library frame: error channel, progress relay, options and the PCM entry point.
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
// Error channel

TEST(ErrorChannel, LongTextKeepsItsFirst511Bytes) {
  std::string msg(600, 'a');
  for (size_t i = 0; i < msg.size(); ++i)
    msg[i] = static_cast<char>('a' + i % 26);
  hush_set_error(msg.c_str());
  const char *text = hushcut_last_error();
  ASSERT_EQ(std::strlen(text), 511u);
  EXPECT_EQ(std::string(text), msg.substr(0, 511));
  hush_clear_error();
}

TEST(ErrorChannel, NullAndClearEmptyTheText) {
  hush_set_error("first");
  EXPECT_STREQ(hushcut_last_error(), "first");
  hush_set_error(nullptr);
  EXPECT_STREQ(hushcut_last_error(), "");
  hush_set_error("second");
  hush_clear_error();
  EXPECT_STREQ(hushcut_last_error(), "");
}

TEST(ErrorChannel, ReadingTheTextNeitherSetsNorClearsIt) {
  hush_set_error("kept");
  const char *p = hushcut_last_error();
  EXPECT_EQ(hushcut_last_error(), p);
  EXPECT_STREQ(hushcut_last_error(), "kept");
  EXPECT_STREQ(hushcut_version(), HUSHCUT_EXPECTED_VERSION);
  hushcut_free_string(nullptr);
  EXPECT_STREQ(hushcut_last_error(), "kept");
  hush_clear_error();
}

TEST(ErrorChannel, EachThreadHasItsOwnText) {
  hush_set_error("main thread");
  // Both workers store their message before either reads, so a shared buffer would show.
  std::mutex mu;
  std::condition_variable cv;
  int stored = 0;
  std::string seen[2];
  auto worker = [&](int idx, const char *msg) {
    hush_set_error(msg);
    std::unique_lock<std::mutex> lock(mu);
    ++stored;
    cv.notify_all();
    cv.wait(lock, [&] { return stored == 2; });
    seen[idx] = hushcut_last_error();
  };
  std::thread a(worker, 0, "thread a failed");
  std::thread b(worker, 1, "thread b failed");
  a.join();
  b.join();
  EXPECT_EQ(seen[0], "thread a failed");
  EXPECT_EQ(seen[1], "thread b failed");
  EXPECT_STREQ(hushcut_last_error(), "main thread");

  std::string fresh = "not read";
  std::thread c([&] { fresh = hushcut_last_error(); });
  c.join();
  EXPECT_EQ(fresh, "");
  hush_clear_error();
}

// ---------------------------------------------------------------------------------------------
// Progress relay

using recorder = progress_recorder;
using call = progress_recorder::call;

TEST(ProgressRelay, FiltersAndNamesReports) {
  struct row {
    const char *name;
    std::vector<std::pair<int32_t, int32_t>> reports; // (percent, stage)
    std::vector<call> delivered;
    int32_t last_percent;
    int32_t last_stage;
  };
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
  hush_set_error("untouched");
  EXPECT_EQ(hush_progress_report(nullptr, 50, HUSH_STAGE_DETECT), 0);
  int marker = 0;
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
  EXPECT_EQ(hush_progress_report(&p, 5, HUSH_STAGE_RESAMPLE), -1);
  EXPECT_STREQ(hushcut_last_error(), "cancelled");
  // The cancelled report is the one recorded.
  EXPECT_EQ(p.last_percent, 10);
  EXPECT_EQ(p.last_stage, HUSH_STAGE_RESAMPLE);
  EXPECT_EQ(rec.calls, (std::vector<call>{{10, "read"}, {10, "resample"}}));
  hush_clear_error();
}

TEST(ProgressRelay, AnyNonZeroResultCancels) {
  for (int32_t result : {1, -1, 2147483647}) {
    SCOPED_TRACE(result);
    struct ctx {
      int32_t result;
      void *seen = nullptr;
    } c{result};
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

// ---------------------------------------------------------------------------------------------
// Options

// The documented defaults, written out rather than taken from hush_opts_defaults.
struct want {
  hush_opts o{-40.0f, 0.8f, 5.0f, 0.25f, 0.0f, 16000};
  want &thr(float v) { return o.threshold_db = v, *this; }
  want &sil(float v) { return o.min_silence_s = v, *this; }
  want &chap(float v) { return o.min_chapter_s = v, *this; }
  want &pad(float v) { return o.padding_s = v, *this; }
  want &max(float v) { return o.max_chapter_s = v, *this; }
  want &rate(int32_t v) { return o.sample_rate = v, *this; }
};

uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

void expect_opts(const hush_opts &got, const hush_opts &w) {
  EXPECT_EQ(bits(got.threshold_db), bits(w.threshold_db)) << got.threshold_db;
  EXPECT_EQ(bits(got.min_silence_s), bits(w.min_silence_s)) << got.min_silence_s;
  EXPECT_EQ(bits(got.min_chapter_s), bits(w.min_chapter_s)) << got.min_chapter_s;
  EXPECT_EQ(bits(got.padding_s), bits(w.padding_s)) << got.padding_s;
  EXPECT_EQ(bits(got.max_chapter_s), bits(w.max_chapter_s)) << got.max_chapter_s;
  EXPECT_EQ(got.sample_rate, w.sample_rate);
}

TEST(Options, DefaultsAreTheDocumentedValues) {
  hush_opts o;
  std::memset(&o, 0x5a, sizeof o);
  hush_opts_defaults(&o);
  expect_opts(o, want().o);
  EXPECT_EQ(static_cast<double>(o.min_silence_s), 0.800000011920928955078125);
}

// "threads" and "loudness" change how the work is done or what else is measured, never the
// chapters: they do not count as a chapter option, and values that mean nothing keep the default.
TEST(Options, WorkOptions) {
  struct row {
    const char *json;
    int32_t threads, loudness;
  };
  const row rows[] = {
      {R"({"threads": 4})", 4, 0},
      {R"({"threads": 0})", 0, 0},
      {R"({"threads": 2.5})", 1, 0},
      {R"({"threads": -1})", 1, 0},
      {R"({"threads": "4"})", 1, 0},
      {R"({"threads": 1e12})", INT32_MAX, 0},
      {R"({"loudness": true})", 1, 1},
      {R"({"loudness": 1})", 1, 0},
      {R"({"loudness": true, "threads": 3})", 3, 1},
  };
  for (const row &r : rows) {
    hush::options o;
    ASSERT_EQ(hush::parse_options(r.json, &o), 0) << r.json;
    EXPECT_EQ(o.threads, r.threads) << r.json;
    EXPECT_EQ(o.loudness, r.loudness) << r.json;
    EXPECT_EQ(o.given, 0) << r.json;
  }
}

TEST(Options, ParseTable) {
  const char *not_json = "invalid options JSON";
  const char *not_object = "options must be a JSON object";
  struct row {
    const char *json;
    const char *error; // nullptr: success
    hush_opts expected;
  };
  const row rows[] = {
      {nullptr, nullptr, want().o},
      {"", nullptr, want().o},
      {"{}", nullptr, want().o},
      {"{ }", nullptr, want().o},
      {"{}\n", nullptr, want().o},
      {" \t{}\r\n ", nullptr, want().o},
      {"[]", not_object, want().o},
      {"5", not_object, want().o},
      {"null", not_object, want().o},
      {"true", not_object, want().o},
      {"\"{}\"", not_object, want().o},
      {R"([{"threshold_db": -30}])", not_object, want().o},
      {"{", not_json, want().o},
      {"{} x", not_json, want().o},
      {"{}}", not_json, want().o},
      {R"({"threshold_db": -30,})", not_json, want().o},
      {R"({"threshold_db": -30} x)", not_json, want().o},
      {R"({"threshold_db": -30, "padding_s": 1)", not_json, want().o},
      {R"({threshold_db: -30})", not_json, want().o},
      {R"({"threshold_db": NaN})", not_json, want().o},
      {"   ", not_json, want().o},
      {"/* c */ {}", not_json, want().o},
      {R"({"threshold_db": -30})", nullptr, want().thr(-30.0f).o},
      {R"({"threshold_db": "-30"})", nullptr, want().o},
      {R"({"threshold_db": -30, "threshold_db": -20})", nullptr, want().thr(-30.0f).o},
      {R"({"threshold_db": null, "threshold_db": -20})", nullptr, want().o},
      {R"({"threshold_db": [-20], "threshold_db": -20})", nullptr, want().o},
      {R"({"Threshold_db": -30, "THRESHOLD_DB": -31})", nullptr, want().o},
      {R"({"nested": {"threshold_db": -30}})", nullptr, want().o},
      {R"({"threshold_dbx": -30, "threshold": -31, "threshold_db ": -32})", nullptr, want().o},
      {R"({"threshold\u005fdb": -30})", nullptr, want().thr(-30.0f).o},
      {R"({"min_silence_s": 1})", nullptr, want().sil(1.0f).o},
      {R"({"min_silence_s": 0.1})", nullptr, want().sil(0.1f).o},
      {R"({"padding_s": 16777217})", nullptr, want().pad(16777216.0f).o},
      {R"({"padding_s": 1e39})", nullptr, want().pad(HUGE_VALF).o},
      {R"({"padding_s": -0.0})", nullptr, want().pad(-0.0f).o},
      {R"({"max_chapter_s": 18446744073709551615})", nullptr,
       want().max(static_cast<float>(18446744073709551615.0)).o},
      {R"({"sample_rate": 44100.9})", nullptr, want().rate(44100).o},
      {R"({"sample_rate": -8000})", nullptr, want().rate(-8000).o},
      {R"({"sample_rate": -8000.9})", nullptr, want().rate(-8000).o},
      {R"({"sample_rate": 1e10})", nullptr, want().rate(INT32_MIN).o},
      {R"({"sample_rate": -1e10})", nullptr, want().rate(INT32_MIN).o},
      {R"({"sample_rate": 2147483647.9})", nullptr, want().rate(2147483647).o},
      {R"({"sample_rate": 2147483648})", nullptr, want().rate(INT32_MIN).o},
      {R"({"sample_rate": -2147483648.9})", nullptr, want().rate(INT32_MIN).o},
      {R"({"sample_rate": 18446744073709551615})", nullptr, want().rate(INT32_MIN).o},
      {R"({"sample_rate": true})", nullptr, want().o},
      {R"({"max_chapter_s": 600, "unknown": [1,2,3]})", nullptr, want().max(600.0f).o},
      {R"({"sample_rate": 8000, "max_chapter_s": 60, "padding_s": 0.1, "min_chapter_s": 2,)"
       R"( "min_silence_s": 0.3, "threshold_db": -35.5, "extra": {"sample_rate": 1}})",
       nullptr, want().thr(-35.5f).sil(0.3f).chap(2.0f).pad(0.1f).max(60.0f).rate(8000).o},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.json ? r.json : "(null)");
    hush_opts o;
    std::memset(&o, 0xa5, sizeof o);
    // Success leaves an earlier message alone: only the entry points clear it.
    hush_set_error("earlier");
    const int32_t rc = hush_parse_opts(r.json, &o);
    EXPECT_EQ(rc, r.error ? -1 : 0);
    EXPECT_STREQ(hushcut_last_error(), r.error ? r.error : "earlier");
    expect_opts(o, r.expected);
  }
  hush_clear_error();
}

// ---------------------------------------------------------------------------------------------
// Public entry points

TEST(PublicInterface, VersionIsConstant) {
  EXPECT_STREQ(hushcut_version(), HUSHCUT_EXPECTED_VERSION);
  EXPECT_EQ(hushcut_version(), hushcut_version());
}

std::string analyze(const float *pcm, int32_t n, const char *opts) {
  char *text = hushcut_analyze_pcm(pcm, n, opts);
  if (text != nullptr) {
    EXPECT_STREQ(hushcut_last_error(), "");
  }
  return take_text(text, "NULL: ");
}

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
  std::vector<float> x(320000, 0.1f);
  std::fill(x.begin() + 128000, x.begin() + 160000, 0.0f);
  return x;
}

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
    hush_set_error("stale");
    EXPECT_EQ(analyze(r.pcm, r.n, r.opts), std::string("NULL: ") + r.error);
  }
  hush_clear_error();
}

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
  ASSERT_EQ(at16k.rfind(R"({"sample_rate":16000,"duration_s":20.0,)", 0), 0u) << at16k;
  EXPECT_NE(at16k.find(R"("i":2,)"), std::string::npos) << at16k;
  for (const char *opts : {R"({"sample_rate": 0})", R"({"sample_rate": -1})",
                           R"({"sample_rate": 0.9})", R"({"sample_rate": 1e10})"}) {
    SCOPED_TRACE(opts);
    EXPECT_EQ(analyze(x.data(), n, opts), at16k);
  }
}

TEST(AnalyzePcm, ReportsTheInputRateAndDuration) {
  // Detection runs at 16 kHz, the report speaks of the input.
  const std::vector<float> one_s(48000, 0.1f);
  EXPECT_EQ(analyze(one_s.data(), 48000, R"({"sample_rate": 48000})"),
            R"({"sample_rate":48000,"duration_s":1.0,"silences_removed_s":1.0,"chapters":[]})");

  // The duration is the input count over the input rate in float, not the 16 kHz length: 48001
  // samples still resample to 16000.
  const std::vector<float> longer(48001, 0.1f);
  EXPECT_EQ(analyze(longer.data(), 48001, R"({"sample_rate": 48000, "min_chapter_s": 0.5})"),
            expected_report(48000, {{0.0f, 1.0f, -20.0f}}, 48001.0f / 48000.0f, 0.0f));

  // 20 s at 8 kHz: the chapters are those of the same recording at 16 kHz.
  std::vector<float> x8k(160000, 0.1f);
  std::fill(x8k.begin() + 64000, x8k.begin() + 80000, 0.0f);
  const float t0b = 999.0f * 160.0f / 16000.0f - 0.25f;
  EXPECT_EQ(analyze(x8k.data(), 160000, R"({"sample_rate": 8000})"),
            expected_report(8000, {{0.0f, 8.25f, -20.0f}, {t0b, 20.0f, -20.0f}}, 20.0f,
                            20.0f - (8.25f + (20.0f - t0b))));
}

TEST(AnalyzePcm, LowerLayerMessagesReachTheHost) {
  const std::vector<float> x = two_chapters_16k();
  const int32_t n = static_cast<int32_t>(x.size());
  EXPECT_EQ(analyze(x.data(), n, R"({"max_chapter_s": 0.001})"),
            "NULL: chapter count exceeds 10000");
  EXPECT_EQ(analyze(x.data(), n, R"({"sample_rate": 1})"),
            "NULL: resampled length exceeds 2147483647 samples");
  // An infinite peak cannot be written as JSON; the chapter list is released all the same.
  std::vector<float> loud = x;
  loud[1000] = HUGE_VALF;
  EXPECT_EQ(analyze(loud.data(), n, nullptr), "NULL: json write failed");
}

TEST(AnalyzePcm, SuccessAfterFailureLeavesTheTextEmpty) {
  const float x[3] = {0.0f, 0.0f, 0.0f};
  EXPECT_EQ(hushcut_analyze_pcm(nullptr, 5, nullptr), nullptr);
  EXPECT_STREQ(hushcut_last_error(), "NULL pcm");
  char *text = hushcut_analyze_pcm(x, 3, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(hushcut_last_error(), "");
  EXPECT_EQ(std::string(text), expected_report(16000, {}, 3.0f / 16000.0f, 3.0f / 16000.0f));
  hushcut_free_string(text);
}

} // namespace
