// Chapter files past the 4 GiB that a WAV file's 32-bit sizes can count. The source is sparse (a
// tone at each end of a hole of zeros) and its data chunk claims the unknown size 0xFFFFFFFF,
// which FFmpeg reads to the end of the file. Each case writes a chapter file of about 4.3 GiB and
// carries the CTest label "long".
#include "hushcut.h"
#include "scratch_files.h"
#include "wav_signal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int32_t kRate = 8000;
constexpr uint16_t kChannels = 64;
constexpr int64_t kFrameBytes = 2 * kChannels;
constexpr int64_t kDataBytes = (int64_t{4600000000} / kFrameBytes) * kFrameBytes;

uint64_t get_le64(const scratch::bytes &b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

// The first n and the last n bytes of a file.
void ends_of(const std::string &path, size_t n, scratch::bytes *head, scratch::bytes *tail) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  head->resize(n);
  tail->resize(n);
  ASSERT_EQ(std::fread(head->data(), 1, n, f), n);
  ASSERT_EQ(fseeko(f, -static_cast<off_t>(n), SEEK_END), 0);
  ASSERT_EQ(std::fread(tail->data(), 1, n, f), n);
  std::fclose(f);
}

// One chapter over the whole recording, written by the PCM copy and by the lossless writer: each
// file becomes RF64, its 64-bit data size that of the source, with the closing tone in place.
TEST(LongSplit, WavChapterPast4GiBBecomesRf64) {
  const scratch::temp_dir tmp;
  const std::string src = tmp.file("big.wav");
  const wavs::format f{1, kChannels, kRate, 16};
  const wavb::bytes tone = wavs::data_body(f, wavs::tones(kRate, {{6.0, 0.5f}}));
  const wavb::bytes head = wavb::join(
      {wavb::riff(), wavs::fmt_chunk(f), wavb::chunk_claiming("data", 0xFFFFFFFFu, tone)});
  {
    const int fd = open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const off_t size = static_cast<off_t>(head.size() - tone.size() + kDataBytes);
    ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(ftruncate(fd, size), 0);
    ASSERT_EQ(pwrite(fd, tone.data(), tone.size(), size - static_cast<off_t>(tone.size())),
              static_cast<ssize_t>(tone.size()));
    ASSERT_EQ(close(fd), 0);
  }
  for (const char *format : {"copy", "wav"}) {
    SCOPED_TRACE(format);
    const std::string out = tmp.file(std::string("out_") + format);
    ASSERT_EQ(hushcut_split_media(src.c_str(), "{\"chapters\":1,\"min_chapter_s\":1}", out.c_str(),
                                  format, nullptr, nullptr),
              1)
        << hushcut_last_error();
    const std::string chapter = out + "/ch_001.wav";
    wavb::bytes start, end;
    ends_of(chapter, tone.size(), &start, &end);
    EXPECT_EQ(std::string(start.begin(), start.begin() + 4), "RF64");
    EXPECT_EQ(std::string(start.begin() + 12, start.begin() + 16), "ds64");
    const uint64_t data_size = get_le64(start, 28);
    EXPECT_EQ(data_size, static_cast<uint64_t>(kDataBytes));
    const uint64_t file_size = std::filesystem::file_size(chapter);
    EXPECT_EQ(get_le64(start, 20), file_size - 8);
    EXPECT_LT(file_size - data_size, 256u);
    EXPECT_TRUE(end == tone);
    std::filesystem::remove_all(out);
  }
}

} // namespace
