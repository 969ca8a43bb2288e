// The chapter options: the automatic threshold, steady pauses, short speech kept, cuts at pauses,
// book-like and contiguous chapters, the minimum pause, and the levels they add to the report.
#include "base/base.h"
#include "energy_vad/energy_vad.h"
#include "split_write/split_write.h"
#include "take_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <yyjson.h>

namespace {

// ---- Envelopes: levels in dB, 100 frames a second --------------------------------------------

std::vector<float> envelope(std::initializer_list<std::pair<double, float>> pieces) {
  std::vector<float> e;
  for (const auto &p : pieces)
    e.insert(e.end(), static_cast<size_t>(std::lround(p.first * 100.0)), p.second);
  return e;
}

// The duration of the 16 kHz signal whose envelope has n frames.
float duration_of(size_t n) { return static_cast<float>((n - 1) * 160 + 320) / 16000.0f; }

float ft(int32_t frame) { return static_cast<float>(frame) * 160.0f / 16000.0f; }

hush::options options(const char *json) {
  hush::options o;
  EXPECT_EQ(hush::parse_options(json, &o), 0) << json;
  return o;
}

struct found {
  std::vector<hush_chapter> chapters;
  std::vector<bool> forced;
  float removed = 0.0f;
  float duration = 0.0f;
  hush::chapter_notes notes;
};

found chapters_of(const std::vector<float> &env, const char *json) {
  const hush::options o = options(json);
  found f;
  f.duration = duration_of(env.size());
  hush_chapter *c = nullptr;
  int32_t n = 0;
  EXPECT_EQ(hush::chapters_from_envelope(env.data(), static_cast<int32_t>(env.size()), f.duration,
                                         &o, &c, &n, &f.removed, &f.notes),
            0)
      << hushcut_last_error();
  hush::heap_ptr<hush_chapter> owned(c);
  f.chapters.assign(c, c + n);
  for (int32_t k = 0; k < n; ++k)
    f.forced.push_back(f.notes.forced && f.notes.forced.get()[k] != 0);
  return f;
}

// Whether a time lies inside the stretch [a, b] of seconds.
bool within(float t, double a, double b) { return t >= a - 1e-4 && t <= b + 1e-4; }

// ---- 16 kHz signals: a noise bed and tones at known levels, in dBFS RMS -----------------------

struct signal_piece {
  double seconds;
  float tone_db; // below -200: no tone
};

std::vector<float> signal(float noise_db, std::initializer_list<signal_piece> pieces) {
  std::vector<float> x;
  uint32_t seed = 12345;
  const float noise_amp = std::sqrt(3.0f) * std::pow(10.0f, noise_db / 20.0f);
  for (const auto &p : pieces) {
    const float amp =
        p.tone_db < -200.0f ? 0.0f : std::sqrt(2.0f) * std::pow(10.0f, p.tone_db / 20.0f);
    const size_t n = static_cast<size_t>(std::lround(p.seconds * 16000.0));
    for (size_t i = 0; i < n; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const float u = static_cast<float>(seed >> 8) / 16777216.0f * 2.0f - 1.0f;
      const float t = static_cast<float>(x.size()) / 16000.0f;
      x.push_back(amp * std::sin(2.0f * 3.14159265f * 440.0f * t) + noise_amp * u);
    }
  }
  return x;
}

constexpr float kNoTone = -999.0f;

std::string analyze(const std::vector<float> &x, const char *json) {
  return take_text(hushcut_analyze_pcm(x.data(), static_cast<int32_t>(x.size()), json));
}

// The parts of a report the tests read.
struct report {
  std::vector<std::string> keys; // top-level, in order
  double threshold_db = 0.0, noise_floor_db = 0.0, speech_db = 0.0, longest_pause_s = 0.0;
  std::string fallback;
  std::vector<std::pair<double, double>> chapters;
};

report parse(const std::string &text) {
  report r;
  yyjson_doc *doc = yyjson_read(text.c_str(), text.size(), 0);
  EXPECT_NE(doc, nullptr) << text;
  if (doc == nullptr) return r;
  yyjson_val *root = yyjson_doc_get_root(doc);
  yyjson_obj_iter it = yyjson_obj_iter_with(root);
  for (yyjson_val *k; (k = yyjson_obj_iter_next(&it)) != nullptr;) {
    const std::string key = yyjson_get_str(k);
    yyjson_val *v = yyjson_obj_iter_get_val(k);
    r.keys.push_back(key);
    if (key == "threshold_db") r.threshold_db = yyjson_get_num(v);
    if (key == "noise_floor_db") r.noise_floor_db = yyjson_get_num(v);
    if (key == "speech_db") r.speech_db = yyjson_get_num(v);
    if (key == "longest_pause_s") r.longest_pause_s = yyjson_get_num(v);
    if (key == "threshold_fallback") r.fallback = yyjson_get_str(v);
  }
  yyjson_val *arr = yyjson_obj_get(root, "chapters");
  for (size_t i = 0; i < yyjson_arr_size(arr); ++i) {
    yyjson_val *c = yyjson_arr_get(arr, i);
    r.chapters.emplace_back(yyjson_get_num(yyjson_obj_get(c, "t0")),
                            yyjson_get_num(yyjson_obj_get(c, "t1")));
  }
  yyjson_doc_free(doc);
  return r;
}

const std::vector<std::string> kPlainKeys = {"sample_rate", "duration_s", "silences_removed_s",
                                             "chapters"};
const std::vector<std::string> kLevelKeys = {
    "sample_rate",    "duration_s", "silences_removed_s", "threshold_db",
    "noise_floor_db", "speech_db",  "longest_pause_s",    "chapters"};

// ---- Options ----------------------------------------------------------------------------------

TEST(ChapterOptions, ParsingKeepsMeaningfulValuesAndIgnoresTheRest) {
  struct row {
    const char *json;
    int32_t given, automatic, steady, keep, cut, contiguous, chapters;
    float target, min_pause;
  };
  const row rows[] = {
      {"{}", 0, 0, 0, 0, 0, 0, 0, 0.0f, -1.0f},
      {R"({"threshold_db":-30,"padding_s":1})", 0, 0, 0, 0, 0, 0, 0, 0.0f, -1.0f},
      {R"({"threshold_auto":true,"steady_pauses":true,"keep_short":true,"cut_at_pauses":true,
          "contiguous":true})",
       1, 1, 1, 1, 1, 1, 0, 0.0f, -1.0f},
      {R"({"keep_short":false})", 1, 0, 0, 0, 0, 0, 0, 0.0f, -1.0f},
      {R"({"threshold_auto":1,"contiguous":"yes","steady_pauses":null})", 1, 0, 0, 0, 0, 0, 0, 0.0f,
       -1.0f},
      {R"({"chapters":4,"target_chapter_s":600,"min_pause_s":1.5})", 1, 0, 0, 0, 0, 0, 4, 600.0f,
       1.5f},
      {R"({"chapters":0})", 1, 0, 0, 0, 0, 0, 0, 0.0f, -1.0f},
      {R"({"chapters":-2})", 1, 0, 0, 0, 0, 0, 0, 0.0f, -1.0f},
      {R"({"chapters":2.5})", 1, 0, 0, 0, 0, 0, 0, 0.0f, -1.0f},
      {R"({"chapters":"3"})", 1, 0, 0, 0, 0, 0, 0, 0.0f, -1.0f},
      {R"({"chapters":3.0})", 1, 0, 0, 0, 0, 0, 3, 0.0f, -1.0f},
      {R"({"chapters":1e12})", 1, 0, 0, 0, 0, 0, INT32_MAX, 0.0f, -1.0f},
      {R"({"target_chapter_s":-5})", 1, 0, 0, 0, 0, 0, 0, 0.0f, -1.0f},
      {R"({"target_chapter_s":0})", 1, 0, 0, 0, 0, 0, 0, 0.0f, -1.0f},
      {R"({"min_pause_s":-0.5})", 1, 0, 0, 0, 0, 0, 0, 0.0f, -1.0f},
      {R"({"min_pause_s":0})", 1, 0, 0, 0, 0, 0, 0, 0.0f, 0.0f},
  };
  for (const row &w : rows) {
    SCOPED_TRACE(w.json);
    const hush::options o = options(w.json);
    EXPECT_EQ(o.given, w.given);
    EXPECT_EQ(o.threshold_auto, w.automatic);
    EXPECT_EQ(o.steady_pauses, w.steady);
    EXPECT_EQ(o.keep_short, w.keep);
    EXPECT_EQ(o.cut_at_pauses, w.cut);
    EXPECT_EQ(o.contiguous, w.contiguous);
    EXPECT_EQ(o.chapters, w.chapters);
    EXPECT_EQ(o.target_chapter_s, w.target);
    EXPECT_EQ(o.min_pause_s, w.min_pause);
  }
}

// ---- The report -------------------------------------------------------------------------------

// Three chapters of tone in a quiet bed, for the report tests.
std::vector<float> three_chapters() {
  return signal(-70.0f, {{1.0, kNoTone},
                         {8.0, -20.0f},
                         {2.5, kNoTone},
                         {8.0, -20.0f},
                         {1.5, kNoTone},
                         {8.0, -20.0f},
                         {1.0, kNoTone}});
}

TEST(ChapterOptions, LevelsAreReportedExactlyWhenAnOptionIsGiven) {
  const std::vector<float> x = three_chapters();
  const struct {
    const char *json;
    bool levels;
  } rows[] = {
      {nullptr, false},
      {"{}", false},
      {R"({"threshold_db":-35,"max_chapter_s":100})", false},
      {R"({"keep_short":false})", true},
      {R"({"chapters":"many"})", true},
      {R"({"threshold_auto":false,"contiguous":false})", true},
      {R"({"threshold_auto":true})", true},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.json == nullptr ? "NULL" : row.json);
    const report r = parse(analyze(x, row.json));
    EXPECT_EQ(r.keys, row.levels ? kLevelKeys : kPlainKeys);
    ASSERT_EQ(r.chapters.size(), 3u);
    if (!row.levels) continue;
    EXPECT_TRUE(std::isfinite(r.noise_floor_db) && std::isfinite(r.speech_db));
    EXPECT_NEAR(r.noise_floor_db, -70.0, 1.5);
    EXPECT_NEAR(r.speech_db, -20.0, 1.0);
    EXPECT_NEAR(r.longest_pause_s, 2.5, 0.05);
  }
  // No samples at all: the levels are still there, at the floor.
  const report none =
      parse(take_text(hushcut_analyze_pcm(nullptr, 0, R"({"threshold_auto":true})")));
  EXPECT_EQ(none.keys,
            (std::vector<std::string>{"sample_rate", "duration_s", "silences_removed_s",
                                      "threshold_db", "noise_floor_db", "speech_db",
                                      "longest_pause_s", "threshold_fallback", "chapters"}));
  EXPECT_EQ(none.noise_floor_db, -120.0);
  EXPECT_EQ(none.fallback, "no speech");
}

// With the option keys present but every option off, the chapters are those of the default
// segmentation to the byte: the steps the options share with it compute the same.
TEST(ChapterOptions, OptionsOffGiveTheDefaultChapters) {
  const std::vector<std::vector<float>> inputs = {
      three_chapters(),
      signal(-45.0f, {{0.3, kNoTone},
                      {3.0, -10.0f},
                      {0.9, kNoTone},
                      {12.0, -30.0f},
                      {0.5, kNoTone},
                      {30.0, -25.0f},
                      {4.0, kNoTone},
                      {7.0, -12.0f}}),
      signal(-90.0f, {{60.0, -20.0f}}),
      signal(-30.0f, {{20.0, kNoTone}}),
  };
  const char *plain[] = {"{}", R"({"max_chapter_s":7,"padding_s":0.6})",
                         R"({"min_silence_s":0.3,"min_chapter_s":1})",
                         R"({"threshold_db":-33,"min_chapter_s":0,"padding_s":0})"};
  for (size_t i = 0; i < inputs.size(); ++i) {
    for (const char *json : plain) {
      SCOPED_TRACE(std::to_string(i) + " " + json);
      std::string with_keys(json);
      with_keys.insert(with_keys.size() - 1,
                       std::string(with_keys.size() > 2 ? "," : "") +
                           R"("threshold_auto":false,"keep_short":false,"contiguous":false,)"
                           R"("steady_pauses":false,"cut_at_pauses":false,"chapters":0)");
      const std::string want = analyze(inputs[i], json);
      const std::string got = analyze(inputs[i], with_keys.c_str());
      // The same text once the level keys are taken out.
      const size_t from = got.find(",\"threshold_db\"");
      const size_t to = got.find(",\"chapters\"");
      ASSERT_NE(from, std::string::npos) << got;
      EXPECT_EQ(got.substr(0, from) + got.substr(to), want);
    }
  }
}

// ---- The automatic threshold ------------------------------------------------------------------

TEST(ThresholdAuto, FindsThePausesInANoiseBedThatTheFixedThresholdMisses) {
  const std::vector<float> x = signal(
      -35.0f, {{10.0, -20.0f}, {3.0, kNoTone}, {10.0, -20.0f}, {3.0, kNoTone}, {10.0, -20.0f}});
  const report fixed = parse(analyze(x, R"({"threshold_auto":false})"));
  EXPECT_EQ(fixed.chapters.size(), 1u);
  EXPECT_EQ(fixed.threshold_db, -40.0);
  const report automatic = parse(analyze(x, R"({"threshold_auto":true})"));
  EXPECT_EQ(automatic.fallback, "");
  ASSERT_EQ(automatic.chapters.size(), 3u);
  // Between the bed and the speech, with the entry level 6 dB above still below the speech.
  EXPECT_GT(automatic.threshold_db, automatic.noise_floor_db);
  EXPECT_LT(automatic.threshold_db + 6.0, automatic.speech_db);
  EXPECT_TRUE(within(static_cast<float>(automatic.chapters[0].second), 10.0, 10.5));
  EXPECT_TRUE(within(static_cast<float>(automatic.chapters[1].first), 12.5, 13.0));
}

TEST(ThresholdAuto, FindsQuietSpeech) {
  const std::vector<float> x =
      signal(-75.0f, {{3.0, kNoTone}, {10.0, -50.0f}, {3.0, kNoTone}, {10.0, -50.0f}});
  EXPECT_EQ(parse(analyze(x, R"({"threshold_auto":false})")).chapters.size(), 0u);
  const report r = parse(analyze(x, R"({"threshold_auto":true})"));
  EXPECT_EQ(r.fallback, "");
  EXPECT_EQ(r.chapters.size(), 2u);
  EXPECT_LT(r.threshold_db, -56.0);
}

// Speech barely 12 dB above a steady bed, as under pink noise at -30 dBFS: the threshold stays
// just above the bed, under a long quiet stretch of speech that the 35% point took for a pause.
TEST(ThresholdAuto, KeepsQuietSpeechOverALoudSteadyBed) {
  const std::vector<float> x = signal(-30.0f, {{10.0, -18.0f},
                                               {3.0, kNoTone},
                                               {4.0, -18.0f},
                                               {1.5, -29.0f},
                                               {4.0, -18.0f},
                                               {3.0, kNoTone},
                                               {10.0, -18.0f}});
  for (const char *json : {R"({"threshold_auto":true})",
                           R"({"threshold_auto":true,"steady_pauses":true,"keep_short":true})"}) {
    SCOPED_TRACE(json);
    const report r = parse(analyze(x, json));
    EXPECT_EQ(r.fallback, "");
    ASSERT_EQ(r.chapters.size(), 3u);
    // Above the bed (30 dB down, its frames within a dB of that), below the quiet stretch (about
    // -26.5 dB with the bed).
    EXPECT_GT(r.threshold_db, -30.0);
    EXPECT_LT(r.threshold_db, -27.5);
    EXPECT_TRUE(within(static_cast<float>(r.chapters[0].second), 10.0, 10.5));
    EXPECT_TRUE(within(static_cast<float>(r.chapters[1].first), 12.5, 13.0));
    EXPECT_TRUE(within(static_cast<float>(r.chapters[1].second), 22.5, 23.0));
  }
}

// Without two levels to tell apart, the fixed threshold stays and the report says why; the
// chapters are those of the fixed threshold.
TEST(ThresholdAuto, FallsBackWithoutPausesOrSpeech) {
  const struct {
    const char *name;
    std::vector<float> x;
    const char *why;
  } rows[] = {
      {"speech without pauses", signal(-80.0f, {{30.0, -20.0f}}), "no pauses"},
      {"a noise bed alone", signal(-35.0f, {{30.0, kNoTone}}), "no speech"},
      {"a noise bed with clicks",
       [] {
         std::vector<float> x = signal(-50.0f, {{30.0, kNoTone}});
         for (size_t i = 16000; i < x.size(); i += 48000)
           x[i] = 0.9f;
         return x;
       }(),
       "no speech"},
      {"digital silence", std::vector<float>(16000 * 20, 0.0f), "no speech"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const report fixed = parse(analyze(row.x, R"({"threshold_auto":false})"));
    const report r = parse(analyze(row.x, R"({"threshold_auto":true})"));
    EXPECT_EQ(r.fallback, row.why);
    EXPECT_EQ(r.threshold_db, -40.0);
    EXPECT_TRUE(std::isfinite(r.noise_floor_db) && std::isfinite(r.speech_db));
    EXPECT_EQ(r.chapters, fixed.chapters);
  }
}

// ---- Steady pauses ----------------------------------------------------------------------------

TEST(SteadyPauses, AFlickeringPauseClosesAndAShortDipDoesNot) {
  std::vector<float> flicker = envelope({{10.0, -20.0f}});
  for (int j = 0; j < 400; ++j)
    flicker.push_back(j % 2 == 0 ? -41.0f : -39.0f);
  const std::vector<float> tail = envelope({{10.0, -20.0f}});
  flicker.insert(flicker.end(), tail.begin(), tail.end());
  const char *bare = R"({"min_chapter_s":0,"padding_s":0})";
  const char *steady = R"({"min_chapter_s":0,"padding_s":0,"steady_pauses":true})";
  EXPECT_EQ(chapters_of(flicker, bare).chapters.size(), 1u);
  const found f = chapters_of(flicker, steady);
  ASSERT_EQ(f.chapters.size(), 2u);
  EXPECT_EQ(f.chapters[0].t1, ft(1000));
  EXPECT_EQ(f.chapters[1].t0, ft(1400));

  // A dip shorter than the minimum silence, even far below the threshold, keeps the run whole;
  // one as long splits it as before.
  const std::vector<float> dip = envelope({{10.0, -20.0f}, {0.7, -80.0f}, {10.0, -20.0f}});
  EXPECT_EQ(chapters_of(dip, steady).chapters.size(), 1u);
  const std::vector<float> gap = envelope({{10.0, -20.0f}, {0.9, -80.0f}, {10.0, -20.0f}});
  const found g = chapters_of(gap, steady);
  ASSERT_EQ(g.chapters.size(), 2u);
  EXPECT_EQ(g.chapters[0].t1, chapters_of(gap, bare).chapters[0].t1);
  // Noise that mostly stays above the threshold is no pause.
  std::vector<float> loud = envelope({{10.0, -20.0f}});
  for (int j = 0; j < 400; ++j)
    loud.push_back(j % 3 == 0 ? -41.0f : -39.0f);
  loud.insert(loud.end(), tail.begin(), tail.end());
  EXPECT_EQ(chapters_of(loud, steady).chapters.size(), 1u);
}

// A fluctuating bed: single frames jump above the entry level (-34 dB here) while the 50 ms
// around them stay below it. They neither hold the pause open nor start runs of their own, and
// the pause starts after the fading end of the speech (-37 dB, within 2 dB of the threshold).
TEST(SteadyPauses, LoneNoisePeaksNeitherHoldAPauseOpenNorStartSpeech) {
  std::vector<float> e = envelope({{10.0, -20.0f}, {0.2, -37.0f}, {3.0, -45.0f}, {10.0, -20.0f}});
  for (size_t j = 1030; j < 1320; j += 30)
    e[j] = -30.0f;
  const char *steady = R"({"min_chapter_s":0,"padding_s":0,"steady_pauses":true})";
  const found f = chapters_of(e, steady);
  ASSERT_EQ(f.chapters.size(), 2u);
  EXPECT_EQ(f.chapters[0].t1, ft(1020));
  EXPECT_EQ(f.chapters[1].t0, ft(1320));
  // Frame by frame, each peak restarts the count: the pause never closes.
  EXPECT_EQ(chapters_of(e, R"({"min_chapter_s":0,"padding_s":0})").chapters.size(), 1u);
}

// ---- Short speech -----------------------------------------------------------------------------

TEST(KeepShort, AShortStretchJoinsTheNearerNeighbour) {
  const char *keep = R"({"keep_short":true,"padding_s":0})";
  // A 2 s heading 1.2 s before its chapter and 3 s after the one before.
  const std::vector<float> e = envelope({{1.0, -80.0f},
                                         {20.0, -20.0f},
                                         {3.0, -80.0f},
                                         {2.0, -20.0f},
                                         {1.2, -80.0f},
                                         {20.0, -20.0f},
                                         {1.0, -80.0f}});
  const found dropped = chapters_of(e, R"({"padding_s":0})");
  ASSERT_EQ(dropped.chapters.size(), 2u);
  EXPECT_EQ(dropped.chapters[1].t0, ft(2720));
  const found kept = chapters_of(e, keep);
  ASSERT_EQ(kept.chapters.size(), 2u);
  EXPECT_EQ(kept.chapters[0].t1, ft(2100));
  EXPECT_EQ(kept.chapters[1].t0, ft(2400));
  EXPECT_EQ(kept.chapters[1].t1, dropped.chapters[1].t1);

  // Closer to the chapter before, it joins that one; two short stretches side by side join the
  // chapter together.
  const std::vector<float> before = envelope({{1.0, -80.0f},
                                              {20.0, -20.0f},
                                              {1.0, -80.0f},
                                              {2.0, -20.0f},
                                              {1.0, -80.0f},
                                              {1.0, -20.0f},
                                              {4.0, -80.0f},
                                              {20.0, -20.0f}});
  const found b = chapters_of(before, keep);
  ASSERT_EQ(b.chapters.size(), 2u);
  EXPECT_EQ(b.chapters[0].t1, ft(2600));
  EXPECT_EQ(b.chapters[1].t0, ft(3000));

  // A lone short stretch is a chapter of its own.
  const found lone = chapters_of(envelope({{1.0, -80.0f}, {2.0, -20.0f}, {1.0, -80.0f}}), keep);
  ASSERT_EQ(lone.chapters.size(), 1u);
  EXPECT_EQ(lone.chapters[0].t0, ft(100));
  EXPECT_EQ(lone.chapters[0].t1, ft(300));
}

// ---- Cuts at pauses ---------------------------------------------------------------------------

TEST(CutAtPauses, CutsOnlyInPausesAndKeepsEveryPieceWithinTheLimit) {
  // 80 s of speech with short pauses (too short to split) at 13, 22, 27.5, 41 and 55 s, so that
  // the fixed steps of 30 s would fall in speech.
  const std::vector<float> e = envelope({{1.0, -80.0f},
                                         {12.0, -20.0f},
                                         {0.3, -60.0f},
                                         {8.7, -20.0f},
                                         {0.3, -60.0f},
                                         {5.2, -20.0f},
                                         {0.5, -60.0f},
                                         {13.0, -20.0f},
                                         {0.3, -60.0f},
                                         {13.7, -20.0f},
                                         {0.4, -60.0f},
                                         {25.0, -20.0f},
                                         {1.0, -80.0f}});
  const std::vector<std::pair<double, double>> pauses = {
      {13.0, 13.3}, {22.0, 22.3}, {27.5, 28.0}, {41.0, 41.3}, {55.0, 55.4}};
  for (const char *json : {R"({"max_chapter_s":30,"cut_at_pauses":true})",
                           R"({"max_chapter_s":30,"cut_at_pauses":true,"padding_s":2})"}) {
    SCOPED_TRACE(json);
    const found f = chapters_of(e, json);
    ASSERT_EQ(f.chapters.size(), 3u);
    EXPECT_EQ(f.notes.forced, nullptr);
    for (size_t i = 0; i < f.chapters.size(); ++i) {
      EXPECT_LE(f.chapters[i].t1 - f.chapters[i].t0, 30.0f + 1e-5f) << i;
      if (i == 0) continue;
      EXPECT_EQ(f.chapters[i].t0, f.chapters[i - 1].t1);
      bool in_pause = false;
      for (const auto &p : pauses)
        in_pause = in_pause || within(f.chapters[i].t0, p.first, p.second);
      EXPECT_TRUE(in_pause) << "cut at " << f.chapters[i].t0;
    }
  }
  // Of the two pauses that fit the first cut's window, the longer wins.
  const found f = chapters_of(e, R"({"max_chapter_s":30,"cut_at_pauses":true})");
  EXPECT_TRUE(within(f.chapters[0].t1, 27.5, 28.0));
}

TEST(CutAtPauses, CutsAtTheQuietestFrameAndFlagsItWhenThereIsNoPause) {
  // 50 s of speech without a pause, one frame quieter than the rest at 31 s.
  std::vector<float> e = envelope({{1.0, -80.0f}, {50.0, -20.0f}, {1.0, -80.0f}});
  e[3100] = -30.0f;
  const found f = chapters_of(e, R"({"max_chapter_s":40,"cut_at_pauses":true,"padding_s":0})");
  ASSERT_EQ(f.chapters.size(), 2u);
  EXPECT_EQ(f.chapters[0].t1, ft(3100));
  EXPECT_EQ(f.chapters[1].t0, ft(3100));
  EXPECT_EQ(f.forced, (std::vector<bool>{true, true}));
  // Its report says so, on those chapters only.
  hush_chapter *c = nullptr;
  int32_t n = 0;
  float removed = 0.0f;
  hush::chapter_notes notes;
  const std::vector<float> two =
      envelope({{1.0, -80.0f}, {50.0, -20.0f}, {2.0, -80.0f}, {10.0, -20.0f}, {1.0, -80.0f}});
  const hush::options o = options(R"({"max_chapter_s":40,"cut_at_pauses":true})");
  ASSERT_EQ(hush::chapters_from_envelope(two.data(), static_cast<int32_t>(two.size()),
                                         duration_of(two.size()), &o, &c, &n, &removed, &notes),
            0);
  hush::heap_ptr<hush_chapter> owned(c);
  const std::string text =
      take_text(hush::build_report(16000, c, n, duration_of(two.size()), removed, &notes));
  size_t count = 0;
  for (size_t at = text.find("\"forced\":true"); at != std::string::npos;
       at = text.find("\"forced\":true", at + 1))
    ++count;
  EXPECT_EQ(n, 3);
  EXPECT_EQ(count, 2u) << text;
  EXPECT_EQ(text.find("forced", text.find("\"i\":3")), std::string::npos) << text;
}

// ---- Book-like chapters -----------------------------------------------------------------------

// Five runs of 20 s apart by pauses of 1, 3, 2 and 5 s.
std::vector<float> five_runs() {
  return envelope({{1.0, -80.0f},
                   {20.0, -20.0f},
                   {1.0, -80.0f},
                   {20.0, -20.0f},
                   {3.0, -80.0f},
                   {20.0, -20.0f},
                   {2.0, -80.0f},
                   {20.0, -20.0f},
                   {5.0, -80.0f},
                   {20.0, -20.0f},
                   {1.0, -80.0f}});
}

TEST(BookChapters, NChaptersAtTheLongestPauses) {
  const std::vector<float> e = five_runs();
  const found f = chapters_of(e, R"({"chapters":3})");
  ASSERT_EQ(f.chapters.size(), 3u);
  // Boundaries in the 3 s pause (42 to 45 s) and the 5 s one (87 to 92 s); padding stays 0.25 s.
  EXPECT_EQ(f.chapters[0].t0, ft(100) - 0.25f);
  EXPECT_EQ(f.chapters[0].t1, ft(4200) + 0.25f);
  EXPECT_EQ(f.chapters[1].t0, ft(4500) - 0.25f);
  EXPECT_EQ(f.chapters[1].t1, ft(8700) + 0.25f);
  EXPECT_EQ(f.chapters[2].t0, ft(9200) - 0.25f);
  // One chapter is the whole speech; more than there are pauses for gives one a run.
  const found one = chapters_of(e, R"({"chapters":1})");
  ASSERT_EQ(one.chapters.size(), 1u);
  EXPECT_EQ(one.chapters[0].t1, ft(11200) + 0.25f);
  EXPECT_EQ(chapters_of(e, R"({"chapters":9})").chapters.size(), 5u);
}

TEST(BookChapters, TargetLengthJoinsRunsToNearIt) {
  // Twelve runs of 10 s, 1 s apart: chapters of four runs (43 s) are nearest 40 s.
  std::vector<float> e = envelope({{1.0, -80.0f}});
  for (int i = 0; i < 12; ++i) {
    const std::vector<float> r = envelope({{10.0, -20.0f}, {1.0, -80.0f}});
    e.insert(e.end(), r.begin(), r.end());
  }
  const found f = chapters_of(e, R"({"target_chapter_s":40,"padding_s":0})");
  ASSERT_EQ(f.chapters.size(), 3u);
  for (const hush_chapter &c : f.chapters)
    EXPECT_NEAR(c.t1 - c.t0, 43.0f, 1e-3f);
  // A target beyond the whole gives one chapter.
  EXPECT_EQ(chapters_of(e, R"({"target_chapter_s":1000})").chapters.size(), 1u);
}

// ---- Contiguous chapters and the minimum pause ------------------------------------------------

TEST(Contiguous, ChaptersTileTheRecording) {
  const std::vector<float> e = five_runs();
  for (const char *json : {R"({"contiguous":true})", R"({"contiguous":true,"chapters":2})",
                           R"({"contiguous":true,"max_chapter_s":15,"cut_at_pauses":true})"}) {
    SCOPED_TRACE(json);
    const found f = chapters_of(e, json);
    ASSERT_FALSE(f.chapters.empty());
    EXPECT_EQ(f.chapters.front().t0, 0.0f);
    EXPECT_EQ(f.chapters.back().t1, f.duration);
    for (size_t i = 1; i < f.chapters.size(); ++i)
      EXPECT_EQ(f.chapters[i].t0, f.chapters[i - 1].t1);
    EXPECT_EQ(f.removed, 0.0f);
  }
  // Each boundary in the middle of its pause: the 3 s one from 42 to 45 s (the 1 s pause closes
  // up once padded, as by default).
  const found f = chapters_of(e, R"({"contiguous":true})");
  ASSERT_EQ(f.chapters.size(), 4u);
  EXPECT_NEAR(f.chapters[0].t1, 43.5f, 1e-4f);

  // A short run in a long pause is kept, not cut through: it joins the nearer chapter.
  const found s = chapters_of(envelope({{1.0, -80.0f},
                                        {20.0, -20.0f},
                                        {4.0, -80.0f},
                                        {2.0, -20.0f},
                                        {1.5, -80.0f},
                                        {20.0, -20.0f}}),
                              R"({"contiguous":true,"padding_s":0})");
  ASSERT_EQ(s.chapters.size(), 2u);
  EXPECT_NEAR(s.chapters[0].t1, 23.0f, 1e-4f);
}

TEST(MinPause, APauseOfTheLengthSplitsWhateverThePadding) {
  // Pauses of 1 s and 0.5 s; padding of 2 s would close both up by default.
  const std::vector<float> e = envelope({{1.0, -80.0f},
                                         {20.0, -20.0f},
                                         {1.0, -80.0f},
                                         {20.0, -20.0f},
                                         {0.5, -80.0f},
                                         {20.0, -20.0f},
                                         {3.0, -80.0f}});
  EXPECT_EQ(chapters_of(e, R"({"padding_s":2})").chapters.size(), 1u);
  const found f = chapters_of(e, R"({"padding_s":2,"min_pause_s":0.8})");
  ASSERT_EQ(f.chapters.size(), 2u);
  // Padding up to the middle of the pause, and the full 2 s at the recording's edges.
  EXPECT_EQ(f.chapters[0].t0, 0.0f);
  EXPECT_NEAR(f.chapters[0].t1, 21.5f, 1e-4f);
  EXPECT_NEAR(f.chapters[1].t0, 21.5f, 1e-4f);
  EXPECT_NEAR(f.chapters[1].t1, 64.5f, 1e-4f);
  // min_silence_s plays no part: a longer one changes nothing, and a shorter pause splits too.
  const found g = chapters_of(e, R"({"padding_s":2,"min_pause_s":0.8,"min_silence_s":5})");
  EXPECT_EQ(g.chapters.size(), 2u);
  EXPECT_EQ(chapters_of(e, R"({"padding_s":2,"min_pause_s":0.4})").chapters.size(), 3u);
}

// ---- Room tone in place of padding ------------------------------------------------------------

TEST(RoomTone, EachBoundaryLeavesTheHeadItsRoomAndTheTailTheRest) {
  // Speech from 0.5 to 20.5 s, then pauses of 3 s, 1.4 s (too short for 0.75 + 1 s) and 8 s.
  const std::vector<float> e = envelope({{0.5, -80.0f},
                                         {20.0, -20.0f},
                                         {3.0, -80.0f},
                                         {20.0, -20.0f},
                                         {1.4, -80.0f},
                                         {20.0, -20.0f},
                                         {8.0, -80.0f},
                                         {20.0, -20.0f},
                                         {2.0, -80.0f}});
  const float starts[] = {0.5f, 23.5f, 44.9f, 72.9f}, ends[] = {20.5f, 43.5f, 64.9f, 92.9f};
  const found tiled = chapters_of(e, R"({"contiguous":true,"head_room_s":0.75,"tail_room_s":1})");
  ASSERT_EQ(tiled.chapters.size(), 4u);
  EXPECT_EQ(tiled.notes.shared_pauses, 1);
  EXPECT_EQ(tiled.chapters[0].t0, 0.0f);
  EXPECT_EQ(tiled.chapters[3].t1, tiled.duration);
  // The 3 s and 8 s pauses: 0.75 s before the speech after them, the rest before. The short one
  // is shared 1 : 0.75, the tail's part the larger.
  EXPECT_NEAR(tiled.chapters[1].t0, starts[1] - 0.75f, 1e-3f);
  EXPECT_NEAR(tiled.chapters[3].t0, starts[3] - 0.75f, 1e-3f);
  EXPECT_NEAR(tiled.chapters[2].t0, ends[1] + 1.4f / 1.75f, 1e-3f);
  for (size_t i = 1; i < 4; ++i)
    EXPECT_EQ(tiled.chapters[i].t0, tiled.chapters[i - 1].t1);

  // Not tiled, each chapter reaches its rooms (clipped at the recording's start) and the surplus
  // of a long pause is left out; a room not given is the padding.
  const found gaps = chapters_of(e, R"({"head_room_s":0.75,"tail_room_s":1})");
  ASSERT_EQ(gaps.chapters.size(), 4u);
  EXPECT_EQ(gaps.chapters[0].t0, 0.0f);
  EXPECT_NEAR(gaps.chapters[0].t1, ends[0] + 1.0f, 1e-3f);
  EXPECT_NEAR(gaps.chapters[3].t0, starts[3] - 0.75f, 1e-3f);
  EXPECT_NEAR(gaps.chapters[2].t1, ends[2] + 1.0f, 1e-3f);
  EXPECT_NEAR(gaps.chapters[3].t1, ends[3] + 1.0f, 1e-3f);
  // The pauses less both rooms, and the recording's last 2 s less the tail's.
  EXPECT_NEAR(gaps.removed, (3.0f - 1.75f) + (8.0f - 1.75f) + 1.0f, 0.02f);
  const found head_only = chapters_of(e, R"({"head_room_s":1.5,"padding_s":0.5})");
  EXPECT_NEAR(head_only.chapters[1].t0, starts[1] - 1.5f, 1e-3f);
  EXPECT_NEAR(head_only.chapters[0].t1, ends[0] + 0.5f, 1e-3f);
  EXPECT_EQ(head_only.notes.shared_pauses, 1);
  // Without the keys the report says nothing of shared pauses.
  EXPECT_EQ(chapters_of(e, R"({"contiguous":true})").notes.shared_pauses, -1);
}

TEST(BookChapters, LongerPausesComeBeforeTheTargetLength) {
  // Ten runs of 100 s. Pauses of 4 s after the first and the fourth run, 2 s elsewhere.
  std::vector<float> e = envelope({{1.0, -80.0f}});
  const double gaps[] = {4, 2, 2, 4, 2, 2, 2, 2, 2, 1};
  std::vector<float> starts;
  for (double g : gaps) {
    starts.push_back(static_cast<float>(e.size()) / 100.0f);
    const std::vector<float> r = envelope({{100.0, -20.0f}, {g, -80.0f}});
    e.insert(e.end(), r.begin(), r.end());
  }
  auto first_runs = [&starts](const found &f) {
    std::vector<int> out;
    for (const hush_chapter &c : f.chapters)
      for (size_t i = 0; i < starts.size(); ++i)
        if (std::fabs(c.t0 - starts[i]) < 1e-3f) out.push_back(static_cast<int>(i));
    return out;
  };
  const char *plain = R"({"target_chapter_s":400,"padding_s":0,"min_pause_s":1.5})";
  const char *longer =
      R"({"target_chapter_s":400,"padding_s":0,"min_pause_s":1.5,"longer_pauses_first":true})";
  // The target alone takes chapters of three and four runs, passing the first 4 s pause over.
  EXPECT_EQ(first_runs(chapters_of(e, plain)), (std::vector<int>{0, 3, 6}));
  // Both 4 s pauses are boundaries; then the 2 s pauses, too many to take all, are chosen by
  // the target, which halves only the six-run chapter.
  EXPECT_EQ(first_runs(chapters_of(e, longer)), (std::vector<int>{0, 1, 4, 7}));
  // With a shorter target, a group whose chapters average over a third of it is taken whole.
  const found whole = chapters_of(
      e, R"({"target_chapter_s":300,"padding_s":0,"min_pause_s":1.5,"longer_pauses_first":true})");
  EXPECT_EQ(first_runs(whole), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Pauses all alike, too many to take all, leave the choice to the target, as without the key.
  std::vector<float> alike = envelope({{1.0, -80.0f}});
  for (int i = 0; i < 8; ++i) {
    const std::vector<float> r = envelope({{100.0, -20.0f}, {i % 2 ? 2.1 : 2.0, -80.0f}});
    alike.insert(alike.end(), r.begin(), r.end());
  }
  const found a = chapters_of(alike, R"({"target_chapter_s":350,"longer_pauses_first":true})");
  const found b = chapters_of(alike, R"({"target_chapter_s":350})");
  ASSERT_EQ(a.chapters.size(), 2u);
  ASSERT_EQ(b.chapters.size(), a.chapters.size());
  for (size_t i = 0; i < a.chapters.size(); ++i)
    EXPECT_EQ(a.chapters[i].t0, b.chapters[i].t0);
}

} // namespace
