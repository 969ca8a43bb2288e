// The level envelope in bins: the reduction, a stream's envelope before and after finish, and
// hushcut_analyze_envelope against hushcut_analyze_media on WAV and media files.
#include "base/base.h"
#include "energy_vad/energy_vad.h"
#include "wav_io/wav_io.h"

#include "progress_recorder.h"
#include "reference.h"
#include "scratch_files.h"
#include "wav_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using bins = std::vector<std::pair<float, float>>; // (min, max) of each bin

constexpr float kSilentDb = -120.0f;

// A 1 kHz sine of the given amplitude at 16 kHz: 16 samples a period, so a 20 ms frame holds
// 20 whole periods and its level is that of the amplitude over the square root of 2.
void add_sine(std::vector<float> &x, size_t n, float amplitude) {
  const size_t start = x.size();
  for (size_t i = 0; i < n; ++i)
    x.push_back(amplitude *
                static_cast<float>(std::sin(2.0 * M_PI * static_cast<double>(start + i) / 16.0)));
}

float sine_db(float amplitude) {
  return static_cast<float>(20.0 * std::log10(amplitude / std::sqrt(2.0)));
}

struct stream_owner {
  hushcut_stream *s;
  stream_owner(int32_t rate, int32_t channels) : s(hushcut_stream_new(rate, channels, nullptr)) {}
  ~stream_owner() { hushcut_stream_free(s); }
  void feed(const std::vector<float> &x, size_t piece = 777) {
    for (size_t i = 0; i < x.size(); i += piece) {
      const size_t n = x.size() - i < piece ? x.size() - i : piece;
      ASSERT_EQ(hushcut_stream_feed(s, x.data() + i, static_cast<int64_t>(n), HUSHCUT_F32), 0);
    }
  }
  bins envelope(int32_t n) const {
    std::vector<float> lo(static_cast<size_t>(n)), hi(static_cast<size_t>(n));
    EXPECT_EQ(hushcut_stream_envelope(s, n, lo.data(), hi.data()), 0) << hushcut_last_error();
    bins out;
    for (int32_t i = 0; i < n; ++i)
      out.emplace_back(lo[static_cast<size_t>(i)], hi[static_cast<size_t>(i)]);
    return out;
  }
};

bins single_frames(const std::vector<float> &levels) {
  bins out;
  for (float v : levels)
    out.emplace_back(v, v);
  return out;
}

void expect_near(const bins &got, const bins &want, float tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].first, want[i].first, tol) << "min of bin " << i;
    EXPECT_NEAR(got[i].second, want[i].second, tol) << "max of bin " << i;
  }
}

// Bins of frames [floor(i F / n), max(that + 1, floor((i + 1) F / n))), whether the frames sit in
// one piece or are split between head and tail.
TEST(EnvelopeBins, FramesOfEachBin) {
  const std::vector<float> env = {-50, -10, -70, -20, -30, -90, -5, -60, -40, -80};
  struct bin_case {
    size_t frames;
    int32_t n;
    bins want;
  };
  const bin_case cases[] = {
      {10, 1, {{-90, -5}}},
      {10, 3, {{-70, -10}, {-90, -20}, {-80, -5}}},                         // frames 0-2, 3-5, 6-9
      {5, 2, {{-50, -10}, {-70, -20}}},                                     // frames 0-1, 2-4
      {3, 5, {{-50, -50}, {-50, -50}, {-10, -10}, {-10, -10}, {-70, -70}}}, // a frame in two bins
      {1, 4, {{-50, -50}, {-50, -50}, {-50, -50}, {-50, -50}}},
      {10, 10, single_frames(env)},
  };
  for (const bin_case &c : cases) {
    for (size_t split = 0; split <= c.frames; ++split) {
      const hush::level_frames frames{env.data(), static_cast<int64_t>(split), env.data() + split,
                                      static_cast<int64_t>(c.frames - split)};
      std::vector<float> lo(static_cast<size_t>(c.n)), hi(static_cast<size_t>(c.n));
      hush::envelope_bins(frames, c.n, lo.data(), hi.data());
      bins got;
      for (int32_t i = 0; i < c.n; ++i)
        got.emplace_back(lo[static_cast<size_t>(i)], hi[static_cast<size_t>(i)]);
      EXPECT_EQ(got, c.want) << c.frames << " frames in " << c.n << " bins, split at " << split;
    }
  }
}

// Tone, silence with a 10 ms burst, louder tone: the bins keep the burst and the silence that a
// mean would hide.
TEST(StreamEnvelope, BinsKeepPeaksAndDips) {
  std::vector<float> x;
  add_sine(x, 16000, 0.1f);
  x.resize(24000, 0.0f);
  add_sine(x, 160, 1.0f); // frames 149 and 150 hold all of it: half a frame at full scale
  x.resize(32000, 0.0f);
  add_sine(x, 16000, 0.5f);
  stream_owner st(16000, 1);
  st.feed(x);
  char *report = hushcut_stream_finish(st.s);
  ASSERT_NE(report, nullptr);
  hushcut_free_string(report);
  // 299 frames in thirds: 0-98 within the first tone; 99-198 the silence and the burst (frame 99
  // is half quiet tone, far below the burst); 199-298 the loud tone, frame 199 half silence.
  const float burst = sine_db(1.0f) - 3.0103f;
  expect_near(st.envelope(3),
              {{sine_db(0.1f), sine_db(0.1f)},
               {kSilentDb, burst},
               {sine_db(0.5f) - 3.0103f, sine_db(0.5f)}},
              0.01f);
  expect_near(st.envelope(1), {{kSilentDb, burst}}, 0.01f);
}

// Before finish the bins cover every frame whose samples are final: at 16 kHz every frame fed
// whole, the ones still waiting in the window included. After finish, the whole envelope.
TEST(StreamEnvelope, FollowsTheFeedsAndMatchesTheFramesAfterFinish) {
  std::vector<float> x;
  for (int k = 0; k < 6; ++k) {
    add_sine(x, 4000 + 37 * static_cast<size_t>(k), 0.05f * static_cast<float>(k + 1));
    x.resize(x.size() + 3000, 0.0f);
  }
  const std::vector<float> want = ref::envelope(x.data(), static_cast<int64_t>(x.size()));
  stream_owner st(16000, 1);
  size_t fed = 0;
  for (size_t upto : {size_t{330}, size_t{16000 + 480}, size_t{16000 + 500}, size_t{30001}}) {
    // In one feed each, so that the window holds frames not yet measured.
    st.feed(std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(fed),
                               x.begin() + static_cast<std::ptrdiff_t>(upto)),
            upto - fed);
    fed = upto;
    const std::vector<float> prefix = ref::envelope(x.data(), static_cast<int64_t>(fed));
    EXPECT_EQ(st.envelope(static_cast<int32_t>(prefix.size())), single_frames(prefix))
        << "after " << fed << " samples";
  }
  st.feed(std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(fed), x.end()));
  char *report = hushcut_stream_finish(st.s);
  ASSERT_NE(report, nullptr);
  hushcut_free_string(report);
  EXPECT_EQ(st.envelope(static_cast<int32_t>(want.size())), single_frames(want));
}

// At another rate and with several channels the frames are those of the resampled mix.
TEST(StreamEnvelope, FramesOfTheResampledMix) {
  const wavs::format f{1, 2, 44100, 16};
  const std::vector<float> signal =
      wavs::tones(44100, {{0.3, 0.0f}, {1.2, 0.4f}, {0.7, 0.0f}, {0.9, 0.2f}});
  const wavb::bytes data = wavs::data_body(f, signal);
  const std::vector<float> mix =
      ref::decode_mix(hush::sample_kind::s16, data.data(), signal.size(), 2);
  const std::vector<float> at16k = ref::resample(mix, 44100);
  const std::vector<float> want = ref::envelope(at16k.data(), static_cast<int64_t>(at16k.size()));
  stream_owner st(44100, 2);
  ASSERT_EQ(
      hushcut_stream_feed(st.s, data.data(), static_cast<int64_t>(signal.size()), HUSHCUT_S16), 0);
  char *report = hushcut_stream_finish(st.s);
  ASSERT_NE(report, nullptr);
  hushcut_free_string(report);
  EXPECT_EQ(st.envelope(static_cast<int32_t>(want.size())), single_frames(want));
}

TEST(StreamEnvelope, Refusals) {
  float lo[2] = {1.0f, 1.0f}, hi[2] = {1.0f, 1.0f};
  stream_owner st(16000, 1);
  struct refusal {
    const hushcut_stream *s;
    int32_t n;
    float *lo, *hi;
    const char *message;
  };
  const refusal cases[] = {
      {nullptr, 2, lo, hi, "NULL stream"},
      {st.s, 0, lo, hi, "n_points must be at least 1"},
      {st.s, 2, nullptr, hi, "NULL min_db or max_db"},
      {st.s, 2, lo, nullptr, "NULL min_db or max_db"},
      {st.s, 2, lo, hi, "no level frame yet"}, // nothing fed
  };
  for (const refusal &c : cases) {
    EXPECT_EQ(hushcut_stream_envelope(c.s, c.n, c.lo, c.hi), -1);
    EXPECT_STREQ(hushcut_last_error(), c.message);
  }
  st.feed(std::vector<float>(319, 0.5f)); // one sample short of a frame
  EXPECT_EQ(hushcut_stream_envelope(st.s, 2, lo, hi), -1);
  EXPECT_STREQ(hushcut_last_error(), "no level frame yet");
  EXPECT_EQ(lo[0], 1.0f);

  stream_owner empty(16000, 1);
  EXPECT_EQ(hushcut_stream_finish(empty.s), nullptr);
  EXPECT_EQ(hushcut_stream_envelope(empty.s, 2, lo, hi), -1);
  EXPECT_STREQ(hushcut_last_error(), "no level frame yet");
}

#if defined(HUSHCUT_HAVE_MEDIA)

struct analysis {
  std::string report;
  std::vector<progress_recorder::call> calls;
  bins envelope;
};

analysis analyze(const std::string &path, const char *opts, int32_t n_points) {
  progress_recorder rec;
  analysis out;
  std::vector<float> lo(static_cast<size_t>(n_points > 0 ? n_points : 0)), hi(lo);
  char *text = n_points > 0
                   ? hushcut_analyze_envelope(path.c_str(), opts, n_points, lo.data(), hi.data(),
                                              progress_recorder::cb, &rec)
                   : hushcut_analyze_media(path.c_str(), opts, progress_recorder::cb, &rec);
  out.report = text != nullptr ? text : std::string("NULL ") + hushcut_last_error();
  hushcut_free_string(text);
  out.calls = rec.calls;
  for (size_t i = 0; i < lo.size(); ++i)
    out.envelope.emplace_back(lo[i], hi[i]);
  return out;
}

// The report and progress are hushcut_analyze_media's; the bins are the stream's on the same
// data, for a WAV file (its exact reader) and the same audio as FLAC (decoded by FFmpeg), with
// and without threads.
TEST(AnalyzeEnvelope, ReportOfAnalyzeMediaAndTheStreamsBins) {
  const scratch::temp_dir dir;
  const wavs::format f{1, 2, 44100, 16};
  const std::vector<float> signal = wavs::tones(
      44100, {{0.5, 0.0f}, {5.0, 0.5f}, {2.0, 0.0f}, {6.0, 0.3f}, {2.0, 0.0f}, {5.0, 0.6f}});
  const wavb::bytes wav = wavs::wav(f, signal);
  const std::string wav_path = dir.file("in.wav"), flac_path = dir.file("in.flac");
  ASSERT_TRUE(scratch::write_file(wav_path, wav));
  const std::string cmd =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + wav_path + " " + flac_path;
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  stream_owner st(44100, 2);
  ASSERT_EQ(
      hushcut_stream_feed(st.s, wav.data() + 44, static_cast<int64_t>(signal.size()), HUSHCUT_S16),
      0);
  char *report = hushcut_stream_finish(st.s);
  ASSERT_NE(report, nullptr);
  hushcut_free_string(report);

  for (const std::string &path : {wav_path, flac_path}) {
    // With threads the file's envelope may be measured in spans: the bins are still the stream's.
    for (const char *opts :
         {static_cast<const char *>(nullptr), "{\"threshold_auto\":true}", "{\"threads\":3}"}) {
      const analysis plain = analyze(path, opts, 0);
      ASSERT_NE(plain.report.find("\"i\":3"), std::string::npos) << plain.report;
      for (int32_t n : {1, 640, 5000}) {
        const analysis got = analyze(path, opts, n);
        EXPECT_EQ(got.report, plain.report) << path << " " << n;
        EXPECT_EQ(got.calls, plain.calls) << path << " " << n;
        EXPECT_EQ(got.envelope, st.envelope(n)) << path << " " << n;
      }
    }
  }
}

TEST(AnalyzeEnvelope, Refusals) {
  const scratch::temp_dir dir;
  const std::string path = dir.file("in.wav");
  ASSERT_TRUE(scratch::write_file(path, wavb::pcm16_wav(std::vector<float>(16000, 0.1f), 16000)));
  float lo[1] = {1.0f}, hi[1] = {1.0f};
  struct refusal {
    const char *path;
    const char *opts;
    int32_t n;
    float *lo, *hi;
    const char *message;
  };
  const std::string missing = dir.file("missing.mp3");
  const refusal cases[] = {
      {nullptr, nullptr, 1, lo, hi, "NULL media path"},
      {path.c_str(), nullptr, 0, lo, hi, "n_points must be at least 1"},
      {path.c_str(), nullptr, -3, lo, hi, "n_points must be at least 1"},
      {path.c_str(), nullptr, 1, nullptr, hi, "NULL min_db or max_db"},
      {path.c_str(), nullptr, 1, lo, nullptr, "NULL min_db or max_db"},
      {path.c_str(), "[1]", 1, lo, hi, "options must be a JSON object"},
      {missing.c_str(), nullptr, 1, lo, hi, "cannot open media file"},
  };
  for (const refusal &c : cases) {
    EXPECT_EQ(hushcut_analyze_envelope(c.path, c.opts, c.n, c.lo, c.hi, nullptr, nullptr), nullptr);
    EXPECT_STREQ(hushcut_last_error(), c.message);
  }
  EXPECT_EQ(lo[0], 1.0f);
  EXPECT_EQ(hi[0], 1.0f);
  // A call cancelled at its last report ("done" 100) fails too, and leaves the bins alone: the
  // WAV file's exact reader and the same samples decoded by FFmpeg.
  const std::string flac = dir.file("in.flac");
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i " + path + " " + flac).c_str()), 0);
  for (const std::string &p : {path, flac}) {
    progress_recorder cancel;
    cancel.cancel_at_percent = 100;
    EXPECT_EQ(
        hushcut_analyze_envelope(p.c_str(), nullptr, 1, lo, hi, progress_recorder::cb, &cancel),
        nullptr);
    EXPECT_STREQ(hushcut_last_error(), "cancelled") << p;
    EXPECT_EQ(cancel.calls.back().first, 100) << p;
    EXPECT_EQ(lo[0], 1.0f) << p;
    EXPECT_EQ(hi[0], 1.0f) << p;
  }
}

#endif // HUSHCUT_HAVE_MEDIA

} // namespace
