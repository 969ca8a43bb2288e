// The chapter detector: level envelope, hysteresis, length filter, padding, merging and splitting.
#include "base/base.h"
#include "energy_vad/energy_vad.h"
#include "progress_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

hush_opts defaults() {
  hush_opts o;
  hush_opts_defaults(&o);
  return o;
}

// Options that keep every run as it is: no length filter, no padding.
hush_opts bare() {
  hush_opts o = defaults();
  o.min_chapter_s = 0.0f;
  o.padding_s = 0.0f;
  return o;
}

// A 16 kHz signal from (seconds, amplitude) segments.
std::vector<float> secs(std::initializer_list<std::pair<double, float>> segments) {
  std::vector<float> x;
  for (const auto &s : segments)
    x.insert(x.end(), static_cast<size_t>(std::lround(s.first * 16000.0)), s.second);
  return x;
}

// The same from (sample count, amplitude) segments.
std::vector<float> samples(std::initializer_list<std::pair<size_t, float>> segments) {
  std::vector<float> x;
  for (const auto &s : segments)
    x.insert(x.end(), s.first, s.second);
  return x;
}

// Frame i's time, computed as the detector does it.
float ft(int32_t frame) { return static_cast<float>(frame) * 160.0f / 16000.0f; }

struct result {
  int32_t rc = 0;
  std::vector<hush_chapter> chapters;
  float removed = 0.0f;
  float duration = 0.0f;
  std::string error;
};

const float kUnwritten = -777.0f;

result detect(const std::vector<float> &x, const hush_opts &o, hush_progress *progress = nullptr) {
  result r;
  hush_chapter dummy{};
  hush_chapter *ch = &dummy; // must be overwritten
  int32_t n_ch = -5;
  r.removed = kUnwritten;
  r.duration = kUnwritten;
  hush_clear_error();
  r.rc = hush_detect_chapters(x.empty() ? nullptr : x.data(), static_cast<int32_t>(x.size()), &o,
                              &ch, &n_ch, &r.removed, &r.duration, progress);
  r.error = hushcut_last_error();
  if (r.rc == 0) {
    EXPECT_EQ(r.error, "");
    EXPECT_GE(n_ch, 0);
    EXPECT_EQ(ch == nullptr, n_ch == 0);
    if (n_ch > 0) r.chapters.assign(ch, ch + n_ch);
  } else {
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(ch, nullptr);
    EXPECT_EQ(n_ch, 0);
    EXPECT_EQ(r.removed, 0.0f);
  }
  if (ch != &dummy) std::free(ch);
  return r;
}

void expect_chapters(const result &r, const std::vector<hush_chapter> &want) {
  ASSERT_EQ(r.rc, 0) << r.error;
  ASSERT_EQ(r.chapters.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("chapter " + std::to_string(i));
    EXPECT_EQ(r.chapters[i].t0, want[i].t0);
    EXPECT_EQ(r.chapters[i].t1, want[i].t1);
    EXPECT_EQ(r.chapters[i].peak_db, want[i].peak_db);
  }
}

// Removed seconds as the detector sums them: list order, float.
float removed_of(float duration, const std::vector<hush_chapter> &c) {
  float total = 0.0f;
  for (const hush_chapter &h : c)
    total += h.t1 - h.t0;
  const float removed = duration - total;
  return removed < 0.0f ? 0.0f : removed;
}

// Whether any run opens at this threshold, i.e. some frame is louder than threshold + 6.
bool opens(const std::vector<float> &x, float threshold_db) {
  hush_opts o = bare();
  o.threshold_db = threshold_db;
  const result r = detect(x, o);
  EXPECT_EQ(r.rc, 0) << r.error;
  return !r.chapters.empty();
}

// The detector's reports, all in its one stage.
struct recorder : progress_recorder {
  std::vector<int32_t> percents() const {
    std::vector<int32_t> p;
    for (const auto &c : calls) {
      EXPECT_EQ(c.second, "detect");
      p.push_back(c.first);
    }
    return p;
  }
};

// ---------------------------------------------------------------------------------------------
// Entry

TEST(Detect, ArgumentErrors) {
  const hush_opts o = defaults();
  const float x[4] = {0.1f, 0.1f, 0.1f, 0.1f};
  struct row {
    const char *name;
    const float *pcm;
    int32_t n;
    const hush_opts *opts;
  };
  const row rows[] = {
      {"negative count", x, -1, &o},    {"most negative count", nullptr, INT32_MIN, &o},
      {"null options", x, 4, nullptr},  {"null options, no samples", nullptr, 0, nullptr},
      {"null samples", nullptr, 1, &o},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    recorder prog;
    prog.every_offer = true;
    hush_chapter dummy{};
    hush_chapter *ch = &dummy;
    int32_t n_ch = 9;
    float removed = 5.0f;
    float duration = kUnwritten;
    hush_clear_error();
    EXPECT_EQ(hush_detect_chapters(r.pcm, r.n, r.opts, &ch, &n_ch, &removed, &duration, &prog.rec),
              -1);
    EXPECT_STREQ(hushcut_last_error(), "invalid detect args");
    EXPECT_EQ(ch, nullptr);
    EXPECT_EQ(n_ch, 0);
    EXPECT_EQ(removed, 0.0f);
    EXPECT_EQ(duration, kUnwritten);
    EXPECT_TRUE(prog.calls.empty());
  }
  // The list outputs are required; leaving one out is refused rather than dereferenced.
  hush_chapter *ch = nullptr;
  int32_t n_ch = 0;
  EXPECT_EQ(hush_detect_chapters(x, 4, &o, nullptr, &n_ch, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(hush_detect_chapters(x, 4, &o, &ch, nullptr, nullptr, nullptr, nullptr), -1);
  hush_clear_error();
}

TEST(Detect, NoSamples) {
  const float x = 1.0f;
  for (const float *pcm : {static_cast<const float *>(nullptr), &x}) {
    recorder prog;
    prog.every_offer = true;
    hush_chapter dummy{};
    hush_chapter *ch = &dummy;
    int32_t n_ch = 3;
    float removed = kUnwritten;
    float duration = kUnwritten;
    const hush_opts o = defaults();
    EXPECT_EQ(hush_detect_chapters(pcm, 0, &o, &ch, &n_ch, &removed, &duration, &prog.rec), 0);
    EXPECT_EQ(ch, nullptr);
    EXPECT_EQ(n_ch, 0);
    EXPECT_EQ(removed, 0.0f);
    EXPECT_EQ(duration, 0.0f);
    EXPECT_TRUE(prog.calls.empty());
  }
}

TEST(Detect, OptionalOutputsMayBeNull) {
  const std::vector<float> x = secs({{8, 0.1f}, {2, 0.0f}, {10, 0.1f}});
  const hush_opts o = defaults();
  hush_chapter *ch = nullptr;
  int32_t n_ch = 0;
  ASSERT_EQ(hush_detect_chapters(x.data(), 320000, &o, &ch, &n_ch, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(n_ch, 2);
  std::free(ch);
}

// ---------------------------------------------------------------------------------------------
// Level envelope

TEST(Envelope, ShortInputIsOneFrameOverAllSamples) {
  // One loud sample at the end of n samples: the single frame's mean runs over n, not 320.
  for (int32_t n : {1, 2, 160, 319}) {
    SCOPED_TRACE(n);
    std::vector<float> x(static_cast<size_t>(n), 0.0f);
    x.back() = 0.5f;
    const float level =
        static_cast<float>(std::log10(std::sqrt(0.25 / static_cast<double>(n))) * 20.0);
    const float duration = static_cast<float>(n) / 16000.0f;
    expect_chapters(detect(x, bare()), {{0.0f, duration, level}});
  }
}

TEST(Envelope, FrameCountLeavesTheTailUnframed) {
  // F = (n - 320) / 160 + 1. Samples from 160 F + 160 on belong to no frame; those in
  // [160 F, 160 F + 160) only to the last frame, F - 1.
  struct row {
    int32_t n;
    int32_t frames;
  };
  const row rows[] = {{320, 1}, {479, 1},      {480, 2},      {481, 2},       {639, 2},
                      {640, 3}, {160000, 999}, {160100, 999}, {320000, 1999}, {320159, 1999}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.n);
    ASSERT_EQ((r.n - 320) / 160 + 1, r.frames);
    const size_t uncovered = static_cast<size_t>(160 * r.frames + 160);
    if (uncovered < static_cast<size_t>(r.n)) {
      std::vector<float> x(static_cast<size_t>(r.n), 0.0f);
      std::fill(x.begin() + static_cast<std::ptrdiff_t>(uncovered), x.end(), 0.5f);
      const result res = detect(x, bare());
      EXPECT_EQ(res.rc, 0);
      EXPECT_TRUE(res.chapters.empty()) << "samples past the last frame were measured";
      EXPECT_EQ(res.removed, static_cast<float>(r.n) / 16000.0f);
    }
    std::vector<float> x(static_cast<size_t>(r.n), 0.0f);
    const size_t from = static_cast<size_t>(160 * r.frames);
    std::fill(x.begin() + static_cast<std::ptrdiff_t>(from),
              x.begin() + static_cast<std::ptrdiff_t>(from + 160), 0.5f);
    const float half = static_cast<float>(std::log10(std::sqrt(0.25 * 160.0 / 320.0)) * 20.0);
    expect_chapters(detect(x, bare()),
                    {{ft(r.frames - 1), static_cast<float>(r.n) / 16000.0f, half}});
  }
}

TEST(Envelope, ExactLevels) {
  // A run opens at a frame strictly louder than threshold + 6, so a level L sits exactly at
  // threshold L - 6: no run there, a run one float lower.
  struct row {
    const char *name;
    std::vector<float> signal;
    float level;
  };
  const row rows[] = {
      {"digital silence", std::vector<float>(16000, 0.0f), -120.0f},
      {"below the rms floor", std::vector<float>(16000, 5e-13f), -120.0f},
      {"rms 1e-9", std::vector<float>(16000, 1e-9f), -180.0f},
      {"negative samples", std::vector<float>(16000, -1e-9f), -180.0f},
      {"constant 0.1", std::vector<float>(16000, 0.1f), -20.0f},
      {"full scale", std::vector<float>(16000, 1.0f), 0.0f},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const float at = r.level - 6.0f;
    ASSERT_EQ(at + 6.0f, r.level);
    EXPECT_FALSE(opens(r.signal, at));
    EXPECT_TRUE(opens(r.signal, std::nextafter(at, -kInf)));
  }
}

TEST(Envelope, PeakLevels) {
  // Constant 0.1: -20.0 exactly.
  expect_chapters(detect(std::vector<float>(16000, 0.1f), bare()), {{0.0f, 1.0f, -20.0f}});
  // 160 samples of 0.1 then 160 zeros.
  const result half = detect(samples({{160, 0.1f}, {160, 0.0f}}), bare());
  ASSERT_EQ(half.chapters.size(), 1u);
  EXPECT_NEAR(half.chapters[0].peak_db, -23.0103, 5e-5);
  // Alternating signs measure as their magnitude.
  std::vector<float> alt(320);
  for (size_t i = 0; i < alt.size(); ++i)
    alt[i] = i % 2 ? -0.1f : 0.1f;
  expect_chapters(detect(alt, bare()), {{0.0f, 0.02f, -20.0f}});
}

TEST(Envelope, ProgressOffers) {
  struct row {
    int32_t n;
    std::vector<int32_t> offered;
  };
  const row rows[] = {
      {100, {40, 40, 95}},
      {160000, {40, 40, 95}},
      {164000, {40, 40, 95}},         // 1024 frames
      {164160, {40, 40, 94, 95}},     // 1025 frames: 1024 / 1025 * 55 = 54.9
      {320000, {40, 40, 68, 95}},     // 1999 frames: 1024 / 1999 * 55 = 28.17
      {328000, {40, 40, 67, 94, 95}}, // 2049 frames
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.n);
    const std::vector<float> x(static_cast<size_t>(r.n), 0.0f);
    recorder prog;
    prog.every_offer = true;
    EXPECT_EQ(detect(x, defaults(), &prog.rec).rc, 0);
    EXPECT_EQ(prog.percents(), r.offered);
  }
  // Through the relay, the repeated 40 reaches the host once.
  const std::vector<float> x(320000, 0.0f);
  recorder prog;
  EXPECT_EQ(detect(x, defaults(), &prog.rec).rc, 0);
  EXPECT_EQ(prog.percents(), (std::vector<int32_t>{40, 68, 95}));
  // After the resampler's 40 in "detect", only the rises remain.
  recorder after;
  after.rec.last_percent = 40;
  after.rec.last_stage = HUSH_STAGE_DETECT;
  EXPECT_EQ(detect(x, defaults(), &after.rec).rc, 0);
  EXPECT_EQ(after.percents(), (std::vector<int32_t>{68, 95}));
}

TEST(Envelope, Cancellation) {
  const std::vector<float> x = secs({{8, 0.1f}, {2, 0.0f}, {10, 0.1f}});
  for (int32_t at : {40, 68, 95}) {
    SCOPED_TRACE(at);
    recorder prog;
    prog.cancel_at_percent = at;
    const result r = detect(x, defaults(), &prog.rec);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error, "cancelled");
    EXPECT_EQ(prog.calls.back().first, at);
    // The duration is stored just after the first report.
    EXPECT_EQ(r.duration, at == 40 ? kUnwritten : 20.0f);
  }
}

// ---------------------------------------------------------------------------------------------
// Segmentation

TEST(Segment, WorkedExample) {
  // 8 s at 0.1, 2 s of zeros, 10 s at 0.1; runs [0, 800) and [999, 1999).
  const std::vector<float> x = secs({{8, 0.1f}, {2, 0.0f}, {10, 0.1f}});
  const float t0b = ft(999) - 0.25f;
  const result r = detect(x, defaults());
  expect_chapters(r, {{0.0f, 8.25f, -20.0f}, {t0b, 20.0f, -20.0f}});
  EXPECT_EQ(r.duration, 20.0f);
  EXPECT_EQ(r.removed, 20.0f - (8.25f + (20.0f - t0b)));
  EXPECT_EQ(r.removed, 1.4899998f);
  EXPECT_NEAR(t0b, 9.74, 1e-6);

  hush_opts split = defaults();
  split.max_chapter_s = 6.0f;
  const result s = detect(x, split);
  expect_chapters(s, {{0.0f, 6.0f, -20.0f},
                      {6.0f, 8.25f, -20.0f},
                      {t0b, t0b + 6.0f, -20.0f},
                      {t0b + 6.0f, 20.0f, -20.0f}});
  EXPECT_EQ(s.removed, removed_of(20.0f, s.chapters));
  EXPECT_EQ(s.removed, r.removed);
}

TEST(Segment, ShortPausesMerge) {
  struct row {
    const char *name;
    std::vector<float> signal;
  };
  const row rows[] = {
      // Runs [0, 800) and [899, 1999): padded gap 0.49 merges.
      {"1 s pause", secs({{8, 0.1f}, {1, 0.0f}, {11, 0.1f}})},
      // 49 quiet frames never close the run.
      {"0.5 s pause", secs({{8, 0.1f}, {0.5, 0.0f}, {11.5, 0.1f}})},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const result res = detect(r.signal, defaults());
    expect_chapters(res, {{0.0f, 20.0f, -20.0f}});
    EXPECT_EQ(res.removed, 0.0f);
  }
}

TEST(Segment, MinimumSilenceInFrames) {
  // Speech to sample 96000 ends the first run at frame 600 if enough quiet frames follow. A gap of
  // q + 1 hops from there leaves q fully quiet frames; the default needs 81. Both signals are
  // 205280 samples long.
  const float d = 205280.0f / 16000.0f;
  struct row {
    size_t quiet_frames;
    std::vector<hush_chapter> want;
  };
  const row rows[] = {
      {80, {{0.0f, d, -20.0f}}},
      {81, {{0.0f, 6.0f, -20.0f}, {ft(681), d, -20.0f}}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.quiet_frames);
    const size_t gap = (r.quiet_frames + 1) * 160;
    const std::vector<float> x =
        samples({{96000, 0.1f}, {gap, 0.0f}, {205280 - 96000 - gap, 0.1f}});
    expect_chapters(detect(x, bare()), r.want);
  }
}

TEST(Segment, BandBelowTheEntryLevel) {
  // 0.0158 is -36.0 dB, between the threshold -40 and the entry level -34; half of such a frame
  // is -39.0 dB, still not quiet.
  const result alive = detect(secs({{6, 0.1f}, {2, 0.0158f}, {2, 0.0f}}), bare());
  expect_chapters(alive, {{0.0f, 8.0f, -20.0f}});

  const result never = detect(secs({{2, 0.0f}, {6, 0.0158f}, {2, 0.0f}}), bare());
  expect_chapters(never, {});
  EXPECT_EQ(never.removed, 10.0f);

  // Speech bursts in the band's run: the run opens at the first loud frame only.
  // Band frames between quiet stretches restart the count: 49 + 49 quiet frames never close.
  const result split_quiet =
      detect(secs({{6, 0.1f}, {0.5, 0.0f}, {0.5, 0.0158f}, {0.5, 0.0f}, {6, 0.1f}}), bare());
  expect_chapters(split_quiet, {{0.0f, 13.5f, -20.0f}});

  const result late = detect(secs({{1, 0.0158f}, {6, 0.1f}, {3, 0.0f}}), bare());
  expect_chapters(late, {{ft(99), 7.0f, -20.0f}});
}

TEST(Segment, MinimumChapterLength) {
  // Speech from sample 16160 opens the run at frame 100; the run ends at the first quiet frame.
  struct row {
    size_t speech_end;
    bool kept;
  };
  const row rows[] = {{96000, true}, {95840, false}}; // runs [100, 600) and [100, 599)
  for (const row &r : rows) {
    SCOPED_TRACE(r.speech_end);
    const std::vector<float> x =
        samples({{16160, 0.0f}, {r.speech_end - 16160, 0.1f}, {128000 - r.speech_end, 0.0f}});
    const result res = detect(x, defaults());
    if (r.kept)
      expect_chapters(res, {{1.0f - 0.25f, 6.0f + 0.25f, -20.0f}});
    else
      expect_chapters(res, {});
    EXPECT_EQ(res.removed, removed_of(8.0f, res.chapters));
  }
}

TEST(Segment, PaddingStaysInsideTheRecording) {
  hush_opts o = defaults();
  // Speech to both ends: the padding is clamped at 0 and at the duration.
  expect_chapters(detect(secs({{6, 0.1f}}), o), {{0.0f, 6.0f, -20.0f}});
  // A wide padding around a chapter in the middle.
  o.padding_s = 3.0f;
  const result r = detect(secs({{1, 0.0f}, {6, 0.1f}, {1.5, 0.0f}}), o);
  expect_chapters(r, {{0.0f, 8.5f, -20.0f}});
  EXPECT_EQ(r.removed, 0.0f);
  // A run open at the end takes the duration, not the frame count.
  const result tail = detect(samples({{16000, 0.0f}, {96100, 0.1f}}), bare());
  expect_chapters(tail, {{ft(99), 112100.0f / 16000.0f, -20.0f}});
}

TEST(Segment, MergeOnlyBelowMinimumSilence) {
  // Runs [0, 600) and [700, ...) padded by 0.25: [0, 6.25] and [6.75, ...], a gap of exactly 0.5.
  const std::vector<float> x = samples({{96000, 0.1f}, {16160, 0.0f}, {95840, 0.5f}});
  const float d = static_cast<float>(x.size()) / 16000.0f;
  const float peak_b = static_cast<float>(std::log10(0.5) * 20.0);
  hush_opts o = defaults();
  o.min_silence_s = 0.5f;
  expect_chapters(detect(x, o), {{0.0f, 6.25f, -20.0f}, {6.75f, d, peak_b}});
  o.min_silence_s = std::nextafter(0.5f, 1.0f);
  expect_chapters(detect(x, o), {{0.0f, d, peak_b}});
  // Overlapping padded chapters merge whatever the gap.
  o.min_silence_s = 0.5f;
  o.padding_s = 1.0f;
  expect_chapters(detect(x, o), {{0.0f, d, peak_b}});
}

TEST(Segment, MergeKeepsTheEarlierStartAndTheHigherPeak) {
  // Runs [99, 102) at 0.5 and [201, 204) at 0.1; padded by 0.5 they overlap by 0.01 s.
  hush_opts o = bare();
  o.min_silence_s = 0.0f; // one quiet frame closes a run
  const std::vector<float> x =
      samples({{16000, 0.0f}, {320, 0.5f}, {16000, 0.0f}, {320, 0.1f}, {16000, 0.0f}});
  const float peak_a = static_cast<float>(std::log10(0.5) * 20.0);
  o.padding_s = 0.25f;
  expect_chapters(detect(x, o), {{ft(99) - 0.25f, ft(102) + 0.25f, peak_a},
                                 {ft(201) - 0.25f, ft(204) + 0.25f, -20.0f}});
  o.padding_s = 0.5f;
  expect_chapters(detect(x, o), {{ft(99) - 0.5f, ft(204) + 0.5f, peak_a}});
}

TEST(Segment, Splitting) {
  const std::vector<float> x = secs({{20, 0.1f}});
  struct row {
    float max_s;
    std::vector<hush_chapter> want;
  };
  const row rows[] = {
      {0.0f, {{0.0f, 20.0f, -20.0f}}},
      {-5.0f, {{0.0f, 20.0f, -20.0f}}},
      {20.0f, {{0.0f, 20.0f, -20.0f}}},
      {19.999999f, {{0.0f, 20.0f, -20.0f}}}, // within the 1e-6 tolerance
      {10.0f, {{0.0f, 10.0f, -20.0f}, {10.0f, 20.0f, -20.0f}}},
      {7.0f, {{0.0f, 7.0f, -20.0f}, {7.0f, 14.0f, -20.0f}, {14.0f, 20.0f, -20.0f}}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.max_s);
    hush_opts o = defaults();
    o.max_chapter_s = r.max_s;
    const result res = detect(x, o);
    expect_chapters(res, r.want);
    EXPECT_EQ(res.removed, 0.0f);
  }
}

TEST(Segment, CuttingDropsVanishingChapters) {
  // Negative padding shrinks the chapter [0, 1] to [x, 1 - x]; cutting drops what is 1e-6 s or
  // less, and keeps it when cutting is off.
  const std::vector<float> x = secs({{1, 0.1f}});
  struct row {
    float padding;
    float max_s;
    size_t n_chapters;
  };
  const float x_tiny = std::nextafter(0.5f, 0.0f); // leaves 6e-8 s
  const row rows[] = {
      {-x_tiny, 1.0f, 0}, {-x_tiny, 0.0f, 1}, {-0.5f, 1.0f, 0},
      {-0.7f, 1.0f, 0},   {-0.7f, 0.0f, 1},   {-0.4999f, 1.0f, 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.padding) + " " + std::to_string(r.max_s));
    hush_opts o = bare();
    o.padding_s = r.padding;
    o.max_chapter_s = r.max_s;
    const result res = detect(x, o);
    ASSERT_EQ(res.rc, 0);
    ASSERT_EQ(res.chapters.size(), r.n_chapters);
    if (r.n_chapters == 1) {
      EXPECT_EQ(res.chapters[0].t0, 0.0f - r.padding);
      EXPECT_EQ(res.chapters[0].t1, 1.0f + r.padding);
    }
    EXPECT_EQ(res.removed, removed_of(1.0f, res.chapters));
  }
}

TEST(Segment, RemovedIsNeverNegative) {
  // A negative minimum silence merges nothing, so padded chapters may overlap: [0, 9], [8.99, 20].
  hush_opts o = defaults();
  o.min_silence_s = -1.0f;
  o.padding_s = 1.0f;
  const result r = detect(secs({{8, 0.1f}, {2, 0.0f}, {10, 0.1f}}), o);
  expect_chapters(r, {{0.0f, 9.0f, -20.0f}, {ft(999) - 1.0f, 20.0f, -20.0f}});
  EXPECT_EQ(r.removed, 0.0f);
}

TEST(Segment, ChapterLimit) {
  hush_opts o = defaults();
  // 1/512 s pieces add up exactly: 312500 samples are 10000 pieces, 16 more samples one more.
  o.max_chapter_s = 1.0f / 512.0f;
  const result ok = detect(std::vector<float>(312500, 0.1f), o);
  ASSERT_EQ(ok.rc, 0) << ok.error;
  ASSERT_EQ(ok.chapters.size(), 10000u);
  EXPECT_EQ(ok.chapters.back().t0, 9999.0f / 512.0f);
  EXPECT_EQ(ok.chapters.back().t1, 312500.0f / 16000.0f);

  struct row {
    const char *name;
    size_t n;
    float max_s;
  };
  const row rows[] = {
      {"10001 pieces", 312516, 1.0f / 512.0f},
      {"20000 pieces", 320000, 0.001f},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    o.max_chapter_s = r.max_s;
    const result res = detect(std::vector<float>(r.n, 0.1f), o);
    EXPECT_EQ(res.rc, -1);
    EXPECT_EQ(res.error, "chapter count exceeds 10000");
    EXPECT_EQ(res.duration, static_cast<float>(r.n) / 16000.0f);
  }
}

TEST(Segment, ChapterLimitWithoutSplitting) {
  // Periods of 320 loud and 320 zero samples give one 20-30 ms chapter each.
  hush_opts o = bare();
  o.min_silence_s = 0.0f;
  for (size_t periods : {2u, 10000u, 10001u}) {
    SCOPED_TRACE(periods);
    std::vector<float> x(periods * 640, 0.0f);
    for (size_t p = 0; p < periods; ++p)
      std::fill(x.begin() + static_cast<std::ptrdiff_t>(640 * p),
                x.begin() + static_cast<std::ptrdiff_t>(640 * p + 320), 0.1f);
    const result r = detect(x, o);
    if (periods <= 10000) {
      ASSERT_EQ(r.rc, 0) << r.error;
      EXPECT_EQ(r.chapters.size(), periods);
      // Many small terms: the total is a float sum in list order.
      EXPECT_EQ(r.removed, removed_of(r.duration, r.chapters));
    } else {
      EXPECT_EQ(r.rc, -1);
      EXPECT_EQ(r.error, "chapter count exceeds 10000");
    }
  }
}

TEST(Segment, TinyMaximumFailsInsteadOfRunningAway) {
  // Once p + max no longer moves p the cutting would never end; the limit must stop it.
  const std::vector<std::vector<float>> signals = {
      secs({{20, 0.1f}}), secs({{8, 0.1f}, {2, 0.0f}, {10, 0.1f}}), secs({{3, 0.0f}, {10, 0.1f}})};
  for (const float max_s : {1e-7f, 1e-30f, std::numeric_limits<float>::denorm_min()}) {
    for (size_t i = 0; i < signals.size(); ++i) {
      SCOPED_TRACE(std::to_string(max_s) + " signal " + std::to_string(i));
      hush_opts o = defaults();
      o.max_chapter_s = max_s;
      const result r = detect(signals[i], o);
      EXPECT_EQ(r.rc, -1);
      EXPECT_EQ(r.error, "chapter count exceeds 10000");
    }
  }
}

TEST(Segment, ExtremeOptionsGiveAnAnswer) {
  // Odd values have no documented meaning, but each must end in a result or a message.
  const std::vector<float> x = secs({{8, 0.1f}, {2, 0.0f}, {10, 0.1f}});
  struct row {
    const char *name;
    float hush_opts::*field;
    float value;
    int32_t rc;
    int n_chapters; // on success
  };
  const row rows[] = {
      {"padding 1e30", &hush_opts::padding_s, 1e30f, 0, 1},
      {"padding inf", &hush_opts::padding_s, kInf, 0, 1},
      {"padding -1e30", &hush_opts::padding_s, -1e30f, 0, 2},
      {"padding -inf", &hush_opts::padding_s, -kInf, 0, 2},
      {"padding NaN", &hush_opts::padding_s, kNaN, 0, 2},
      {"min_silence 1e30", &hush_opts::min_silence_s, 1e30f, 0, 1},
      {"min_silence inf", &hush_opts::min_silence_s, kInf, 0, 1},
      {"min_silence -inf", &hush_opts::min_silence_s, -kInf, 0, 2},
      {"min_silence NaN", &hush_opts::min_silence_s, kNaN, 0, 2},
      {"threshold inf", &hush_opts::threshold_db, kInf, 0, 0},
      {"threshold -inf", &hush_opts::threshold_db, -kInf, 0, 1},
      {"threshold NaN", &hush_opts::threshold_db, kNaN, 0, 0},
      {"min_chapter inf", &hush_opts::min_chapter_s, kInf, 0, 0},
      {"min_chapter -inf", &hush_opts::min_chapter_s, -kInf, 0, 2},
      {"max_chapter inf", &hush_opts::max_chapter_s, kInf, 0, 2},
      {"max_chapter 1e30", &hush_opts::max_chapter_s, 1e30f, 0, 2},
      {"max_chapter -inf", &hush_opts::max_chapter_s, -kInf, 0, 2},
      {"max_chapter NaN", &hush_opts::max_chapter_s, kNaN, 0, 2},
      {"max_chapter 1e-30", &hush_opts::max_chapter_s, 1e-30f, -1, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    hush_opts o = defaults();
    o.*r.field = r.value;
    const result res = detect(x, o);
    ASSERT_EQ(res.rc, r.rc) << res.error;
    EXPECT_EQ(res.error, r.rc == 0 ? "" : "chapter count exceeds 10000");
    EXPECT_EQ(res.chapters.size(), static_cast<size_t>(r.n_chapters));
    EXPECT_EQ(res.duration, 20.0f);
  }
}

} // namespace
