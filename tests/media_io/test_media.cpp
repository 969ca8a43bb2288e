// Media input through FFmpeg's libraries: the decoder's samples, the analysis of every common
// container and codec against the WAV analysis of its source, standard input, damaged and foreign
// inputs, progress and cancellation. The inputs are made at test time by the ffmpeg command from
// a generated WAV file with known pauses.
#include "base/base.h"
#include "child_process.h"
#include "ffmpeg_command.h"
#include "media_io/media_decoder.h"
#include "media_io/media_open.h"
#include "progress_recorder.h"
#include "scratch_files.h"
#include "take_text.h"
#include "wav_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <yyjson.h>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// The host's choice: FFmpeg's own messages about the damaged inputs below stay quiet.
struct quiet_ffmpeg : testing::Environment {
  void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};
const testing::Environment *const kQuiet = testing::AddGlobalTestEnvironment(new quiet_ffmpeg);

// Three tones of 5 to 6 s between pauses of 2 s: three chapters with the default options.
const std::vector<wavs::segment> kSpeech = {{0.5, 0.0f}, {5.0, 0.5f}, {2.0, 0.0f}, {6.0, 0.3f},
                                            {2.0, 0.0f}, {5.0, 0.6f}, {0.5, 0.0f}};

// A scratch directory holding the source recording, 16-bit stereo at 44.1 kHz.
class media_dir {
public:
  static constexpr int32_t kRate = 44100;
  media_dir() {
    const wavs::format f{1, 2, kRate, 16};
    const wavb::bytes wav = wavs::wav(f, wavs::tones(kRate, kSpeech));
    data_.assign(wav.begin() + 44, wav.end());
    EXPECT_TRUE(scratch::write_file(source(), wav));
  }
  std::string source() const { return dir_.file("source.wav"); }
  const std::string &path() const { return dir_.path(); }
  std::string file(const std::string &name) const { return dir_.file(name); }
  // The source's data chunk: interleaved 16-bit frames.
  const wavb::bytes &data() const { return data_; }
  // The source encoded by ffmpeg with `codec_args` into `name`; its path.
  std::string encode(const std::string &name, const std::string &codec_args) const {
    const std::string out = file(name);
    EXPECT_TRUE(ffmpeg("-i " + source() + " " + codec_args + " " + out)) << name;
    return out;
  }

private:
  scratch::temp_dir dir_;
  wavb::bytes data_;
};

// Every frame of a media file's audio, as the decoder hands them over, in one buffer.
struct decoded_file {
  int32_t sample_format = 0;
  int32_t channels = 0;
  int32_t sample_rate = 0;
  int64_t errors = 0;
  std::vector<unsigned char> bytes;
};

decoded_file decode_all(const std::string &path) {
  decoded_file d;
  hush::media_input in;
  EXPECT_EQ(hush::media_open(path.c_str(), &in), 0) << hushcut_last_error();
  if (!in.format) return d;
  hush::media_decoder dec;
  EXPECT_EQ(dec.open(in), 0) << hushcut_last_error();
  hush::decoded_audio a;
  while (dec.next(&a) == 1) {
    d.sample_format = a.sample_format;
    d.channels = a.channels;
    d.sample_rate = a.sample_rate;
    const size_t width = a.sample_format == HUSHCUT_U8 ? 1 : a.sample_format == HUSHCUT_S16 ? 2 : 4;
    const auto *p = static_cast<const unsigned char *>(a.data);
    d.bytes.insert(d.bytes.end(), p, p + a.n_frames * a.channels * width);
  }
  d.errors = dec.decode_errors();
  return d;
}

// The source's 16-bit samples as another encoding would carry them exactly.
std::vector<unsigned char> widen(const wavb::bytes &s16, int32_t format) {
  std::vector<unsigned char> out;
  for (size_t k = 0; k + 1 < s16.size(); k += 2) {
    const int16_t v = static_cast<int16_t>(s16[k] | s16[k + 1] << 8);
    uint32_t u = 0;
    if (format == HUSHCUT_S32) {
      u = static_cast<uint32_t>(static_cast<int32_t>(v) * 65536);
    } else {
      const float f = static_cast<float>(v) / 32768.0f;
      std::memcpy(&u, &f, 4);
    }
    for (int b = 0; b < 4; ++b)
      out.push_back(static_cast<unsigned char>(u >> (8 * b)));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Decoder

// Lossless codecs give back the source's samples exactly, in frame order, whatever layout the
// decoder uses: packed 16-bit (FLAC), planar (ALAC), 24-bit in 32 (FLAC), double (PCM).
TEST(MediaDecoder, LosslessCodecsGiveTheSourceSamples) {
  const media_dir dir;
  struct row {
    const char *name;
    const char *args;
    int32_t format;
  };
  const row rows[] = {
      {"s16.flac", "-c:a flac", HUSHCUT_S16},
      {"planar.m4a", "-c:a alac", HUSHCUT_S16},
      {"s24.flac", "-c:a flac -sample_fmt s32", HUSHCUT_S32},
      {"f64.wav", "-c:a pcm_f64le", HUSHCUT_F32},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const decoded_file d = decode_all(dir.encode(r.name, r.args));
    EXPECT_EQ(d.sample_format, r.format);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.sample_rate, media_dir::kRate);
    EXPECT_EQ(d.errors, 0);
    const std::vector<unsigned char> want =
        r.format == HUSHCUT_S16 ? std::vector<unsigned char>(dir.data().begin(), dir.data().end())
                                : widen(dir.data(), r.format);
    EXPECT_TRUE(d.bytes == want) << d.bytes.size() << " bytes decoded, " << want.size()
                                 << " expected";
  }
}

// ---------------------------------------------------------------------------------------------
// Analysis

// The parts of a report the comparisons look at.
struct report {
  bool ok = false;
  int64_t sample_rate = 0;
  double duration_s = 0.0;
  int64_t decode_errors = -1; // -1: no such member
  struct chapter {
    double t0, t1, peak_db;
  };
  std::vector<chapter> chapters;
};

report parse(const std::string &text) {
  report r;
  yyjson_doc *doc = yyjson_read(text.data(), text.size(), 0);
  if (doc == nullptr) return r;
  yyjson_val *root = yyjson_doc_get_root(doc);
  r.sample_rate = yyjson_get_sint(yyjson_obj_get(root, "sample_rate"));
  r.duration_s = yyjson_get_num(yyjson_obj_get(root, "duration_s"));
  if (yyjson_val *e = yyjson_obj_get(root, "decode_errors")) r.decode_errors = yyjson_get_sint(e);
  size_t i = 0, max = 0;
  yyjson_val *c;
  yyjson_arr_foreach(yyjson_obj_get(root, "chapters"), i, max, c) {
    r.chapters.push_back({yyjson_get_num(yyjson_obj_get(c, "t0")),
                          yyjson_get_num(yyjson_obj_get(c, "t1")),
                          yyjson_get_num(yyjson_obj_get(c, "peak_db"))});
  }
  r.ok = true;
  yyjson_doc_free(doc);
  return r;
}

std::string analyze_media(const std::string &path, const char *opts = nullptr) {
  return take_text(hushcut_analyze_media(path.c_str(), opts, nullptr, nullptr));
}

// The chapters of `got` are those of `want` within `tolerance` seconds and 2 dB (a lossy codec
// overshoots at the onsets).
void expect_same_chapters(const report &got, const report &want, double tolerance) {
  ASSERT_EQ(got.chapters.size(), want.chapters.size());
  for (size_t k = 0; k < want.chapters.size(); ++k) {
    SCOPED_TRACE("chapter " + std::to_string(k + 1));
    EXPECT_NEAR(got.chapters[k].t0, want.chapters[k].t0, tolerance);
    EXPECT_NEAR(got.chapters[k].t1, want.chapters[k].t1, tolerance);
    EXPECT_NEAR(got.chapters[k].peak_db, want.chapters[k].peak_db, 2.0);
  }
}

// A video picture to go with the source's audio, for the containers of films.
const char kPicture[] = "-f lavfi -i color=c=black:s=64x64:r=5:d=21 -map 0:a -map 1:v ";

// Every common container and codec: the report gives the decoded rate, the duration within a
// codec frame and its priming, and the source's chapters; lossless ones give its very report.
TEST(MediaAnalysis, ContainersAndCodecsAgreeWithTheSource) {
  const media_dir dir;
  const std::string plain = analyze_media(dir.source());
  const report want = parse(plain);
  ASSERT_EQ(want.chapters.size(), 3u) << plain;
  struct row {
    const char *name;
    std::string args;
    int64_t rate;
    bool lossless;
  };
  const row rows[] = {
      {"mp3.mp3", "-c:a libmp3lame -b:a 128k", 44100, false},
      {"aac.m4a", "-c:a aac -b:a 96k", 44100, false},
      {"book.m4b", "-c:a aac -b:a 64k", 44100, false},
      {"aac.mp4", "-c:a aac", 44100, false},
      {"opus.opus", "-c:a libopus -b:a 64k", 48000, false},
      {"vorbis.ogg", "-c:a libvorbis", 44100, false},
      {"mono22k.mp3", "-ac 1 -ar 22050 -c:a libmp3lame", 22050, false},
      {"flac.flac", "-c:a flac", 44100, true},
      {"alac.m4a", "-c:a alac", 44100, true},
      {"aiff.aiff", "", 44100, true},
      {"w64.w64", "", 44100, true},
      {"film.mp4", std::string(kPicture) + "-c:v libx264 -preset ultrafast -c:a aac", 44100, false},
      {"film.mkv", std::string(kPicture) + "-c:v mpeg4 -c:a flac", 44100, true},
      {"film.webm", std::string(kPicture) + "-c:v libvpx -deadline realtime -c:a libopus", 48000,
       false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir.encode(r.name, r.args);
    const std::string text = analyze_media(path);
    if (r.lossless) {
      EXPECT_EQ(text, plain);
      continue;
    }
    const report got = parse(text);
    ASSERT_TRUE(got.ok) << text;
    EXPECT_EQ(got.sample_rate, r.rate);
    EXPECT_NEAR(got.duration_s, want.duration_s, 0.1);
    EXPECT_EQ(got.decode_errors, -1) << "a clean file gives the plain report";
    expect_same_chapters(got, want, 0.05);
  }
}

// A WAV file that hushcut_analyze reads is analysed exactly as it does, progress included.
TEST(MediaAnalysis, WavFilesTheReaderTakesGiveItsReportAndProgress) {
  const scratch::temp_dir dir;
  const std::vector<float> signal = wavs::tones(8000, kSpeech);
  const wavs::format formats[] = {
      {1, 1, 8000, 8}, {1, 2, 8000, 16}, {1, 3, 8000, 24}, {3, 1, 8000, 32}};
  const char *opts = R"({"min_chapter_s": 2, "padding_s": 0.1})";
  for (const wavs::format &f : formats) {
    SCOPED_TRACE(std::to_string(f.bits) + " bits, " + std::to_string(f.channels) + " channels");
    const std::string path = dir.file("in.wav");
    ASSERT_TRUE(scratch::write_file(path, wavs::wav(f, signal)));
    progress_recorder media, wav;
    const std::string got =
        take_text(hushcut_analyze_media(path.c_str(), opts, progress_recorder::cb, &media));
    EXPECT_EQ(got,
              take_text(hushcut_analyze_progress(path.c_str(), opts, progress_recorder::cb, &wav)));
    EXPECT_EQ(media.calls, wav.calls);
  }
}

// The same samples fed to a stream at once: what FFmpeg's PCM decoders must give exactly.
std::string stream_report(const wavb::bytes &frames, int32_t rate, int32_t channels,
                          int32_t format = HUSHCUT_S16) {
  hushcut_stream *s = hushcut_stream_new(rate, channels, nullptr);
  if (s == nullptr) return std::string("NULL ") + hushcut_last_error();
  const int64_t width = format == HUSHCUT_U8 ? 1 : format == HUSHCUT_S16 ? 2 : 4;
  EXPECT_EQ(hushcut_stream_feed(s, frames.data(),
                                static_cast<int64_t>(frames.size()) / (width * channels), format),
            0);
  const std::string text = take_text(hushcut_stream_finish(s));
  hushcut_stream_free(s);
  return text;
}

// RF64, which the WAV reader refuses, goes through FFmpeg to the same report.
TEST(MediaAnalysis, Rf64IsDecodedToTheSameSamples) {
  const media_dir dir;
  const std::string rf64 = dir.encode("rf64.wav", "-c:a pcm_s16le -rf64 always");
  EXPECT_STREQ(take_text(hushcut_analyze(rf64.c_str(), nullptr)).c_str(),
               "NULL not a RIFF/WAVE file");
  const std::string text = analyze_media(rf64);
  EXPECT_EQ(text, stream_report(dir.data(), media_dir::kRate, 2));
  EXPECT_EQ(text, analyze_media(dir.source()));
}

// A WAV file over 2 GiB (sparse: silence, then a tone at its end) is read through FFmpeg in
// full: its duration, and the tone's chapter at the end.
TEST(MediaAnalysis, WavOver2GiB) {
  const scratch::temp_dir dir;
  const std::string path = dir.file("big.wav");
  constexpr int32_t kRate = 8000;
  constexpr uint16_t kChannels = 8;
  const wavs::format f{1, kChannels, kRate, 16};
  const wavb::bytes tone = wavs::data_body(f, wavs::tones(kRate, {{6.0, 0.5f}}));
  const uint32_t data_size = 2200000000u; // a whole number of 16-byte frames
  const uint64_t silent = data_size - tone.size();
  wavb::bytes head = wavb::join({wavb::riff(), wavs::fmt_chunk(f)});
  head.insert(head.end(), {'d', 'a', 't', 'a'});
  wavb::put_le(head, data_size, 4);
  head = wavb::patch32(head, 4, static_cast<uint32_t>(head.size() - 8 + data_size));
  {
    std::FILE *out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(head.data(), 1, head.size(), out), head.size());
    ASSERT_EQ(fseeko(out, static_cast<off_t>(head.size() + silent), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(tone.data(), 1, tone.size(), out), tone.size());
    ASSERT_EQ(std::fclose(out), 0);
  }
  EXPECT_STREQ(take_text(hushcut_analyze(path.c_str(), nullptr)).c_str(),
               "NULL wav exceeds 2GB limit");
  const std::string text = analyze_media(path);

  hushcut_stream *s = hushcut_stream_new(kRate, kChannels, nullptr);
  ASSERT_NE(s, nullptr);
  const wavb::bytes zeros(size_t{1} << 20, 0);
  const int64_t zero_frames = static_cast<int64_t>(zeros.size()) / (2 * kChannels);
  for (uint64_t left = silent / (2 * kChannels); left > 0;) {
    const int64_t n =
        left < static_cast<uint64_t>(zero_frames) ? static_cast<int64_t>(left) : zero_frames;
    ASSERT_EQ(hushcut_stream_feed(s, zeros.data(), n, HUSHCUT_S16), 0);
    left -= static_cast<uint64_t>(n);
  }
  ASSERT_EQ(
      hushcut_stream_feed(s, tone.data(), static_cast<int64_t>(tone.size()) / 16, HUSHCUT_S16), 0);
  EXPECT_EQ(text, take_text(hushcut_stream_finish(s)));
  hushcut_stream_free(s);

  const report r = parse(text);
  const double frames = data_size / 16.0;
  EXPECT_EQ(r.sample_rate, kRate);
  EXPECT_NEAR(r.duration_s, frames / kRate, 0.01);
  ASSERT_EQ(r.chapters.size(), 1u) << text;
  EXPECT_NEAR(r.chapters[0].t0, frames / kRate - 6.0 - 0.25, 0.05);
  EXPECT_NEAR(r.chapters[0].t1, frames / kRate, 0.05);
}

// The text hushcut_analyze_media("-") gives in a child process whose standard input is a pipe
// fed with `input`, followed by a line of its progress reports ("0 read, ...").
std::string analyze_stdin_with_progress(const scratch::bytes &input) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    progress_recorder rec;
    std::string text = take_text(hushcut_analyze_media("-", nullptr, progress_recorder::cb, &rec));
    text += "\n";
    for (const progress_recorder::call &c : rec.calls)
      text += std::to_string(c.first) + " " + c.second + ", ";
    const bool ok = write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(ok ? 0 : 1);
  }
  close(in[0]);
  close(out[1]);
  // A child that stops reading early closes the pipe: the rest of the input is dropped.
  const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
  for (size_t done = 0; done < input.size();) {
    const ssize_t n = write(in[1], input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(in[1]);
  std::signal(SIGPIPE, old_handler);
  const std::string text = read_to_end(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return text;
}

std::string analyze_stdin(const scratch::bytes &input) {
  const std::string text = analyze_stdin_with_progress(input);
  return text.substr(0, text.find('\n'));
}

// "-" reads standard input: a WAV stream of unknown size as ffmpeg writes it to a pipe, and a
// raw MP3, each as the file itself is analysed.
TEST(MediaAnalysis, StandardInput) {
  const media_dir dir;
  const std::string piped = dir.file("piped.wav");
  ASSERT_TRUE(ffmpeg("-i " + dir.source() + " -f wav - | cat > " + piped));
  // Without a size, progress knows only the start and the end of the reading.
  EXPECT_EQ(analyze_stdin_with_progress(scratch::read_file(piped)),
            analyze_media(dir.source()) + "\n0 read, 94 read, 95 detect, 100 done, ");
  // Without the end of the file in reach, the decoder cannot trim the encoder's padding at the
  // end: the last chapter runs a few milliseconds longer.
  const std::string mp3 = dir.encode("in.mp3", "-c:a libmp3lame");
  const report from_file = parse(analyze_media(mp3));
  const std::string text = analyze_stdin(scratch::read_file(mp3));
  const report got = parse(text);
  ASSERT_TRUE(got.ok) << text;
  EXPECT_EQ(got.sample_rate, 44100);
  EXPECT_NEAR(got.duration_s, from_file.duration_s, 0.03);
  expect_same_chapters(got, from_file, 0.03);
  EXPECT_EQ(analyze_stdin(scratch::bytes(1000, 0x5A)), "NULL cannot open media file");
}

// Inputs that are no media, carry no audio, or name other files and protocols: one message
// each, and nothing read beyond the path itself.
TEST(MediaAnalysis, RefusedInputs) {
  const media_dir dir;
  const std::string wav = dir.source();
  scratch::bytes garbage(65536);
  uint32_t x = 12345;
  for (uint8_t &b : garbage)
    b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  ASSERT_TRUE(scratch::write_file(dir.file("garbage.bin"), garbage));
  ASSERT_TRUE(scratch::write_text(dir.file("text.txt"), "hello, these are not samples\n"));
  ASSERT_TRUE(scratch::write_text(dir.file("empty.mp3"), ""));
  // A format tag no decoder knows; the WAV reader refuses it too.
  ASSERT_TRUE(
      scratch::write_file(dir.file("tag.wav"), wavb::patch16(scratch::read_file(wav), 20, 0x1234)));
  ASSERT_TRUE(ffmpeg("-f lavfi -i color=c=black:s=64x64:r=5:d=2 -c:v mpeg4 " +
                     dir.file("silent_film.mp4")));
  ASSERT_TRUE(ffmpeg("-i " + wav + " -frames:a 0 -c:a flac " + dir.file("no_frames.flac")));
  // ADTS frames simply follow one another: a mono stream, then a stereo one.
  scratch::bytes changing = scratch::read_file(dir.encode("mono.aac", "-ac 1 -c:a aac -f adts"));
  const scratch::bytes stereo = scratch::read_file(dir.encode("stereo.aac", "-c:a aac -f adts"));
  changing.insert(changing.end(), stereo.begin(), stereo.end());
  ASSERT_TRUE(scratch::write_file(dir.file("changing.aac"), changing));
  // Lists that would make FFmpeg open further files or network addresses.
  ASSERT_TRUE(scratch::write_text(dir.file("remote.m3u8"),
                                  "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n"
                                  "http://127.0.0.1:9/a.wav\n#EXT-X-ENDLIST\n"));
  ASSERT_TRUE(scratch::write_text(dir.file("local.m3u8"),
                                  "#EXTM3U\n#EXT-X-TARGETDURATION:30\n#EXTINF:30,\nfile:" + wav +
                                      "\n#EXT-X-ENDLIST\n"));
  ASSERT_TRUE(
      scratch::write_text(dir.file("list.ffconcat"), "ffconcat version 1.0\nfile " + wav + "\n"));
  struct row {
    std::string path;
    const char *message;
  };
  const row rows[] = {
      {dir.file("missing.mp3"), "cannot open media file"},
      {dir.file("empty.mp3"), "cannot open media file"},
      {dir.file("text.txt"), "cannot open media file"},
      {dir.file("garbage.bin"), "cannot open media file"},
      {dir.path(), "cannot open media file"},
      {dir.file("tag.wav"), "unsupported codec"},
      {dir.file("silent_film.mp4"), "no audio stream"},
      {dir.file("no_frames.flac"), "no audio decoded"},
      {dir.file("changing.aac"), "sample rate or channel count changed mid-stream"},
      {"concat:" + wav + "|" + wav, "cannot open media file"},
      {"file:" + wav, "cannot open media file"},
      {dir.file("remote.m3u8"), "cannot open media file"},
      {dir.file("local.m3u8"), "cannot open media file"},
      {dir.file("list.ffconcat"), "cannot open media file"},
  };
  for (const row &r : rows) {
    EXPECT_EQ(analyze_media(r.path), std::string("NULL ") + r.message) << r.path;
  }
  EXPECT_EQ(take_text(hushcut_analyze_media(nullptr, nullptr, nullptr, nullptr)),
            "NULL NULL media path");
  EXPECT_EQ(analyze_media(dir.file("missing.mp3"), "{"), "NULL invalid options JSON");
  EXPECT_EQ(analyze_media(dir.file("garbage.bin"), "[]"), "NULL options must be a JSON object");
  EXPECT_STREQ(hushcut_last_error(), "options must be a JSON object");
  EXPECT_NE(analyze_media(wav).find("\"chapters\""), std::string::npos);
  EXPECT_STREQ(hushcut_last_error(), "");
}

// Damaged files: what decodes is analysed, and the report counts the packets skipped.
TEST(MediaAnalysis, TruncatedAndCorruptFiles) {
  const media_dir dir;
  const report source = parse(analyze_media(dir.source()));
  const scratch::bytes mp3 = scratch::read_file(dir.encode("in.mp3", "-c:a libmp3lame"));
  const scratch::bytes m4a = scratch::read_file(dir.encode("in.m4a", "-c:a aac"));
  const scratch::bytes fast =
      scratch::read_file(dir.encode("fast.m4a", "-c:a aac -movflags +faststart"));
  ASSERT_FALSE(mp3.empty() || m4a.empty() || fast.empty());

  // Cut in the second tone: the first chapter stands, the duration is the part kept.
  struct cut {
    const char *name;
    const scratch::bytes *file;
  };
  for (const cut &c : {cut{"half.mp3", &mp3}, cut{"half.m4a", &fast}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(scratch::write_file(dir.file(c.name), wavb::first_n(*c.file, c.file->size() / 2)));
    const std::string text = analyze_media(dir.file(c.name));
    const report r = parse(text);
    ASSERT_TRUE(r.ok) << text;
    EXPECT_NEAR(r.duration_s, source.duration_s / 2, 1.5);
    ASSERT_GE(r.chapters.size(), 1u) << text;
    EXPECT_NEAR(r.chapters[0].t0, source.chapters[0].t0, 0.05);
    EXPECT_NEAR(r.chapters[0].t1, source.chapters[0].t1, 0.05);
  }
  // The index of an M4A file comes last by default: cut off, nothing can be found.
  ASSERT_TRUE(scratch::write_file(dir.file("no_index.m4a"), wavb::first_n(m4a, m4a.size() / 2)));
  EXPECT_EQ(analyze_media(dir.file("no_index.m4a")), "NULL cannot open media file");

  // Noise over 3 KiB in the middle of the second tone: those frames are skipped and counted.
  scratch::bytes corrupt = mp3;
  uint32_t x = 99;
  for (size_t k = corrupt.size() / 2; k < corrupt.size() / 2 + 3072; ++k)
    corrupt[k] = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  ASSERT_TRUE(scratch::write_file(dir.file("corrupt.mp3"), corrupt));
  const std::string text = analyze_media(dir.file("corrupt.mp3"));
  const report r = parse(text);
  ASSERT_TRUE(r.ok) << text;
  EXPECT_GT(r.decode_errors, 0) << text;
  EXPECT_NEAR(r.duration_s, source.duration_s, 0.5);
  ASSERT_EQ(r.chapters.size(), source.chapters.size()) << text;
  EXPECT_NEAR(r.chapters[0].t1, source.chapters[0].t1, 0.05);
}

// Progress of a decoded file: 0 "read" first, the position in the file through "read", then
// "detect" at 95 and "done" at 100, never falling; a cancellation at any report stops there.
TEST(MediaAnalysis, ProgressAndCancellation) {
  const media_dir dir;
  const std::string mp3 = dir.encode("in.mp3", "-c:a libmp3lame");
  const std::string plain = analyze_media(mp3);
  progress_recorder all;
  EXPECT_EQ(take_text(hushcut_analyze_media(mp3.c_str(), nullptr, progress_recorder::cb, &all)),
            plain);
  ASSERT_GE(all.calls.size(), 50u);
  EXPECT_LE(all.calls.size(), 104u);
  EXPECT_EQ(all.calls.front(), progress_recorder::call(0, "read"));
  EXPECT_EQ(all.calls[all.calls.size() - 2], progress_recorder::call(95, "detect"));
  EXPECT_EQ(all.calls.back(), progress_recorder::call(100, "done"));
  for (size_t k = 1; k < all.calls.size(); ++k) {
    EXPECT_GE(all.calls[k].first, all.calls[k - 1].first);
    if (k + 2 < all.calls.size()) {
      EXPECT_EQ(all.calls[k].second, "read");
    }
  }
  for (size_t k = 0; k < all.calls.size(); ++k) {
    progress_recorder rec;
    rec.cancel_at = static_cast<int>(k);
    EXPECT_EQ(take_text(hushcut_analyze_media(mp3.c_str(), nullptr, progress_recorder::cb, &rec)),
              "NULL cancelled");
    EXPECT_EQ(rec.calls.size(), k + 1);
  }
}

} // namespace
