// Streams: the data chunk of a WAV file fed in pieces of any size gives hushcut_analyze's report
// byte for byte; the stream's errors leave it as it was; and counts run past 32 bits.
#include "base/base.h"
#include "stream_bursts.h"
#include "take_text.h"
#include "wav_io/wav_io.h"
#include "wav_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using wavb::bytes;

struct stream_free {
  void operator()(hushcut_stream *s) const { hushcut_stream_free(s); }
};
using stream_ptr = std::unique_ptr<hushcut_stream, stream_free>;

int32_t format_code(const wavs::format &f) {
  switch (f.bits) {
  case 8: return HUSHCUT_U8;
  case 16: return HUSHCUT_S16;
  case 24: return HUSHCUT_S24;
  default: return f.tag == 1 ? HUSHCUT_S32 : HUSHCUT_F32;
  }
}

size_t frame_bytes(const wavs::format &f) { return f.channels * (f.bits / 8u); }

// The next piece's frame count, given the frames still to come.
using piece_fn = std::function<int64_t(int64_t left)>;

piece_fn all_at_once() {
  return [](int64_t left) { return left; };
}
piece_fn single_frames() {
  return [](int64_t) { return int64_t{1}; };
}
// Sizes from 1 to most, seeded, now and then one of the edge sizes of the pass.
piece_fn random_pieces(uint32_t seed, int64_t most = 5000) {
  auto rng = std::make_shared<std::mt19937>(seed);
  return [rng, most](int64_t) {
    const int64_t edges[] = {1, 2, 159, 160, 161, 16383, 16384, 16385};
    if ((*rng)() % 6 == 0) return edges[(*rng)() % 8];
    return static_cast<int64_t>((*rng)() % static_cast<uint32_t>(most)) + 1;
  };
}

// The report of a stream fed `body` in pieces of one format, or "NULL " and the message.
std::string stream_report(const wavs::format &f, const char *opts, const bytes &body,
                          const piece_fn &piece) {
  stream_ptr s(hushcut_stream_new(f.rate, f.channels, opts));
  if (!s) return std::string("NULL new: ") + hushcut_last_error();
  const size_t fb = frame_bytes(f);
  const int64_t frames = static_cast<int64_t>(body.size() / fb);
  for (int64_t pos = 0; pos < frames;) {
    int64_t n = piece(frames - pos);
    if (n > frames - pos) n = frames - pos;
    if (hushcut_stream_feed(s.get(), body.data() + pos * fb, n, format_code(f)) != 0)
      return std::string("NULL feed: ") + hushcut_last_error();
    pos += n;
  }
  return take_text(hushcut_stream_finish(s.get()));
}

class Stream : public ::testing::Test {
protected:
  scratch::temp_dir tmp_;

  // hushcut_analyze of the WAV file of these frames.
  std::string analyze(const wavs::format &f, const bytes &body, const char *opts) {
    const std::string path = tmp_.file("in.wav");
    EXPECT_TRUE(scratch::write_file(
        path, wavb::join({wavb::riff(), wavs::fmt_chunk(f), wavb::data_chunk(body)})));
    return take_text(hushcut_analyze(path.c_str(), opts));
  }
};

// Three chapters with every option set below: the pauses outlast the minimum silence with padding.
const std::vector<wavs::segment> kSpeech = {{0.4, 0.0f}, {1.6, 0.5f}, {1.6, 0.0f}, {2.7, 0.25f},
                                            {1.5, 0.0f}, {1.3, 0.7f}, {0.35, 0.0f}};

TEST_F(Stream, EveryFormatRateAndChannelCountGivesTheFileReport) {
  const wavs::format kinds[] = {
      {1, 1, 0, 8}, {1, 1, 0, 16}, {1, 1, 0, 24}, {1, 1, 0, 32}, {3, 1, 0, 32}};
  const int32_t rates[] = {8000, 16000, 22050, 44100, 48000, 96000};
  const char *options[] = {nullptr, "{\"min_chapter_s\":1}",
                           "{\"min_chapter_s\":0.5,\"max_chapter_s\":1.1,\"padding_s\":0.1}",
                           "{\"min_chapter_s\":0.2,\"padding_s\":0,\"min_silence_s\":0.3,"
                           "\"threshold_db\":-30}",
                           // The chapter options, whose report keys the stream gives as well.
                           "{\"min_chapter_s\":1,\"threshold_auto\":true,\"contiguous\":true}"};
  uint32_t seed = 1;
  int k = 0;
  for (int32_t rate : rates) {
    const std::vector<float> mono = wavs::tones(rate, kSpeech);
    for (wavs::format f : kinds) {
      f.rate = rate;
      f.channels = static_cast<uint16_t>(1 + k++ % 3);
      const bytes body = wavs::data_body(f, mono);
      for (const char *opts : options) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(f.bits) + " bits, tag " +
                     std::to_string(f.tag) + ", " + std::to_string(f.channels) + " ch, " +
                     (opts ? opts : "defaults"));
        const std::string want = analyze(f, body, opts);
        ASSERT_EQ(want.compare(0, 1, "{"), 0) << want;
        // The tones make chapters with all but the default minimum length.
        if (opts != nullptr) {
          EXPECT_NE(want.find("\"i\":3"), std::string::npos) << want;
        }
        EXPECT_EQ(stream_report(f, opts, body, random_pieces(seed++)), want);
        EXPECT_EQ(stream_report(f, opts, body, all_at_once()), want);
      }
    }
  }
}

TEST_F(Stream, SingleFramePiecesAndShortInputs) {
  const char *opts = "{\"min_chapter_s\":0,\"min_silence_s\":0.05,\"padding_s\":0.01}";
  // A second of speech at three rates, one frame a feed.
  for (int32_t rate : {8000, 44100, 96000}) {
    SCOPED_TRACE(rate);
    const wavs::format f{1, 2, rate, 16};
    const bytes body =
        wavs::data_body(f, wavs::tones(rate, {{0.2, 0.0f}, {0.4, 0.5f}, {0.3, 0.0f}, {0.1, 0.6f}}));
    const std::string want = analyze(f, body, opts);
    EXPECT_NE(want.find("\"i\":2"), std::string::npos) << want;
    EXPECT_EQ(stream_report(f, opts, body, single_frames()), want);
  }
  // Around the one frame of 320 samples and the first hop, and inputs of fewer 16 kHz samples
  // than source frames, down to a single frame.
  const int32_t rates[] = {8000, 16000, 44100, 96000, 2147483647, 1};
  const int64_t lengths[] = {1, 2, 5, 100, 159, 160, 161, 319, 320, 321, 479, 480, 481, 1000};
  for (int32_t rate : rates)
    for (int64_t n : lengths) {
      if (rate == 1 && n > 5) continue;
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(n) + " frames");
      const wavs::format f{3, 1, rate, 32};
      std::mt19937 rng(static_cast<uint32_t>(n));
      std::uniform_real_distribution<float> u(-0.9f, 0.9f);
      std::vector<float> mono(static_cast<size_t>(n));
      for (float &v : mono)
        v = u(rng);
      const bytes body = wavs::data_body(f, mono);
      const std::string want = analyze(f, body, opts);
      ASSERT_EQ(want.compare(0, 1, "{"), 0) << want;
      EXPECT_EQ(stream_report(f, opts, body, single_frames()), want);
      EXPECT_EQ(stream_report(f, opts, body, all_at_once()), want);
    }
}

TEST_F(Stream, FormatsMayChangeFromFeedToFeed) {
  // 8-bit samples, fed in turn as every encoding that holds their values exactly, with feeds of
  // no frames between them.
  const wavs::format f{1, 2, 22050, 8};
  const bytes body = wavs::data_body(f, wavs::tones(22050, kSpeech));
  const char *opts = "{\"min_chapter_s\":1}";
  const std::string want = analyze(f, body, opts);
  stream_ptr s(hushcut_stream_new(22050, 2, opts));
  ASSERT_TRUE(s);
  std::mt19937 rng(7);
  const size_t samples = body.size();
  for (size_t pos = 0; pos < samples;) {
    const size_t n = std::min<size_t>(2 * (1 + rng() % 3000), samples - pos); // whole frames
    const int32_t code = static_cast<int32_t>(1 + rng() % 5);
    bytes piece;
    for (size_t i = pos; i < pos + n; ++i) {
      const int32_t v = static_cast<int32_t>(body[i]) - 128;
      switch (code) {
      case HUSHCUT_U8: piece.push_back(body[i]); break;
      case HUSHCUT_S16: wavb::put_le(piece, static_cast<uint32_t>(v * 256), 2); break;
      case HUSHCUT_S24: wavb::put_le(piece, static_cast<uint32_t>(v * 65536), 3); break;
      case HUSHCUT_S32: wavb::put_le(piece, static_cast<uint32_t>(v) << 24, 4); break;
      default: {
        const float x = static_cast<float>(v) / 128.0f;
        uint32_t u;
        std::memcpy(&u, &x, 4);
        wavb::put_le(piece, u, 4);
      }
      }
    }
    ASSERT_EQ(hushcut_stream_feed(s.get(), piece.data(), static_cast<int64_t>(n / 2), code), 0);
    ASSERT_EQ(hushcut_stream_feed(s.get(), nullptr, 0, HUSHCUT_F32), 0);
    ASSERT_EQ(hushcut_stream_feed(s.get(), piece.data(), 0, HUSHCUT_S24), 0);
    pos += n;
  }
  EXPECT_EQ(take_text(hushcut_stream_finish(s.get())), want);
}

TEST_F(Stream, WithoutFramesFailsAsAnEmptyWavFile) {
  const wavs::format f{1, 1, 44100, 16};
  const std::string want = analyze(f, {}, nullptr);
  EXPECT_EQ(want, "NULL invalid resample args");
  EXPECT_EQ(stream_report(f, nullptr, {}, all_at_once()), want);
  stream_ptr s(hushcut_stream_new(44100, 1, nullptr));
  ASSERT_EQ(hushcut_stream_feed(s.get(), nullptr, 0, HUSHCUT_S16), 0);
  EXPECT_EQ(take_text(hushcut_stream_finish(s.get())), want);
}

TEST_F(Stream, FailuresOfTheReportEndTheStreamAlike) {
  // A maximum length that cuts past the chapter limit, and infinite samples, whose level the
  // report cannot write.
  const wavs::format f{3, 1, 16000, 32};
  std::vector<float> inf = wavs::tones(16000, kSpeech);
  for (size_t i = 20000; i < 20100; ++i)
    inf[i] = INFINITY;
  struct row {
    std::vector<float> mono;
    const char *opts;
    const char *message;
  };
  const row rows[] = {
      {wavs::tones(16000, kSpeech), "{\"min_chapter_s\":1,\"max_chapter_s\":0.0001}",
       "chapter count exceeds 10000"},
      {inf, "{\"min_chapter_s\":1}", "json write failed"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.message);
    const bytes body = wavb::f32(r.mono); // as they are, infinities too
    EXPECT_EQ(analyze(f, body, r.opts), std::string("NULL ") + r.message);
    stream_ptr s(hushcut_stream_new(16000, 1, r.opts));
    ASSERT_EQ(
        hushcut_stream_feed(s.get(), body.data(), static_cast<int64_t>(r.mono.size()), HUSHCUT_F32),
        0);
    EXPECT_EQ(take_text(hushcut_stream_finish(s.get())), std::string("NULL ") + r.message);
    EXPECT_EQ(take_text(hushcut_stream_finish(s.get())), "NULL stream already finished");
    EXPECT_EQ(hushcut_stream_feed(s.get(), body.data(), 1, HUSHCUT_F32), -1);
    EXPECT_STREQ(hushcut_last_error(), "stream already finished");
  }
}

TEST_F(Stream, ArgumentErrors) {
  struct row {
    int32_t rate;
    int32_t channels;
    const char *opts;
    const char *message;
  };
  const row rows[] = {
      {0, 1, nullptr, "sample_rate must be at least 1"},
      {-44100, 2, nullptr, "sample_rate must be at least 1"},
      {44100, 0, nullptr, "channels must be at least 1"},
      {44100, -1, nullptr, "channels must be at least 1"},
      {44100, 1, "{\"min_chapter_s\":", "invalid options JSON"},
      {44100, 1, "[1]", "options must be a JSON object"},
  };
  for (const row &r : rows) {
    hush_set_error("stale");
    EXPECT_EQ(hushcut_stream_new(r.rate, r.channels, r.opts), nullptr);
    EXPECT_STREQ(hushcut_last_error(), r.message);
  }
  const unsigned char frame[8] = {};
  EXPECT_EQ(hushcut_stream_feed(nullptr, frame, 1, HUSHCUT_S16), -1);
  EXPECT_STREQ(hushcut_last_error(), "NULL stream");
  EXPECT_EQ(hushcut_stream_finish(nullptr), nullptr);
  EXPECT_STREQ(hushcut_last_error(), "NULL stream");
  hushcut_stream_free(nullptr);
  EXPECT_STREQ(hushcut_last_error(), "NULL stream");

  // A stream lives through failed feeds: each changes nothing, and the report is that of the
  // frames that were taken. Success clears the last message.
  const wavs::format f{1, 2, 44100, 24};
  const bytes body = wavs::data_body(f, wavs::tones(44100, kSpeech));
  const char *opts = "{\"min_chapter_s\":1}";
  const std::string want = analyze(f, body, opts);
  stream_ptr s(hushcut_stream_new(44100, 2, opts));
  EXPECT_STREQ(hushcut_last_error(), "");
  const int64_t frames = static_cast<int64_t>(body.size() / 6);
  const int64_t half = frames / 2 + 3;
  ASSERT_EQ(hushcut_stream_feed(s.get(), body.data(), half, HUSHCUT_S24), 0);
  struct bad_feed {
    const void *frames;
    int64_t n;
    int32_t format;
    const char *message;
  };
  const bad_feed bad[] = {
      {body.data(), -1, HUSHCUT_S24, "negative n_frames"},
      {nullptr, 5, HUSHCUT_S24, "NULL frames"},
      {body.data(), 5, 0, "unknown sample_format"},
      {body.data(), 5, 6, "unknown sample_format"},
      {body.data(), 0, -3, "unknown sample_format"},
      // Lengths the 16 kHz count cannot hold are refused before any frame is read.
      {body.data(), int64_t{1} << 33, HUSHCUT_S24, "resampled length exceeds 2147483647 samples"},
      {body.data(), INT64_MAX, HUSHCUT_S24, "resampled length exceeds 2147483647 samples"},
  };
  for (const bad_feed &b : bad) {
    EXPECT_EQ(hushcut_stream_feed(s.get(), b.frames, b.n, b.format), -1);
    EXPECT_STREQ(hushcut_last_error(), b.message);
  }
  ASSERT_EQ(hushcut_stream_feed(s.get(), body.data() + half * 6, frames - half, HUSHCUT_S24), 0);
  EXPECT_STREQ(hushcut_last_error(), "");
  EXPECT_EQ(take_text(hushcut_stream_finish(s.get())), want);
  EXPECT_STREQ(hushcut_last_error(), "");
  // Freeing works at any point: before any feed, and after one.
  hushcut_stream_free(hushcut_stream_new(8000, 3, nullptr));
  stream_ptr fed(hushcut_stream_new(8000, 1, nullptr));
  ASSERT_EQ(hushcut_stream_feed(fed.get(), body.data(), 100, HUSHCUT_U8), 0);
}

TEST_F(Stream, LengthLimitAtTheAnalysisRate) {
  // At 16 kHz the frames are the 16 kHz samples: 2147483647 in all, no more.
  stream_ptr s(hushcut_stream_new(16000, 1, nullptr));
  const std::vector<int16_t> ten(10, 1000);
  ASSERT_EQ(hushcut_stream_feed(s.get(), ten.data(), 10, HUSHCUT_S16), 0);
  EXPECT_EQ(hushcut_stream_feed(s.get(), ten.data(), 2147483647 - 9, HUSHCUT_S16), -1);
  EXPECT_STREQ(hushcut_last_error(), "resampled length exceeds 2147483647 samples");
  const wavs::format f{1, 1, 16000, 16};
  EXPECT_EQ(take_text(hushcut_stream_finish(s.get())),
            analyze(f, wavb::pcm16_codes(std::vector<int16_t>(10, 1000)), nullptr));
}

// The AVX2 resampler takes its indices relative to the window: the same bits as the plain loop
// when the source indices are past 2^32.
TEST(StreamResampler, SourceIndicesPast32Bits) {
  if (!hush::isa_available(hush::isa::avx2)) GTEST_SKIP() << "no AVX2 here";
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> window(4000);
  for (float &v : window)
    v = u(rng);
  for (int32_t rate : {44100, 48000, 96000, 8000}) {
    const double r = 16000.0 / rate;
    const int64_t base = (int64_t{1} << 32) + 12345;
    const int64_t last = base + 3999;
    // Outputs whose left source index is in the window.
    const int64_t i0 = static_cast<int64_t>(std::ceil(static_cast<double>(base) * r));
    const int64_t i1 = static_cast<int64_t>(std::floor(static_cast<double>(last) * r));
    std::vector<float> plain(static_cast<size_t>(i1 - i0)), wide(plain.size());
    hush::resample_span(window.data(), base, last, r, i0, i1, plain.data(), hush::isa::plain);
    hush::resample_span(window.data(), base, last, r, i0, i1, wide.data(), hush::isa::avx2);
    EXPECT_EQ(std::memcmp(plain.data(), wide.data(), plain.size() * sizeof(float)), 0) << rate;
  }
}

TEST(StreamCounts, MoreThan2To31FramesAt96kHz) {
  // 6.2 hours: the frame count passes 32 signed bits, the 16 kHz count (358 million) does not;
  // a burst straddles frame 2^31.
  const int64_t frames = (int64_t{1} << 31) + 96000 * 20;
  const std::vector<int64_t> bursts = {96000 * 30, (int64_t{1} << 31) - 96000, frames - 96000 * 5};
  tone_bursts::expect(tone_bursts::stream(96000, frames, bursts), 96000, frames, bursts);
}

} // namespace
