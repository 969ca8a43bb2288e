// Loudness ("loudness": true): the figures against FFmpeg's ebur128 filter on tones and speech,
// whole and per chapter; the report's layout, which leaves every other byte as it was; threads,
// progress and cancellation; and the inputs that refuse it.
#include "loudness/loudness.h"

#include "loudness/loudness_meter.h"
#include "loudness/span_loudness.h"
#include "progress_recorder.h"
#include "scratch_files.h"
#include "wav_builder.h"

#include <gtest/gtest.h>

#include <yyjson.h>

#if defined(HUSHCUT_HAVE_LOUDNESS)
#include <ebur128.h>
#endif

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct doc_deleter {
  void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
};
using doc_ptr = std::unique_ptr<yyjson_doc, doc_deleter>;

std::string take(char *text) {
  std::string s = text != nullptr ? text : std::string("NULL ") + hushcut_last_error();
  hushcut_free_string(text);
  return s;
}

std::string analyze(const std::string &path, const char *opts) {
  return take(hushcut_analyze_progress(path.c_str(), opts, nullptr, nullptr));
}

#if defined(HUSHCUT_HAVE_LOUDNESS)

// What FFmpeg's ebur128 filter prints in its summary, to its one decimal.
struct r128 {
  double integrated = NAN, range = NAN, sample_peak = NAN, true_peak = NAN;
};

double summary_value(const std::string &out, const std::string &label, size_t from) {
  const size_t at = out.find(label, from);
  if (at == std::string::npos) return NAN;
  const std::string v = out.substr(at + label.size(), 32);
  return v.find("-inf") != std::string::npos ? -INFINITY : std::strtod(v.c_str(), nullptr);
}

// FFmpeg's figures for path, or for frames [first, end) of it.
r128 ffmpeg_r128(const std::string &path, int64_t first = -1, int64_t end = -1) {
  std::string filter = "ebur128=peak=true+sample";
  if (first >= 0)
    filter = "atrim=start_sample=" + std::to_string(first) + ":end_sample=" + std::to_string(end) +
             "," + filter;
  const std::string cmd =
      "ffmpeg -nostdin -nostats -hide_banner -i " + path + " -af " + filter + " -f null - 2>&1";
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
      out.append(buf, n);
    pclose(p);
  }
  const size_t summary = out.find("Summary:");
  EXPECT_NE(summary, std::string::npos) << out;
  r128 r;
  if (summary == std::string::npos) return r;
  r.integrated = summary_value(out, "I:", summary);
  r.range = summary_value(out, "LRA:", summary);
  r.sample_peak = summary_value(out, "Peak:", out.find("Sample peak:", summary));
  r.true_peak = summary_value(out, "Peak:", out.find("True peak:", summary));
  return r;
}

double figure(yyjson_val *loudness, const char *key) {
  yyjson_val *v = yyjson_obj_get(loudness, key);
  return yyjson_is_null(v) ? -INFINITY : yyjson_get_num(v);
}

// FFmpeg prints one decimal: the figures agree within 0.1 beyond that rounding.
constexpr double kAgree = 0.1 + 0.05;

void expect_agrees(yyjson_val *loudness, const r128 &want, const std::string &what,
                   bool range = true) {
  ASSERT_TRUE(yyjson_is_obj(loudness)) << what;
  EXPECT_NEAR(figure(loudness, "integrated_lufs"), want.integrated, kAgree) << what;
  if (range) {
    EXPECT_NEAR(figure(loudness, "range_lu"), want.range, kAgree) << what;
  }
  EXPECT_NEAR(figure(loudness, "sample_peak_db"), want.sample_peak, kAgree) << what;
  EXPECT_NEAR(figure(loudness, "true_peak_dbtp"), want.true_peak, kAgree) << what;
}

// Every figure of the report at path, the whole and each chapter cut out, against FFmpeg's on the
// same frames; returns the number of chapters. whole_range false leaves out the whole's range.
size_t expect_report_agrees(const std::string &path, const std::string &report, int32_t rate,
                            bool whole_range = true) {
  doc_ptr doc(yyjson_read(report.c_str(), report.size(), 0));
  EXPECT_TRUE(doc) << report;
  if (!doc) return 0;
  yyjson_val *root = yyjson_doc_get_root(doc.get());
  expect_agrees(yyjson_obj_get(root, "loudness"), ffmpeg_r128(path), path + " whole", whole_range);
  yyjson_val *chapters = yyjson_obj_get(root, "chapters");
  size_t i, max;
  yyjson_val *c;
  yyjson_arr_foreach(chapters, i, max, c) {
    const float r = static_cast<float>(rate);
    const auto t0 = static_cast<float>(yyjson_get_num(yyjson_obj_get(c, "t0")));
    const auto t1 = static_cast<float>(yyjson_get_num(yyjson_obj_get(c, "t1")));
    // The frames the chapter export cuts.
    const auto first = static_cast<int64_t>(std::floor(t0 * r));
    const auto end = static_cast<int64_t>(std::ceil(r * t1));
    expect_agrees(yyjson_obj_get(c, "loudness"), ffmpeg_r128(path, first, end),
                  path + " chapter " + std::to_string(i + 1));
  }
  return yyjson_arr_size(chapters);
}

// A 1 kHz tone at peak level db (dBFS) for the given seconds, or silence for db = NAN; channel c
// carries it c * 6 dB lower.
struct piece {
  double seconds;
  double db;
};

std::vector<float> tone_frames(int32_t rate, uint16_t channels, const std::vector<piece> &pieces) {
  std::vector<float> out;
  int64_t t = 0;
  for (const piece &p : pieces) {
    const auto n = static_cast<int64_t>(p.seconds * rate);
    const double a = std::isnan(p.db) ? 0.0 : std::pow(10.0, p.db / 20.0);
    for (int64_t i = 0; i < n; ++i, ++t) {
      const double v = a * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(t) / rate);
      for (uint16_t c = 0; c < channels; ++c)
        out.push_back(static_cast<float>(v / (1 << c)));
    }
  }
  return out;
}

struct tone_case {
  int32_t rate;
  uint16_t channels;
  double db;
};

class ToneLoudness : public testing::TestWithParam<tone_case> {};

// Two tones between pauses: two chapters, each and the whole against FFmpeg, and the figures a
// steady tone has by construction.
TEST_P(ToneLoudness, AgreesWithFfmpeg) {
  const tone_case tc = GetParam();
  const scratch::temp_dir dir;
  const std::string path = dir.file("tone.wav");
  const std::vector<float> x = tone_frames(
      tc.rate, tc.channels, {{0.5, NAN}, {6.0, tc.db}, {2.0, NAN}, {7.0, tc.db - 6.0}, {0.5, NAN}});
  ASSERT_TRUE(
      scratch::write_file(path, wavb::pcm16_wav(x, static_cast<uint32_t>(tc.rate), tc.channels)));
  const std::string report = analyze(path, "{\"loudness\":true}");
  // The whole's range is made of nothing but the steps between the two levels, where the 10th
  // percentile falls on a slope of about 2 LU a second and each meter's rule for its rank moves it
  // by a quarter of a LU (FFmpeg's 8.0 for libebur128's ranks' 7.76); each chapter's steady tone
  // has a range both agree on.
  EXPECT_EQ(expect_report_agrees(path, report, tc.rate, false), 2u) << report;

  doc_ptr doc(yyjson_read(report.c_str(), report.size(), 0));
  ASSERT_TRUE(doc);
  yyjson_val *whole = yyjson_obj_get(yyjson_doc_get_root(doc.get()), "loudness");
  EXPECT_EQ(yyjson_get_uint(yyjson_obj_get(whole, "channels")), tc.channels);
  // A 1 kHz tone's true peak is its sample peak, the level it was made at.
  EXPECT_NEAR(figure(whole, "sample_peak_db"), tc.db, 0.01);
  EXPECT_NEAR(figure(whole, "true_peak_dbtp"), tc.db, 0.05);
  // RMS over every sample of every channel: each channel's tone A / sqrt(2) for its share of time.
  double squares = 0.0;
  for (float v : x) {
    const double q = std::lrint(static_cast<double>(v) * 32767.0) / 32768.0;
    squares += q * q;
  }
  EXPECT_NEAR(figure(whole, "rms_db"), 10.0 * std::log10(squares / static_cast<double>(x.size())),
              0.01);
}

INSTANTIATE_TEST_SUITE_P(RatesChannelsLevels, ToneLoudness,
                         testing::Values(tone_case{44100, 2, -12.0}, tone_case{48000, 2, -20.0},
                                         tone_case{48000, 1, -23.0}, tone_case{44100, 1, -6.0}));

bool have(const char *tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Two spoken passages at different levels between pauses, made by espeak-ng and put into 48 kHz
// stereo by FFmpeg.
TEST(SpeechLoudness, AgreesWithFfmpeg) {
  if (!have("espeak-ng")) GTEST_SKIP() << "espeak-ng is not installed";
  const scratch::temp_dir dir;
  const std::string a = dir.file("a.wav"), b = dir.file("b.wav"), path = dir.file("speech.wav");
  const std::string speak =
      "espeak-ng -w " + a +
      " 'The quick brown fox jumps over the lazy dog. It was a bright cold day in April, and the "
      "clocks were striking thirteen. Some years ago, having little or no money in my purse, I "
      "thought I would sail about a little and see the watery part of the world.' && espeak-ng -a "
      "50 -w " +
      b +
      " 'In a hole in the ground there lived a hobbit. Not a nasty, dirty, wet hole, filled with "
      "the ends of worms and an oozy smell. It was a hobbit hole, and that means comfort.'";
  ASSERT_EQ(std::system(speak.c_str()), 0);
  const std::string mix = "ffmpeg -nostdin -loglevel error -y -i " + a +
                          " -f lavfi -i anullsrc=r=22050:cl=mono:d=2.5 -i " + b +
                          " -filter_complex '[0][1][2]concat=n=3:v=0:a=1,aresample=48000' -ac 2 "
                          "-c:a pcm_s16le " +
                          path;
  ASSERT_EQ(std::system(mix.c_str()), 0);
  const std::string report = analyze(path, "{\"loudness\":true}");
  EXPECT_EQ(expect_report_agrees(path, report, 48000), 2u) << report;
}

// The report with its loudness members taken out.
std::string without_loudness(const std::string &report) {
  doc_ptr doc(yyjson_read(report.c_str(), report.size(), 0));
  if (!doc) return "unreadable: " + report;
  yyjson_mut_doc *m = yyjson_doc_mut_copy(doc.get(), nullptr);
  yyjson_mut_val *root = yyjson_mut_doc_get_root(m);
  yyjson_mut_obj_remove_key(root, "loudness");
  yyjson_mut_val *chapters = yyjson_mut_obj_get(root, "chapters");
  size_t i, max;
  yyjson_mut_val *c;
  yyjson_mut_arr_foreach(chapters, i, max, c) { yyjson_mut_obj_remove_key(c, "loudness"); }
  char *text = yyjson_mut_write(m, 0, nullptr);
  yyjson_mut_doc_free(m);
  std::string s = text;
  std::free(text);
  return s;
}

class LoudnessReport : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(scratch::write_file(path_, wavb::pcm16_wav(tone_frames(44100, 2,
                                                                       {{0.5, NAN},
                                                                        {6.0, -12.0},
                                                                        {2.0, NAN},
                                                                        {7.0, -20.0},
                                                                        {2.0, NAN},
                                                                        {5.5, -16.0},
                                                                        {0.5, NAN}}),
                                                           44100, 2)));
  }
  scratch::temp_dir dir_;
  std::string path_ = dir_.file("tones.wav");
};

// "loudness" sits before "chapters" and last in each chapter; every other byte is the report
// without the option, with and without measured levels, and false is the default.
TEST_F(LoudnessReport, AddsOnlyItsMembers) {
  for (const std::string extra : {"", ",\"threshold_auto\":true"}) {
    const std::string plain = analyze(path_, ("{\"loudness\":false" + extra + "}").c_str());
    EXPECT_EQ(plain,
              analyze(path_, extra.empty() ? nullptr : ("{" + extra.substr(1) + "}").c_str()));
    const std::string loud = analyze(path_, ("{\"loudness\":true" + extra + "}").c_str());
    EXPECT_EQ(without_loudness(loud), plain);
    const std::string before = extra.empty() ? "\"silences_removed_s\":" : "\"longest_pause_s\":";
    const size_t at = loud.find("\"loudness\":{\"channels\":2,");
    ASSERT_NE(at, std::string::npos) << loud;
    EXPECT_LT(loud.find(before), at);
    EXPECT_EQ(loud.find("},\"chapters\":[", at), loud.find('}', at)) << loud;
    // Each chapter's object closes with its loudness, which has no channel count.
    size_t chapters = 0;
    for (size_t p = loud.find("\"i\":"); p != std::string::npos; p = loud.find("\"i\":", p + 1)) {
      const size_t l = loud.find(",\"loudness\":{\"integrated_lufs\":", p);
      ASSERT_NE(l, std::string::npos) << loud;
      EXPECT_EQ(loud.compare(loud.find('}', l), 2, "}}"), 0) << loud;
      ++chapters;
    }
    EXPECT_EQ(chapters, 3u) << loud;
  }
}

// Each span has its own meter, so the threads change nothing; a media file of the same samples
// (FLAC) gives the WAV file's figures, and hushcut_analyze_envelope the same report.
TEST_F(LoudnessReport, SameFiguresOnEveryPath) {
  const std::string one = analyze(path_, "{\"loudness\":true}");
  EXPECT_EQ(analyze(path_, "{\"loudness\":true,\"threads\":4}"), one);
  EXPECT_EQ(analyze(path_, "{\"loudness\":true,\"threads\":0}"), one);
#if defined(HUSHCUT_HAVE_MEDIA)
  const std::string flac = dir_.file("tones.flac");
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i " + path_ + " " + flac).c_str()),
            0);
  EXPECT_EQ(take(hushcut_analyze_media(flac.c_str(), "{\"loudness\":true}", nullptr, nullptr)),
            one);
  float lo[4], hi[4];
  EXPECT_EQ(take(hushcut_analyze_envelope(flac.c_str(), "{\"loudness\":true}", 4, lo, hi, nullptr,
                                          nullptr)),
            one);
  EXPECT_EQ(take(hushcut_analyze_envelope(path_.c_str(), "{\"loudness\":true}", 4, lo, hi, nullptr,
                                          nullptr)),
            one);
#endif
}

#if defined(HUSHCUT_HAVE_MEDIA)
// Minutes of media, decoded again in slices by several workers, each feeding the meters of the
// pieces its slice reaches: the WAV file's figures, whatever the threads.
TEST(Loudness, MediaInSlicesIsTheWavFile) {
  const scratch::temp_dir dir;
  std::vector<piece> pieces{{0.5, NAN}};
  for (int k = 0; k < 14; ++k) { // 146 s: a whole of three pieces, and chapters across pieces
    pieces.push_back({8.0 + k % 4, -10.0 - 2.0 * (k % 5)});
    pieces.push_back({1.5, NAN});
  }
  const std::string wav = dir.file("long.wav"), flac = dir.file("long.flac");
  ASSERT_TRUE(scratch::write_file(wav, wavb::pcm16_wav(tone_frames(8000, 2, pieces), 8000, 2)));
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i " + wav + " " + flac).c_str()), 0);
  const std::string want = analyze(wav, "{\"loudness\":true}");
  ASSERT_NE(want.find("\"i\":14,"), std::string::npos) << want;
  for (const char *opts : {"{\"loudness\":true}", "{\"loudness\":true,\"threads\":3}",
                           "{\"loudness\":true,\"threads\":16}"})
    EXPECT_EQ(take(hushcut_analyze_media(flac.c_str(), opts, nullptr, nullptr)), want) << opts;
}
#endif

// Loudness is measured between "detect" 95 and "done" 100; a cancellation there stops every
// worker and fails with "cancelled".
TEST_F(LoudnessReport, ProgressAndCancellation) {
  progress_recorder rec;
  EXPECT_NE(take(hushcut_analyze_progress(path_.c_str(), "{\"loudness\":true}",
                                          progress_recorder::cb, &rec))
                .rfind("NULL", 0),
            0u);
  std::vector<int32_t> after_95;
  for (const auto &c : rec.calls)
    if (c.first > 95) after_95.push_back(c.first);
  EXPECT_EQ(after_95, (std::vector<int32_t>{96, 97, 98, 99, 100}));
  for (const char *opts : {"{\"loudness\":true}", "{\"loudness\":true,\"threads\":3}"}) {
    progress_recorder cancel;
    cancel.cancel_at_percent = 97;
    EXPECT_EQ(take(hushcut_analyze_progress(path_.c_str(), opts, progress_recorder::cb, &cancel)),
              "NULL cancelled");
    EXPECT_EQ(cancel.calls.back().first, 97) << opts;
  }
}

// The loudness comes from the file that was analysed, even when its path names another file by
// the time the chapters are measured (here a mono file renamed over it at "detect"): the figures
// are those of the samples the chapters were found in, whatever the threads.
TEST_F(LoudnessReport, MeasuresTheFileAnalysedWhenItsPathIsReplaced) {
  const std::string other = dir_.file("other.wav");
  const std::vector<float> mono = tone_frames(8000, 1, {{1.0, NAN}, {4.0, -30.0}, {1.0, NAN}});
  for (const char *opts : {"{\"loudness\":true}", "{\"loudness\":true,\"threads\":3}"}) {
    const std::string want = analyze(path_, opts);
    ASSERT_NE(want.find("\"i\":3,"), std::string::npos) << want;
    ASSERT_TRUE(scratch::write_file(other, wavb::pcm16_wav(mono, 8000, 1)));
    struct swap {
      const std::string *from, *to;
      bool done = false;
    } s{&other, &path_};
    const auto cb = [](int32_t percent, const char *, void *u) -> int32_t {
      auto *sw = static_cast<swap *>(u);
      if (percent >= 95 && !sw->done)
        sw->done = std::rename(sw->from->c_str(), sw->to->c_str()) == 0;
      return 0;
    };
    EXPECT_EQ(take(hushcut_analyze_progress(path_.c_str(), opts, cb, &s)), want) << opts;
    EXPECT_TRUE(s.done);
    SetUp(); // the tones again under their name
  }
}

// Silence has no loudness and no peak: null, with a range of 0. Samples handed over in memory
// are measured as the same samples in a file.
TEST(Loudness, SilenceAndSamplesInMemory) {
  const scratch::temp_dir dir;
  const std::string silent = dir.file("silent.wav");
  ASSERT_TRUE(scratch::write_file(silent, wavb::pcm16_wav(std::vector<float>(48000, 0.0f), 48000)));
  EXPECT_EQ(analyze(silent, "{\"loudness\":true}"),
            "{\"sample_rate\":48000,\"duration_s\":1.0,\"silences_removed_s\":1.0,\"loudness\":{"
            "\"channels\":1,\"integrated_lufs\":null,\"range_lu\":0.0,\"true_peak_dbtp\":null,"
            "\"sample_peak_db\":null,\"rms_db\":null},\"chapters\":[]}");

  const std::vector<float> x =
      tone_frames(22050, 1, {{0.5, NAN}, {6.0, -10.0}, {2.0, NAN}, {6.5, -25.0}, {0.5, NAN}});
  const std::string wav = dir.file("mono.wav");
  ASSERT_TRUE(scratch::write_file(wav, wavb::float_wav(x, 22050)));
  const std::string from_file = analyze(wav, "{\"loudness\":true}");
  EXPECT_NE(from_file.find("\"i\":2"), std::string::npos) << from_file;
  EXPECT_EQ(take(hushcut_analyze_pcm(x.data(), static_cast<int32_t>(x.size()),
                                     "{\"loudness\":true,\"sample_rate\":22050}")),
            from_file);
}

// A span of several minutes is measured in pieces of a minute on several threads; put back
// together they give what libebur128 measures over the span in one state: the same peaks, the
// same gated integrated loudness, and the range of one meter over the whole span.
TEST(Loudness, PiecesGiveTheFiguresOfOnePass) {
  constexpr int32_t kRate = 8000;
  std::vector<float> x;
  uint32_t seed = 12345;
  for (int s = 0; s < 150; ++s) { // a second at a time: a tone at a level of its own, or a pause
    const double level = s % 7 == 3 ? 0.0 : std::pow(10.0, -(5.0 + (s * 37 % 29)) / 20.0);
    for (int i = 0; i < kRate; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.2;
      x.push_back(static_cast<float>(
          level * (std::sin(2.0 * M_PI * (200.0 + 7.0 * s) * i / kRate) + noise)));
    }
  }
  hush::loudness_set pieces;
  ASSERT_EQ(hush::samples_loudness(x.data(), static_cast<int64_t>(x.size()), kRate, nullptr, 0, 4,
                                   &pieces),
            0);

  hush::loudness_meter meter; // the whole span in one meter
  ASSERT_EQ(meter.start(1, kRate), 0);
  ASSERT_EQ(meter.add(x.data(), x.size()), 0);
  hush::piece_result r;
  meter.finish(&r);
  hush::loudness_figures one;
  hush::span_figures(&r, 1, &one);

  ebur128_state *st = ebur128_init(1, kRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  ASSERT_NE(st, nullptr);
  ASSERT_EQ(ebur128_add_frames_float(st, x.data(), x.size()), EBUR128_SUCCESS);
  double integrated = 0.0, true_peak = 0.0, sample_peak = 0.0;
  ebur128_loudness_global(st, &integrated);
  ebur128_true_peak(st, 0, &true_peak);
  ebur128_sample_peak(st, 0, &sample_peak);
  ebur128_destroy(&st);

  const hush::loudness_figures &got = pieces.whole;
  EXPECT_NEAR(got.integrated_lufs, integrated, 1e-9);
  EXPECT_EQ(got.true_peak_dbtp, 20.0 * std::log10(true_peak));
  EXPECT_EQ(got.sample_peak_db, 20.0 * std::log10(sample_peak));
  EXPECT_NEAR(got.range_lu, one.range_lu, 1e-9);
  EXPECT_GT(got.range_lu, 3.0);
  EXPECT_NEAR(got.integrated_lufs, one.integrated_lufs, 1e-9);
  EXPECT_NEAR(got.rms_db, one.rms_db, 1e-9);
}

#endif // HUSHCUT_HAVE_LOUDNESS

#if defined(HUSHCUT_HAVE_LOUDNESS)
// The same tone measures the same at the lowest rate taken as at 48 kHz: the K-weighting's
// filters still hold there (below 3400 Hz they diverge, by thousands of LU).
TEST(Loudness, TheLowestRateMeasuresAsTheHighest) {
  const scratch::temp_dir dir;
  auto integrated = [&](int32_t rate) {
    std::vector<float> x(static_cast<size_t>(rate) * 12);
    for (size_t i = 0; i < x.size(); ++i)
      x[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 300.0 * static_cast<double>(i) / rate));
    const std::string path = dir.file("t" + std::to_string(rate) + ".wav");
    EXPECT_TRUE(scratch::write_file(path, wavb::pcm16_wav(x, rate)));
    const std::string got = analyze(path, "{\"loudness\":true}");
    const size_t at = got.find("\"integrated_lufs\":");
    EXPECT_NE(at, std::string::npos) << got;
    return at == std::string::npos ? 0.0 : std::strtod(got.c_str() + at + 18, nullptr);
  };
  const double reference = integrated(48000);
  EXPECT_NEAR(reference, -9.8, 0.2);
  for (int32_t rate : {4000, 8000, 16000})
    EXPECT_NEAR(integrated(rate), reference, 1.0) << rate;
}
#endif

// What cannot measure loudness says why; a build without libebur128 refuses the option itself.
TEST(Loudness, Refusals) {
#if defined(HUSHCUT_HAVE_LOUDNESS)
  EXPECT_EQ(hushcut_stream_new(48000, 2, "{\"loudness\":true}"), nullptr);
  EXPECT_STREQ(hushcut_last_error(),
               "loudness needs the recording itself: a stream cannot measure its chapters");
  // libebur128 writes past its own buffers at rates of a few tens of hertz (16 and 17 Hz, found
  // by fuzzing), and its K-weighting diverges where its high shelf (1682 Hz) passes half the
  // rate: rates under 4000 Hz are refused before it sees them.
  const scratch::temp_dir dir;
  for (int32_t rate : {16, 17, 999, 1000, 3000, 3999, 4000}) {
    const std::string path = dir.file("r" + std::to_string(rate) + ".wav");
    ASSERT_TRUE(scratch::write_file(
        path, wavb::pcm16_wav(std::vector<float>(static_cast<size_t>(rate) * 5, 0.1f), rate)));
    const std::string got = analyze(path, "{\"loudness\":true}");
    if (rate < 4000)
      EXPECT_EQ(got, "NULL loudness cannot be measured at this sample rate or channel count")
          << rate;
    else
      EXPECT_NE(got.find("\"integrated_lufs\""), std::string::npos) << got;
  }
#if defined(HUSHCUT_HAVE_MEDIA)
  EXPECT_EQ(hushcut_analyze_media("-", "{\"loudness\":true}", nullptr, nullptr), nullptr);
  EXPECT_STREQ(hushcut_last_error(),
               "loudness needs a file: standard input cannot be read again for its chapters");
#endif
#else
  const scratch::temp_dir dir;
  const std::string path = dir.file("in.wav");
  ASSERT_TRUE(scratch::write_file(path, wavb::pcm16_wav(std::vector<float>(16000, 0.1f), 16000)));
  EXPECT_EQ(analyze(path, "{\"loudness\":true}"), "NULL built without loudness support");
  EXPECT_EQ(hushcut_stream_new(48000, 2, "{\"loudness\":true}"), nullptr);
  EXPECT_STREQ(hushcut_last_error(), "built without loudness support");
  EXPECT_NE(analyze(path, "{\"loudness\":false}").rfind("NULL", 0), 0u);
#endif
}

} // namespace
