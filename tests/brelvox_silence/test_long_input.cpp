// Inputs at the 2^31-byte limit of the WAV reader. The files are sparse: a header, tone at the
// start and at the end, and a hole of zeros in between, so they cost almost no disk. SizeLimits
// cases are refused before any allocation; LongInput cases decode about a billion frames and carry
// the CTest label "long" (ctest -L long runs just them).
#include "base/base.h"
#include "take_text.h"
#include "wav_signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <yyjson.h>

namespace {

constexpr int64_t k2GiB = int64_t{1} << 31;

// A file of file_size bytes: a canonical header whose data chunk claims data_size bytes, the
// samples of head at the start of the data and those of tail at the end of the file.
void write_sparse(const std::string &path, const wavs::format &f, int64_t file_size,
                  uint32_t data_size, const wavb::bytes &head, const wavb::bytes &tail) {
  const wavb::bytes hdr =
      wavb::join({wavb::riff(), wavs::fmt_chunk(f), wavb::chunk_claiming("data", data_size, head)});
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, hdr.data(), hdr.size()), static_cast<ssize_t>(hdr.size()));
  ASSERT_EQ(ftruncate(fd, file_size), 0);
  if (!tail.empty()) {
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), file_size - static_cast<int64_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
  }
  ASSERT_EQ(close(fd), 0);
}

std::string analyze(const std::string &path) {
  return take_text(hushcut_analyze(path.c_str(), nullptr));
}

class BigFile : public ::testing::Test {
protected:
  scratch::temp_dir tmp_;
  const std::string dir_ = tmp_.path();
};

using SizeLimits = BigFile;
using LongInput = BigFile;

TEST_F(SizeLimits, FileAndChunkSizesPastTheLimit) {
  const wavs::format f{1, 1, 16000, 16};
  const std::string path = dir_ + "/big.wav";
  const std::string out = dir_ + "/out";
  struct row {
    int64_t file_size;
    uint32_t data_size;
    const char *message;
  };
  const row rows[] = {
      {k2GiB + 1, static_cast<uint32_t>(k2GiB + 1 - 44), "wav exceeds 2GB limit"},
      {k2GiB + 4096, 4000, "wav exceeds 2GB limit"},
      {k2GiB, static_cast<uint32_t>(k2GiB + 1), "data chunk too large"},
      {k2GiB, 0xFFFFFFFFu, "data chunk too large"},
      // Exactly 2^31 is not too large, but it is more than the file holds after the header.
      {k2GiB, static_cast<uint32_t>(k2GiB), "data read fail"},
      {k2GiB, static_cast<uint32_t>(k2GiB - 43), "data read fail"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.file_size) + " bytes, data " + std::to_string(r.data_size));
    write_sparse(path, f, r.file_size, r.data_size, {}, {});
    EXPECT_EQ(analyze(path), std::string("NULL ") + r.message);
    EXPECT_EQ(hushcut_write_chapters(path.c_str(), nullptr, out.c_str()), -1);
    EXPECT_STREQ(hushcut_last_error(), r.message);
    EXPECT_FALSE(scratch::exists(out + "/chapters.json"));
  }
}

wavb::bytes tone_bytes(const wavs::format &f, double seconds) {
  return wavs::data_body(f, wavs::tones(f.rate, {{seconds, 0.5f}}));
}

double member(yyjson_val *obj, const char *key) { return yyjson_get_num(yyjson_obj_get(obj, key)); }

// A file of exactly 2^31 bytes: 1073741802 frames of 16-bit mono at 16 kHz, about 18.6 hours, with
// 10 s of tone at each end. Every offset and count on the way is past 2^30.
TEST_F(LongInput, AnalysisAndExportOfAFileOfExactly2GiB) {
  const wavs::format f{1, 1, 16000, 16};
  const int64_t frames = (k2GiB - 44) / 2;
  const std::string path = dir_ + "/long.wav";
  const wavb::bytes tone = tone_bytes(f, 10.0);
  write_sparse(path, f, k2GiB, static_cast<uint32_t>(k2GiB - 44), tone, tone);

  const std::string report = analyze(path);
  yyjson_doc *doc = yyjson_read(report.c_str(), report.size(), 0);
  ASSERT_NE(doc, nullptr) << report;
  yyjson_val *root = yyjson_doc_get_root(doc);
  const float duration = static_cast<float>(frames) / 16000.0f;
  EXPECT_EQ(member(root, "sample_rate"), 16000.0);
  EXPECT_EQ(member(root, "duration_s"), static_cast<double>(duration));
  EXPECT_NEAR(member(root, "silences_removed_s"), duration - 20.5, 0.05);
  yyjson_val *chapters = yyjson_obj_get(root, "chapters");
  ASSERT_EQ(yyjson_arr_size(chapters), 2u) << report;
  yyjson_val *c1 = yyjson_arr_get(chapters, 0);
  yyjson_val *c2 = yyjson_arr_get(chapters, 1);
  EXPECT_EQ(member(c1, "t0"), 0.0);
  EXPECT_EQ(member(c1, "t1"), 10.25);
  // Near 67000 s a float second has steps of 1/128 s.
  EXPECT_NEAR(member(c2, "t0"), static_cast<double>(frames - 160000) / 16000.0 - 0.25, 0.02);
  EXPECT_EQ(member(c2, "t1"), static_cast<double>(duration));
  // A 20 ms frame holds 8.8 periods of the tone, so its level is near, not at, that of the sine.
  const double tone_db = 20.0 * std::log10(0.5 / std::sqrt(2.0));
  EXPECT_NEAR(member(c1, "peak_db"), tone_db, 0.2);
  EXPECT_NEAR(member(c2, "peak_db"), tone_db, 0.2);
  yyjson_doc_free(doc);

  const std::string out = dir_ + "/out";
  ASSERT_EQ(hushcut_write_chapters(path.c_str(), nullptr, out.c_str()), 2) << hushcut_last_error();
  const wavb::bytes json = scratch::read_file(out + "/chapters.json");
  EXPECT_EQ(std::string(json.begin(), json.end()), report);
  // 10.25 s of samples; the second chapter ends at the last frame, its start is a float product.
  EXPECT_EQ(scratch::read_file(out + "/ch_001.wav").size(), 44u + 2u * 164000u);
  const wavb::bytes last = scratch::read_file(out + "/ch_002.wav");
  EXPECT_NEAR(static_cast<double>(last.size()), 44.0 + 2.0 * 164000.0, 2.0 * 256.0);
  // It ends with the file's last 10 s, rescaled from 1/32768 to 32767 steps: within one code.
  ASSERT_GT(last.size(), tone.size());
  const size_t at = last.size() - tone.size();
  int worst = 0;
  for (size_t i = 0; i < tone.size(); i += 2) {
    const int want = static_cast<int16_t>(tone[i] | tone[i + 1] << 8);
    const int got = static_cast<int16_t>(last[at + i] | last[at + i + 1] << 8);
    worst = std::max(worst, std::abs(got - want));
  }
  EXPECT_LE(worst, 1) << "the last chapter file does not end with the file's last samples";
}

// 8-bit stereo at 7999 Hz, 2^31 bytes: the file decodes to 1073741802 frames, but at 16 kHz they
// would be more samples than a 32-bit count holds, and the analysis refuses.
TEST_F(LongInput, ResampledLengthPastTheCountLimit) {
  const wavs::format f{1, 2, 7999, 8};
  const std::string path = dir_ + "/low-rate.wav";
  write_sparse(path, f, k2GiB, static_cast<uint32_t>(k2GiB - 44), tone_bytes(f, 1.0), {});
  EXPECT_EQ(analyze(path), "NULL resampled length exceeds 2147483647 samples");
}

} // namespace
