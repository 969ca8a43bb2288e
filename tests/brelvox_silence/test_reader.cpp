// The sample reader: its 16 kHz samples against those the analysis measures (WAV files of every
// encoding, rate and channel count; media files of a few codecs, whose length is only known at
// their end), in pieces of any size and after seeks either way, and its refusals.
#include "base/base.h"
#include "scratch_files.h"
#include "take_text.h"
#include "wav_builder.h"
#include "wav_io/wav_io.h"
#include "wav_signal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

// FFmpeg's own messages stay quiet: test_media.cpp, in the same executable, sets its log level.
#ifdef HUSHCUT_HAVE_MEDIA
#include "ffmpeg_command.h"
#include "media_io/media_decoder.h"
#include "media_io/media_open.h"
#endif

namespace {

struct reader_closer {
  void operator()(hushcut_reader *r) const { hushcut_reader_close(r); }
};
using reader_ptr = std::unique_ptr<hushcut_reader, reader_closer>;

reader_ptr open_reader(const std::string &path) {
  reader_ptr r(hushcut_reader_open(path.c_str()));
  EXPECT_TRUE(r) << path << ": " << hushcut_last_error();
  return r;
}

// The analysis's 16 kHz samples of mono samples at rate, by the whole-buffer resampler.
std::vector<float> resampled(const float *mono, int32_t n, int32_t rate) {
  float *out = nullptr;
  int32_t m = 0;
  EXPECT_EQ(hush_resample_to_16k(mono, n, rate, &out, &m, nullptr), 0) << hushcut_last_error();
  std::vector<float> v(out, out + m);
  std::free(out);
  return v;
}

// What hush_wav_read and hush_resample_to_16k give for a WAV file.
std::vector<float> wav_reference(const std::string &path) {
  hush::wav_owner w;
  EXPECT_EQ(hush_wav_read(path.c_str(), &w.wav, nullptr), 0) << hushcut_last_error();
  return resampled(w.wav.samples, w.wav.n_frames, w.wav.sample_rate);
}

// Everything left, read in pieces whose sizes cycle through `pieces`; a failure ends it.
std::vector<float> read_rest(hushcut_reader *r, const std::vector<int64_t> &pieces) {
  std::vector<float> out;
  for (size_t k = 0;; ++k) {
    const int64_t n = pieces[k % pieces.size()];
    std::vector<float> buf(static_cast<size_t>(n));
    const int64_t got = hushcut_reader_read(r, buf.data(), n);
    EXPECT_GE(got, 0) << hushcut_last_error();
    if (got <= 0) break;
    EXPECT_LE(got, n);
    out.insert(out.end(), buf.begin(), buf.begin() + got);
  }
  return out;
}

// Bit for bit, so that a NaN or a -0 counts too.
void expect_same_bits(const std::vector<float> &got, const std::vector<float> &want,
                      const std::string &what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    if (std::memcmp(&got[i], &want[i], sizeof(float)) != 0) {
      ADD_FAILURE() << what << ": sample " << i << " is " << got[i] << ", not " << want[i];
      return;
    }
}

// Small pieces meet every boundary of the reader's steps, large ones span several of them, and
// single samples ask for each last sample alone, before the end of the input is known.
const std::vector<int64_t> kSmallPieces = {1, 7, 160, 4093};
const std::vector<int64_t> kLargePieces = {200000, 1};
const std::vector<int64_t> kSingles = {1};

// Reads the whole file in pieces of each pattern against the reference.
void expect_reads(const std::string &path, const std::vector<float> &want,
                  const std::string &what) {
  for (const auto *pieces : {&kSmallPieces, &kLargePieces, &kSingles}) {
    reader_ptr r = open_reader(path);
    if (!r) return;
    expect_same_bits(read_rest(r.get(), *pieces), want, what);
    EXPECT_STREQ(hushcut_last_error(), "");
  }
}

// Seeks to each place, back and forth and past the end, and reads a piece there.
void expect_seeks(hushcut_reader *r, const std::vector<float> &want, const std::string &what) {
  const int64_t m = static_cast<int64_t>(want.size());
  for (const int64_t at : {m / 2, int64_t{3}, m - 5, int64_t{0}, m - 1, m + 10, m / 3, m / 3 + 1}) {
    if (at < 0) continue;
    ASSERT_EQ(hushcut_reader_seek(r, at), at) << what << " " << hushcut_last_error();
    std::vector<float> got(1000);
    const int64_t n = hushcut_reader_read(r, got.data(), 1000);
    const int64_t expect = at >= m ? 0 : std::min<int64_t>(1000, m - at);
    ASSERT_EQ(n, expect) << what << " at " << at << ": " << hushcut_last_error();
    got.resize(static_cast<size_t>(n));
    const std::vector<float> slice(want.begin() + std::min(at, m),
                                   want.begin() + std::min(at, m) + n);
    expect_same_bits(got, slice, what + " at " + std::to_string(at));
  }
}

class Reader : public testing::Test {
protected:
  scratch::temp_dir dir_;
};

// Tones with pauses and a burst of noise: every sample differs from its neighbours.
std::vector<float> signal(int32_t rate, double seconds) {
  std::vector<float> v = wavs::tones(rate, {{seconds / 2, 0.6f}, {seconds / 4, 0.0f}});
  for (size_t i = v.size(); i < static_cast<size_t>(seconds * rate); ++i)
    v.push_back(static_cast<float>((i * 7919) % 2001) / 1000.0f - 1.0f);
  return v;
}

TEST_F(Reader, WavFilesGiveTheAnalysisSamples) {
  struct wav_case {
    wavs::format f;
    double seconds;
  };
  const wav_case cases[] = {
      {{1, 1, 16000, 16}, 2.0},
      {{1, 2, 44100, 16}, 2.0},
      {{1, 1, 8000, 8}, 2.0},
      {{1, 3, 48000, 24}, 1.5},
      {{1, 2, 22050, 32}, 1.0},
      {{3, 1, 96000, 32}, 1.0},
      {{0xFFFE, 2, 11025, 32}, 1.0},
      {{1, 1, 7, 16}, 3.0},
      {{1, 1, 384000, 16}, 0.5},
      // One and two frames: the whole output depends on the length.
      {{1, 1, 44100, 16}, 1.0 / 44100},
      {{1, 2, 8000, 16}, 2.0 / 8000},
  };
  for (const wav_case &c : cases) {
    const std::string what = std::to_string(c.f.rate) + " Hz " + std::to_string(c.f.bits) +
                             "-bit x" + std::to_string(c.f.channels);
    const std::string path = dir_.file("in.wav");
    ASSERT_TRUE(scratch::write_file(path, wavs::wav(c.f, signal(c.f.rate, c.seconds))));
    const std::vector<float> want = wav_reference(path);
    expect_reads(path, want, what);
    reader_ptr r = open_reader(path);
    if (r) expect_seeks(r.get(), want, what);
  }
}

TEST_F(Reader, Refusals) {
  const std::string empty = dir_.file("empty.wav");
  ASSERT_TRUE(scratch::write_file(empty, wavs::wav({1, 1, 44100, 16}, {})));
  // At 1 Hz each frame gives 16000 samples: past 2^31 of them the analysis refuses the file.
  const std::string slow = dir_.file("slow.wav");
  ASSERT_TRUE(scratch::write_file(slow, wavs::wav({1, 1, 1, 8}, std::vector<float>(134218))));
  const std::string text = dir_.file("notes.txt");
  ASSERT_TRUE(scratch::write_text(text, "not a recording at all, just some words"));
  const std::string fifo = dir_.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
#ifdef HUSHCUT_HAVE_MEDIA
  const char *const missing_msg = "cannot open media file";
  const char *const text_msg = "cannot open media file";
#else
  const char *const missing_msg = "cannot open wav file";
  const char *const text_msg = "built without media support";
#endif
  struct refusal {
    std::string path;
    const char *message;
  };
  const refusal cases[] = {
      {"-", "standard input cannot be read by a reader"},
      {fifo, "only a regular file can be read by a reader"},
      {dir_.file("absent.wav"), missing_msg},
      {text, text_msg},
      {empty, "invalid resample args"},
      {slow, "resampled length exceeds 2147483647 samples"},
  };
  for (const refusal &c : cases) {
    hush_set_error("stale");
    EXPECT_EQ(hushcut_reader_open(c.path.c_str()), nullptr) << c.path;
    EXPECT_STREQ(hushcut_last_error(), c.message) << c.path;
  }
#ifndef HUSHCUT_HAVE_MEDIA
  // A WAV file the WAV reader refuses keeps its message.
  const std::string bad_depth = dir_.file("depth.wav");
  ASSERT_TRUE(scratch::write_file(bad_depth, wavs::wav({1, 1, 16000, 12}, {})));
  EXPECT_EQ(hushcut_reader_open(bad_depth.c_str()), nullptr);
  EXPECT_STREQ(hushcut_last_error(), "unsupported bit depth");
#endif
  EXPECT_EQ(hushcut_reader_open(nullptr), nullptr);
  EXPECT_STREQ(hushcut_last_error(), "NULL media path");
}

TEST_F(Reader, ArgumentErrorsLeaveTheReaderWhereItWas) {
  const std::string path = dir_.file("in.wav");
  ASSERT_TRUE(scratch::write_file(path, wavs::wav({1, 1, 22050, 16}, signal(22050, 0.5))));
  const std::vector<float> want = wav_reference(path);
  reader_ptr r = open_reader(path);
  ASSERT_TRUE(r);
  float buf[10];
  ASSERT_EQ(hushcut_reader_read(r.get(), buf, 10), 10);

  EXPECT_EQ(hushcut_reader_read(nullptr, buf, 1), -1);
  EXPECT_STREQ(hushcut_last_error(), "NULL reader");
  EXPECT_EQ(hushcut_reader_read(r.get(), buf, -1), -1);
  EXPECT_STREQ(hushcut_last_error(), "negative n");
  EXPECT_EQ(hushcut_reader_read(r.get(), nullptr, 1), -1);
  EXPECT_STREQ(hushcut_last_error(), "NULL out");
  EXPECT_EQ(hushcut_reader_seek(nullptr, 0), -1);
  EXPECT_STREQ(hushcut_last_error(), "NULL reader");
  EXPECT_EQ(hushcut_reader_seek(r.get(), -1), -1);
  EXPECT_STREQ(hushcut_last_error(), "negative sample");

  EXPECT_EQ(hushcut_reader_read(r.get(), nullptr, 0), 0);
  EXPECT_STREQ(hushcut_last_error(), "");
  std::vector<float> rest = read_rest(r.get(), {333});
  rest.insert(rest.begin(), buf, buf + 10);
  expect_same_bits(rest, want, "after the errors");
  // At the end the reads give 0 and no message.
  EXPECT_EQ(hushcut_reader_read(r.get(), buf, 10), 0);
  EXPECT_STREQ(hushcut_last_error(), "");
  hushcut_reader_close(nullptr);
}

TEST_F(Reader, WavDataCutAfterOpeningFailsTheRead) {
  const std::string path = dir_.file("in.wav");
  const wavb::bytes wav = wavs::wav({1, 1, 16000, 16}, signal(16000, 1.0));
  ASSERT_TRUE(scratch::write_file(path, wav));
  reader_ptr r = open_reader(path);
  ASSERT_TRUE(r);
  ASSERT_EQ(truncate(path.c_str(), 44 + 2 * 4000), 0);
  std::vector<float> buf(16000);
  EXPECT_EQ(hushcut_reader_read(r.get(), buf.data(), 16000), -1);
  EXPECT_STREQ(hushcut_last_error(), "data read fail");
  // What is still in the file stays readable.
  ASSERT_EQ(hushcut_reader_seek(r.get(), 2000), 2000);
  EXPECT_EQ(hushcut_reader_read(r.get(), buf.data(), 1000), 1000);
  EXPECT_STREQ(hushcut_last_error(), "");
}

#ifdef HUSHCUT_HAVE_MEDIA

// The samples the media analysis measures: every decoded frame mixed as a stream mixes it, then
// the whole-buffer resampler.
std::vector<float> media_reference(const std::string &path) {
  hush::media_input in;
  EXPECT_EQ(hush::media_open(path.c_str(), &in), 0) << hushcut_last_error();
  hush::media_decoder dec;
  EXPECT_EQ(dec.open(in), 0) << hushcut_last_error();
  std::vector<float> mono;
  int32_t rate = 0;
  hush::decoded_audio a;
  while (dec.next(&a) == 1) {
    const hush::sample_kind kind = a.sample_format == HUSHCUT_U8    ? hush::sample_kind::u8
                                   : a.sample_format == HUSHCUT_S16 ? hush::sample_kind::s16
                                   : a.sample_format == HUSHCUT_S32 ? hush::sample_kind::s32
                                                                    : hush::sample_kind::f32;
    const size_t at = mono.size();
    mono.resize(at + static_cast<size_t>(a.n_frames));
    hush::decode_mix(kind, static_cast<const unsigned char *>(a.data),
                     static_cast<size_t>(a.n_frames), static_cast<uint32_t>(a.channels),
                     mono.data() + at, hush::isa::plain);
    rate = a.sample_rate;
  }
  return resampled(mono.data(), static_cast<int32_t>(mono.size()), rate);
}

TEST_F(Reader, MediaFilesGiveTheAnalysisSamples) {
  const std::string source = dir_.file("source.wav");
  ASSERT_TRUE(scratch::write_file(source, wavs::wav({1, 2, 44100, 16}, signal(44100, 6.0))));
  struct media_case {
    const char *name;
    const char *args;
  };
  const media_case cases[] = {
      {"a.flac", "-c:a flac"},
      {"a.mp3", "-c:a libmp3lame -b:a 96k"},
      {"a.opus", "-c:a libopus -b:a 48k"},
      {"a.m4a", "-c:a aac -b:a 96k"},
  };
  for (const media_case &c : cases) {
    const std::string path = dir_.file(c.name);
    ASSERT_TRUE(ffmpeg("-i " + source + " " + c.args + " " + path)) << c.name;
    const std::vector<float> want = media_reference(path);
    ASSERT_GT(want.size(), 16000u * 5) << c.name;
    expect_reads(path, want, c.name);
    reader_ptr r = open_reader(path);
    if (r) expect_seeks(r.get(), want, c.name);
  }
  // Lossless: the same samples as the WAV source itself.
  expect_same_bits(media_reference(dir_.file("a.flac")), wav_reference(source), "flac");
}

// A lossless container that the WAV reader does not take goes through the decoder, whose length
// is unknown until its end; its samples must still be those of the WAV file, up to the last
// ones that depend on the length, at rates up and down and for the shortest inputs.
TEST_F(Reader, LengthLearntAtTheEndGivesTheLastSamplesExactly) {
  const int32_t rates[] = {8000, 11025, 16000, 44100, 48000};
  const int64_t lengths[] = {1, 2, 5, 4096, 60000};
  for (const int32_t rate : rates) {
    for (const int64_t frames : lengths) {
      const std::string what = std::to_string(rate) + " Hz, " + std::to_string(frames);
      const std::string wav = dir_.file("s.wav");
      const std::string aiff = dir_.file("s.aiff");
      std::vector<float> mono = signal(rate, 1.0);
      mono.resize(static_cast<size_t>(frames), 0.25f);
      ASSERT_TRUE(scratch::write_file(wav, wavs::wav({1, 2, rate, 16}, mono)));
      ASSERT_TRUE(ffmpeg("-i " + wav + " -c:a pcm_s16be " + aiff)) << what;
      const std::vector<float> want = wav_reference(wav);
      expect_reads(aiff, want, what);
      reader_ptr r = open_reader(aiff);
      if (r && frames > 100) expect_seeks(r.get(), want, what);
    }
  }
}

TEST_F(Reader, SamplesGiveTheMediaAnalysisChapters) {
  const std::string source = dir_.file("source.wav");
  const std::vector<wavs::segment> speech = {{0.5, 0.0f}, {5.0, 0.5f}, {2.0, 0.0f}, {6.0, 0.3f},
                                             {2.0, 0.0f}, {5.0, 0.6f}, {0.5, 0.0f}};
  ASSERT_TRUE(
      scratch::write_file(source, wavs::wav({1, 2, 44100, 16}, wavs::tones(44100, speech))));
  const std::string path = dir_.file("talk.mp3");
  ASSERT_TRUE(ffmpeg("-i " + source + " -c:a libmp3lame -b:a 64k " + path));
  reader_ptr r = open_reader(path);
  ASSERT_TRUE(r);
  const std::vector<float> samples = read_rest(r.get(), {16000});
  const std::string from_samples =
      take_text(hushcut_analyze_pcm(samples.data(), static_cast<int32_t>(samples.size()), nullptr));
  const std::string from_file =
      take_text(hushcut_analyze_media(path.c_str(), nullptr, nullptr, nullptr));
  // The reports differ in their rate and duration only.
  const auto chapters = [](const std::string &report) {
    const size_t at = report.find("\"chapters\"");
    return at == std::string::npos ? report : report.substr(at);
  };
  EXPECT_EQ(chapters(from_samples), chapters(from_file));
  EXPECT_NE(chapters(from_file).find("\"i\":3"), std::string::npos) << from_file;
}

TEST_F(Reader, MediaFailures) {
  const std::string video = dir_.file("silent.mp4");
  ASSERT_TRUE(ffmpeg("-f lavfi -i color=c=black:s=64x64:d=1 -c:v mpeg4 " + video));
  EXPECT_EQ(hushcut_reader_open(video.c_str()), nullptr);
  EXPECT_STREQ(hushcut_last_error(), "no audio stream");

  // A file replaced by something unreadable after opening: a seek back must open it again.
  const std::string path = dir_.file("a.flac");
  const std::string source = dir_.file("source.wav");
  ASSERT_TRUE(scratch::write_file(source, wavs::wav({1, 1, 44100, 16}, signal(44100, 2.0))));
  ASSERT_TRUE(ffmpeg("-i " + source + " -c:a flac " + path));
  const std::vector<float> want = media_reference(path);
  reader_ptr r = open_reader(path);
  ASSERT_TRUE(r);
  std::vector<float> buf(20000);
  ASSERT_EQ(hushcut_reader_read(r.get(), buf.data(), 20000), 20000);
  const std::string moved = dir_.file("moved.flac");
  ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
  EXPECT_EQ(hushcut_reader_seek(r.get(), 100), -1);
  EXPECT_STREQ(hushcut_last_error(), "cannot open media file");
  EXPECT_EQ(hushcut_reader_read(r.get(), buf.data(), 10), -1);
  EXPECT_STREQ(hushcut_last_error(), "cannot open media file");
  // Once the file is back, the reader goes on from where it stood before the failed seek.
  ASSERT_EQ(std::rename(moved.c_str(), path.c_str()), 0);
  ASSERT_EQ(hushcut_reader_read(r.get(), buf.data(), 500), 500);
  buf.resize(500);
  expect_same_bits(buf, std::vector<float>(want.begin() + 20000, want.begin() + 20500), "again");
}

#endif // HUSHCUT_HAVE_MEDIA

} // namespace
