// The WAV reader and the file analysis entry points.
#include "base/base.h"
#include "progress_recorder.h"
#include "take_text.h"
#include "wav_builder.h"
#include "wav_io/wav_io.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace wavb;
using scratch::read_file;
using scratch::temp_dir;
using scratch::write_file;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

float q15(int32_t k) { return static_cast<float>(k) / 32768.0f; }

uint32_t bits_of(float x) {
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// Bit patterns, so that -0.0 and NaN payloads count and a mismatch prints exactly.
std::vector<uint32_t> bit_patterns(const std::vector<float> &v) {
  std::vector<uint32_t> out;
  for (float x : v)
    out.push_back(bits_of(x));
  return out;
}

struct outcome {
  int32_t rc = -1;
  std::string error;
  std::vector<float> samples;
  int32_t sample_rate = 0;
  int32_t bits = 0;
};

// Reads a file into an outcome. The record starts with stale contents that the read must clear,
// and is checked to be empty after a failure and after hush_wav_free.
outcome read_wav(const std::string &path, hush_progress *progress = nullptr) {
  hush_clear_error();
  float stale = 0.0f;
  hush_wav w{&stale, 7, 8, 9};
  outcome o;
  o.rc = hush_wav_read(path.c_str(), &w, progress);
  o.error = hushcut_last_error();
  if (o.rc == 0) {
    EXPECT_EQ(o.error, "") << "a successful read stored a message";
    EXPECT_GE(w.n_frames, 0);
    if (w.n_frames > 0) o.samples.assign(w.samples, w.samples + w.n_frames);
    o.sample_rate = w.sample_rate;
    o.bits = w.bits_per_sample;
  } else {
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(w.samples, nullptr);
    EXPECT_EQ(w.n_frames, 0);
    EXPECT_EQ(w.sample_rate, 0);
    EXPECT_EQ(w.bits_per_sample, 0);
  }
  const int32_t rate = w.sample_rate;
  hush_wav_free(&w);
  EXPECT_EQ(w.samples, nullptr);
  EXPECT_EQ(w.n_frames, 0);
  EXPECT_EQ(w.sample_rate, rate) << "hush_wav_free keeps the rate";
  hush_wav_free(&w); // a released record may be released again
  return o;
}

class WavRead : public ::testing::Test {
protected:
  outcome read_bytes(const bytes &file, hush_progress *progress = nullptr) {
    const std::string path = dir_.file("in.wav");
    EXPECT_TRUE(write_file(path, file));
    return read_wav(path, progress);
  }
  temp_dir dir_;
};

// ---------------------------------------------------------------------------------------------
// Header and chunk layouts

struct layout_case {
  const char *name;
  bytes file;
  const char *error;          // nullptr: the read succeeds with the values below
  std::vector<float> samples; // the decoded mono samples
  int32_t rate;
  int32_t bits;
};

layout_case ok(const char *name, bytes file, std::vector<float> samples, int32_t rate = 16000,
               int32_t bits = 16) {
  return {name, std::move(file), nullptr, std::move(samples), rate, bits};
}

layout_case fails(const char *name, bytes file, const char *error) {
  return {name, std::move(file), error, {}, 0, 0};
}

TEST_F(WavRead, HeaderAndChunkLayouts) {
  const bytes mono16 = fmt_chunk(1, 1, 16000, 16);
  const bytes pcm8 = fmt_chunk(1, 1, 8000, 8);
  const bytes two = data_chunk(i16({1, 2}));
  const bytes minimal = join({riff(), mono16, data_chunk({})});
  ASSERT_EQ(minimal.size(), 44u);
  // A 50-byte fmt chunk whose last 10 bytes look like a data chunk: read as a chunk, they would
  // replace the real data, which comes first.
  bytes fmt50 = fmt_body(1, 1, 16000, 16, 40);
  const bytes decoy = chunk_claiming("data", 2, i16({77}));
  fmt50.insert(fmt50.end(), decoy.begin(), decoy.end());
  ASSERT_EQ(fmt50.size(), 50u);
  const bytes bad_align = patch32(patch16(fmt_body(1, 2, 16000, 16), 12, 7), 8, 0);
  const bytes three_bytes = {0x00, 0x80, 0xFF};
  const std::vector<float> three_values = {-1.0f, 0.0f, 0.9921875f};

  const std::vector<layout_case> cases = {
      ok("44 bytes with an empty data chunk", minimal, {}),
      fails("43 bytes", first_n(minimal, 43), "file too small for WAV"),
      fails("big-endian RIFX", join({riff("RIFX"), mono16, two}), "not a RIFF/WAVE file"),
      fails("form type other than WAVE", join({riff("RIFF", "AVI "), mono16, two}),
            "not a RIFF/WAVE file"),
      ok("RIFF size field ignored", patch32(join({riff(), mono16, two}), 4, 4), {q15(1), q15(2)}),

      // fmt chunk sizes
      fails("fmt size 14", join({riff(), chunk("fmt ", fmt_body(1, 1, 16000, 16, 14)), two}),
            "bad fmt chunk"),
      ok("fmt size 17 and its pad byte", join({riff(), fmt_chunk(1, 1, 16000, 16, 17), two}),
         {q15(1), q15(2)}),
      ok("fmt size 18", join({riff(), fmt_chunk(1, 1, 16000, 16, 18), two}), {q15(1), q15(2)}),
      ok("fmt size 40, extensible", join({riff(), fmt_chunk(0xFFFE, 1, 16000, 16, 40), two}),
         {q15(1), q15(2)}),
      ok("fmt size 50 skips its last 10 bytes",
         join({riff(), data_chunk(i16({5})), chunk("fmt ", fmt50)}), {q15(5)}),
      fails("fmt body cut off by the end of the file",
            join({riff(), chunk("LIST", filler(20)), chunk_claiming("fmt ", 16, filler(10, 1))}),
            "fmt read fail"),

      // the walk
      ok("odd unknown chunk skipped with its pad byte",
         join({riff(), mono16, chunk("LIST", filler(3)), two}), {q15(1), q15(2)}),
      ok("unknown chunk of size 0", join({riff(), chunk("JUNK", {}), mono16, two}),
         {q15(1), q15(2)}),
      ok("odd data chunk, then fmt after its pad byte",
         join({riff(), data_chunk(three_bytes), pcm8}), three_values, 8000, 8),
      ok("odd data chunk ends the file without a pad byte",
         join({riff(), pcm8, chunk_claiming("data", 3, three_bytes)}), three_values, 8000, 8),
      ok("trailing bytes shorter than a chunk header", join({riff(), mono16, two, filler(7)}),
         {q15(1), q15(2)}),
      ok("fmt after data", join({riff(), two, mono16}), {q15(1), q15(2)}),
      ok("later data chunk wins",
         join({riff(), mono16, data_chunk(i16({1, 2, 3})), data_chunk(i16({4}))}), {q15(4)}),
      ok("later fmt chunk wins",
         join({riff(), pcm8, data_chunk(i16({256, -256})), fmt_chunk(1, 1, 22050, 16)}),
         {q15(256), q15(-256)}, 22050, 16),
      ok("unknown chunk past the end, after data",
         join({riff(), mono16, two, chunk_claiming("LIST", 1000, filler(8))}), {q15(1), q15(2)}),
      fails("unknown chunk past the end ends the walk before data",
            join({riff(), mono16, chunk_claiming("LIST", 1000, filler(8)), two}),
            "missing fmt or data chunk"),
      fails("data past the end",
            join({riff(), mono16, chunk_claiming("data", 100, i16({1, 2, 3, 4}))}),
            "data read fail"),
      fails("data size 2^31 in a small file",
            join({riff(), mono16, chunk_claiming("data", 0x80000000u, i16({1, 2}))}),
            "data read fail"),
      fails("data size 2^31 + 1",
            join({riff(), mono16, chunk_claiming("data", 0x80000001u, i16({1, 2}))}),
            "data chunk too large"),
      fails("data size 0xFFFFFFFF",
            join({riff(), mono16, chunk_claiming("data", 0xFFFFFFFFu, i16({1, 2}))}),
            "data chunk too large"),
      fails("no data chunk", join({riff(), mono16, chunk("LIST", filler(16))}),
            "missing fmt or data chunk"),
      fails("no fmt chunk", join({riff(), chunk("LIST", filler(16)), two}),
            "missing fmt or data chunk"),

      // fmt fields
      fails("0 channels", join({riff(), fmt_chunk(1, 0, 16000, 16), two}),
            "invalid channel/sample rate"),
      fails("rate 0", join({riff(), fmt_chunk(1, 1, 0, 16), two}), "invalid channel/sample rate"),
      fails("rate 2^31", join({riff(), fmt_chunk(1, 1, 0x80000000u, 16), two}),
            "invalid channel/sample rate"),
      fails("rate 0xFFFFFFFF", join({riff(), fmt_chunk(1, 1, 0xFFFFFFFFu, 16), two}),
            "invalid channel/sample rate"),
      ok("rate 2^31 - 1", join({riff(), fmt_chunk(1, 1, 0x7FFFFFFF, 16), two}), {q15(1), q15(2)},
         0x7FFFFFFF, 16),
      fails("tag 2", join({riff(), fmt_chunk(2, 1, 16000, 16), two}), "unsupported WAV format"),
      fails("bits 12", join({riff(), fmt_chunk(1, 1, 16000, 12), two}), "unsupported bit depth"),
      fails("64-bit float", join({riff(), fmt_chunk(3, 1, 16000, 64), data_chunk(filler(16, 0))}),
            "unsupported bit depth"),
      ok("wrong block align and byte rate ignored",
         join({riff(), chunk("fmt ", bad_align), data_chunk(i16({100, 300}))}), {q15(200)}),
      ok("9 bytes of 16-bit stereo: 2 frames",
         join({riff(), fmt_chunk(1, 2, 16000, 16),
               data_chunk(join({i16({100, 300, -32768, 32767}), {0x42}}))}),
         {q15(200), -0x1p-16f}),

      // which check comes first
      fails("channels before tag", join({riff(), fmt_chunk(2, 0, 16000, 16), two}),
            "invalid channel/sample rate"),
      fails("tag before bit depth", join({riff(), fmt_chunk(2, 1, 16000, 12), two}),
            "unsupported WAV format"),
      fails("missing data before fmt fields",
            join({riff(), fmt_chunk(2, 0, 0, 12), chunk("LIST", filler(16))}),
            "missing fmt or data chunk"),
      fails("chunk errors before missing chunks",
            join({riff(), chunk("LIST", filler(16)), chunk_claiming("data", 100, i16({1, 2}))}),
            "data read fail"),
  };

  for (const layout_case &c : cases) {
    SCOPED_TRACE(c.name);
    const outcome o = read_bytes(c.file);
    if (c.error != nullptr) {
      EXPECT_EQ(o.rc, -1);
      EXPECT_EQ(o.error, c.error);
    } else {
      ASSERT_EQ(o.rc, 0) << o.error;
      EXPECT_EQ(bit_patterns(o.samples), bit_patterns(c.samples));
      EXPECT_EQ(o.sample_rate, c.rate);
      EXPECT_EQ(o.bits, c.bits);
    }
  }
}

TEST_F(WavRead, PathsThatAreNotWavFiles) {
  hush_wav w{nullptr, 3, 3, 3};
  hush_clear_error();
  EXPECT_EQ(hush_wav_read(nullptr, &w, nullptr), -1);
  EXPECT_STREQ(hushcut_last_error(), "NULL wav path");
  EXPECT_EQ(w.n_frames, 0);
  EXPECT_EQ(w.sample_rate, 0);

  EXPECT_EQ(read_wav(dir_.file("missing.wav")).error, "cannot open wav file");
  EXPECT_EQ(read_wav(dir_.path()).error, "cannot open wav file");
  hush_wav_free(nullptr);
}

// Both files are valid but for their size. They are sparse, so cheap to make.
TEST_F(WavRead, FileSizeLimitIsTwoGiB) {
  const uint64_t limit = 2147483648u;
  const bytes head = join({riff(), fmt_chunk(1, 1, 16000, 16), data_chunk(i16({1000}))});
  for (uint64_t size : {limit, limit + 1}) {
    SCOPED_TRACE(size);
    // An unknown chunk that covers the rest of the file, so the walk ends cleanly at its end.
    const bytes file =
        join({head, chunk_claiming("JUNK", static_cast<uint32_t>(size - head.size() - 8))});
    const std::string path = dir_.file("big.wav");
    ASSERT_TRUE(write_file(path, file));
    std::filesystem::resize_file(path, size);
    const outcome o = read_wav(path);
    if (size == limit) {
      EXPECT_EQ(o.rc, 0) << o.error;
      EXPECT_EQ(o.samples, std::vector<float>{q15(1000)});
    } else {
      EXPECT_EQ(o.error, "wav exceeds 2GB limit");
    }
    std::filesystem::remove(path);
  }
}

// Lowers the address-space limit to what the process maps now plus `headroom`, for the scope.
class address_limit {
public:
  explicit address_limit(uint64_t headroom) {
    long pages = 0;
    if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    if (pages <= 0 || getrlimit(RLIMIT_AS, &old_) != 0) return;
    rlimit lim = old_;
    lim.rlim_cur =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
    if (old_.rlim_max != RLIM_INFINITY && lim.rlim_cur > old_.rlim_max) return;
    active_ = setrlimit(RLIMIT_AS, &lim) == 0;
  }
  ~address_limit() {
    if (active_) setrlimit(RLIMIT_AS, &old_);
  }
  bool active() const { return active_; }

private:
  rlimit old_{};
  bool active_ = false;
};

// Under a 64 MiB allowance: a size field larger than the file must fail without asking for that
// much memory, while real blocks that do not fit fail with "out of memory".
TEST_F(WavRead, AllocationsFollowWhatTheFileHolds) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer reserves more than the limit";
  const uint64_t mib = 1u << 20;
  struct sized_case {
    const char *name;
    bytes head;
    uint64_t file_size; // the file is extended, sparsely, to this size; 0 keeps it
    const char *error;
  };
  const std::vector<sized_case> cases = {
      {"data size 2^31 in a small file",
       join({riff(), fmt_chunk(1, 1, 16000, 16), chunk_claiming("data", 0x80000000u, filler(64))}),
       0, "data read fail"},
      {"data block of 128 MiB",
       join({riff(), fmt_chunk(1, 1, 16000, 16), chunk_claiming("data", 128 * mib)}),
       44 + 128 * mib, "out of memory"},
      {"40 MiB of 8-bit mono needs 160 MiB of floats",
       join({riff(), fmt_chunk(1, 1, 8000, 8), chunk_claiming("data", 40 * mib)}), 44 + 40 * mib,
       "out of memory"},
  };
  for (const sized_case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file("sized.wav");
    ASSERT_TRUE(write_file(path, c.head));
    if (c.file_size != 0) std::filesystem::resize_file(path, c.file_size);
    outcome o;
    {
      address_limit limit(64 * mib);
      ASSERT_TRUE(limit.active());
      o = read_wav(path);
    }
    EXPECT_EQ(o.error, c.error);
    std::filesystem::remove(path);
  }
}

// ---------------------------------------------------------------------------------------------
// Sample decoding and the mono mix

struct decode_case {
  const char *name;
  uint16_t tag;
  uint16_t channels;
  uint16_t bits;
  bytes body;
  std::vector<float> expect;
};

TEST_F(WavRead, DecodesEveryWidthAndMixesInDouble) {
  const float inf = std::numeric_limits<float>::infinity();
  float nan_payload;
  const uint32_t nan_bits = 0x7FC12345u;
  std::memcpy(&nan_payload, &nan_bits, sizeof nan_payload);

  const std::vector<decode_case> cases = {
      {"8-bit unsigned", 1, 1, 8, {0x00, 0x80, 0xFF, 0x01}, {-1.0f, 0.0f, 0.9921875f, -0.9921875f}},
      {"16-bit",
       1,
       1,
       16,
       i16({-32768, 32767, 1, -1, 0}),
       {-1.0f, 0.999969482421875f, 0x1p-15f, -0x1p-15f, 0.0f}},
      {"24-bit, sign from bit 23",
       1,
       1,
       24,
       i24({0x800000, 0x7FFFFF, 1, 0xFFFFFF, 0x123456}),
       {-1.0f, 8388607.0f / 8388608.0f, 0x1p-23f, -0x1p-23f, 0x123456 * 0x1p-23f}},
      // 2147483647 has no float of its own: to nearest gives 2^31, truncation 2^31 - 128.
      {"32-bit integer",
       1,
       1,
       32,
       i32({2147483647, -2147483648LL, 1, -1, 2147483600}),
       {1.0f, -1.0f, 0x1p-31f, -0x1p-31f, 1.0f}},
      {"32-bit float, stored values unclipped",
       3,
       1,
       32,
       f32({0.25f, -2.5f, inf, -0.0f, nan_payload}),
       {0.25f, -2.5f, inf, -0.0f, nan_payload}},
      {"extensible tag with 32 bits is float", 0xFFFE, 1, 32, f32({0.75f, -3.0f}), {0.75f, -3.0f}},
      // 0x3F800000 is 1.0 as a float but 1065353216 as an integer.
      {"tag 1 with 32 bits is integer", 1, 1, 32, f32({1.0f}), {1065353216 * 0x1p-31f}},
      {"tag 3 with 16 bits is integer", 3, 1, 16, i16({16384}), {0.5f}},
      {"extensible tag with 24 bits is integer", 0xFFFE, 1, 24, i24({0x400000}), {0.5f}},
      {"extensible tag with 8 bits is integer", 0xFFFE, 1, 8, {0xC0}, {0.5f}},

      {"stereo 1.0 and 0.0", 3, 2, 32, f32({1.0f, 0.0f, -0.5f, 0.25f}), {0.5f, -0.125f}},
      {"stereo 16-bit extremes", 1, 2, 16, i16({-32768, 32767}), {-0x1p-16f}},
      {"stereo 24-bit",
       0xFFFE,
       2,
       24,
       i24({0x7FFFFF, 0x7FFFFF, 0x800000, 1}),
       {8388607.0f / 8388608.0f, static_cast<float>((-1.0 + 0x1p-23) / 2.0)}},
      {"stereo 8-bit", 1, 2, 8, {0xFF, 0x01, 0x00, 0x00}, {0.0f, -1.0f}},
      // In float the small values vanish against 1.0 and the mean is 0x3EAAAAAB.
      {"three channels summed in double",
       3,
       3,
       32,
       f32({1.0f, 0x1p-24f, 0x1p-24f}),
       {static_cast<float>((1.0 + 0x1p-23) / 3.0)}},
      // Summed from the last channel, 2^-100 is lost against 2^100 and the mean is 0.
      {"channels summed in their order",
       3,
       3,
       32,
       f32({0x1p100f, -0x1p100f, 0x1p-100f}),
       {static_cast<float>(0x1p-100 / 3.0)}},
      {"five channels 32-bit integer",
       1,
       5,
       32,
       i32({2147483647, 2147483647, 2147483647, 2147483647, -2147483648LL}),
       {static_cast<float>(3.0 / 5.0)}},
  };
  ASSERT_NE(bits_of(static_cast<float>((1.0 + 0x1p-23) / 3.0)),
            bits_of((1.0f + 0x1p-24f + 0x1p-24f) / 3.0f));

  for (const decode_case &c : cases) {
    SCOPED_TRACE(c.name);
    const outcome o =
        read_bytes(join({riff(), fmt_chunk(c.tag, c.channels, 44100, c.bits), data_chunk(c.body)}));
    ASSERT_EQ(o.rc, 0) << o.error;
    EXPECT_EQ(bit_patterns(o.samples), bit_patterns(c.expect));
    EXPECT_EQ(o.sample_rate, 44100);
    EXPECT_EQ(o.bits, c.bits);
  }
}

// Under the extensible tag, 32-bit samples are integers only when the sub-format says PCM; with
// the float sub-format, a GUID that is not a standard one or no extension they are floats.
TEST_F(WavRead, ExtensibleSubformatTellsIntegerFromFloat) {
  const bytes body = f32({1.0f, -0.5f});
  const std::vector<float> as_float = {1.0f, -0.5f};
  const std::vector<float> as_int = {1065353216 * 0x1p-31f, -1090519040 * 0x1p-31f};
  bytes foreign = extensible_fmt_chunk(1, 8000, 32, 7);
  foreign.back() ^= 1; // the GUID's last byte: no longer the standard tail
  struct row {
    const char *name;
    bytes fmt;
    const std::vector<float> &expect;
  } rows[] = {
      {"PCM sub-format", extensible_fmt_chunk(1, 8000, 32, 1), as_int},
      {"float sub-format", extensible_fmt_chunk(1, 8000, 32, 3), as_float},
      {"code 7 in a foreign GUID", foreign, as_float},
      {"no extension", fmt_chunk(0xFFFE, 1, 8000, 32), as_float},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const outcome o = read_bytes(join({riff(), r.fmt, data_chunk(body)}));
    ASSERT_EQ(o.rc, 0) << o.error;
    EXPECT_EQ(bit_patterns(o.samples), bit_patterns(r.expect));
  }
}

// A standard sub-format other than PCM and float (ADPCM, A-law, mu-law, ...) is a coding that
// cannot be read as samples, at any width; the tag check keeps its place in the order of checks.
TEST_F(WavRead, ExtensibleWithAnotherStandardSubformatIsRefused) {
  for (const uint16_t code : {2, 6, 7, 0x55}) {
    for (const uint16_t bits : {8, 16, 24, 32}) {
      SCOPED_TRACE("sub-format " + std::to_string(code) + ", " + std::to_string(bits) + " bits");
      const outcome o = read_bytes(
          join({riff(), extensible_fmt_chunk(2, 8000, bits, code), data_chunk(filler(48))}));
      EXPECT_EQ(o.rc, -1);
      EXPECT_EQ(o.error, "unsupported WAV format");
    }
  }
  EXPECT_EQ(
      read_bytes(join({riff(), extensible_fmt_chunk(0, 8000, 8, 7), data_chunk(filler(4))})).error,
      "invalid channel/sample rate");
  EXPECT_EQ(
      read_bytes(join({riff(), extensible_fmt_chunk(1, 8000, 12, 7), data_chunk(filler(4))})).error,
      "unsupported WAV format");
  // The plain tags never look at an extension.
  bytes pcm_tag = extensible_fmt_chunk(1, 8000, 16, 7);
  pcm_tag = patch16(pcm_tag, 8, 1);
  const outcome plain = read_bytes(join({riff(), pcm_tag, data_chunk(i16({16384}))}));
  ASSERT_EQ(plain.rc, 0) << plain.error;
  EXPECT_EQ(plain.samples, std::vector<float>{0.5f});
}

// ---------------------------------------------------------------------------------------------
// Progress while reading

// Records the host's calls; cancels on the nth call of one stage or on one percent in it.
using recorder = progress_recorder;
using call = progress_recorder::call;

TEST_F(WavRead, ProgressOf200000Frames) {
  const std::string path = dir_.file("long.wav");
  ASSERT_TRUE(write_pcm16_wav(path, std::vector<float>(200000, 0.25f), 16000));
  const std::vector<call> expect = {
      {0, "read"}, {6, "read"}, {13, "read"}, {19, "read"}, {20, "resample"}};

  recorder rec;
  hush_progress progress{&recorder::cb, &rec, -1, 0};
  const outcome o = read_wav(path, &progress);
  ASSERT_EQ(o.rc, 0) << o.error;
  EXPECT_EQ(o.samples.size(), 200000u);
  EXPECT_EQ(rec.calls, expect);
  EXPECT_EQ(progress.last_percent, 20);
  EXPECT_EQ(progress.last_stage, HUSH_STAGE_RESAMPLE);

  // A record without a callback reports nothing and cannot cancel.
  hush_progress silent{nullptr, &rec, -1, 0};
  EXPECT_EQ(read_wav(path, &silent).rc, 0);
  EXPECT_EQ(silent.last_percent, -1);
  EXPECT_EQ(rec.calls.size(), expect.size());

  // Cancelling at any of these reports, the last one after decoding included, fails the read
  // and releases both blocks.
  for (size_t k = 0; k < expect.size(); ++k) {
    SCOPED_TRACE(k);
    recorder cancel;
    cancel.cancel_stage = k < 4 ? "read" : "resample";
    cancel.cancel_at = k < 4 ? static_cast<int>(k) : 0;
    hush_progress p{&recorder::cb, &cancel, -1, 0};
    const outcome c = read_wav(path, &p);
    EXPECT_EQ(c.error, "cancelled");
    EXPECT_EQ(cancel.calls, std::vector<call>(expect.begin(), expect.begin() + k + 1));
  }
}

// ---------------------------------------------------------------------------------------------
// Files written by sox

struct sox_case {
  const char *name;
  const char *type;     // sox file type: "wav", or "wavpcm" for the plain PCM tag
  const char *encoding; // sox -e
  uint16_t bits;
  uint16_t channels;
  int32_t rate;
  const char *synth; // one waveform per channel
  uint16_t tag;      // expected in the file
  float tolerance;   // 0: bit for bit
};

// The format tag of the first fmt chunk, or -1.
int32_t fmt_tag(const bytes &b) {
  for (size_t p = 12; p + 8 <= b.size();) {
    const uint32_t size =
        b[p + 4] | b[p + 5] << 8 | b[p + 6] << 16 | static_cast<uint32_t>(b[p + 7]) << 24;
    if (std::memcmp(&b[p], "fmt ", 4) == 0 && p + 10 <= b.size()) return b[p + 8] | b[p + 9] << 8;
    p += 8 + static_cast<size_t>(size) + (size & 1);
  }
  return -1;
}

std::string quoted(const std::string &s) { return "'" + s + "'"; }

TEST_F(WavRead, AgreesWithSoxDecoding) {
  ASSERT_EQ(std::system("sox --version > /dev/null 2>&1"), 0)
      << "sox is needed to write the reference files (scripts/setup.sh installs it)";
  // sox converts 8-, 16- and 24-bit integers to float exactly, and stores float data as its
  // 32-bit integers rounded to 24 fractional bits, which read back exactly: those compare bit for
  // bit. 32-bit integers it rounds to a multiple of 2^-24 (ties up), the library to the nearest
  // float: both lie within 2^-25 of the true value, so each channel within 2^-24 of the other,
  // and with both means rounded to float once more, the mix within 2^-23.
  const std::vector<sox_case> cases = {
      {"16-bit mono", "wav", "signed-integer", 16, 1, 22050, "sine 440", 1, 0},
      {"16-bit stereo", "wav", "signed-integer", 16, 2, 44100, "sine 440 pinknoise", 1, 0},
      {"24-bit stereo, extensible", "wav", "signed-integer", 24, 2, 44100, "sine 440 sine 660",
       0xFFFE, 0},
      {"24-bit stereo, plain PCM tag", "wavpcm", "signed-integer", 24, 2, 44100,
       "sine 440 whitenoise", 1, 0},
      {"32-bit float stereo", "wav", "floating-point", 32, 2, 48000, "sine 440 pinknoise", 3, 0},
      {"32-bit integer stereo, extensible", "wav", "signed-integer", 32, 2, 32000,
       "sine 300 whitenoise", 0xFFFE, 0x1p-23f},
      {"32-bit integer stereo, plain PCM tag", "wavpcm", "signed-integer", 32, 2, 32000,
       "sine 300 whitenoise", 1, 0x1p-23f},
      {"16-bit six channels, extensible", "wav", "signed-integer", 16, 6, 16000,
       "sine 100 sine 200 square 300 triangle 400 sawtooth 500 whitenoise", 0xFFFE, 0},
      {"8-bit three channels, extensible", "wav", "unsigned-integer", 8, 3, 8000,
       "sine 440 square 220 whitenoise", 0xFFFE, 0},
  };
  for (const sox_case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = dir_.file("sox.wav");
    const std::string raw = dir_.file("sox.f32");
    const std::string make = "sox -D -V1 -r " + std::to_string(c.rate) + " -c " +
                             std::to_string(c.channels) + " -n -t " + c.type + " -e " + c.encoding +
                             " -b " + std::to_string(c.bits) + " " + quoted(wav) + " synth 0.25 " +
                             c.synth;
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const std::string decode = "sox -D -V1 " + quoted(wav) + " -t f32 " + quoted(raw);
    ASSERT_EQ(std::system(decode.c_str()), 0) << decode;

    EXPECT_EQ(fmt_tag(read_file(wav)), c.tag);
    const bytes ref_bytes = read_file(raw);
    std::vector<float> ref(ref_bytes.size() / 4);
    std::memcpy(ref.data(), ref_bytes.data(), 4 * ref.size());
    ASSERT_EQ(ref.size() % c.channels, 0u);
    const size_t frames = ref.size() / c.channels;
    ASSERT_GT(frames, 1000u);

    const outcome o = read_wav(wav);
    ASSERT_EQ(o.rc, 0) << o.error;
    EXPECT_EQ(o.sample_rate, c.rate);
    EXPECT_EQ(o.bits, c.bits);
    ASSERT_EQ(o.samples.size(), frames);
    size_t mismatches = 0;
    for (size_t i = 0; i < frames; ++i) {
      double sum = 0.0;
      for (size_t ch = 0; ch < c.channels; ++ch)
        sum += static_cast<double>(ref[i * c.channels + ch]);
      const float mix = static_cast<float>(sum / c.channels);
      const bool same = c.tolerance == 0.0f ? bits_of(mix) == bits_of(o.samples[i])
                                            : std::fabs(mix - o.samples[i]) <= c.tolerance;
      if (!same && mismatches++ == 0)
        ADD_FAILURE() << "frame " << i << ": sox " << mix << ", library " << o.samples[i];
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

// ---------------------------------------------------------------------------------------------
// The file analysis

class FileAnalysis : public ::testing::Test {
protected:
  // Ten minutes at 8 kHz, long enough for every stage to report inside its band: 10 s of a tone,
  // 2 s of silence, over and over.
  static void SetUpTestSuite() {
    dir_ = new temp_dir;
    const int32_t rate = 8000;
    std::vector<float> x(600 * rate, 0.0f);
    for (size_t i = 0; i < x.size(); ++i)
      if (i % (12 * rate) < 10u * rate) x[i] = 0.3f * static_cast<float>(std::sin(0.157 * i));
    ASSERT_TRUE(write_pcm16_wav(long_wav(), x, rate));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string long_wav() { return dir_->file("long.wav"); }

  static std::string analyze(const std::string &path, const char *opts, hushcut_progress_cb cb,
                             void *user) {
    return take_text(hushcut_analyze_progress(path.c_str(), opts, cb, user), "NULL: ");
  }

  static temp_dir *dir_;
};

temp_dir *FileAnalysis::dir_ = nullptr;

TEST_F(FileAnalysis, ProgressRunsFrom0To100AndNeverFalls) {
  recorder rec;
  const std::string text = analyze(long_wav(), nullptr, &recorder::cb, &rec);
  ASSERT_EQ(text.rfind("{\"sample_rate\":8000,\"duration_s\":600.0,", 0), 0u) << text;

  const std::vector<call> &calls = rec.calls;
  ASSERT_GE(calls.size(), 2u);
  EXPECT_LE(calls.size(), 104u);
  EXPECT_EQ(calls.front(), call(0, "read"));
  EXPECT_EQ(calls.back(), call(100, "done"));
  // Stages in order, each within its band and rising by whole percents inside it.
  const std::vector<std::string> stages = {"read", "resample", "detect", "done"};
  const int32_t lo[] = {0, 20, 40, 100};
  const int32_t hi[] = {19, 39, 95, 100};
  size_t s = 0;
  std::vector<int> per_stage(stages.size(), 0);
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(testing::Message()
                 << "call " << i << ": " << calls[i].first << " " << calls[i].second);
    while (s < stages.size() && calls[i].second != stages[s])
      ++s;
    ASSERT_LT(s, stages.size()) << "stage out of order";
    ++per_stage[s];
    EXPECT_GE(calls[i].first, lo[s]);
    EXPECT_LE(calls[i].first, hi[s]);
    if (i > 0) {
      EXPECT_GE(calls[i].first, calls[i - 1].first);
      if (calls[i].second == calls[i - 1].second) {
        EXPECT_GT(calls[i].first, calls[i - 1].first);
      }
    }
  }
  // The bands are really travelled, so the cancellations below hit inside each stage.
  EXPECT_GT(per_stage[0], 10);
  EXPECT_GT(per_stage[1], 10);
  EXPECT_GT(per_stage[2], 10);
  EXPECT_EQ(per_stage[3], 1);
  EXPECT_EQ(calls[calls.size() - 2], call(95, "detect"));
}

TEST_F(FileAnalysis, CancelsAtEveryStage) {
  struct cancel_case {
    const char *name;
    const char *stage;
    int nth;     // the nth call of the stage, from 0
    int percent; // or the call with this percent
    bool missing_file;
  };
  const cancel_case cases[] = {
      {"first report, before the file is opened", "read", 0, -1, true},
      {"while decoding", "read", 1, -1, false},
      {"when decoding ends", "resample", 0, -1, false},
      {"while resampling", "resample", 1, -1, false},
      {"when resampling ends", "detect", 0, -1, false},
      {"while measuring levels", "detect", 1, -1, false},
      {"when the levels are done", "detect", -1, 95, false},
      {"after the report is built", "done", 0, -1, false},
  };
  for (const cancel_case &c : cases) {
    SCOPED_TRACE(c.name);
    recorder rec;
    rec.cancel_stage = c.stage;
    rec.cancel_at = c.nth;
    rec.cancel_at_percent = c.percent;
    const std::string path = c.missing_file ? dir_->file("missing.wav") : long_wav();
    EXPECT_EQ(analyze(path, nullptr, &recorder::cb, &rec), "NULL: cancelled");
    ASSERT_GE(rec.cancelled_at, 0) << "never cancelled";
    EXPECT_EQ(rec.cancelled_at + 1u, rec.calls.size()) << "called again after cancelling";
    EXPECT_EQ(rec.calls.back().second, c.stage);
  }
}

TEST_F(FileAnalysis, SameReportWithAndWithoutCallback) {
  const char *opts = R"({"threshold_db": -30, "min_chapter_s": 2, "sample_rate": 22050})";
  hush_set_error("stale");
  char *plain = hushcut_analyze(long_wav().c_str(), opts);
  ASSERT_NE(plain, nullptr) << hushcut_last_error();
  EXPECT_STREQ(hushcut_last_error(), "");
  const std::string text(plain);
  hushcut_free_string(plain);

  recorder rec;
  EXPECT_EQ(analyze(long_wav(), opts, &recorder::cb, &rec), text);
  EXPECT_EQ(analyze(long_wav(), opts, nullptr, &rec), text);
  // The file's rate, not the options', and chapters were found.
  EXPECT_EQ(text.rfind("{\"sample_rate\":8000,\"duration_s\":600.0,", 0), 0u) << text;
  EXPECT_NE(text.find("{\"i\":2,"), std::string::npos) << text;
}

TEST_F(FileAnalysis, FailuresBeforeAndInsideTheReader) {
  // Arguments before options, options before the first report.
  recorder rec;
  hush_set_error("stale");
  EXPECT_EQ(hushcut_analyze_progress(nullptr, "[", &recorder::cb, &rec), nullptr);
  EXPECT_STREQ(hushcut_last_error(), "NULL wav path");
  EXPECT_EQ(analyze(long_wav(), "[", &recorder::cb, &rec), "NULL: invalid options JSON");
  EXPECT_TRUE(rec.calls.empty());

  EXPECT_EQ(analyze(dir_->file("missing.wav"), nullptr, &recorder::cb, &rec),
            "NULL: cannot open wav file");
  EXPECT_EQ(rec.calls, std::vector<call>{call(0, "read")});

  // An empty data chunk reads, and the resampler refuses it.
  const std::string empty = dir_->file("empty.wav");
  ASSERT_TRUE(write_file(empty, join({riff(), fmt_chunk(1, 2, 44100, 16), data_chunk({})})));
  recorder rec2;
  EXPECT_EQ(analyze(empty, nullptr, &recorder::cb, &rec2), "NULL: invalid resample args");
  EXPECT_EQ(rec2.calls, (std::vector<call>{{0, "read"}, {20, "resample"}}));
  EXPECT_EQ(analyze(empty, nullptr, nullptr, nullptr), "NULL: invalid resample args");
}

} // namespace
