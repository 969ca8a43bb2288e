// The optimised loops against the straightforward ones of reference.h, bit for bit, on random
// input of awkward lengths, for every instruction set this machine runs; and the file pipelines
// against the same stages run one after another on whole buffers.
#include "base/base.h"
#include "energy_vad/energy_vad.h"
#include "split_write/split_write.h"
#include "wav_io/wav_io.h"

#include "base/progress_schedule.h"
#include "progress_recorder.h"
#include "reference.h"
#include "scratch_files.h"
#include "wav_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// The plain loops run on any machine and the AVX2 ones only where the processor has them, so
// without AVX2 the tests below still compare plain with the reference and pass.
std::vector<hush::isa> sets() {
  std::vector<hush::isa> v{hush::isa::plain};
  if (hush::isa_available(hush::isa::avx2)) v.push_back(hush::isa::avx2);
  return v;
}

const char *isa_name(hush::isa set) { return set == hush::isa::avx2 ? "avx2" : "plain"; }

// Same bits, or both NaN: NaN payloads are not part of any result.
bool same(float a, float b) {
  // NaN compares unequal to itself and its payload may differ between instruction sets, so the
  // pair is accepted before the bits are looked at.
  if (std::isnan(a) && std::isnan(b)) return true;
  // Comparing bytes instead of using == tells -0.0 from +0.0, which == would call equal.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Index of the first difference, or -1.
long first_difference(const float *a, const float *b, size_t n) {
  // Both arrays must hold n floats; the tests compare lengths or size the buffers before calling
  // this.
  for (size_t i = 0; i < n; ++i)
    if (!same(a[i], b[i])) return static_cast<long>(i);
  return -1;
}

// Keeps the low byte of one draw per element. The generator comes in by reference, so successive
// calls continue one sequence, and the fixed seeds in the tests make a failure repeatable.
std::vector<unsigned char> random_bytes(size_t n, std::mt19937_64 &rng) {
  std::vector<unsigned char> v(n);
  for (auto &b : v)
    b = static_cast<unsigned char>(rng());
  return v;
}

using scratch::read_file;
using scratch::read_text;
using scratch::write_file;
using wavb::bytes;

// ---------------------------------------------------------------------------------------------
// The loops

const hush::sample_kind kKinds[] = {hush::sample_kind::u8, hush::sample_kind::s16,
                                    hush::sample_kind::s24, hush::sample_kind::s32,
                                    hush::sample_kind::f32};

TEST(FastPaths, DecodeAndMixEveryWidthAndChannelCount) {
  std::mt19937_64 rng(1);
  // An AVX2 register holds eight floats, so lengths such as 7, 8 and 9 cover a loop with only a
  // tail, one with no tail and one with both.
  const size_t lengths[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 65, 1001};
  for (hush::isa set : sets())
    for (hush::sample_kind kind : kKinds)
      for (uint32_t channels : {1u, 2u, 3u, 6u})
        for (size_t frames : lengths)
          for (size_t offset : {0u, 1u, 3u}) { // the data chunk need not be aligned
            // Interleaved size: 3 frames of 2 channels at 24 bits take 3 × 2 × 3 = 18 bytes.
            const size_t bytes = frames * channels * hush::sample_bytes(kind);
            // Exactly sized, so that a read past the end shows under the address sanitizer.
            std::vector<unsigned char> raw = random_bytes(bytes + offset, rng);
            std::vector<unsigned char> exact(raw.begin() + static_cast<long>(offset), raw.end());
            const std::vector<float> want = ref::decode_mix(kind, exact.data(), frames, channels);
            // The fill value makes a frame that the loop forgets to write show up as a difference.
            std::vector<float> got(frames, -7.0f);
            hush::decode_mix(kind, exact.data(), frames, channels, got.data(), set);
            const long d = first_difference(want.data(), got.data(), frames);
            // The streamed operands are evaluated only when the assertion fails, so want[d] and
            // got[d] are not indexed with -1.
            ASSERT_EQ(d, -1) << isa_name(set) << " kind " << static_cast<int>(kind) << " channels "
                             << channels << " frames " << frames << ": want " << want[d] << " got "
                             << got[d];
          }
}

TEST(FastPaths, FloatMixKeepsSignedZerosAndSpecialValues) {
  // -0.0 + -0.0 is -0.0, but the mix starts from +0.0: a frame of negative zeros gives +0.0.
  const float inf = std::numeric_limits<float>::infinity();
  // The smallest subnormal is lost if a loop runs with subnormals flushed to zero, which the bit
  // comparison then reports.
  const float tiny = std::numeric_limits<float>::denorm_min();
  std::vector<float> values;
  const float specials[] = {-0.0f, 0.0f, inf, -inf, tiny, -tiny, 1e38f, -1e38f, 3.0f, -1.0f};
  // Ten specials paired with ten give 100 stereo frames. Opposite infinities meet in some of them
  // and sum to NaN, which same() accepts from both sides whatever its payload.
  for (float a : specials)
    for (float b : specials) {
      values.push_back(a);
      values.push_back(b);
    }
  const size_t frames = values.size() / 2;
  std::vector<unsigned char> raw(values.size() * 4);
  std::memcpy(raw.data(), values.data(), raw.size());
  const std::vector<float> want = ref::decode_mix(hush::sample_kind::f32, raw.data(), frames, 2);
  for (hush::isa set : sets()) {
    std::vector<float> got(frames);
    hush::decode_mix(hush::sample_kind::f32, raw.data(), frames, 2, got.data(), set);
    EXPECT_EQ(first_difference(want.data(), got.data(), frames), -1) << isa_name(set);
  }
  // This pins the reference itself; the library's outputs were compared with it bit for bit just
  // above, so they have the same sign.
  EXPECT_FALSE(std::signbit(want[0])); // the first pair is (-0.0, -0.0)
}

// Draws from the range -1 to 1, with 1 excluded.
std::vector<float> random_signal(size_t n, std::mt19937_64 &rng) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto &x : v)
    x = u(rng);
  return v;
}

TEST(FastPaths, ResamplerAtManyRatesAndLengths) {
  std::mt19937_64 rng(2);
  // The rates run from extreme upsampling, 16000 outputs per input at 1 Hz, to the largest
  // int32_t. 16000 itself is left to the file pipeline tests below.
  const int32_t rates[] = {1, 7, 8000, 11025, 22050, 44056, 44100, 48000, 96000, 2147483647};
  const int32_t lengths[] = {1, 2, 3, 5, 17, 1001, 48001};
  for (int32_t rate : rates)
    for (int32_t n : lengths) {
      if (rate <= 7 && n > 1001) continue; // 48001 samples at 1 Hz would be 768 million out
      const std::vector<float> src = random_signal(static_cast<size_t>(n), rng);
      const std::vector<float> want = ref::resample(src, rate);
      float *out = nullptr;
      int32_t m = 0;
      ASSERT_EQ(hush_resample_to_16k(src.data(), n, rate, &out, &m, nullptr), 0);
      // Ownership is taken before the next ASSERT, which returns from the test on failure and
      // would otherwise leak the buffer.
      hush::heap_ptr<float> owned(out);
      // The lengths must agree first, because the comparison after it reads want.size() floats
      // from both buffers.
      ASSERT_EQ(static_cast<size_t>(m), want.size()) << rate << " Hz, " << n;
      EXPECT_EQ(first_difference(want.data(), out, want.size()), -1) << rate << " Hz, " << n;

      // Each instruction set, in spans of random lengths over windows that hold only the
      // source samples the span needs, as the file analysis feeds them.
      const double r = 16000.0 / static_cast<double>(rate);
      // Index of the last source sample. Positions past it are clamped to it, so a window does not
      // reach beyond src.
      const int64_t last = n - 1;
      for (hush::isa set : sets()) {
        std::vector<float> got(want.size());
        for (int64_t i0 = 0; i0 < m;) {
          // A span covers 1 to 37 outputs, cut short at m, so that the loop moves forward on each
          // turn and ends exactly at m.
          const int64_t i1 = std::min<int64_t>(m, i0 + 1 + static_cast<int64_t>(rng() % 37));
          // Output i lies at source position i / r, so the window runs from the sample at or
          // before the first position to the one after the last. At 8000 Hz r is 2: outputs 5 to 7
          // lie at 2.5 to 3.5, which gives lo = 2 and hi = 3 + 1 = 4, a window of three samples.
          const int64_t lo = std::min<int64_t>(static_cast<int64_t>(std::floor(i0 / r)), last);
          const int64_t hi =
              std::min<int64_t>(static_cast<int64_t>(std::floor((i1 - 1) / r)) + 1, last);
          std::vector<float> window(src.begin() + lo, src.begin() + hi + 1);
          // The window's first element is source sample lo, so lo goes along to let the callee
          // turn absolute positions into window indexes. The outputs keep their absolute numbers
          // i0 to i1 - 1, which is why the destination is shifted by i0.
          hush::resample_span(window.data(), lo, last, r, i0, i1, got.data() + i0, set);
          i0 = i1;
        }
        // The spans join without gap or overlap, so got is the whole signal, and where the cuts
        // fell must leave no trace in it.
        EXPECT_EQ(first_difference(want.data(), got.data(), want.size()), -1)
            << isa_name(set) << " " << rate << " Hz, " << n;
      }
    }
}

TEST(FastPaths, ResamplerKnownCount) {
  // 170717 × (16000 / 44056) falls just below 62000 in double.
  std::mt19937_64 rng(3);
  const std::vector<float> src = random_signal(170717, rng);
  const std::vector<float> want = ref::resample(src, 44056);
  // In exact arithmetic 170717 × 16000 = 2731472000 = 62000 × 44056, so multiplying before
  // dividing would give 62000. The expected 61999 comes from rounding the ratio first and then
  // truncating; rearranging that expression changes the length of the output.
  ASSERT_EQ(want.size(), 61999u);
  float *out = nullptr;
  int32_t m = 0;
  ASSERT_EQ(hush_resample_to_16k(src.data(), 170717, 44056, &out, &m, nullptr), 0);
  hush::heap_ptr<float> owned(out);
  ASSERT_EQ(m, 61999);
  EXPECT_EQ(first_difference(want.data(), out, want.size()), -1);
}

// Samples whose magnitude changes from frame to frame over 14 decades, with stretches of digital
// silence, so that levels land on both sides of the -120 dB floor.
std::vector<float> level_signal(size_t n, std::mt19937_64 &rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_real_distribution<double> decade(0.0, 14.0);
  std::vector<float> v(n);
  double scale = 1.0;
  for (size_t i = 0; i < n; ++i) {
    // The scale is drawn anew every 97 samples: zero about one time in five, otherwise between
    // 1e-14 and 1. A frame of 320 samples touches four or five such stretches, so loud, faint and
    // silent parts mix within one sum.
    if (i % 97 == 0) scale = (rng() % 5 == 0) ? 0.0 : std::pow(10.0, -decade(rng));
    v[i] = static_cast<float>(u(rng) * scale);
  }
  return v;
}

TEST(FastPaths, EnvelopeOfOddLengths) {
  std::mt19937_64 rng(4);
  // The lengths sit around the points where a frame is added: 320 samples make one frame and 480
  // make two, (480 - 320) / 160 + 1, while 479 and 481 leave samples that fill no further frame.
  const int64_t lengths[] = {1,   2,    159,  319,  320,  321,  479,   480,
                             481, 1599, 1600, 1601, 2081, 2240, 48077, 160 * 1037 + 333};
  for (int64_t n : lengths) {
    const std::vector<float> x = level_signal(static_cast<size_t>(n), rng);
    const std::vector<float> want = ref::envelope(x.data(), n);
    // Below 320 samples there is no whole frame, so the single level is measured over the n
    // samples present by frame_level. frame_levels handles whole frames only and is skipped.
    if (n < 320) {
      ASSERT_EQ(want.size(), 1u);
      EXPECT_TRUE(same(hush::frame_level(x.data(), static_cast<size_t>(n)), want[0])) << n;
      continue;
    }
    for (hush::isa set : sets()) {
      // Whole frames, from every starting frame, over a buffer that ends with the last frame.
      for (size_t first : {0u, 1u, 5u}) {
        // At least one frame must remain after the skipped ones.
        if (first >= want.size()) continue;
        const size_t count = want.size() - first;
        // Frames start 160 samples apart and are 320 long. With n = 481 there are two frames; for
        // first = 1 the window is samples 160 to 479, exactly the second frame, and sample 480 is
        // dropped.
        std::vector<float> window(x.begin() + static_cast<long>(160 * first),
                                  x.begin() + static_cast<long>(160 * (want.size() - 1) + 320));
        // The samples stay within full scale, so a level is at most 0 dB and a leftover 1.0 marks
        // a frame that was not written.
        std::vector<float> got(count, 1.0f);
        hush::frame_levels(window.data(), count, got.data(), set);
        const long d = first_difference(want.data() + first, got.data(), count);
        EXPECT_EQ(d, -1) << isa_name(set) << " n " << n << " first " << first;
        // The sums themselves: a changed order of the additions shows here, though it almost
        // never reaches a level rounded to float.
        std::vector<double> sums(count, -1.0);
        // The sums were filled with -1.0, a value that no sum of squares can take.
        hush::frame_sums(window.data(), count, sums.data(), set);
        for (size_t t = 0; t < count; ++t) {
          // The window begins at frame first, so its frame t starts at 160 * t here and is
          // numbered first + t in the message.
          const double s = ref::square_sum(window.data() + 160 * t, 320);
          ASSERT_EQ(std::memcmp(&s, &sums[t], sizeof s), 0)
              << isa_name(set) << " n " << n << " frame " << first + t << ": " << s << " vs "
              << sums[t];
        }
      }
    }
  }
}

TEST(FastPaths, EnvelopeOfSilenceAndFullScale) {
  const std::vector<float> zeros(3200, 0.0f);
  std::vector<float> full(3200);
  // The sign alternates but each square is 1, so the mean is exactly 1 and the level exactly 0 dB,
  // with no rounding to allow for.
  for (size_t i = 0; i < full.size(); ++i)
    full[i] = (i % 2) ? 1.0f : -1.0f;
  for (hush::isa set : sets()) {
    // 3200 samples hold (3200 - 320) / 160 + 1 = 19 frames.
    std::vector<float> got(19);
    // The mean square of silence is zero, whose logarithm is infinite; the floor must turn it into
    // exactly -120.
    hush::frame_levels(zeros.data(), got.size(), got.data(), set);
    for (float v : got)
      EXPECT_EQ(v, -120.0f) << isa_name(set);
    hush::frame_levels(full.data(), got.size(), got.data(), set);
    for (float v : got)
      EXPECT_EQ(v, 0.0f) << isa_name(set);
  }
}

TEST(FastPaths, Pcm16CodesOfOddLengths) {
  std::mt19937_64 rng(5);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Full scale and its nearest neighbours outside the range, both zeros, NaN of either sign, the
  // infinities and a subnormal: the inputs where clamping, rounding and NaN handling in a vector
  // loop can part from the scalar code.
  std::vector<float> pool = {1.0f,
                             -1.0f,
                             std::nextafter(1.0f, 2.0f),
                             std::nextafter(-1.0f, -2.0f),
                             0.5f,
                             -0.5f,
                             0.0f,
                             -0.0f,
                             nan,
                             -nan,
                             inf,
                             -inf,
                             1e-40f,
                             2.5f,
                             -3.0f};
  for (int k = -40; k <= 40; ++k) // codes k + 0.5 round to the even neighbour
    pool.push_back((static_cast<float>(k) + 0.5f) / 32767.0f);
  std::uniform_real_distribution<float> u(-1.5f, 1.5f);
  // The range reaches past full scale on both sides, so about a third of these values need
  // clamping.
  for (int i = 0; i < 4000; ++i)
    pool.push_back(u(rng));
  for (size_t n : {1u, 7u, 8u, 9u, 15u, 17u, 33u, 1001u, 4199u}) {
    std::vector<float> x(n);
    // The pool holds 15 + 81 + 4000 = 4096 values, and drawing from it puts the special ones at
    // random positions, in the vector part of the loop as well as in its tail. The longest input
    // can be expected to contain about a hundred of the first 96.
    for (auto &v : x)
      v = pool[rng() % pool.size()];
    std::vector<int16_t> want(n);
    for (size_t i = 0; i < n; ++i)
      want[i] = ref::pcm16(x[i]);
    for (hush::isa set : sets()) {
      // A code that the loop leaves unwritten stays 12345 and shows in the comparison.
      std::vector<int16_t> got(n, 12345);
      hush::pcm16_encode(x.data(), n, got.data(), set);
      EXPECT_EQ(got, want) << isa_name(set) << " n " << n;
    }
  }
}

TEST(FastPaths, Pcm16WriterPassesBlockBoundaries) {
  std::mt19937_64 rng(6);
  // The lengths stand just below, at and above 8192; 20001 is two times 8192 with 3617 left over,
  // so a partial block follows full ones.
  for (int32_t n : {0, 1, 8191, 8192, 8193, 20001}) {
    // One sample more than is written keeps the vector from being empty when n is 0, so data()
    // points at real storage. The writer is told n, and the extra sample must not reach the file.
    const std::vector<float> x = random_signal(static_cast<size_t>(n) + 1, rng);
    std::vector<int16_t> codes(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
      codes[static_cast<size_t>(i)] = ref::pcm16(1.2f * x[static_cast<size_t>(i)]);
    std::vector<float> scaled(x.size());
    // Scaling by 1.2 puts about one sample in six beyond full scale. The product is the same
    // expression as the one the reference codes were made from, so both sides round alike.
    for (size_t i = 0; i < x.size(); ++i)
      scaled[i] = 1.2f * x[i];
    const scratch::temp_dir tmp;
    const std::string path = tmp.file("writer.wav");
    ASSERT_EQ(hush_wav_write_pcm16(path.c_str(), scaled.data(), n, 22050), 0);
    // The whole file is compared, so the header and its sizes are checked along with the codes,
    // also for a file without samples.
    EXPECT_EQ(read_file(path), wavb::pcm16_codes_wav(codes, 22050)) << n;
  }
}

// ---------------------------------------------------------------------------------------------
// The file pipelines

struct format {
  // The format code of the fmt chunk: 1 for integer PCM, 3 for float, 0xFFFE for the extensible
  // form.
  uint16_t tag;
  uint16_t bits;
  uint16_t channels;
  int32_t rate;
  // Used by burst_data to work out the number of frames; 0 where a test builds its data by frame
  // count instead.
  double seconds;
  uint16_t subformat = 0; // of a 40-byte extensible fmt chunk, or 0 for a 16-byte one
};

// The name of a test of the format, and what a failure prints of it: "pcm16_2ch_44100Hz",
// "float32_...", and for the extensible tag "extpcm" or "extfloat", or "extbare" without the
// 40-byte chunk.
std::string label(const format &f) {
  // GoogleTest accepts only letters, digits and underscores in these names and needs them distinct
  // within a suite, so the duration with its decimal point is left out. Tag 0xFFFE with 32 bits, 2
  // channels, 48000 Hz and subformat 1 becomes "extpcm32_2ch_48000Hz".
  std::string kind;
  switch (f.tag) {
  case 1: kind = "pcm"; break;
  case 3: kind = "float"; break;
  case 0xFFFE:
    kind = f.subformat == 0   ? "extbare"
           : f.subformat == 1 ? "extpcm"
           : f.subformat == 3 ? "extfloat"
                              : "ext" + std::to_string(f.subformat);
    break;
  default: kind = "tag" + std::to_string(f.tag);
  }
  return kind + std::to_string(f.bits) + "_" + std::to_string(f.channels) + "ch_" +
         std::to_string(f.rate) + "Hz";
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// format.
void PrintTo(const format &f, std::ostream *os) { *os << label(f) << " " << f.seconds << " s"; }

bytes fmt_chunk(const format &f) {
  const uint32_t rate = static_cast<uint32_t>(f.rate);
  // The choice rests on subformat, not on the tag: 0xFFFE with subformat 0 is written as a plain
  // chunk that carries the extensible tag.
  return f.subformat ? wavb::extensible_fmt_chunk(f.channels, rate, f.bits, f.subformat)
                     : wavb::fmt_chunk(f.tag, f.channels, rate, f.bits);
}

bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

// Loud bursts of noise between quiet stretches, encoded in the given format.
bytes burst_data(const format &f, std::mt19937_64 &rng) {
  // The fraction of a frame is cut off; 40 s at 7 Hz make 280 frames.
  const size_t frames = static_cast<size_t>(f.seconds * f.rate);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  bytes data;
  bool loud = false;
  size_t left = 0;
  double amp = 0.0;
  for (size_t i = 0; i < frames; ++i) {
    // A new stretch begins when the last one is used up. loud starts out false and is flipped
    // here, so the recording opens with a loud stretch and the two kinds alternate.
    if (left == 0) {
      loud = !loud;
      // Loud stretches last 0.8 to 2.8 s and quiet ones 1 to 2 s, longer than the 0.5 s of
      // min_silence_s in the tests that use this data, so the pauses can separate chapters.
      const double len = loud ? 0.8 + 2.0 * (rng() % 1000) / 1000.0 : 1.0 + (rng() % 1000) / 1000.0;
      // Adding 1 keeps left above zero, since the decrement below would otherwise wrap an unsigned
      // value.
      left = static_cast<size_t>(len * f.rate) + 1;
      // The loud peak lies between 0.05 and 0.95. Quiet is either faint noise or exact zeros,
      // chosen at random.
      amp = loud ? 0.05 + 0.9 * (rng() % 1000) / 1000.0 : ((rng() % 2) ? 0.0005 : 0.0);
    }
    --left;
    for (uint16_t c = 0; c < f.channels; ++c) {
      const double v = amp * u(rng);
      if (f.bits == 8) {
        // 8-bit WAV samples are unsigned with silence at 128, unlike the wider formats, which are
        // signed.
        wavb::put_le(data, static_cast<uint32_t>(std::lround(v * 127.0) + 128), 1);
      } else if (f.bits == 16) {
        // A negative code wraps modulo 2^32 in the cast and its low bytes are the two's complement
        // form: -1 becomes 0xFFFFFFFF, of which two bytes FF FF are written. The 24-bit case keeps
        // three bytes in the same way.
        wavb::put_le(data, static_cast<uint32_t>(std::lround(v * 32767.0)), 2);
      } else if (f.bits == 24) {
        wavb::put_le(data, static_cast<uint32_t>(std::lround(v * 8388607.0)), 3);
      } else if (f.tag == 1 || f.subformat == 1) {
        // The peak stays below 0.95, so the product fits an int32_t and the conversion is defined.
        wavb::put_le(data, static_cast<uint32_t>(static_cast<int32_t>(v * 2147483647.0)), 4);
      } else {
        const float x = static_cast<float>(v);
        uint32_t b;
        // The bits of the float are copied unchanged, so that they can be written byte by byte as
        // an integer.
        std::memcpy(&b, &x, 4);
        wavb::put_le(data, b, 4);
      }
    }
  }
  return data;
}

hush::sample_kind kind_of(const format &f) {
  // The width is looked at before the tag, as in burst_data, and the two must agree. A 16-bit
  // format with the float tag is therefore s16, and at 32 bits the tag or subformat decides:
  // 0xFFFE with subformat 0 is f32.
  if (f.bits == 8) return hush::sample_kind::u8;
  if (f.bits == 16) return hush::sample_kind::s16;
  if (f.bits == 24) return hush::sample_kind::s24;
  return f.tag == 1 || f.subformat == 1 ? hush::sample_kind::s32 : hush::sample_kind::f32;
}

using call = progress_recorder::call;

// What the host sees from the stages run one after another on whole buffers: the reports each
// stage makes by the schedule, passed through the relay.
std::vector<call> expected_calls(int64_t frames, int32_t rate, int64_t m) {
  namespace sched = hush::schedule;
  // The recorder's own hush_progress is driven directly, so the expected calls pass through the
  // same hush::report as the library's and arrive in the same form.
  progress_recorder r;
  hush_progress &p = r.rec;
  hush::report(&p, sched::start);
  for (int64_t i = 0; i < frames; i += sched::read.every)
    hush::report(&p, sched::read, i, frames);
  hush::report(&p, sched::read_done);
  if (frames == 0) return r.calls;
  hush::report(&p, sched::resample_start);
  // At 16000 Hz nothing is resampled, so the reports from within the loop are absent while those
  // at the start and end of the stage remain.
  if (rate != 16000)
    for (int64_t i = 0; i < m; i += sched::resample.every)
      hush::report(&p, sched::resample, i, m);
  hush::report(&p, sched::resample_done);
  hush::report(&p, sched::detect_start);
  // The number of frames measured, with a signal shorter than one frame counting as one: m = 319
  // gives 1, 480 gives 2.
  const int64_t f = m < 320 ? 1 : (m - 320) / 160 + 1;
  for (int64_t j = 0; j < f; j += sched::detect.every)
    hush::report(&p, sched::detect, j, f);
  hush::report(&p, sched::detect_done);
  hush::report(&p, sched::finished);
  return r.calls;
}

// What the whole-buffer run leaves for the comparisons: the report is held against the analysis
// and chapters.json, the chapters and the decoded mono samples at the file's own rate rebuild the
// chapter files, and m, the length at 16 kHz, sets how many progress reports are due.
struct staged {
  std::vector<float> decoded;
  std::string report;
  std::vector<hush_chapter> chapters;
  int64_t m = 0;
};

// The analysis from the reference loops on whole buffers, with the library's segmentation.
staged staged_analysis(const format &f, const bytes &data, const char *opts_json) {
  staged s;
  const size_t frame_bytes = static_cast<size_t>(f.channels) * (f.bits / 8u);
  // The division drops a trailing partial frame.
  const size_t frames = data.size() / frame_bytes;
  s.decoded = ref::decode_mix(kind_of(f), data.data(), frames, f.channels);
  const std::vector<float> at16k = ref::resample(s.decoded, f.rate);
  s.m = static_cast<int64_t>(at16k.size());
  hush_opts opts;
  EXPECT_EQ(hush_parse_opts(opts_json, &opts), 0);
  hush_chapter *c = nullptr;
  int32_t n = 0;
  float removed = 0.0f, duration16k = 0.0f;
  EXPECT_EQ(hush_detect_chapters(at16k.data(), static_cast<int32_t>(at16k.size()), &opts, &c, &n,
                                 &removed, &duration16k, nullptr),
            0);
  // The array is copied into s.chapters but stays alive until the function returns, because the
  // report below is still built from c.
  hush::heap_ptr<hush_chapter> owned(c);
  s.chapters.assign(c, c + n);
  // The duration comes from the frame count at the file's own rate, not from the length at 16 kHz.
  const float duration = static_cast<float>(frames) / static_cast<float>(f.rate);
  hush::heap_ptr<char> text(hush_build_analyze_json(f.rate, c, n, duration, removed));
  s.report = text ? text.get() : "NULL";
  return s;
}

// Holds no state and only supplies the format. Its tests run under the prefix
// Formats/FilePipeline; the plain TESTs further down share the suite name but not this class.
class FilePipeline : public testing::TestWithParam<format> {};

// The analysis, its progress reports, cancelling at each of them, and the split chapter files.
TEST_P(FilePipeline, MatchesTheStagedLoops) {
  const format f = GetParam();
  // The seed is derived from the format, so a format gets the same recording on each run,
  // whichever tests ran before it.
  std::mt19937_64 rng(static_cast<uint64_t>(f.rate) * 31 + f.bits * 7 + f.channels);
  const bytes data = burst_data(f, rng);
  const scratch::temp_dir tmp;
  const std::string path = tmp.file("in.wav");
  // A chunk with a body of three bytes stands between fmt and data, so reaching the samples takes
  // skipping an unknown chunk and RIFF's rule that chunks start at even offsets.
  ASSERT_TRUE(
      write_file(path, wavb::join({wavb::riff(), fmt_chunk(f), wavb::chunk("LIST", text("odd")),
                                   wavb::data_chunk(data)})));
  const char *opts = R"({"min_chapter_s": 1.0, "min_silence_s": 0.5, "padding_s": 0.1})";
  const staged want = staged_analysis(f, data, opts);
  // With a single chapter the cuts between chapters would go untested, so such a recording stops
  // the test.
  ASSERT_GT(want.chapters.size(), 1u) << want.report;

  progress_recorder rec;
  hush::heap_ptr<char> report(
      hushcut_analyze_progress(path.c_str(), opts, progress_recorder::cb, &rec));
  ASSERT_TRUE(report) << hushcut_last_error();
  EXPECT_EQ(std::string(report.get()), want.report);
  const std::vector<call> calls =
      expected_calls(static_cast<int64_t>(want.decoded.size()), f.rate, want.m);
  EXPECT_EQ(rec.calls, calls);

  // Cancelling at each call in turn stops there with "cancelled".
  for (size_t k = 0; k < calls.size(); k += (k < 8 || k + 8 > calls.size()) ? 1 : 7) {
    // Calls at the beginning and near the end are tried one by one, those between in steps of
    // seven, since each try analyses the file afresh.
    progress_recorder c;
    c.cancel_at = static_cast<int>(k);
    EXPECT_EQ(hushcut_analyze_progress(path.c_str(), opts, progress_recorder::cb, &c), nullptr)
        << k;
    EXPECT_STREQ(hushcut_last_error(), "cancelled");
    // cancel_at counts from 0 and the cancelling call is itself recorded: with k = 3 the host sees
    // calls 0 to 3, four in all, and none after them.
    EXPECT_EQ(c.calls, std::vector<call>(calls.begin(), calls.begin() + static_cast<long>(k) + 1));
  }

  const std::string dir = tmp.file("out");
  const int32_t n = hushcut_write_chapters(path.c_str(), opts, dir.c_str());
  ASSERT_EQ(n, static_cast<int32_t>(want.chapters.size())) << hushcut_last_error();
  EXPECT_EQ(read_text(dir + "/chapters.json"), want.report);
  const float rate = static_cast<float>(f.rate);
  const int64_t frames = static_cast<int64_t>(want.decoded.size());
  for (int32_t k = 0; k < n; ++k) {
    const hush_chapter &c = want.chapters[static_cast<size_t>(k)];
    // The cut is rounded outwards, start down and end up, so that no part of the chapter is lost:
    // at 7 Hz, 1.5 s to 2.5 s is 10.5 to 17.5 and gives frames 10 up to but not including 18. The
    // products are taken in float, because in double they could fall on the other side of a whole
    // number.
    int64_t start = static_cast<int64_t>(std::floor(c.t0 * rate));
    if (start < 0) start = 0;
    int64_t end = static_cast<int64_t>(std::ceil(rate * c.t1));
    // The end is held to the recording, and then to the start, so the range can be empty but not
    // negative.
    if (end > frames) end = frames;
    if (end < start) end = start;
    std::vector<int16_t> codes;
    for (int64_t i = start; i < end; ++i)
      codes.push_back(ref::pcm16(want.decoded[static_cast<size_t>(i)]));
    // Chapter files are numbered from 1 with at least three digits: k = 0 is ch_001.wav.
    char file[32];
    std::snprintf(file, sizeof file, "/ch_%03d.wav", k + 1);
    const bytes got = read_file(dir + file);
    // Compared inside EXPECT_TRUE so that a failure prints the sizes and not the contents. A file
    // has a 44-byte header and two bytes per mono sample, so one second at 44100 Hz is 88244
    // bytes.
    EXPECT_TRUE(got == wavb::pcm16_codes_wav(codes, static_cast<uint32_t>(f.rate)))
        << file << ": " << got.size() << " bytes, want " << 44 + 2 * codes.size();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FilePipeline,
    testing::Values(format{1, 16, 2, 44100, 12.0}, format{1, 16, 1, 16000, 12.0},
                    format{1, 8, 1, 22050, 12.0}, format{1, 24, 3, 48000, 12.0},
                    format{1, 32, 2, 8000, 12.0}, format{3, 32, 6, 96000, 11.0},
                    format{0xFFFE, 32, 1, 44056, 12.0}, format{0xFFFE, 32, 2, 48000, 12.0, 1},
                    format{0xFFFE, 32, 2, 32000, 12.0, 3}, format{3, 16, 2, 7, 40.0}),
    [](const testing::TestParamInfo<format> &i) { return label(i.param); });

// Splitting a chapter file again into its own directory replaces it with a chapter of itself,
// as when the whole recording is read before any chapter is written.
TEST(FilePipeline, SplittingAChapterFileIntoItsOwnDirectory) {
  const format f{1, 16, 2, 22050, 12.0};
  std::mt19937_64 rng(9);
  const bytes file = wavb::join({wavb::riff(), fmt_chunk(f), wavb::data_chunk(burst_data(f, rng))});
  const char *opts = R"({"min_chapter_s": 1.0, "min_silence_s": 0.5, "padding_s": 0.1})";
  const scratch::temp_dir tmp;
  const std::string elsewhere = tmp.file("self.wav");
  const std::string dir = tmp.file("self_out");
  const std::string other = tmp.file("self_ref");
  // The directory has to exist before the call, because the input is placed in it first.
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_TRUE(write_file(elsewhere, file));
  // The input has the name of the second output, so writing chapter 2 replaces the file being
  // split.
  ASSERT_TRUE(write_file(dir + "/ch_002.wav", file));
  const int32_t n = hushcut_write_chapters(elsewhere.c_str(), opts, other.c_str());
  // More than two chapters are needed: the third is written after the input has been replaced, and
  // shows whether its samples still come from the original.
  ASSERT_GT(n, 2) << hushcut_last_error();
  EXPECT_EQ(hushcut_write_chapters((dir + "/ch_002.wav").c_str(), opts, dir.c_str()), n)
      << hushcut_last_error();
  for (int32_t k = 1; k <= n; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "/ch_%03d.wav", k);
    EXPECT_TRUE(read_file(dir + name) == read_file(other + name)) << name;
  }
}

// Recordings of a few frames, down to a 16 kHz signal shorter than one frame, which is measured
// over all its samples.
TEST(FilePipeline, ShortRecordingsMatchTheStagedLoops) {
  struct tiny {
    int32_t rate;
    size_t frames;
  };
  // At 44100 Hz, 880 frames become 319 samples at 16 kHz and 883 become 320, one on either side of
  // a whole frame. The 16000 Hz cases meet the same limit without resampling, and 479 is the
  // longest signal that still has one frame.
  const tiny cases[] = {{44100, 1}, {44100, 3},   {44100, 880}, {44100, 883},
                        {16000, 1}, {16000, 319}, {16000, 320}, {16000, 479},
                        {8000, 1},  {7, 1},       {1, 3}};
  // Without a minimum length or padding, a recording of a few samples can still form a chapter.
  const char *opts = R"({"min_chapter_s": 0, "padding_s": 0, "threshold_db": -60})";
  std::mt19937_64 rng(8);
  const scratch::temp_dir tmp;
  const std::string path = tmp.file("tiny.wav");
  for (const tiny &t : cases) {
    const format f{1, 16, 2, t.rate, 0.0};
    bytes data;
    // Two values per frame, one for each channel. The remainder is unsigned, so subtracting 20000
    // can wrap; the cast to int16_t brings it back to -20000 to 19999.
    for (size_t i = 0; i < 2 * t.frames; ++i)
      wavb::put_le(data, static_cast<uint32_t>(static_cast<int16_t>(rng() % 40000 - 20000)), 2);
    ASSERT_TRUE(write_file(path, wavb::join({wavb::riff(), fmt_chunk(f), wavb::data_chunk(data)})));
    const staged want = staged_analysis(f, data, opts);
    progress_recorder rec;
    hush::heap_ptr<char> report(
        hushcut_analyze_progress(path.c_str(), opts, progress_recorder::cb, &rec));
    ASSERT_TRUE(report) << t.rate << " Hz, " << t.frames << ": " << hushcut_last_error();
    EXPECT_EQ(std::string(report.get()), want.report) << t.rate << " Hz, " << t.frames;
    EXPECT_EQ(rec.calls, expected_calls(static_cast<int64_t>(t.frames), t.rate, want.m))
        << t.rate << " Hz, " << t.frames;
  }
}

// At 1 Hz, 134218 frames would give more than 2^31 samples at 16 kHz: the reader succeeds, the
// resampler refuses, and the passes over the file refuse alike after the same reports.
TEST(FilePipeline, ResampledLengthBeyond32BitsFailsAlike) {
  const scratch::temp_dir tmp;
  const std::string path = tmp.file("one_hertz.wav");
  // One channel of 8 bits makes a frame one byte, so the file stays small. 134218 × 16000 =
  // 2147488000 is just over the limit of 2147483647, while 134217 frames would still fit.
  ASSERT_TRUE(write_file(path, wavb::join({wavb::riff(), wavb::fmt_chunk(1, 1, 1, 8),
                                           wavb::data_chunk(wavb::filler(134218, 'x'))})));
  hush_wav w;
  ASSERT_EQ(hush_wav_read(path.c_str(), &w, nullptr), 0);
  float *out = nullptr;
  int32_t m = 0;
  EXPECT_EQ(hush_resample_to_16k(w.samples, w.n_frames, 1, &out, &m, nullptr), -1);
  hush_wav_free(&w);
  // The text is copied because the calls below set the last error again.
  const std::string message = hushcut_last_error();
  EXPECT_FALSE(message.empty());

  progress_recorder rec;
  EXPECT_EQ(hushcut_analyze_progress(path.c_str(), nullptr, progress_recorder::cb, &rec), nullptr);
  EXPECT_EQ(hushcut_last_error(), message);
  // Reading completes and the resampling stage is announced before its length is refused, so the
  // host sees the report at 20 and nothing after it.
  const std::vector<call> calls{{0, "read"}, {9, "read"}, {19, "read"}, {20, "resample"}};
  EXPECT_EQ(rec.calls, calls);
  progress_recorder cancel;
  // Call 3 is the report at 20, made just before the refusal. A cancel there must win over the
  // length error.
  cancel.cancel_at = 3;
  EXPECT_EQ(hushcut_analyze_progress(path.c_str(), nullptr, progress_recorder::cb, &cancel),
            nullptr);
  EXPECT_STREQ(hushcut_last_error(), "cancelled");

  const std::string dir = tmp.file("one_hertz_out");
  EXPECT_EQ(hushcut_write_chapters(path.c_str(), nullptr, dir.c_str()), -1);
  EXPECT_EQ(hushcut_last_error(), message);
}

// Every way a file can fail gives the same message in the reader, the analysis and the export,
// and the analysis has shown the host the same reports before failing.
TEST(FilePipeline, BrokenFilesFailAlikeEverywhere) {
  using wavb::chunk;
  using wavb::chunk_claiming;
  using wavb::filler;
  using wavb::fmt_chunk;
  using wavb::join;
  using wavb::riff;
  const bytes fmt16 = fmt_chunk(1, 2, 44100, 16);
  const bytes some = wavb::data_chunk(filler(4000, 0x11));
  bytes rifx = join({riff(), fmt16, some});
  // Only the four-byte signature changes; the rest of the file stays well formed.
  std::memcpy(rifx.data(), "RIFX", 4);
  struct broken {
    const char *what;
    bytes file;
    // Null where the reader accepts the file and the failure comes from a later stage.
    const char *message;
  };
  // chunk_claiming declares a size larger than the body it writes, which is how the truncated
  // files are made. In the last case the three bytes "abc" are less than one 4-byte stereo frame,
  // so the file reads as having no frames.
  const broken cases[] = {
      {"43 bytes", wavb::first_n(join({riff(), fmt16, some}), 43), "file too small for WAV"},
      {"RIFX", rifx, "not a RIFF/WAVE file"},
      {"short fmt", join({riff(), chunk("fmt ", filler(14, 1)), some}), "bad fmt chunk"},
      {"fmt cut off", join({riff(), chunk_claiming("fmt ", 100, filler(30, 1))}), "fmt read fail"},
      {"data too large", join({riff(), fmt16, chunk_claiming("data", 0x80000001u, filler(40, 0))}),
       "data chunk too large"},
      {"data past the end", join({riff(), fmt16, chunk_claiming("data", 5000, filler(4000, 0))}),
       "data read fail"},
      {"no data", join({riff(), fmt16, chunk("LIST", filler(40, 'x'))}),
       "missing fmt or data chunk"},
      {"no fmt", join({riff(), some}), "missing fmt or data chunk"},
      {"no channels", join({riff(), fmt_chunk(1, 0, 44100, 16), some}),
       "invalid channel/sample rate"},
      {"rate 0", join({riff(), fmt_chunk(1, 2, 0, 16), some}), "invalid channel/sample rate"},
      {"tag 2", join({riff(), fmt_chunk(2, 2, 44100, 16), some}), "unsupported WAV format"},
      {"mu-law, extensible", join({riff(), wavb::extensible_fmt_chunk(2, 8000, 8, 7), some}),
       "unsupported WAV format"},
      {"12 bits", join({riff(), fmt_chunk(1, 2, 44100, 12), some}), "unsupported bit depth"},
      {"no frames", join({riff(), fmt16, wavb::data_chunk({})}), nullptr},
      {"partial frame", join({riff(), fmt16, wavb::data_chunk(text("abc"))}), nullptr},
  };
  for (const broken &b : cases) {
    const scratch::temp_dir tmp;
    const std::string path = tmp.file("broken.wav");
    ASSERT_TRUE(write_file(path, b.file)) << b.what;
    hush_wav w;
    const int32_t rc = hush_wav_read(path.c_str(), &w, nullptr);
    // The last error is consulted only after a failure, since after a success it could still hold
    // the message of an earlier case.
    const std::string read_msg = rc == 0 ? "" : hushcut_last_error();
    // Called after a failed read too, so the reader must leave w in a state that can be freed
    // whatever it returns.
    hush_wav_free(&w);
    EXPECT_EQ(read_msg, b.message ? b.message : "") << b.what;
    // A file without frames passes the reader and is refused by the resampler, whose message is
    // then the one expected.
    const std::string want = b.message ? b.message : "invalid resample args";

    progress_recorder rec;
    EXPECT_EQ(hushcut_analyze_progress(path.c_str(), nullptr, progress_recorder::cb, &rec), nullptr)
        << b.what;
    EXPECT_EQ(hushcut_last_error(), want) << b.what;
    // The first report is made before the file's content is judged, so even a file that is too
    // small shows it. With no frames the resampling stage is announced as well, with no further
    // read reports between.
    std::vector<call> calls{{0, "read"}};
    if (!b.message) calls.push_back({20, "resample"});
    EXPECT_EQ(rec.calls, calls) << b.what;

    const std::string dir = tmp.file("broken_out");
    EXPECT_EQ(hushcut_write_chapters(path.c_str(), nullptr, dir.c_str()), -1) << b.what;
    EXPECT_EQ(hushcut_last_error(), want) << b.what;
  }
}

} // namespace
