// The resampler to 16 kHz: counts, exact values, argument checks, progress and cancellation.
#include "base/base.h"
#include "progress_recorder.h"
#include "wav_io/wav_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using recorder = progress_recorder;

using calls_t = std::vector<std::pair<int32_t, std::string>>;

// Outcome of one call, with the samples copied out of the C block. `out` stays empty unless `rc`
// is 0.
struct result {
  int32_t rc = 0;
  std::vector<float> out;
  std::string error;
};

// Runs one conversion and takes ownership of the returned block: the samples are copied into the
// result and the block is released with `free`, so callers hold no raw pointer. On failure nothing
// is released here; the argument and cancellation tests check separately that the pointer stays
// null.
result resample(const std::vector<float> &src, int32_t rate, hush_progress *progress = nullptr) {
  result r;
  float *out = nullptr;
  int32_t n = 0;
  // Without this, a message left by an earlier call could fail the empty-message check on success,
  // or pass for this call's own error.
  hush_clear_error();
  r.rc =
      hush_resample_to_16k(src.data(), static_cast<int32_t>(src.size()), rate, &out, &n, progress);
  r.error = hushcut_last_error();
  if (r.rc == 0) {
    EXPECT_EQ(r.error, "");
    EXPECT_NE(out, nullptr);
    // EXPECT_NE does not stop the test, so a null block must still be kept away from the copy.
    if (out != nullptr) r.out.assign(out, out + n);
    std::free(out);
  } else {
    EXPECT_EQ(r.rc, -1);
  }
  return r;
}

// Comparing patterns instead of floats separates -0.0 from 0.0 and demands the exact rounding,
// with no tolerance.
uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

TEST(Resample, PassThroughIsABitIdenticalCopy) {
  const float odd[] = {0.0f,
                       -0.0f,
                       1.0f,
                       -1.5f,
                       std::numeric_limits<float>::denorm_min(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::max(),
                       std::numeric_limits<float>::quiet_NaN()};
  std::vector<float> src(odd, odd + 8);
  uint32_t payload_nan = 0x7fc12345u;
  // The slot is added first and then overwritten byte by byte, so the NaN payload gets in without
  // any float conversion.
  src.push_back(0.0f);
  std::memcpy(&src.back(), &payload_nan, sizeof payload_nan);
  const result r = resample(src, 16000);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.out.size(), src.size());
  // Compared as bytes because a NaN is unequal to itself and -0.0 equals 0.0 under `==`.
  EXPECT_EQ(std::memcmp(r.out.data(), src.data(), src.size() * sizeof(float)), 0);
}

TEST(Resample, HalfRateInterpolatesMidpoints) {
  const float s0 = 0.1f, s1 = -0.7f, s2 = 0.25f, s3 = 1.0f;
  // Adds in double and rounds to float once; rounding the sum to float first could change the last
  // bit.
  auto mid = [](float a, float b) {
    return static_cast<float>((static_cast<double>(a) + static_cast<double>(b)) / 2.0);
  };
  const result r = resample({s0, s1, s2, s3}, 8000);
  ASSERT_EQ(r.rc, 0);
  // Outputs sit at positions 0, 0.5, 1 and so on up to 3.5. The last has no right neighbour, so s3
  // appears twice.
  const std::vector<float> want = {s0, mid(s0, s1), s1, mid(s1, s2), s2, mid(s2, s3), s3, s3};
  ASSERT_EQ(r.out.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(bits(r.out[i]), bits(want[i])) << i;
}

TEST(Resample, OutputCounts) {
  struct row {
    int32_t rate;
    int32_t count;
    int32_t expected;
  };
  // The count is the input length times 16000 / rate, rounded down but at least 1: 7 samples at
  // 32000 give 3.5, so 3, while 2 at 48000 give 0.67, so 1. For 170717 samples at 44056 the exact
  // quotient is 62000, but the ratio is rounded to a double first and the product lands just
  // below, hence 61999.
  const row rows[] = {
      {44100, 44100, 16000}, {48000, 48000, 16000},  {48000, 3, 1},         {48000, 2, 1},
      {48000, 1, 1},         {44056, 170717, 61999}, {8000, 1, 2},          {8000, 4, 8},
      {1, 1, 16000},         {96000, 5, 1},          {22050, 22051, 16000}, {32000, 7, 3},
  };
  for (const row &r : rows) {
    SCOPED_TRACE("rate " + std::to_string(r.rate) + " count " + std::to_string(r.count));
    std::vector<float> src(static_cast<size_t>(r.count));
    for (size_t i = 0; i < src.size(); ++i)
      src[i] = static_cast<float>(i % 97) * 0.01f - 0.3f;
    const result res = resample(src, r.rate);
    ASSERT_EQ(res.rc, 0) << res.error;
    ASSERT_EQ(res.out.size(), static_cast<size_t>(r.expected));
    // Output 0 reads position 0, so the first sample must come through unchanged at every rate.
    EXPECT_EQ(bits(res.out[0]), bits(src[0]));
  }
}

TEST(Resample, PositionsAreIndexOverRatio) {
  // Output i reads position i / r with r = 16000 / rate; beyond the last sample it repeats it.
  for (int32_t rate : {7, 11025, 22050, 44100, 48000, 96000}) {
    SCOPED_TRACE(rate);
    std::vector<float> src(300);
    for (size_t i = 0; i < src.size(); ++i)
      src[i] = std::sin(static_cast<float>(i) * 0.37f) * (i % 3 ? 0.5f : -0.9f);
    const result res = resample(src, rate);
    ASSERT_EQ(res.rc, 0);
    // The order of operations matters for a bitwise match: the ratio is rounded first and the
    // index then divided by it. Computing i * rate / 16000 instead may round differently.
    const double r = 16000.0 / rate;
    const int32_t m = std::max(1, static_cast<int32_t>(std::floor(300.0 * r)));
    ASSERT_EQ(res.out.size(), static_cast<size_t>(m));
    for (int32_t i = 0; i < m; ++i) {
      const double p = static_cast<double>(i) / r;
      const int64_t k = static_cast<int64_t>(std::floor(p));
      const double f = p - static_cast<double>(k);
      // Both indices are clamped to the last sample. At 7 Hz the final output, 685713, sits near
      // 299.9994, so k is 299 and its neighbour 300 is clamped to 299.
      const double a = src[static_cast<size_t>(std::min<int64_t>(k, 299))];
      const double b = src[static_cast<size_t>(std::min<int64_t>(k + 1, 299))];
      const float want = static_cast<float>(a * (1.0 - f) + f * b);
      ASSERT_EQ(bits(res.out[static_cast<size_t>(i)]), bits(want)) << "output " << i;
    }
  }
}

TEST(Resample, SingleSampleAtHalfRate) {
  const result r = resample({-0.25f}, 8000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, (std::vector<float>{-0.25f, -0.25f}));
}

TEST(Resample, BadArgumentsFailBeforeAnyReport) {
  const float src[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  float *out = nullptr;
  int32_t out_n = 0;
  struct row {
    const char *name;
    const float *src;
    int32_t n;
    int32_t rate;
    float **out;
    int32_t *out_n;
  };
  // Each row spoils one argument and keeps the rest valid, so a failure points at a single check.
  // The last row covers the 16 kHz copy, which must check its outputs too.
  const row rows[] = {
      {"null source", nullptr, 4, 8000, &out, &out_n},
      {"zero count", src, 0, 8000, &out, &out_n},
      {"negative count", src, -1, 8000, &out, &out_n},
      {"zero rate", src, 4, 0, &out, &out_n},
      {"negative rate", src, 4, -16000, &out, &out_n},
      {"null output block", src, 4, 8000, nullptr, &out_n},
      {"null output count", src, 4, 8000, &out, nullptr},
      {"null output count, pass-through", src, 4, 16000, &out, nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    recorder prog;
    // Records repeated percents as well, so even a report that would normally be filtered out
    // shows up.
    prog.every_offer = true;
    hush_clear_error();
    EXPECT_EQ(hush_resample_to_16k(r.src, r.n, r.rate, r.out, r.out_n, &prog.rec), -1);
    EXPECT_STREQ(hushcut_last_error(), "invalid resample args");
    EXPECT_TRUE(prog.calls.empty());
    EXPECT_EQ(out, nullptr);
  }
}

TEST(Resample, ProgressReports) {
  struct row {
    const char *name;
    int32_t rate;
    size_t count;
    bool every_offer;
    calls_t calls;
  };
  // Interpolation reports every 65536 outputs, scaled into 20 to 40. With 200000 outputs, index
  // 65536 gives 20 + 6.55, so 26, then 131072 gives 33 and 196608 gives 39. The short input yields
  // 362 outputs, too few for a step after the first. Pass-through shows a single 20 where the
  // interpolating rows show two.
  const row rows[] = {
      {"200000 outputs, offered",
       8000,
       100000,
       true,
       {{20, "resample"},
        {20, "resample"},
        {26, "resample"},
        {33, "resample"},
        {39, "resample"},
        {40, "detect"}}},
      {"200000 outputs, delivered",
       8000,
       100000,
       false,
       {{20, "resample"}, {26, "resample"}, {33, "resample"}, {39, "resample"}, {40, "detect"}}},
      // 65536 / 187245 * 20 = 7.00003: only multiples of 65536 give 27 and 34.
      {"187245 outputs, offered",
       32000,
       374490,
       true,
       {{20, "resample"}, {20, "resample"}, {27, "resample"}, {34, "resample"}, {40, "detect"}}},
      {"pass-through, offered", 16000, 200000, true, {{20, "resample"}, {40, "detect"}}},
      {"short input, offered",
       44100,
       1000,
       true,
       {{20, "resample"}, {20, "resample"}, {40, "detect"}}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    recorder prog;
    prog.every_offer = r.every_offer;
    const std::vector<float> src(r.count, 0.5f);
    const result res = resample(src, r.rate, &prog.rec);
    ASSERT_EQ(res.rc, 0) << res.error;
    EXPECT_EQ(prog.calls, r.calls);
  }
}

TEST(Resample, CancellationReleasesTheBlock) {
  // Cancel at each delivered report in turn; the sanitizer build checks that nothing leaks.
  struct row {
    int32_t rate;
    size_t count;
    int calls; // reports delivered without cancelling
  };
  // The call counts match the sequences in ProgressReports: five delivered for 200000 outputs, two
  // for pass-through. A change to the reporting steps has to be carried over here.
  const row rows[] = {{8000, 100000, 5}, {16000, 1000, 2}};
  for (const row &r : rows) {
    const std::vector<float> src(r.count, 0.5f);
    for (int at = 0; at < r.calls; ++at) {
      SCOPED_TRACE("rate " + std::to_string(r.rate) + ", cancel at call " + std::to_string(at));
      recorder prog;
      prog.cancel_at = at;
      float *out = nullptr;
      int32_t n = 0;
      hush_clear_error();
      // Called directly because the helper hides the output pointer. The last value of `at`
      // cancels on the closing "detect" report, and even then the call must fail and hand out no
      // block.
      EXPECT_EQ(hush_resample_to_16k(src.data(), static_cast<int32_t>(src.size()), r.rate, &out, &n,
                                     &prog.rec),
                -1);
      EXPECT_STREQ(hushcut_last_error(), "cancelled");
      // `cancel_at` counts from 0 and the cancelling call is recorded too, so one more entry than
      // `at` means nothing was reported afterwards.
      EXPECT_EQ(prog.calls.size(), static_cast<size_t>(at + 1));
      EXPECT_EQ(out, nullptr);
      std::free(out);
    }
  }
}

TEST(Resample, OutputCountBeyond32BitsFails) {
  // 134218 samples at 1 Hz would be 2147488000 samples at 16 kHz.
  for (size_t count : {134218u, 200000u}) {
    SCOPED_TRACE(count);
    const std::vector<float> src(count, 0.1f);
    const result r = resample(src, 1);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error, "resampled length exceeds 2147483647 samples");
  }
}

} // namespace
