// The speech band's envelope: the same bits from every pass (whole buffer, stream, file on any
// number of threads, plain or wide loop), speech found under brown noise 8 dB below it, and the
// band drawn by hushcut_analyze_envelope where the levels were measured on it.
#include "base/base.h"
#include "energy_vad/energy_vad.h"
#include "energy_vad/sample_pass.h"
#include "hushcut.h"
#include "wav_io/wav_io.h"

#include "scratch_files.h"
#include "wav_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct lcg {
  uint32_t s;
  double next() { // uniform in [-1, 1)
    s = s * 1664525u + 1013904223u;
    return static_cast<double>(s >> 8) / 8388608.0 - 1.0;
  }
};

// Phrases of syllables (four tones from 300 to 2500 Hz, 0.2 s each with 0.1 s dips) separated by
// the pauses, over brown noise (integrated white noise, leaking below a few Hz) whose power lies
// snr_db under the speech's; 1 s of noise before and after.
std::vector<float> bursts(int32_t rate, const std::vector<double> &pauses, double snr_db) {
  std::vector<double> speech;
  const auto silence = [&](double s) {
    speech.resize(speech.size() + static_cast<size_t>(s * rate));
  };
  silence(1.0);
  const double tones[4] = {310.0, 730.0, 1370.0, 2450.0};
  for (size_t p = 0; p <= pauses.size(); ++p) {
    for (int syl = 0; syl < 13; ++syl) {
      const size_t n = static_cast<size_t>(0.2 * rate);
      for (size_t k = 0; k < n; ++k) {
        const double t = static_cast<double>(k) / rate;
        const double w = std::sin(kPi * static_cast<double>(k) / static_cast<double>(n));
        double v = 0.0;
        for (int q = 0; q < 4; ++q)
          v += std::sin(2.0 * kPi * tones[q] * (1.0 + 0.03 * syl) * t + q) / (q + 1);
        speech.push_back(0.3 * w * v);
      }
      if (syl < 12) silence(0.1);
    }
    if (p < pauses.size()) silence(pauses[p]);
  }
  silence(1.0);
  std::vector<double> noise(speech.size());
  lcg r{777u};
  double b = 0.0;
  for (double &v : noise) {
    b = 0.999 * b + r.next();
    v = b;
  }
  double ps = 0.0, pn = 0.0;
  for (size_t i = 0; i < speech.size(); ++i) {
    ps += speech[i] * speech[i];
    pn += noise[i] * noise[i];
  }
  // The speech's power over its own syllables (about two thirds of the phrase time).
  const double gain = std::sqrt(ps / pn / std::pow(10.0, snr_db / 10.0));
  std::vector<float> out(speech.size());
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<float>(speech[i] + gain * noise[i]);
  return out;
}

const std::vector<double> kPauses = {0.4, 2.0, 0.5, 0.45, 2.2, 0.5, 1.9, 0.4};

std::vector<float> band_of(const std::vector<float> &x16k, hush::isa set) {
  std::vector<float> band(
      static_cast<size_t>(hush::frame_count(static_cast<int32_t>(x16k.size()))));
  hush::band_levels(x16k.data(), 0, band.size(), band.data(), set);
  return band;
}

bool same_bits(const float *a, const std::vector<float> &b) {
  return std::memcmp(a, b.data(), b.size() * sizeof(float)) == 0;
}

const char *kBand =
    R"({"noise_tracking":true,"speech_band":true,"min_pause_s":1.2,"min_chapter_s":1)";

// The file pass's envelopes of path with the options given and threads.
hush::file_analysis analyze(const std::string &path, const std::string &extra) {
  hush::options o;
  const std::string json = std::string(kBand) + extra + "}";
  EXPECT_EQ(hush::parse_options(json.c_str(), &o), 0);
  hush::wav_source src;
  EXPECT_EQ(hush::wav_open(path.c_str(), &src), 0);
  hush::file_analysis out;
  out.keep_envelope = true;
  EXPECT_EQ(hush::analyze_source(src, &o, nullptr, &out), 0) << hushcut_last_error();
  return out;
}

TEST(SpeechBand, EveryPassGivesTheBitsOfTheWholeBuffer) {
  scratch::temp_dir dir;
  for (int32_t rate : {16000, 44100}) {
    SCOPED_TRACE(rate);
    const std::vector<float> x = bursts(rate, kPauses, 8.0);
    const std::string path = dir.file("b" + std::to_string(rate) + ".wav");
    ASSERT_TRUE(wavb::write_float_wav(path, x, static_cast<uint32_t>(rate)));
    float *raw = nullptr;
    int32_t m = 0;
    ASSERT_EQ(
        hush_resample_to_16k(x.data(), static_cast<int32_t>(x.size()), rate, &raw, &m, nullptr), 0);
    hush::heap_ptr<float> owned(raw);
    const std::vector<float> x16k(raw, raw + m);
    const std::vector<float> whole = band_of(x16k, hush::isa::plain);
    if (hush::isa_available(hush::isa::avx2)) {
      EXPECT_TRUE(same_bits(band_of(x16k, hush::isa::avx2).data(), whole));
    }
    // In pieces of awkward lengths, each knowing where it starts.
    std::vector<float> pieces(whole.size());
    for (size_t j = 0, step = 1; j < whole.size(); j += step, step = step * 3 % 97 + 1) {
      const size_t n = whole.size() - j < step ? whole.size() - j : step;
      hush::band_levels(x16k.data() + 160 * j, static_cast<int64_t>(160 * j), n, pieces.data() + j,
                        hush::isa::plain);
    }
    EXPECT_TRUE(same_bits(pieces.data(), whole));
    // The file on one thread (the sample pass) and in spans on several.
    for (int32_t threads : {1, 2, 3, 5, 8}) {
      const hush::file_analysis a = analyze(path, ",\"threads\":" + std::to_string(threads));
      ASSERT_EQ(a.n_frames, static_cast<int32_t>(whole.size()));
      ASSERT_TRUE(a.band);
      EXPECT_TRUE(same_bits(a.band.get(), whole)) << threads << " threads";
    }
    // A stream fed in blocks of changing size.
    hush::sample_pass pass;
    ASSERT_EQ(pass.init(rate, 4096, 16, true), 0);
    for (size_t i = 0, step = 1; i < x.size(); i += step, step = step * 7 % 4093 + 1) {
      const size_t n = x.size() - i < step ? x.size() - i : step;
      ASSERT_EQ(pass.reserve(pass.received() + static_cast<int64_t>(n)), 0);
      std::memcpy(pass.input(), x.data() + i, n * sizeof(float));
      pass.take(n);
    }
    pass.finish();
    EXPECT_TRUE(same_bits(pass.band(), whole));
    if (rate == 16000) {
      // Samples in memory report what the file does.
      const std::string json = std::string(kBand) + "}";
      char *from_pcm = hushcut_analyze_pcm(x.data(), static_cast<int32_t>(x.size()), json.c_str());
      char *from_file = hushcut_analyze(path.c_str(), json.c_str());
      ASSERT_NE(from_pcm, nullptr);
      ASSERT_NE(from_file, nullptr);
      EXPECT_STREQ(from_pcm, from_file);
      hushcut_free_string(from_pcm);
      hushcut_free_string(from_file);
    }
  }
}

TEST(SpeechBand, TheLevelEnvelopeAndTheOtherReportsStayAsTheyWere) {
  scratch::temp_dir dir;
  const std::vector<float> x = bursts(22050, kPauses, 8.0);
  const std::string path = dir.file("b.wav");
  ASSERT_TRUE(wavb::write_float_wav(path, x, 22050));
  const hush::file_analysis with = analyze(path, "");
  hush::options o;
  ASSERT_EQ(
      hush::parse_options(R"({"noise_tracking":true,"min_pause_s":1.2,"min_chapter_s":1})", &o), 0);
  hush::wav_source src;
  ASSERT_EQ(hush::wav_open(path.c_str(), &src), 0);
  hush::file_analysis without;
  without.keep_envelope = true;
  ASSERT_EQ(hush::analyze_source(src, &o, nullptr, &without), 0);
  ASSERT_EQ(with.n_frames, without.n_frames);
  EXPECT_EQ(std::memcmp(with.envelope.get(), without.envelope.get(),
                        sizeof(float) * static_cast<size_t>(with.n_frames)),
            0);
  EXPECT_FALSE(without.band); // measured only when asked for
}

// Chapter starts and ends as (t0, t1) pairs of the chapters found in the 16 kHz samples.
std::vector<hush_chapter> chapters_of(const std::vector<float> &x16k, const char *json) {
  hush::options o;
  EXPECT_EQ(hush::parse_options(json, &o), 0);
  hush_chapter *c = nullptr;
  int32_t n = 0;
  float removed = 0.0f, duration = 0.0f;
  EXPECT_EQ(hush::detect_chapters(x16k.data(), static_cast<int32_t>(x16k.size()), &o, &c, &n,
                                  &removed, &duration, nullptr, nullptr),
            0);
  hush::heap_ptr<hush_chapter> owned(c);
  return std::vector<hush_chapter>(c, c + n);
}

// The chapters split at the pauses over 1.2 s only, each boundary inside its pause (phrases last
// 13 * 0.2 + 12 * 0.1 = 3.8 s and start after 1 s).
void expect_split_at_long_pauses(const std::vector<float> &x, const char *json) {
  const std::vector<hush_chapter> band = chapters_of(x, json);
  std::vector<double> pause_start, pause_end;
  double t = 1.0;
  for (double p : kPauses) {
    t += 3.8;
    if (p > 1.2) {
      pause_start.push_back(t);
      pause_end.push_back(t + p);
    }
    t += p;
  }
  ASSERT_EQ(band.size(), pause_start.size() + 1);
  for (size_t k = 0; k < pause_start.size(); ++k) {
    EXPECT_GE(band[k].t1, pause_start[k] - 0.05) << k;
    EXPECT_LE(band[k + 1].t0, pause_end[k] + 0.05) << k;
  }
}

TEST(SpeechBand, BrownNoiseEightDbUnderTheSpeechSplitsAtTheLongPausesOnlyWithTheBand) {
  const std::vector<float> x = bursts(16000, kPauses, 8.0);
  // Against a floor that follows the noise, and on the measured threshold.
  for (const char *json :
       {R"({"noise_tracking":true,"speech_band":true,"min_pause_s":1.2,"min_chapter_s":1})",
        R"({"threshold_auto":true,"steady_pauses":true,"speech_band":true,"min_pause_s":1.2,)"
        R"("min_chapter_s":1})"}) {
    SCOPED_TRACE(json);
    expect_split_at_long_pauses(x, json);
  }
  for (const char *json :
       {R"({"noise_tracking":true,"min_pause_s":1.2,"min_chapter_s":1})",
        R"({"threshold_auto":true,"steady_pauses":true,"min_pause_s":1.2,"min_chapter_s":1})"}) {
    SCOPED_TRACE(json);
    EXPECT_NE(chapters_of(x, json).size(), 4u);
  }
}

#if defined(HUSHCUT_HAVE_MEDIA)
// hushcut_analyze_envelope is built with the media decoding only.

// The bins of hushcut_analyze_envelope of path under the options json; the report into *report.
std::vector<float> drawn_bins(const std::string &path, const std::string &json, int32_t n,
                              std::string *report) {
  std::vector<float> lo(static_cast<size_t>(n)), hi(lo);
  char *text = hushcut_analyze_envelope(path.c_str(), json.c_str(), n, lo.data(), hi.data(),
                                        nullptr, nullptr);
  EXPECT_NE(text, nullptr) << hushcut_last_error();
  *report = text != nullptr ? text : "";
  hushcut_free_string(text);
  lo.insert(lo.end(), hi.begin(), hi.end());
  return lo;
}

std::vector<float> bins_of(const std::vector<float> &frames, int32_t n) {
  std::vector<float> lo(static_cast<size_t>(n)), hi(lo);
  hush::envelope_bins(hush::level_frames{frames.data(), static_cast<int64_t>(frames.size())}, n,
                      lo.data(), hi.data());
  lo.insert(lo.end(), hi.begin(), hi.end());
  return lo;
}

// With "envelope_band" the envelope drawn is the band's exactly where the levels of the report
// were measured on it; elsewhere, and without the key, the level envelope. The report never
// changes. A WAV file (its reader, on one thread and in spans) and the same samples as FLAC.
TEST(SpeechBand, AnalyzeEnvelopeDrawsTheBandTheLevelsWereMeasuredOn) {
  scratch::temp_dir dir;
  const std::string wav = dir.file("b.wav");
  ASSERT_TRUE(wavb::write_pcm16_wav(wav, bursts(22050, kPauses, 8.0), 22050));
  std::vector<std::string> paths{wav};
  paths.push_back(dir.file("b.flac"));
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i " + wav + " " + paths[1]).c_str()),
            0);
  // The samples the analysis measures, and their two envelopes.
  hushcut_reader *r = hushcut_reader_open(wav.c_str());
  ASSERT_NE(r, nullptr) << hushcut_last_error();
  std::vector<float> x16k(1 << 21);
  const int64_t m = hushcut_reader_read(r, x16k.data(), static_cast<int64_t>(x16k.size()));
  hushcut_reader_close(r);
  ASSERT_GT(m, 320);
  ASSERT_LT(m, static_cast<int64_t>(x16k.size()));
  x16k.resize(static_cast<size_t>(m));
  const std::vector<float> band = band_of(x16k, hush::isa::plain);
  std::vector<float> level(band.size());
  hush::frame_levels(x16k.data(), level.size(), level.data(), hush::isa::plain);

  struct drawn {
    const char *options;
    bool band;
  };
  const drawn cases[] = {
      {R"("noise_tracking":true,"speech_band":true)", true},
      {R"("threshold_auto":true,"speech_band":true,"threads":3)", true},
      {R"("threshold_auto":false,"noise_tracking":true,"speech_band":true)", true},
      {R"("threshold_auto":true,"steady_pauses":true)", false},
      {R"("speech_band":true,"threshold_db":-50)", false}, // a fixed threshold is the signal's
      {R"("threads":2)", false},
  };
  for (const std::string &path : paths) {
    for (const drawn &c : cases) {
      for (int32_t n : {static_cast<int32_t>(band.size()), 700}) {
        SCOPED_TRACE(path + " " + c.options + " " + std::to_string(n));
        std::string plain, keyed;
        const std::string json = std::string("{") + c.options;
        const std::vector<float> without = drawn_bins(path, json + "}", n, &plain);
        const std::vector<float> with =
            drawn_bins(path, json + R"(,"envelope_band":true})", n, &keyed);
        EXPECT_EQ(keyed, plain);
        EXPECT_TRUE(without == bins_of(level, n));
        EXPECT_TRUE(with == bins_of(c.band ? band : level, n));
      }
    }
  }
  // The two envelopes differ where the band is drawn, or the test could not tell them apart.
  EXPECT_FALSE(bins_of(band, 700) == bins_of(level, 700));
}
#endif // HUSHCUT_HAVE_MEDIA

} // namespace
