// The PCM16 writer and the chapter export: header bytes, sample codes, cut positions, the output
// directory, file names, failures on disk and round trips through the reader and sox.
#include "base/base.h"
#include "scratch_files.h"
#include "split_write/split_write.h"
#include "take_text.h"
#include "wav_builder.h"
#include "wav_io/wav_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using scratch::exists;
using scratch::read_text;
using scratch::temp_dir;

void write_f32_wav(const std::string &path, uint32_t rate, const std::vector<float> &x) {
  EXPECT_TRUE(scratch::write_file(path, wavb::float_wav(x, rate))) << path;
}

void write_s16_wav(const std::string &path, uint32_t rate, const std::vector<int16_t> &codes) {
  EXPECT_TRUE(scratch::write_file(path, wavb::pcm16_codes_wav(codes, rate))) << path;
}

uint32_t le(const std::string &s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The codes of a 16-bit mono file written by the library; every header field is checked against
// the file's length and the expected rate.
std::vector<int16_t> read_pcm16(const std::string &path, uint32_t rate) {
  const std::string f = read_text(path);
  std::vector<int16_t> codes;
  if (f.size() < 44 || (f.size() - 44) % 2 != 0) {
    ADD_FAILURE() << path << ": " << f.size() << " bytes";
    return codes;
  }
  const uint32_t data = static_cast<uint32_t>(f.size() - 44);
  EXPECT_EQ(f.substr(0, 4), "RIFF") << path;
  EXPECT_EQ(le(f, 4, 4), 36u + data) << path;
  EXPECT_EQ(f.substr(8, 8), "WAVEfmt ") << path;
  EXPECT_EQ(le(f, 16, 4), 16u) << path;
  EXPECT_EQ(le(f, 20, 2), 1u) << path;
  EXPECT_EQ(le(f, 22, 2), 1u) << path;
  EXPECT_EQ(le(f, 24, 4), rate) << path;
  EXPECT_EQ(le(f, 28, 4), 2u * rate) << path;
  EXPECT_EQ(le(f, 32, 2), 2u) << path;
  EXPECT_EQ(le(f, 34, 2), 16u) << path;
  EXPECT_EQ(f.substr(36, 4), "data") << path;
  EXPECT_EQ(le(f, 40, 4), data) << path;
  for (size_t at = 44; at < f.size(); at += 2)
    codes.push_back(static_cast<int16_t>(static_cast<uint16_t>(le(f, at, 2))));
  return codes;
}

std::string analyze_text(const std::string &wav, const char *opts) {
  return take_text(hushcut_analyze(wav.c_str(), opts), "NULL: ");
}

int32_t export_chapters(const std::string &wav, const char *opts, const std::string &dir) {
  return hushcut_write_chapters(wav.c_str(), opts, dir.c_str());
}

std::string err() { return hushcut_last_error(); }

float from_bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Source samples that the writer turns back into the given codes: code / 32767 scaled by 32767
// lands within a tiny fraction of the code.
std::vector<float> as_samples(const std::vector<int16_t> &codes) {
  std::vector<float> x;
  for (int16_t c : codes)
    x.push_back(static_cast<float>(c) / 32767.0f);
  return x;
}

// Silence with a loud stretch [begin, end) whose codes differ from sample to sample.
std::vector<int16_t> loud_between(size_t n, size_t begin, size_t end) {
  std::vector<int16_t> codes(n, 0);
  for (size_t i = begin; i < end; ++i)
    codes[i] = static_cast<int16_t>(10000 + i % 20000);
  return codes;
}

const char *const kDevFull = "/dev/full";

// ---------------------------------------------------------------------------------------------
// Writer

TEST(Pcm16Writer, HeaderBytes) {
  temp_dir tmp;
  const float unused = 0.5f;
  ASSERT_EQ(hush_wav_write_pcm16((tmp.file("empty.wav")).c_str(), &unused, 0, 16000), 0);
  const unsigned char empty[44] = {'R', 'I', 'F',  'F',  36,  0,   0,   0,    'W', 'A', 'V',
                                   'E', 'f', 'm',  't',  ' ', 16,  0,   0,    0,   1,   0,
                                   1,   0,   0x80, 0x3E, 0,   0,   0,   0x7D, 0,   0,   2,
                                   0,   16,  0,    'd',  'a', 't', 'a', 0,    0,   0,   0};
  EXPECT_EQ(read_text(tmp.file("empty.wav")),
            std::string(reinterpret_cast<const char *>(empty), 44));

  const std::vector<float> x(1000, 0.25f);
  ASSERT_EQ(hush_wav_write_pcm16((tmp.file("k.wav")).c_str(), x.data(), 1000, 44100), 0);
  const std::string f = read_text(tmp.file("k.wav"));
  ASSERT_EQ(f.size(), 2044u);
  const unsigned char head[44] = {'R', 'I', 'F',  'F',  0xF4, 0x07, 0,    0,    'W',  'A', 'V',
                                  'E', 'f', 'm',  't',  ' ',  16,   0,    0,    0,    1,   0,
                                  1,   0,   0x44, 0xAC, 0,    0,    0x88, 0x58, 0x01, 0,   2,
                                  0,   16,  0,    'd',  'a',  't',  'a',  0xD0, 0x07, 0,   0};
  EXPECT_EQ(f.substr(0, 44), std::string(reinterpret_cast<const char *>(head), 44));
  EXPECT_EQ(f.substr(44, 2), std::string("\x00\x20", 2)); // 8191.75 rounds to 8192, little-endian
}

TEST(Pcm16Writer, SampleCodes) {
  const float inf = std::numeric_limits<float>::infinity();
  const float tie_2_5 = from_bits(0x38A00140u);   // 32767 x is exactly 2.5 in float
  const float near_17_5 = from_bits(0x3A0C0118u); // 17.5 in float, 17.49999998 in double
  struct Case {
    float x;
    int16_t code;
  };
  const Case cases[] = {
      {2.5f, 32767},
      {1.0f, 32767},
      {0.5f, 16384}, // 16383.5 ties to even
      {0.0f, 0},
      {-0.5f, -16384},
      {-1.0f, -32767},
      {-3.0f, -32767},
      {std::nextafter(1.0f, 2.0f), 32767},
      {std::nextafter(-1.0f, 0.0f), -32767},
      {0.25f, 8192},   // 8191.75: nearest, not truncated
      {tie_2_5, 2},    // ties to even, not away from zero
      {-tie_2_5, -2},  //
      {near_17_5, 18}, // the product is single precision
      {inf, 32767},    //
      {-inf, -32767},  //
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {-std::numeric_limits<float>::quiet_NaN(), 0},
  };
  std::vector<float> x;
  for (const Case &c : cases)
    x.push_back(c.x);
  temp_dir tmp;
  ASSERT_EQ(hush_wav_write_pcm16((tmp.file("c.wav")).c_str(), x.data(),
                                 static_cast<int32_t>(x.size()), 8000),
            0);
  const std::vector<int16_t> codes = read_pcm16(tmp.file("c.wav"), 8000);
  ASSERT_EQ(codes.size(), x.size());
  for (size_t i = 0; i < x.size(); ++i)
    EXPECT_EQ(codes[i], cases[i].code) << "sample " << i << " = " << cases[i].x;
}

TEST(Pcm16Writer, InvalidArguments) {
  temp_dir tmp;
  const std::string path = tmp.file("bad.wav");
  const float x[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  struct Case {
    const char *path;
    const float *samples;
    int32_t count;
    int32_t rate;
  };
  const Case cases[] = {
      {nullptr, x, 4, 16000},       {path.c_str(), nullptr, 0, 16000},
      {path.c_str(), x, -1, 16000}, {path.c_str(), x, 4, 0},
      {path.c_str(), x, 4, -8000},  {path.c_str(), x, 2147483630, 16000}, // RIFF size would wrap
  };
  for (const Case &c : cases) {
    hush_set_error("stale");
    EXPECT_EQ(hush_wav_write_pcm16(c.path, c.samples, c.count, c.rate), -1)
        << c.count << " " << c.rate;
    EXPECT_EQ(err(), "invalid wav write args");
    EXPECT_FALSE(exists(path));
  }
}

TEST(Pcm16Writer, ReplacesAnExistingFile) {
  temp_dir tmp;
  const std::string path = tmp.file("r.wav");
  ASSERT_TRUE(scratch::write_text(path, std::string(5000, 'z')));
  const float x[3] = {0.5f, -0.5f, 1.0f};
  ASSERT_EQ(hush_wav_write_pcm16(path.c_str(), x, 3, 22050), 0);
  EXPECT_EQ(read_pcm16(path, 22050), (std::vector<int16_t>{16384, -16384, 32767}));
}

TEST(Pcm16Writer, OpenWriteAndCloseFailures) {
  temp_dir tmp;
  const float x = 0.5f;
  EXPECT_EQ(hush_wav_write_pcm16((tmp.file("missing/a.wav")).c_str(), &x, 1, 16000), -1);
  EXPECT_EQ(err(), "cannot create output wav");
  EXPECT_EQ(hush_wav_write_pcm16(tmp.path().c_str(), &x, 1, 16000), -1);
  EXPECT_EQ(err(), "cannot create output wav");

  if (!exists(kDevFull)) GTEST_SKIP() << "no " << kDevFull;
  // One sample stays in the stream's buffer until the close; 100000 do not.
  const std::vector<float> many(100000, 0.5f);
  for (int32_t count : {1, 100000}) {
    hush_clear_error();
    EXPECT_EQ(hush_wav_write_pcm16(kDevFull, many.data(), count, 16000), -1) << count;
    EXPECT_EQ(err(), "cannot write output wav") << count;
  }
}

// ---------------------------------------------------------------------------------------------
// Export

const char *const kBare = R"({"min_silence_s":0.1,"padding_s":0,"min_chapter_s":0})";

// Chapter times come from the 16 kHz frames; the cut at the file's rate uses single-precision
// products with a floor for the start and a ceiling for the end.
TEST(Export, CutPositionsAtTheFilesRate) {
  struct Case {
    uint32_t rate;
    size_t n_frames;
    size_t loud_begin, loud_end; // the loud stretch of the source
    size_t start, end;
    const char *head;    // rate and duration
    const char *chapter; // the chapter's times
  };
  const Case cases[] = {
      // 0.01f * 16000 is 159.99999642 exactly but 160 in float; 0.3f * 16000 is 4800.0002 exactly.
      {16000, 8000, 320, 4800, 160, 4800, R"({"sample_rate":16000,"duration_s":0.5,)",
       R"("chapters":[{"i":1,"t0":0.009999999776482582,"t1":0.30000001192092896,)"},
      {44100, 1323000, 13671, 551250, 13230, 551250, R"({"sample_rate":44100,"duration_s":30.0,)",
       R"("chapters":[{"i":1,"t0":0.30000001192092896,"t1":12.5,)"},
      // The open chapter ends at the duration, and 16000 * (16002 / 16000) is 16002.001 in float:
      // the ceiling is held at the last frame.
      {16000, 16002, 0, 16002, 0, 16002, R"({"sample_rate":16000,"duration_s":1.0001250505447388,)",
       R"("chapters":[{"i":1,"t0":0.0,"t1":1.0001250505447388,)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rate);
    temp_dir tmp;
    const std::vector<int16_t> src = loud_between(c.n_frames, c.loud_begin, c.loud_end);
    write_f32_wav(tmp.file("in.wav"), c.rate, as_samples(src));
    const std::string out = tmp.file("out");
    ASSERT_EQ(export_chapters(tmp.file("in.wav"), kBare, out), 1) << err();
    const std::vector<int16_t> codes = read_pcm16(out + "/ch_001.wav", c.rate);
    EXPECT_EQ(codes.size(), c.end - c.start);
    EXPECT_TRUE(codes == std::vector<int16_t>(src.begin() + static_cast<long>(c.start),
                                              src.begin() + static_cast<long>(c.end)));
    const std::string json = read_text(out + "/chapters.json");
    EXPECT_EQ(json.rfind(c.head, 0), 0u) << json;
    EXPECT_NE(json.find(c.chapter), std::string::npos) << json;
    EXPECT_EQ(json, analyze_text(tmp.file("in.wav"), kBare));
    EXPECT_FALSE(exists(out + "/ch_002.wav"));
  }
}

TEST(Export, ExtremeChapterTimesAreClampedToTheRecording) {
  temp_dir tmp;
  const std::vector<int16_t> src = loud_between(16000 * 7, 16000, 16000 * 6);
  write_f32_wav(tmp.file("in.wav"), 16000, as_samples(src));
  // -1e30 padding leaves the chapter starting far beyond the end (and ending far before 0).
  ASSERT_EQ(export_chapters(tmp.file("in.wav"), R"({"padding_s": -1e30})", tmp.file("neg")), 1)
      << err();
  EXPECT_EQ(read_text(tmp.file("neg/ch_001.wav")).size(), 44u);
  EXPECT_TRUE(read_pcm16(tmp.file("neg/ch_001.wav"), 16000).empty());
  // +1e30 padding is clamped by the detector to the whole recording.
  ASSERT_EQ(export_chapters(tmp.file("in.wav"), R"({"padding_s": 1e30})", tmp.file("pos")), 1)
      << err();
  EXPECT_TRUE(read_pcm16(tmp.file("pos/ch_001.wav"), 16000) == src);
}

TEST(Export, NoChapters) {
  temp_dir tmp;
  write_f32_wav(tmp.file("in.wav"), 16000, std::vector<float>(32000, 0.0f));
  const std::string out = tmp.file("out");
  hush_set_error("stale");
  EXPECT_EQ(export_chapters(tmp.file("in.wav"), nullptr, out), 0);
  EXPECT_EQ(err(), "");
  EXPECT_EQ(read_text(out + "/chapters.json"),
            R"({"sample_rate":16000,"duration_s":2.0,"silences_removed_s":2.0,"chapters":[]})");
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

// A report that cannot be written (an infinite sample makes a chapter's peak infinite, which JSON
// cannot hold) fails the export before any file goes into the output directory.
TEST(Export, UnwritableReportLeavesNoFiles) {
  temp_dir tmp;
  std::vector<float> x(16000 * 12, 0.0f);
  std::fill(x.begin() + 16000, x.begin() + 16000 * 11, 0.25f);
  x[16000 * 6] = std::numeric_limits<float>::infinity();
  write_f32_wav(tmp.file("in.wav"), 16000, x);
  const std::string out = tmp.file("out");
  EXPECT_EQ(export_chapters(tmp.file("in.wav"), R"({"max_chapter_s": 3})", out), -1);
  EXPECT_EQ(err(), "json write failed");
  ASSERT_TRUE(fs::is_directory(out));
  EXPECT_TRUE(fs::is_empty(out));
}

TEST(Export, NamesFromCh001ToCh1000AndBeyond) {
  temp_dir tmp;
  write_f32_wav(tmp.file("in.wav"), 8000, std::vector<float>(8000 * 20, 0.25f));
  const std::string out = tmp.file("out");
  const int32_t n = export_chapters(tmp.file("in.wav"), R"({"max_chapter_s": 0.019})", out);
  ASSERT_GT(n, 1000) << err();
  for (const char *name : {"ch_001.wav", "ch_007.wav", "ch_099.wav", "ch_100.wav", "ch_999.wav",
                           "ch_1000.wav", "chapters.json"})
    EXPECT_TRUE(exists(out + "/" + name)) << name;
  char last[32];
  std::snprintf(last, sizeof last, "/ch_%d.wav", static_cast<int>(n));
  EXPECT_TRUE(exists(out + last)) << last;
  std::snprintf(last, sizeof last, "/ch_%d.wav", static_cast<int>(n + 1));
  EXPECT_FALSE(exists(out + last)) << last;
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), n + 1);
  const std::string json = read_text(out + "/chapters.json");
  EXPECT_NE(json.find(R"({"i":1000,)"), std::string::npos);
}

TEST(Export, ReplacesItsOwnFilesAndLeavesOthers) {
  temp_dir tmp;
  write_f32_wav(tmp.file("in.wav"), 16000, std::vector<float>(16000 * 8, 0.25f));
  const std::string out = tmp.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_TRUE(scratch::write_text(out + "/ch_001.wav", std::string(100000, 'x')));
  ASSERT_TRUE(scratch::write_text(out + "/chapters.json", std::string(100000, 'y')));
  ASSERT_TRUE(scratch::write_text(out + "/ch_009.wav", "from an earlier run"));
  const char *opts = R"({"max_chapter_s": 1})";
  ASSERT_EQ(export_chapters(tmp.file("in.wav"), opts, out), 8) << err();
  EXPECT_EQ(read_pcm16(out + "/ch_001.wav", 16000), std::vector<int16_t>(16000, 8192));
  EXPECT_EQ(read_pcm16(out + "/ch_008.wav", 16000).size(), 16000u);
  EXPECT_EQ(read_text(out + "/chapters.json"), analyze_text(tmp.file("in.wav"), opts));
  EXPECT_EQ(read_text(out + "/ch_009.wav"), "from an earlier run");
}

TEST(Export, ChapterFileThatCannotBeCreated) {
  temp_dir tmp;
  write_f32_wav(tmp.file("in.wav"), 16000, std::vector<float>(16000 * 5, 0.25f));
  const std::string out = tmp.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((out + "/ch_003.wav").c_str(), 0755), 0);
  ASSERT_TRUE(scratch::write_text(out + "/chapters.json", "older report"));
  EXPECT_EQ(export_chapters(tmp.file("in.wav"), R"({"max_chapter_s": 1, "min_chapter_s": 1})", out),
            -1);
  EXPECT_EQ(err(), "cannot create output wav");
  EXPECT_EQ(read_pcm16(out + "/ch_001.wav", 16000).size(), 16000u);
  EXPECT_EQ(read_pcm16(out + "/ch_002.wav", 16000).size(), 16000u);
  EXPECT_FALSE(exists(out + "/ch_004.wav"));
  EXPECT_EQ(read_text(out + "/chapters.json"), "older report");
}

// A link at a chapter file's or the report's name is replaced by the file, never written
// through: not to the full device (where every write would fail), nor to a file outside the
// folder, whose bytes and mode (set-uid included) stay as they were and lend nothing.
TEST(Export, LinksAtOutputNamesAreReplacedNotFollowed) {
  if (!exists(kDevFull)) GTEST_SKIP() << "no " << kDevFull;
  temp_dir tmp;
  write_f32_wav(tmp.file("in.wav"), 16000, std::vector<float>(16000 * 6, 0.25f));
  const std::string outside = tmp.file("outside.txt");
  ASSERT_TRUE(scratch::write_text(outside, "not yours"));
  ASSERT_EQ(chmod(outside.c_str(), 04755), 0);
  const std::string out = tmp.file("wav");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(symlink(kDevFull, (out + "/ch_002.wav").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (out + "/ch_003.wav").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (out + "/chapters.json").c_str()), 0);
  const mode_t mask = umask(022);
  EXPECT_EQ(export_chapters(tmp.file("in.wav"), R"({"max_chapter_s": 2})", out), 3) << err();
  umask(mask);
  for (const char *name : {"ch_002.wav", "ch_003.wav", "chapters.json"}) {
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(lstat((out + "/" + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
  EXPECT_EQ(read_pcm16(out + "/ch_002.wav", 16000).size(), 32000u);
  EXPECT_EQ(read_text(out + "/chapters.json").substr(0, 15), "{\"sample_rate\":");
  EXPECT_EQ(read_text(outside), "not yours");
  struct stat st;
  ASSERT_EQ(stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
  // Nothing of the run's own is left under a temporary name.
  for (const auto &e : std::filesystem::directory_iterator(out))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST(Export, MissingDirectoryIsMadeWith0755UnderTheUmask) {
  temp_dir tmp;
  write_f32_wav(tmp.file("in.wav"), 16000, std::vector<float>(16000 * 6, 0.25f));
  struct Case {
    mode_t umask_bits;
    mode_t mode;
  };
  for (const Case &c : {Case{0, 0755}, Case{070, 0705}}) {
    const std::string out = tmp.file("out" + std::to_string(c.umask_bits));
    const mode_t old = umask(c.umask_bits);
    const int32_t n = export_chapters(tmp.file("in.wav"), nullptr, out);
    umask(old);
    ASSERT_EQ(n, 1) << err();
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.umask_bits;
  }
}

TEST(Export, DirectoryCases) {
  temp_dir tmp;
  const std::string wav = tmp.file("in.wav");
  write_f32_wav(wav, 16000, std::vector<float>(16000 * 6, 0.25f));
  const std::string missing_wav = tmp.file("no_such.wav");

  // A regular file in the way: refused before the WAV path is tried.
  ASSERT_TRUE(scratch::write_text(tmp.file("file"), "keep"));
  EXPECT_EQ(export_chapters(missing_wav, nullptr, tmp.file("file")), -1);
  EXPECT_EQ(err(), "out_dir exists but is not a directory");
  EXPECT_EQ(read_text(tmp.file("file")), "keep");

  // A link to a directory is a directory.
  ASSERT_EQ(mkdir((tmp.file("real")).c_str(), 0755), 0);
  ASSERT_EQ(symlink("real", (tmp.file("link")).c_str()), 0);
  EXPECT_EQ(export_chapters(wav, nullptr, tmp.file("link")), 1) << err();
  EXPECT_TRUE(exists(tmp.file("real/ch_001.wav")));
  EXPECT_TRUE(exists(tmp.file("real/chapters.json")));

  // Only the last component is made.
  EXPECT_EQ(export_chapters(wav, nullptr, tmp.file("a/b")), -1);
  EXPECT_EQ(err(), "cannot create out_dir");
  EXPECT_FALSE(exists(tmp.file("a")));

  // The directory is made before the WAV file is opened, and it stays.
  EXPECT_EQ(export_chapters(missing_wav, nullptr, tmp.file("new")), -1);
  EXPECT_EQ(err(), "cannot open wav file");
  ASSERT_TRUE(fs::is_directory(tmp.file("new")));
  EXPECT_TRUE(fs::is_empty(tmp.file("new")));

  // A trailing slash only doubles the separator in the names.
  EXPECT_EQ(export_chapters(wav, nullptr, tmp.file("slash/")), 1) << err();
  EXPECT_TRUE(exists(tmp.file("slash/ch_001.wav")));
}

// "<out_dir>/chapters.json" is the longest name: an out_dir of 1009 bytes fits the 1023-byte
// paths, one of 1010 fails before the directory is made or the WAV file is read.
TEST(Export, OutputPathLengthLimit) {
  temp_dir tmp;
  const std::string wav = tmp.file("in.wav");
  write_f32_wav(wav, 16000, std::vector<float>(16000 * 6, 0.25f));
  std::string parent = tmp.path();
  while (1010 - parent.size() - 1 > 200) {
    parent += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
  }
  const std::string too_long = parent + "/" + std::string(1010 - parent.size() - 1, 'x');
  const std::string fits = too_long.substr(0, 1009);
  ASSERT_EQ(too_long.size(), 1010u);

  EXPECT_EQ(export_chapters(wav, nullptr, too_long), -1);
  EXPECT_EQ(err(), "out_dir path too long");
  EXPECT_FALSE(exists(too_long));
  EXPECT_FALSE(exists(fits));

  EXPECT_EQ(export_chapters(wav, nullptr, fits), 1) << err();
  EXPECT_TRUE(exists(fits + "/ch_001.wav"));
  EXPECT_EQ(read_text(fits + "/chapters.json"), analyze_text(wav, nullptr));
}

TEST(Export, ArgumentAndStageFailures) {
  temp_dir tmp;
  const std::string wav = tmp.file("in.wav");
  write_f32_wav(wav, 16000, std::vector<float>(16000 * 6, 0.25f));
  const std::string out = tmp.file("out");

  EXPECT_EQ(hushcut_write_chapters(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(err(), "NULL wav path");
  EXPECT_EQ(hushcut_write_chapters(wav.c_str(), nullptr, nullptr), -1);
  EXPECT_EQ(err(), "NULL out_dir");
  // Options are parsed before anything on disk is touched.
  EXPECT_EQ(export_chapters(wav, "{", out), -1);
  EXPECT_EQ(err(), "invalid options JSON");
  EXPECT_EQ(export_chapters(wav, "[]", out), -1);
  EXPECT_EQ(err(), "options must be a JSON object");
  EXPECT_FALSE(exists(out));

  hush_opts opts;
  hush_opts_defaults(&opts);
  EXPECT_EQ(hush_write_chapters_impl(nullptr, &opts, out.c_str()), -1);
  EXPECT_EQ(err(), "NULL argument to write_chapters");
  EXPECT_EQ(hush_write_chapters_impl(wav.c_str(), nullptr, out.c_str()), -1);
  EXPECT_EQ(err(), "NULL argument to write_chapters");
  EXPECT_EQ(hush_write_chapters_impl(wav.c_str(), &opts, nullptr), -1);
  EXPECT_EQ(err(), "NULL argument to write_chapters");
  EXPECT_FALSE(exists(out));
  EXPECT_EQ(hush_write_chapters_impl(wav.c_str(), &opts, out.c_str()), 1) << err();

  // A WAV file without frames fails at resampling; the made directory stays empty.
  write_f32_wav(tmp.file("empty.wav"), 16000, {});
  EXPECT_EQ(export_chapters(tmp.file("empty.wav"), nullptr, tmp.file("out_empty")), -1);
  EXPECT_EQ(err(), "invalid resample args");
  EXPECT_TRUE(fs::is_empty(tmp.file("out_empty")));
}

// A 16-bit source goes through the reader's 1/32768 and the writer's 32767: large codes move by
// one, small ones come back unchanged.
TEST(Export, RoundTripOfA16BitSource) {
  struct Case {
    int16_t source, written;
  };
  const Case cases[] = {{32767, 32766},   {-32768, -32767}, {1, 1},        {-1, -1},
                        {12345, 12345},   {-12345, -12345}, {0, 0},        {16384, 16384},
                        {-16384, -16384}, {20000, 19999},   {32000, 31999}};
  const size_t n_cases = sizeof cases / sizeof cases[0];
  std::vector<int16_t> src, expected;
  for (size_t i = 0; i < 16000 * 6; ++i) {
    src.push_back(cases[i % n_cases].source);
    expected.push_back(cases[i % n_cases].written);
  }
  temp_dir tmp;
  write_s16_wav(tmp.file("in.wav"), 16000, src);
  const std::string out = tmp.file("out");
  ASSERT_EQ(export_chapters(tmp.file("in.wav"), nullptr, out), 1) << err();
  const std::string ch = out + "/ch_001.wav";
  EXPECT_TRUE(read_pcm16(ch, 16000) == expected);

  hush::wav_owner back;
  ASSERT_EQ(hush_wav_read(ch.c_str(), &back.wav, nullptr), 0) << err();
  ASSERT_EQ(back.wav.n_frames, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(back.wav.sample_rate, 16000);
  EXPECT_EQ(back.wav.bits_per_sample, 16);
  for (size_t i = 0; i < n_cases; ++i)
    EXPECT_EQ(back.wav.samples[i], static_cast<float>(cases[i].written) / 32768.0f) << i;

  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox not installed";
  const std::string raw = tmp.file("sox.s16");
  const std::string cmd = "sox '" + ch + "' -t s16 '" + raw + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string bytes = read_text(raw);
  ASSERT_EQ(bytes.size(), 2 * expected.size());
  std::vector<int16_t> sox_codes(expected.size());
  std::memcpy(sox_codes.data(), bytes.data(), bytes.size());
  EXPECT_TRUE(sox_codes == expected);
}

} // namespace
