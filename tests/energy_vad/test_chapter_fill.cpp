// Filled pieces (fill_chapters): consecutive chapters joined towards max_chapter_s, each cut in
// the deepest pause of the window, within the limit as the report's times read back in samples;
// with quiet_cuts, each tiled cut late in its pause's quiet floor.
#include "base/base.h"
#include "energy_vad/energy_vad.h"
#include "split_write/split_write.h"
#include "take_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr float kSpeech = -20.0f;
constexpr float kPause = -80.0f;

// A level envelope (100 frames a second) and the pauses in it, in seconds.
struct talk {
  std::vector<float> env;
  std::vector<std::pair<double, double>> pauses;

  void add(double seconds, float db) {
    if (db != kSpeech && !env.empty())
      pauses.emplace_back(static_cast<double>(env.size()) / 100.0,
                          static_cast<double>(env.size()) / 100.0 + seconds);
    env.insert(env.end(), static_cast<size_t>(std::lround(seconds * 100.0)), db);
  }
  float duration() const { return static_cast<float>((env.size() - 1) * 160 + 320) / 16000.0f; }
};

// Speech of 1.5 to 6 s between pauses of 0.6 to 1.5 s, from a fixed seed; with a stretch of
// `unbroken` seconds without a pause in the middle when asked.
talk pauses_every_few_seconds(double seconds, double unbroken = 0.0) {
  talk t;
  uint32_t seed = 2024;
  auto uniform = [&seed](double lo, double hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<double>(seed >> 8) / 16777216.0;
  };
  t.add(0.3, kPause);
  bool long_done = unbroken <= 0.0;
  while (static_cast<double>(t.env.size()) / 100.0 < seconds) {
    const bool now = !long_done && static_cast<double>(t.env.size()) / 100.0 > seconds / 2;
    t.add(now ? unbroken : uniform(1.5, 6.0), kSpeech);
    long_done = long_done || now;
    t.add(uniform(0.6, 1.5), kPause);
  }
  return t;
}

struct pieces {
  std::vector<hush_chapter> list;
  std::vector<bool> forced;
  std::string report;
};

pieces fill(const talk &t, const std::string &json) {
  hush::options o;
  EXPECT_EQ(hush::parse_options(json.c_str(), &o), 0) << json;
  hush_chapter *c = nullptr;
  int32_t n = 0;
  float removed = 0.0f;
  hush::chapter_notes notes;
  EXPECT_EQ(hush::chapters_from_envelope(t.env.data(), static_cast<int32_t>(t.env.size()),
                                         t.duration(), &o, &c, &n, &removed, &notes),
            0)
      << hushcut_last_error();
  hush::heap_ptr<hush_chapter> owned(c);
  pieces p;
  p.list.assign(c, c + n);
  for (int32_t k = 0; k < n; ++k)
    p.forced.push_back(notes.forced && notes.forced.get()[k] != 0);
  p.report = take_text(hush::build_report(16000, c, n, t.duration(), removed, &notes));
  return p;
}

// A report's time as a host reads it back: the nearest 16 kHz sample.
int64_t sample(float t) {
  return static_cast<int64_t>(std::floor(static_cast<double>(t) * 16000.0 + 0.5));
}

bool in_a_pause(const talk &t, float at) {
  for (const auto &p : t.pauses)
    if (at >= p.first - 1e-4 && at <= p.second + 1e-4) return true;
  return false;
}

const std::string kAsr = R"("threshold_db":-40,"max_chapter_s":30,"cut_at_pauses":true,)"
                         R"("padding_s":0.1,"min_pause_s":0.5,"min_chapter_s":1)";

TEST(FillChapters, PiecesFillTowardsTheLimitAndEndInPauses) {
  struct fill_case {
    double seconds;
    float max_s;
    float min_s;
    bool tiled;
  };
  // The last is long enough that single-precision times are coarser than a sample.
  for (const fill_case &c : {fill_case{400, 30, 1, true}, fill_case{400, 12, 1, true},
                             fill_case{400, 30, 4, false}, fill_case{2600, 30, 1, true}}) {
    const std::string json = R"({"threshold_db":-40,"cut_at_pauses":true,"padding_s":0.1,)"
                             R"("min_pause_s":0.5,"fill_chapters":true,"max_chapter_s":)" +
                             std::to_string(c.max_s) + R"(,"min_chapter_s":)" +
                             std::to_string(c.min_s) + R"(,"contiguous":)" +
                             (c.tiled ? "true" : "false") + "}";
    SCOPED_TRACE(json);
    const talk t = pauses_every_few_seconds(c.seconds);
    const pieces p = fill(t, json);
    ASSERT_GT(p.list.size(), 5u);
    const int64_t limit = std::lround(c.max_s * 16000.0);
    double total = 0.0;
    for (size_t i = 0; i < p.list.size(); ++i) {
      const hush_chapter &h = p.list[i];
      const int64_t len = sample(h.t1) - sample(h.t0);
      EXPECT_LE(len, limit) << i;
      EXPECT_GE(len, std::lround(c.min_s * 16000.0)) << i;
      EXPECT_FALSE(p.forced[i]) << i;
      total += static_cast<double>(len) / 16000.0;
      if (i == 0) continue;
      if (c.tiled) {
        EXPECT_EQ(h.t0, p.list[i - 1].t1) << i;
      } else {
        EXPECT_GT(h.t0, p.list[i - 1].t1) << i;
        EXPECT_TRUE(in_a_pause(t, p.list[i - 1].t1)) << "end at " << p.list[i - 1].t1;
      }
      EXPECT_TRUE(in_a_pause(t, h.t0)) << "cut at " << h.t0;
    }
    // The stretches of speech alone would be 1.5 to 6 s.
    EXPECT_GE(total / static_cast<double>(p.list.size()), 0.7 * c.max_s);
    if (c.tiled) {
      EXPECT_EQ(p.list.front().t0, 0.0f);
      EXPECT_EQ(p.list.back().t1, t.duration());
    }
  }
}

TEST(FillChapters, TheCutGoesToTheLongestThenQuietestPauseOfTheWindow) {
  // Pauses of 0.6 s every 4 s; in the window of the first cut (20 to 30 s) one of 1.2 s at 24 s.
  talk longer;
  longer.add(0.5, kPause);
  for (int i = 0; i < 12; ++i) {
    longer.add(3.4, kSpeech);
    longer.add(i == 5 ? 1.2 : 0.6, kPause);
  }
  const pieces a = fill(longer, "{" + kAsr + R"(,"contiguous":true,"fill_chapters":true})");
  ASSERT_GE(a.list.size(), 2u);
  EXPECT_NEAR(a.list[0].t1, 24.5f, 0.01f);

  // Pauses of 0.6 s, at -60 dB but the one at 20.4 s at -80 dB: the quieter wins though later
  // ones fit the window too.
  talk quieter;
  quieter.add(0.5, kPause);
  for (int i = 0; i < 12; ++i) {
    quieter.add(i == 5 ? 4.0 : 3.5, kSpeech);
    quieter.add(0.6, i == 4 ? kPause : -60.0f);
  }
  const pieces b = fill(quieter, "{" + kAsr + R"(,"contiguous":true,"fill_chapters":true})");
  ASSERT_GE(b.list.size(), 2u);
  EXPECT_NEAR(b.list[0].t1, 20.7f, 0.01f);
}

TEST(FillChapters, OnlyTheCutsInsideUnbrokenSpeechAreForced) {
  const talk t = pauses_every_few_seconds(300, 75.0);
  const pieces p = fill(t, "{" + kAsr + R"(,"contiguous":true,"fill_chapters":true})");
  size_t forced_cuts = 0;
  for (size_t i = 1; i < p.list.size(); ++i) {
    EXPECT_LE(sample(p.list[i].t1) - sample(p.list[i].t0), 30 * 16000) << i;
    const float at = p.list[i].t0;
    if (p.forced[i - 1] && p.forced[i]) {
      ++forced_cuts;
      EXPECT_FALSE(in_a_pause(t, at)) << "forced cut at " << at;
    } else {
      EXPECT_TRUE(in_a_pause(t, at)) << "cut at " << at;
    }
  }
  // 75 s without a pause takes two cuts inside it, and no more are forced.
  EXPECT_EQ(forced_cuts, 2u);
  EXPECT_NE(p.report.find("\"forced\":true"), std::string::npos);
}

// Speech that fades below the threshold well before its pause truly starts, as under noise: each
// detected pause is a tail of quiet speech then the pause at the noise floor, so its middle lies in
// the tail. The pauses (the floor alone) are 0.5 to 0.8 s, the tails 0.9 to 1.4 s.
talk fading_tails(double seconds) {
  talk t;
  uint32_t seed = 7;
  auto uniform = [&seed](double lo, double hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<double>(seed >> 8) / 16777216.0;
  };
  constexpr float kFloor = -52.0f, kTail = -44.0f;
  t.add(0.3, kFloor);
  while (static_cast<double>(t.env.size()) / 100.0 < seconds) {
    t.add(uniform(1.5, 5.0), kSpeech);
    t.env.insert(t.env.end(), static_cast<size_t>(std::lround(uniform(0.9, 1.4) * 100.0)), kTail);
    t.add(uniform(0.5, 0.8), kFloor);
  }
  return t;
}

TEST(FillChapters, QuietCutsGoPastTheFadingEndOfSpeechIntoThePause) {
  const talk t = fading_tails(300);
  const std::string json = "{" + kAsr + R"(,"contiguous":true,"fill_chapters":true)";
  const pieces middle = fill(t, json + "}");
  const pieces quiet = fill(t, json + R"(,"quiet_cuts":true})");
  // The middle of a detected pause falls in the tail; the quiet floor lies in the pause.
  ASSERT_GT(middle.list.size(), 8u);
  for (size_t i = 1; i < middle.list.size(); ++i)
    EXPECT_FALSE(in_a_pause(t, middle.list[i].t0)) << "cut at " << middle.list[i].t0;
  ASSERT_GT(quiet.list.size(), 8u);
  double total = 0.0;
  for (size_t i = 0; i < quiet.list.size(); ++i) {
    const hush_chapter &h = quiet.list[i];
    EXPECT_LE(sample(h.t1) - sample(h.t0), 30 * 16000) << i;
    EXPECT_FALSE(quiet.forced[i]) << i;
    total += static_cast<double>(h.t1 - h.t0);
    if (i == 0) continue;
    EXPECT_EQ(h.t0, quiet.list[i - 1].t1) << i;
    EXPECT_TRUE(in_a_pause(t, h.t0)) << "cut at " << h.t0;
  }
  EXPECT_GE(total / static_cast<double>(quiet.list.size()), 0.7 * 30.0);
}

TEST(FillChapters, QuietCutsWeighAPauseTheLimitClipsByThePartThatCanBeCut) {
  // Pauses of 0.6 s every 4 s, and one of 2.5 s starting 0.2 s before the first piece's limit:
  // the longest, but only its first 0.1 s (past the padding) lies within reach.
  talk t;
  t.add(2.4, kPause);
  for (int i = 0; i < 12; ++i) {
    t.add(3.4, kSpeech);
    t.add(i == 6 ? 2.5 : 0.6, kPause);
  }
  ASSERT_NEAR(t.pauses[6].first, 29.8, 1e-9);
  const std::string json = "{" + kAsr + R"(,"contiguous":true,"fill_chapters":true)";
  const pieces middle = fill(t, json + "}");
  ASSERT_GE(middle.list.size(), 2u);
  EXPECT_NEAR(middle.list[0].t1, 30.0f, 0.001f);
  const pieces quiet = fill(t, json + R"(,"quiet_cuts":true})");
  ASSERT_GE(quiet.list.size(), 2u);
  // The latest pause wholly within reach: 25.8 to 26.4 s.
  EXPECT_GT(quiet.list[0].t1, 25.8f);
  EXPECT_LT(quiet.list[0].t1, 26.4f);
}

TEST(FillChapters, QuietCutsChangeOnlyTiledFillsWithoutRoomTone) {
  const talk t = fading_tails(150);
  for (const char *rest :
       {R"("max_chapter_s":30,"contiguous":true)",
        R"("max_chapter_s":30,"contiguous":false,"fill_chapters":true)",
        R"("max_chapter_s":30,"contiguous":true,"fill_chapters":true,"head_room_s":0.3,)"
        R"("tail_room_s":0.3)",
        R"("max_chapter_s":0,"contiguous":true,"fill_chapters":true)"}) {
    const std::string base = R"({"threshold_db":-40,"cut_at_pauses":true,"padding_s":0.1,)"
                             R"("min_pause_s":0.5,"min_chapter_s":1,)" +
                             std::string(rest);
    EXPECT_EQ(fill(t, base + R"(,"quiet_cuts":true})").report, fill(t, base + "}").report) << rest;
  }
}

TEST(FillChapters, WithoutALimitTheKeyChangesNothing) {
  const talk t = pauses_every_few_seconds(120);
  for (const char *rest : {R"("contiguous":true)", R"("contiguous":false,"max_chapter_s":0)"}) {
    const std::string base = R"({"threshold_db":-40,"min_pause_s":0.5,)" + std::string(rest);
    EXPECT_EQ(fill(t, base + R"(,"fill_chapters":true})").report, fill(t, base + "}").report)
        << rest;
  }
}

} // namespace
