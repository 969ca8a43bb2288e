// Speech against a floor that follows the noise, and the splitting pause taken from the
// recording's own pauses.
#include "base/base.h"
#include "energy_vad/energy_vad.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// An envelope of syllables over a noise bed: each phrase is syllables of 0.2 s at `over` dB above
// the bed with 0.1 s dips to 3 dB above it, each pause the bed alone; the bed's 10 ms levels
// wander by up to +-1.5 dB and its level moves by `drift` dB from start to end.
struct bed {
  float noise_db;
  float over;
  float drift;
};
std::vector<float> recording(const bed &b, const std::vector<double> &pauses) {
  std::vector<float> e;
  uint32_t seed = 12345u;
  auto wander = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f * 3.0f - 1.5f;
  };
  auto add = [&](double seconds, float above) {
    for (int32_t k = 0; k < static_cast<int32_t>(seconds * 100.0 + 0.5); ++k)
      e.push_back(b.noise_db + above + wander());
  };
  add(1.0, 0.0f);
  for (size_t p = 0; p <= pauses.size(); ++p) {
    for (int s = 0; s < 12; ++s) {
      add(0.2, b.over);
      add(0.1, 3.0f);
    }
    add(0.2, b.over);
    if (p < pauses.size()) add(pauses[p], 0.0f);
  }
  add(1.0, 0.0f);
  const size_t n = e.size();
  for (size_t j = 0; j < n; ++j)
    e[j] += b.drift * static_cast<float>(j) / static_cast<float>(n);
  return e;
}

struct result {
  std::vector<hush_chapter> chapters;
  hush::chapter_notes notes;
};

result chapters_of(const std::vector<float> &env, const char *json) {
  hush::options o;
  EXPECT_EQ(hush::parse_options(json, &o), 0) << json;
  result r;
  const float duration = static_cast<float>((env.size() - 1) * 160 + 320) / 16000.0f;
  hush_chapter *c = nullptr;
  int32_t n = 0;
  float removed = 0.0f;
  EXPECT_EQ(hush::chapters_from_envelope(env.data(), static_cast<int32_t>(env.size()), duration, &o,
                                         &c, &n, &removed, &r.notes),
            0)
      << hushcut_last_error();
  hush::heap_ptr<hush_chapter> owned(c);
  r.chapters.assign(c, c + n);
  return r;
}

// Phrase i ends at 1 + i * 3.8 s plus the pauses before it, and lasts 3.8 s.
std::vector<double> phrase_starts(const std::vector<double> &pauses) {
  std::vector<double> t{1.0};
  for (double p : pauses)
    t.push_back(t.back() + 3.8 + p);
  return t;
}

const std::vector<double> kPauses = {0.9, 1.6, 0.85, 0.95, 1.8, 0.9, 1.5, 0.8, 1.7};

// The chapters split exactly at the long pauses, each boundary inside its pause.
void expect_split_at_long_pauses(const result &r) {
  const std::vector<double> starts = phrase_starts(kPauses);
  std::vector<size_t> long_ones;
  for (size_t p = 0; p < kPauses.size(); ++p)
    if (kPauses[p] > 1.2) long_ones.push_back(p);
  ASSERT_EQ(r.chapters.size(), long_ones.size() + 1);
  for (size_t k = 0; k < long_ones.size(); ++k) {
    const double pause_start = starts[long_ones[k]] + 3.8;
    const double pause_end = starts[long_ones[k] + 1];
    EXPECT_GE(r.chapters[k].t1, pause_start - 0.05) << k;
    EXPECT_LE(r.chapters[k + 1].t0, pause_end + 0.05) << k;
    EXPECT_LE(r.chapters[k].t1, r.chapters[k + 1].t0) << k;
  }
}

TEST(NoiseTracking, SplitsSpeechEightDbOverASteadyBedAtTheLongPausesOnly) {
  const std::vector<float> env = recording({-30.0f, 8.0f, 0.0f}, kPauses);
  const result r =
      chapters_of(env, R"({"noise_tracking":true,"pause_auto":true,"min_chapter_s":1})");
  expect_split_at_long_pauses(r);
  // The pause chosen lies between the breaths and the breaks, and the floor is the bed's.
  EXPECT_GT(r.notes.pause_s, 0.95f);
  EXPECT_LT(r.notes.pause_s, 1.5f);
  EXPECT_NEAR(r.notes.noise_floor_db, -31.0f, 1.5f);
  // The measured threshold of the default rule finds none of these pauses.
  const result old = chapters_of(env, R"({"threshold_auto":true,"min_pause_s":1.2})");
  EXPECT_LT(old.chapters.size(), r.chapters.size());
}

TEST(NoiseTracking, FollowsAFloorThatDriftsTwelveDb) {
  const result r = chapters_of(recording({-40.0f, 10.0f, 12.0f}, kPauses),
                               R"({"noise_tracking":true,"pause_auto":true,"min_chapter_s":1})");
  expect_split_at_long_pauses(r);
}

TEST(NoiseTracking, APauseGivenIsUsedAndOnlyPauseAutoReportsOne) {
  const std::vector<float> env = recording({-30.0f, 8.0f, 0.0f}, kPauses);
  // Every pause splits at 0.6 s.
  const result given =
      chapters_of(env, R"({"noise_tracking":true,"min_pause_s":0.6,"min_chapter_s":1})");
  EXPECT_EQ(given.chapters.size(), kPauses.size() + 1);
  EXPECT_LT(given.notes.pause_s, 0.0f);
  const result chosen = chapters_of(
      env, R"({"noise_tracking":true,"pause_auto":true,"min_pause_s":0.6,"min_chapter_s":1})");
  EXPECT_EQ(chosen.notes.pause_s, 0.6f);
  // On the measured threshold too, a pause given is used as it is.
  const char *plain = R"({"threshold_auto":true,"min_pause_s":1.2})";
  const result a = chapters_of(env, plain);
  const result b =
      chapters_of(env, R"({"threshold_auto":true,"min_pause_s":1.2,"pause_auto":true})");
  ASSERT_EQ(a.chapters.size(), b.chapters.size());
  for (size_t i = 0; i < a.chapters.size(); ++i)
    EXPECT_EQ(a.chapters[i].t0, b.chapters[i].t0);
  EXPECT_LT(a.notes.pause_s, 0.0f);
  EXPECT_EQ(b.notes.pause_s, 1.2f);
}

// Clean speech (40 dB over a quiet bed) whose gaps between sentences are long: 1 s, with
// breaths of 1.4 s and breaks of 2.6 s among them.
std::vector<double> long_gaps() {
  std::vector<double> p;
  for (int i = 0; i < 27; ++i)
    p.push_back(i % 7 == 6 ? 2.6 : i % 7 == 2 ? 1.4 : 1.0);
  return p;
}

TEST(PauseAuto, ASplitIsHalfAgainTheRecordingsMiddlePause) {
  const std::vector<double> pauses = long_gaps();
  const std::vector<float> env = recording({-60.0f, 40.0f, 0.0f}, pauses);
  const result r = chapters_of(env, R"({"threshold_auto":true,"steady_pauses":true,)"
                                    R"("pause_auto":true,"min_chapter_s":1})");
  // Only the breaks split: the breaths, over the usual 1.3 s, stay inside.
  EXPECT_NEAR(r.notes.pause_s, 1.5f, 0.1f);
  const std::vector<double> starts = phrase_starts(pauses);
  std::vector<double> breaks;
  for (size_t p = 0; p < pauses.size(); ++p)
    if (pauses[p] > 2.0) breaks.push_back(starts[p] + 3.8 + pauses[p] / 2.0);
  ASSERT_EQ(r.chapters.size(), breaks.size() + 1);
  for (size_t k = 0; k < breaks.size(); ++k) {
    EXPECT_LT(r.chapters[k].t1, breaks[k] + 1.3) << k;
    EXPECT_GT(r.chapters[k + 1].t0, breaks[k] - 1.3) << k;
  }
  const result fixed = chapters_of(env, R"({"threshold_auto":true,"steady_pauses":true,)"
                                        R"("min_chapter_s":1})");
  EXPECT_EQ(fixed.chapters.size(), pauses.size() / 7 * 2 + 1 + 1);
  EXPECT_LT(fixed.notes.pause_s, 0.0f);
}

TEST(PauseAuto, TooFewPausesOrOnlyLongOnesSplitAtTheUsualLength) {
  for (const std::vector<double> &pauses :
       {std::vector<double>{1.4, 1.4, 2.6}, std::vector<double>(14, 1.7)}) {
    const result r = chapters_of(recording({-60.0f, 40.0f, 0.0f}, pauses),
                                 R"({"threshold_auto":true,"pause_auto":true,"min_chapter_s":1})");
    EXPECT_EQ(r.notes.pause_s, 1.3f);
    EXPECT_EQ(r.chapters.size(), pauses.size() + 1);
  }
}

TEST(PauseShare, ChaptersTakeTheirShareOfEachPauseBetweenThem) {
  const std::vector<double> pauses = {2.6, 1.5, 2.0};
  const std::vector<double> starts = phrase_starts(pauses);
  const std::vector<float> env = recording({-60.0f, 40.0f, 0.0f}, pauses);
  const result r = chapters_of(env, R"({"threshold_auto":true,"min_pause_s":1.3,)"
                                    R"("pause_share":0.3,"min_chapter_s":1})");
  ASSERT_EQ(r.chapters.size(), pauses.size() + 1);
  // The recording's own lead-in keeps the padding alone.
  EXPECT_NEAR(r.chapters.front().t0, starts.front() - 0.25, 0.03);
  for (size_t k = 0; k < pauses.size(); ++k) {
    const double end = starts[k] + 3.8, start = starts[k + 1];
    EXPECT_NEAR(r.chapters[k].t1, end + 0.3 * pauses[k], 0.06) << k;
    EXPECT_NEAR(r.chapters[k + 1].t0, start - 0.3 * pauses[k], 0.06) << k;
  }
  // Past half it is half: neighbours meet in the middle.
  const result half = chapters_of(env, R"({"threshold_auto":true,"min_pause_s":1.3,)"
                                       R"("pause_share":2,"min_chapter_s":1})");
  ASSERT_EQ(half.chapters.size(), pauses.size() + 1);
  for (size_t k = 0; k < pauses.size(); ++k)
    EXPECT_EQ(half.chapters[k].t1, half.chapters[k + 1].t0) << k;
}

} // namespace
