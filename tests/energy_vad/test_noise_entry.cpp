// noise_entry: under a loud bed speech enters nearer the threshold, by as much as the bed's own
// spread allows, so that a soft stretch of speech no longer reads as a pause.
#include "base/base.h"
#include "energy_vad/energy_vad.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A bed at bed_db whose 10 ms levels step through -0.3, 0 and +0.3 dB, with every fifth frame
// dip_db below it (0 for none): the dips are some 6% of the recording and the rest of the bed
// over 20%, so the 2nd percentile lies on the dips, the floor (10th) on the bed, and the spread
// between them is about dip_db.
struct bed {
  float bed_db;
  float dip_db;
  float speech_over; // syllables this far above the bed
  float soft_over;   // the soft stretch's syllables this far above it
};

// 1 s of bed; phrase A (4.5 s); a soft stretch of 2.1 s, syllables of 0.1 s at soft_over
// alternating with 0.2 s at the bed; phrase B; a pause of 2.5 s; phrase C; 1 s of bed. A phrase
// is syllables of 0.2 s at speech_over with dips of 0.1 s to 3 dB over the bed.
std::vector<float> recording(const bed &b) {
  std::vector<float> e;
  auto add = [&](double seconds, float above) {
    for (int32_t k = 0; k < static_cast<int32_t>(seconds * 100.0 + 0.5); ++k) {
      const size_t j = e.size();
      const float step = static_cast<float>(static_cast<int32_t>(j % 3) - 1) * 0.3f;
      const bool dip = above == 0.0f && b.dip_db > 0.0f && j % 5 == 0;
      e.push_back(b.bed_db + above + step - (dip ? b.dip_db : 0.0f));
    }
  };
  auto phrase = [&]() {
    for (int s = 0; s < 15; ++s) {
      add(0.2, b.speech_over);
      add(0.1, 3.0f);
    }
  };
  add(1.0, 0.0f);
  phrase();
  for (int s = 0; s < 7; ++s) {
    add(0.1, b.soft_over);
    add(0.2, 0.0f);
  }
  phrase();
  add(2.5, 0.0f);
  phrase();
  add(1.0, 0.0f);
  return e;
}

std::vector<hush_chapter> chapters_of(const std::vector<float> &env, const std::string &json) {
  hush::options o;
  EXPECT_EQ(hush::parse_options(json.c_str(), &o), 0) << json;
  const float duration = static_cast<float>((env.size() - 1) * 160 + 320) / 16000.0f;
  hush_chapter *c = nullptr;
  int32_t n = 0;
  float removed = 0.0f;
  EXPECT_EQ(hush::chapters_from_envelope(env.data(), static_cast<int32_t>(env.size()), duration, &o,
                                         &c, &n, &removed, nullptr),
            0)
      << hushcut_last_error();
  hush::heap_ptr<hush_chapter> owned(c);
  return std::vector<hush_chapter>(c, c + n);
}

// The tool's chapter options, without and with noise_entry.
const std::string kTool =
    R"({"threshold_auto":true,"keep_short":true,"steady_pauses":true,"pause_auto":true,)"
    R"("pause_share":0.4,"min_chapter_s":1)";

// Phrase A ends at 5.5 s, the soft stretch at 7.6 s, phrase B at 12.1 s, the pause at 14.6 s.
constexpr float kSoftStart = 5.5f, kSoftEnd = 7.6f, kPauseStart = 12.1f, kPauseEnd = 14.6f;

struct entry_case {
  const char *name;
  bed b;
  bool joined; // with noise_entry the soft stretch stays inside the chapter
};

// Without noise_entry every case splits in the soft stretch, whose syllables stay under the 6 dB
// entry level. A steady bed 12 dB under the speech lowers the entry to 3.5 dB, which they
// pass; a bed that dips 8 dB below itself keeps it at 6 dB (0.9 x 8 is over 6), and clean speech,
// 40 dB over its bed, is no loud bed at all.
const entry_case kCases[] = {
    {"steady bed 12 dB under the speech", {-30.0f, 0.0f, 12.0f, 5.5f}, true},
    {"bed with deep dips", {-30.0f, 8.0f, 12.0f, 9.5f}, false},
    {"clean speech", {-70.0f, 0.0f, 40.0f, 18.0f}, false},
};

TEST(NoiseEntry, SoftSpeechUnderASteadyLoudBedStaysInItsChapter) {
  for (const entry_case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> env = recording(c.b);
    const std::vector<hush_chapter> off = chapters_of(env, kTool + "}");
    const std::vector<hush_chapter> on = chapters_of(env, kTool + R"(,"noise_entry":true})");
    // Without it: A | B | C, the first boundary inside the soft stretch.
    ASSERT_EQ(off.size(), 3u);
    EXPECT_GE(off[0].t1, kSoftStart - 0.05f);
    EXPECT_LE(off[1].t0, kSoftEnd + 0.05f);
    if (!c.joined) {
      ASSERT_EQ(on.size(), off.size());
      for (size_t i = 0; i < on.size(); ++i) {
        EXPECT_EQ(on[i].t0, off[i].t0) << i;
        EXPECT_EQ(on[i].t1, off[i].t1) << i;
      }
      continue;
    }
    // With it: A and B one chapter, split only at the real pause.
    ASSERT_EQ(on.size(), 2u);
    EXPECT_LT(on[0].t0, 1.0f);
    EXPECT_GE(on[0].t1, kPauseStart - 0.05f);
    EXPECT_LE(on[0].t1, on[1].t0);
    EXPECT_LE(on[1].t0, kPauseEnd + 0.05f);
  }
}

// A threshold given is not measured: the entry stays 6 dB over it whatever the bed.
TEST(NoiseEntry, AThresholdGivenKeepsTheUsualEntry) {
  const std::vector<float> env = recording({-30.0f, 0.0f, 12.0f, 5.5f});
  const std::string fixed =
      R"({"threshold_db":-29,"steady_pauses":true,"pause_auto":true,"min_chapter_s":1)";
  const std::vector<hush_chapter> off = chapters_of(env, fixed + "}");
  const std::vector<hush_chapter> on = chapters_of(env, fixed + R"(,"noise_entry":true})");
  ASSERT_EQ(off.size(), 3u); // split in the soft stretch, 4.5 dB over the threshold
  ASSERT_EQ(on.size(), off.size());
  for (size_t i = 0; i < on.size(); ++i) {
    EXPECT_EQ(on[i].t0, off[i].t0) << i;
    EXPECT_EQ(on[i].t1, off[i].t1) << i;
  }
}

} // namespace
