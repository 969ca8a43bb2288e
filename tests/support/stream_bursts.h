// Long streams of silence with bursts of tone at chosen frames, and the check that the report has
// one chapter at each burst: for counts past 32 bits, where no WAV file can be compared.
#ifndef HUSHCUT_TESTS_STREAM_BURSTS_H
#define HUSHCUT_TESTS_STREAM_BURSTS_H

#include "hushcut.h"
#include "take_text.h"

#include <gtest/gtest.h>

#include <yyjson.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tone_bursts {

// A chapter's place in a report: t0 and t1 of chapter i (from 1).
struct chapter_times {
  double t0 = -1, t1 = -1;
};
inline std::vector<chapter_times> chapters_of(const std::string &report, double *duration) {
  std::vector<chapter_times> out;
  yyjson_doc *doc = yyjson_read(report.data(), report.size(), 0);
  if (doc == nullptr) return out;
  yyjson_val *root = yyjson_doc_get_root(doc);
  *duration = yyjson_get_real(yyjson_obj_get(root, "duration_s"));
  yyjson_val *list = yyjson_obj_get(root, "chapters");
  for (size_t i = 0; i < yyjson_arr_size(list); ++i) {
    yyjson_val *c = yyjson_arr_get(list, i);
    out.push_back(
        {yyjson_get_real(yyjson_obj_get(c, "t0")), yyjson_get_real(yyjson_obj_get(c, "t1"))});
  }
  yyjson_doc_free(doc);
  return out;
}

// Feeds `frames` frames of 16-bit mono silence with 2-second bursts of tone starting at the
// given frames, in blocks of a million frames; the report.
inline std::string stream(int32_t rate, int64_t frames, const std::vector<int64_t> &bursts) {
  std::unique_ptr<hushcut_stream, void (*)(hushcut_stream *)> s(
      hushcut_stream_new(rate, 1, "{\"min_chapter_s\":1,\"padding_s\":0}"), hushcut_stream_free);
  const int64_t block = 1 << 20;
  const std::vector<int16_t> zeros(static_cast<size_t>(block), 0);
  std::vector<int16_t> tone(static_cast<size_t>(2 * rate));
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(10000.0 * std::sin(2.0 * M_PI * 440.0 * i / rate));
  int64_t pos = 0;
  auto feed = [&](const int16_t *p, int64_t n) {
    EXPECT_EQ(hushcut_stream_feed(s.get(), p, n, HUSHCUT_S16), 0) << hushcut_last_error();
    pos += n;
  };
  for (int64_t at : bursts) {
    while (pos < at)
      feed(zeros.data(), std::min(block, at - pos));
    feed(tone.data(), static_cast<int64_t>(tone.size()));
  }
  while (pos < frames)
    feed(zeros.data(), std::min(block, frames - pos));
  return take_text(hushcut_stream_finish(s.get()));
}

inline void expect(const std::string &report, int32_t rate, int64_t frames,
                   const std::vector<int64_t> &bursts) {
  double duration = 0;
  const std::vector<chapter_times> got = chapters_of(report, &duration);
  EXPECT_EQ(duration, static_cast<double>(static_cast<float>(frames) / static_cast<float>(rate)));
  ASSERT_EQ(got.size(), bursts.size()) << report;
  for (size_t i = 0; i < bursts.size(); ++i) {
    // Float seconds of the report are within about 8 ms of each other at a day's length.
    const double t0 = static_cast<double>(bursts[i]) / rate;
    EXPECT_NEAR(got[i].t0, t0, 0.03) << i;
    EXPECT_NEAR(got[i].t1, t0 + 2.0, 0.03) << i;
  }
}

} // namespace tone_bursts

#endif
