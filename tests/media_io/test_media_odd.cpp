// Media files as players meet them and encoders rarely make them: chained Ogg streams, a damaged
// MP3, and lossless and Opus chapters held against their source sample by sample. The inputs are
// made at test time by media_fixtures/make_odd_media.sh, seconds long each.
#include "ffmpeg_command.h"
#include "media_probe.h"
#include "scratch_files.h"
#include "take_text.h"

#include <gtest/gtest.h>
#include <yyjson.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

// The named fixtures made in dir; fails the test when the script fails.
void make_fixtures(const scratch::temp_dir &dir, const std::string &names) {
  const std::string cmd = std::string("sh '") + HUSHCUT_ODD_MEDIA_SCRIPT + "' '" + dir.path() +
                          "' " + names + " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The tool's defaults: the threshold measured, short speech kept, flickering pauses closed.
constexpr char kToolDefaults[] =
    "\"threshold_auto\":true,\"keep_short\":true,\"steady_pauses\":true";

std::string analyze(const std::string &path, const std::string &opts) {
  return take_text(hushcut_analyze_media(path.c_str(), opts.c_str(), nullptr, nullptr));
}

// The file decoded by the ffmpeg command to 32-bit float WAV, as an independent decode.
std::string decoded_wav(const scratch::temp_dir &dir, const std::string &path) {
  const std::string out = dir.file(std::filesystem::path(path).filename().string() + ".dec.wav");
  EXPECT_TRUE(ffmpeg("-i '" + path + "' -c:a pcm_f32le '" + out + "'"));
  return out;
}

// Two recordings one after the other in one Ogg file: the reports with any thread count are the
// report of one thread, which is that of the same file decoded to WAV.
TEST(ChainedOgg, ReportsAgreeWhateverTheThreads) {
  scratch::temp_dir dir;
  make_fixtures(dir, "chained.ogg chained.opus");
  for (const char *name : {"chained.ogg", "chained.opus"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    for (const char *extra : {"", ",\"loudness\":true"}) {
      SCOPED_TRACE(extra);
      const std::string base = std::string("{") + kToolDefaults + extra;
      const std::string one = analyze(path, base + ",\"threads\":1}");
      ASSERT_NE(one.find("\"t0\""), std::string::npos) << one;
      if (*extra == '\0') {
        EXPECT_EQ(one, analyze(decoded_wav(dir, path), base + "}"));
      }
      for (const char *n : {"0", "2", "3", "8"}) {
        EXPECT_EQ(analyze(path, base + ",\"threads\":" + n + "}"), one) << "threads " << n;
      }
    }
  }
}

// The report's chapters as (t0, t1) in seconds.
std::vector<std::pair<double, double>> chapters_of(const std::string &report) {
  std::vector<std::pair<double, double>> out;
  yyjson_doc *doc = yyjson_read(report.data(), report.size(), 0);
  yyjson_val *list = yyjson_obj_get(yyjson_doc_get_root(doc), "chapters");
  size_t i, n;
  yyjson_val *c;
  yyjson_arr_foreach(list, i, n, c) {
    out.emplace_back(yyjson_get_num(yyjson_obj_get(c, "t0")),
                     yyjson_get_num(yyjson_obj_get(c, "t1")));
  }
  yyjson_doc_free(doc);
  return out;
}

// The chapter files an earlier split wrote into dir, in order.
std::vector<std::string> chapter_files(const std::string &dir, const std::string &ext) {
  std::vector<std::string> out;
  for (int k = 1;; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "/ch_%03d.%s", k, ext.c_str());
    if (!std::filesystem::exists(dir + name)) return out;
    out.push_back(dir + name);
  }
}

// A chained file's packets cannot be copied into chapter files or a marked copy without its
// links' headers: both are refused before anything is written, with a message that names the
// formats that work. Those formats decode across the links: each chapter holds the samples of a
// decode of the whole file from its first sample on.
TEST(ChainedOgg, CopyRefusedAndDecodedFormatsExact) {
  scratch::temp_dir dir;
  make_fixtures(dir, "chained.ogg chained.opus");
  // Chapters of at most 6 s, so that some lie in each link and one crosses from one to the next.
  const std::string opts = std::string("{") + kToolDefaults + ",\"max_chapter_s\":6}";
  for (const char *name : {"chained.ogg", "chained.opus"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    const std::string out_dir = dir.file(std::string(name) + ".copy");
    for (const char *format : {static_cast<const char *>(nullptr), "copy"}) {
      EXPECT_EQ(hushcut_split_media(path.c_str(), opts.c_str(), out_dir.c_str(), format, nullptr,
                                    nullptr),
                -1);
      EXPECT_STREQ(hushcut_last_error(), "chained stream (recordings one after another) cannot "
                                         "be copied: use format \"wav\" or \"flac\"");
      EXPECT_FALSE(std::filesystem::exists(out_dir));
    }
    const std::string marked = dir.file(std::string("marked_") + name);
    EXPECT_EQ(
        hushcut_mark_media(path.c_str(), opts.c_str(), marked.c_str(), nullptr, nullptr, nullptr),
        -1);
    EXPECT_STREQ(hushcut_last_error(), "chained stream (recordings one after another) cannot be "
                                       "marked: split it with format \"wav\" or \"flac\"");
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(entry.path().filename().string().find("marked_"), std::string::npos)
          << entry.path();

    const probe::decoded whole = probe::decode(path);
    ASSERT_TRUE(whole.ok);
    const auto chapters = chapters_of(analyze(path, opts));
    ASSERT_TRUE(std::any_of(chapters.begin(), chapters.end(), [](const auto &c) {
      return c.first < 10.9 && c.second > 11.1;
    })) << "a chapter crosses the first link's end at 11 s";
    for (const char *format : {"wav", "flac"}) {
      SCOPED_TRACE(format);
      const std::string split = dir.file(std::string(name) + "." + format);
      ASSERT_EQ(
          hushcut_split_media(path.c_str(), opts.c_str(), split.c_str(), format, nullptr, nullptr),
          static_cast<int32_t>(chapters.size()))
          << hushcut_last_error();
      const std::vector<std::string> files = chapter_files(split, format);
      ASSERT_EQ(files.size(), chapters.size());
      // 32-bit float WAV holds the decode as it is; FLAC rounds it to 24 bits.
      const double step = std::string(format) == "wav" ? 0.0 : 0.5 / 8388608.0;
      const int rate = probe::read(path).rate;
      for (size_t k = 0; k < files.size(); ++k) {
        const probe::decoded got = probe::decode(files[k]);
        ASSERT_TRUE(got.ok);
        ASSERT_EQ(got.channels, whole.channels);
        const size_t first = static_cast<size_t>(
            std::floor(static_cast<float>(chapters[k].first) * static_cast<float>(rate)));
        ASSERT_LE(first * whole.channels + got.samples.size(), whole.samples.size());
        double worst = 0.0;
        for (size_t i = 0; i < got.samples.size(); ++i)
          worst = std::max(worst,
                           std::fabs(got.samples[i] - whole.samples[first * whole.channels + i]));
        EXPECT_LE(worst, step) << "chapter " << k + 1;
      }
    }
  }
}

// The loudest sample of frames [from, to) of a decode, all channels.
double loudest(const probe::decoded &d, double from_s, double to_s, int rate) {
  const size_t a = static_cast<size_t>(std::max(0.0, from_s * rate));
  const size_t b = std::min(d.frames(), static_cast<size_t>(std::max(0.0, to_s * rate)));
  double peak = 0.0;
  for (size_t i = a * d.channels; i < b * d.channels; ++i)
    peak = std::max(peak, std::fabs(d.samples[i]));
  return peak;
}

// The index of the packet holding time t, on the playing timeline.
size_t packet_at(const probe::stream_info &s, double t) {
  size_t k = 0;
  while (k + 1 < s.packets.size() && s.packets[k].end <= t)
    ++k;
  return k;
}

// An MP3 with 1.2 s of frames overwritten in the middle: the analysis counts the time of the
// frames the decoder refuses, as the packets and a player do, so the report and the chapter
// files that copy the packets keep one clock. Every cut of a copy split lies in a pause of the
// undamaged recording (the frames after the damage are its frames at the same times), and so
// does every cut of a decoded split, by the report's times.
TEST(DamagedMp3, ReportAndCutsKeepTheFilesClock) {
  scratch::temp_dir dir;
  make_fixtures(dir, "clean.mp3 damaged.mp3");
  const probe::decoded truth = probe::decode(dir.file("clean.mp3"));
  ASSERT_TRUE(truth.ok);
  const int rate = 44100;
  // Pauses of 1.8 s every 4.9 s: with chapters of 1 s or more, a cut at each.
  const std::string opts = std::string("{") + kToolDefaults + ",\"min_chapter_s\":1}";
  for (const char *name : {"clean.mp3", "damaged.mp3"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    const std::string report = analyze(path, opts);
    const auto chapters = chapters_of(report);
    ASSERT_GE(chapters.size(), 4u) << report;
    EXPECT_TRUE(std::any_of(chapters.begin(), chapters.end(), [](const auto &c) {
      return c.first > 12.0;
    })) << "chapters after the damage at 10.8 s";
    // The report lasts what the packets last.
    const probe::stream_info source = probe::read(path);
    ASSERT_FALSE(source.packets.empty());
    yyjson_doc *doc = yyjson_read(report.data(), report.size(), 0);
    const double duration = yyjson_get_num(yyjson_obj_get(yyjson_doc_get_root(doc), "duration_s"));
    yyjson_doc_free(doc);
    EXPECT_NEAR(duration, static_cast<double>(truth.frames()) / rate, 1e-6);

    const std::string split = dir.file(std::string(name) + ".split");
    ASSERT_EQ(
        hushcut_split_media(path.c_str(), opts.c_str(), split.c_str(), nullptr, nullptr, nullptr),
        static_cast<int32_t>(chapters.size()))
        << hushcut_last_error();
    const std::vector<std::string> files = chapter_files(split, "mp3");
    ASSERT_EQ(files.size(), chapters.size());
    for (size_t k = 0; k < files.size(); ++k) {
      SCOPED_TRACE("chapter " + std::to_string(k + 1));
      const probe::stream_info got = probe::read(files[k]);
      ASSERT_GE(got.packets.size(), 2u);
      // The file ends with the source's packets from the one that holds t0 to the one that
      // holds t1 (after the decoder's run-in).
      const size_t first = packet_at(source, chapters[k].first);
      const size_t last = packet_at(source, chapters[k].second);
      const size_t n = last - first + 1;
      ASSERT_GE(got.packets.size(), n);
      for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(got.packets[got.packets.size() - n + i].data, source.packets[first + i].data)
            << "packet " << i;
      for (const double cut : {source.packets[first].start, source.packets[last].end}) {
        if (cut <= 0.0 || cut >= duration - 0.05) continue; // the recording's own ends
        EXPECT_LT(loudest(truth, cut - 0.05, cut + 0.05, rate), 0.01) << "cut at " << cut << " s";
      }
    }
    // Decoded chapters past the damage hold the undamaged recording's samples at the report's
    // times.
    const std::string wav_split = dir.file(std::string(name) + ".wav");
    ASSERT_EQ(
        hushcut_split_media(path.c_str(), opts.c_str(), wav_split.c_str(), "wav", nullptr, nullptr),
        static_cast<int32_t>(chapters.size()))
        << hushcut_last_error();
    const std::vector<std::string> wavs = chapter_files(wav_split, "wav");
    ASSERT_EQ(wavs.size(), chapters.size());
    for (size_t k = 0; k < wavs.size(); ++k) {
      if (chapters[k].first < 12.5) continue;
      SCOPED_TRACE("wav chapter " + std::to_string(k + 1));
      const probe::decoded got = probe::decode(wavs[k]);
      const size_t from = static_cast<size_t>(
          std::floor(static_cast<float>(chapters[k].first) * static_cast<float>(rate)));
      ASSERT_LE(from + got.frames(), truth.frames());
      double worst = 0.0;
      for (size_t i = 0; i < got.samples.size(); ++i)
        worst =
            std::max(worst, std::fabs(got.samples[i] - truth.samples[from * truth.channels + i]));
      EXPECT_EQ(worst, 0.0);
    }
  }
}

// Contiguous chapters of a lossless recording are a partition of it: adjacent files meet at one
// frame, the last takes the recording to its last frame (its length is no multiple of the
// analysis's 1/16000 s), and the files played one after the other are the recording bit for bit.
TEST(LosslessSplit, ContiguousChaptersPartitionTheRecording) {
  scratch::temp_dir dir;
  make_fixtures(dir, "part.flac part.wav part.m4a");
  const std::string opts =
      std::string("{") + kToolDefaults + ",\"contiguous\":true,\"min_chapter_s\":1}";
  struct split_case {
    const char *name;
    const char *format;
    const char *ext;
  };
  for (const split_case &c :
       {split_case{"part.flac", "copy", "flac"}, split_case{"part.wav", "copy", "wav"},
        split_case{"part.m4a", "copy", "m4a"}, split_case{"part.flac", "wav", "wav"},
        split_case{"part.m4a", "flac", "flac"}}) {
    SCOPED_TRACE(std::string(c.name) + " as " + c.format);
    const std::string path = dir.file(c.name);
    const probe::decoded source = probe::decode(path);
    ASSERT_TRUE(source.ok);
    const auto chapters = chapters_of(analyze(path, opts));
    ASSERT_GE(chapters.size(), 4u);
    // The test has teeth only where a boundary falls between two frames.
    bool between = false;
    for (size_t k = 0; k + 1 < chapters.size(); ++k) {
      ASSERT_EQ(chapters[k].second, chapters[k + 1].first);
      const float t = static_cast<float>(chapters[k].second);
      between = between || std::floor(t * 44100.0f) != std::ceil(44100.0f * t);
    }
    EXPECT_TRUE(between);
    const std::string split = dir.file(std::string(c.name) + "." + c.format);
    ASSERT_EQ(
        hushcut_split_media(path.c_str(), opts.c_str(), split.c_str(), c.format, nullptr, nullptr),
        static_cast<int32_t>(chapters.size()))
        << hushcut_last_error();
    std::vector<double> joined;
    for (const std::string &file : chapter_files(split, c.ext)) {
      const probe::decoded got = probe::decode(file);
      ASSERT_TRUE(got.ok);
      ASSERT_EQ(got.channels, source.channels);
      joined.insert(joined.end(), got.samples.begin(), got.samples.end());
    }
    ASSERT_EQ(joined.size(), source.samples.size());
    EXPECT_TRUE(joined == source.samples);
  }
}

// The offset near `near` (within `span` frames) at which a chapter's decode lies in the source's:
// the one where 4096 frames from the chapter's middle differ least.
long best_offset(const probe::decoded &chapter, const probe::decoded &source, long near,
                 long span) {
  const size_t ch = static_cast<size_t>(source.channels);
  const size_t mid = chapter.frames() / 2;
  long best = -1;
  double least = 0.0;
  for (long o = std::max(0L, near - span); o <= near + span; ++o) {
    if ((static_cast<size_t>(o) + mid + 4096) * ch > source.samples.size()) break;
    double sum = 0.0;
    for (size_t i = mid * ch; i < (mid + 4096) * ch && (best < 0 || sum < least); ++i)
      sum += std::fabs(chapter.samples[i] - source.samples[static_cast<size_t>(o) * ch + i]);
    if (best < 0 || sum < least) {
      best = o;
      least = sum;
    }
  }
  return best;
}

// The largest difference between a chapter's decode and the source's from frame `from` on.
double chapter_error(const probe::decoded &chapter, const probe::decoded &source, size_t from) {
  EXPECT_LE((from + chapter.frames()) * source.channels, source.samples.size());
  double worst = 0.0;
  for (size_t i = 0;
       i < chapter.samples.size() && from * source.channels + i < source.samples.size(); ++i)
    worst =
        std::max(worst, std::fabs(chapter.samples[i] - source.samples[from * source.channels + i]));
  return worst;
}

// Opus in WebM keeps the encoder's padding after the last sample beside the last packet: the last
// chapter file (and a marked Ogg copy) ends where the recording does, not a packet's padding later;
// and the first begins where it does.
TEST(OpusInWebm, LastChapterEndsWithTheRecording) {
  scratch::temp_dir dir;
  make_fixtures(dir, "part.webm");
  const std::string path = dir.file("part.webm");
  const probe::decoded source = probe::decode(path);
  ASSERT_TRUE(source.ok);
  const probe::stream_info packets = probe::read(path);
  const std::string opts =
      std::string("{") + kToolDefaults + ",\"contiguous\":true,\"min_chapter_s\":1}";
  const auto chapters = chapters_of(analyze(path, opts));
  ASSERT_GE(chapters.size(), 2u);
  const std::string split = dir.file("split");
  ASSERT_EQ(
      hushcut_split_media(path.c_str(), opts.c_str(), split.c_str(), nullptr, nullptr, nullptr),
      static_cast<int32_t>(chapters.size()))
      << hushcut_last_error();
  const std::vector<std::string> files = chapter_files(split, "opus");
  ASSERT_EQ(files.size(), chapters.size());
  // The first file plays the recording from its first sample on: the source's own codec delay
  // drops the samples before it, not a delay read off millisecond timestamps.
  ASSERT_EQ(chapters.front().first, 0.0);
  const probe::decoded first = probe::decode(files.front());
  ASSERT_TRUE(first.ok);
  ASSERT_GT(first.frames(), 48000u);
  EXPECT_EQ(best_offset(first, source, 0, 960), 0);
  EXPECT_LE(chapter_error(first, source, 0), 1e-3);
  // The last file plays the recording's last samples, from a packet boundary by its t0 on.
  const probe::decoded last = probe::decode(files.back());
  ASSERT_TRUE(last.ok);
  ASSERT_GT(last.frames(), 48000u);
  ASSERT_LE(last.frames(), source.frames());
  const size_t from = source.frames() - last.frames();
  EXPECT_NEAR(static_cast<double>(from) / 48000, chapters.back().first, 0.03);
  double worst = 0.0;
  for (size_t i = last.samples.size() - 48000 * last.channels; i < last.samples.size(); ++i)
    worst =
        std::max(worst, std::fabs(last.samples[i] - source.samples[from * source.channels + i]));
  EXPECT_LE(worst, 1e-3) << "the last second";
  const std::string marked = dir.file("marked.opus");
  ASSERT_EQ(
      hushcut_mark_media(path.c_str(), opts.c_str(), marked.c_str(), nullptr, nullptr, nullptr),
      static_cast<int32_t>(chapters.size()))
      << hushcut_last_error();
  const probe::decoded copy = probe::decode(marked);
  EXPECT_EQ(copy.frames(), source.frames());
  EXPECT_TRUE(copy.samples == source.samples);
}

// The samples of a decode by the mpg123 command (gapless, as 32-bit float); not ok without it.
probe::decoded mpg123_decode(const std::string &path, int channels) {
  probe::decoded out;
  const std::string cmd = "mpg123 -q -e f32 -s '" + path + "' 2>/dev/null";
  std::FILE *pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return out;
  float buf[4096];
  size_t n;
  while ((n = std::fread(buf, sizeof(float), 4096, pipe)) > 0)
    out.samples.insert(out.samples.end(), buf, buf + n);
  out.ok = pclose(pipe) == 0 && !out.samples.empty();
  out.channels = channels;
  return out;
}

// Each packet of a file's audio as the decode places it: the first frame (counted from the first
// sample decoded) and the frames it decodes to, found by counting the frames each packet gives,
// whatever the container's timestamps say.
struct decoded_packet {
  long first;
  long frames;
};

std::vector<decoded_packet> decoded_packets(const std::string &path) {
  std::vector<decoded_packet> out;
  AVFormatContext *ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(ctx, nullptr);
  const AVCodec *codec = nullptr;
  const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  AVCodecContext *dec = index >= 0 ? avcodec_alloc_context3(codec) : nullptr;
  if (dec != nullptr && avcodec_parameters_to_context(dec, ctx->streams[index]->codecpar) >= 0 &&
      (dec->pkt_timebase = ctx->streams[index]->time_base, avcodec_open2(dec, codec, nullptr)) >=
          0) {
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    long at = 0;
    while (av_read_frame(ctx, pkt) >= 0) {
      if (pkt->stream_index == index && avcodec_send_packet(dec, pkt) >= 0) {
        long n = 0;
        while (avcodec_receive_frame(dec, frame) >= 0) {
          n += frame->nb_samples;
          av_frame_unref(frame);
        }
        out.push_back(decoded_packet{at, n});
        at += n;
      }
      av_packet_unref(pkt);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
  }
  avcodec_free_context(&dec);
  avformat_close_input(&ctx);
  return out;
}

// The index of the packet whose decoded frames hold frame f.
size_t decoded_packet_at(const std::vector<decoded_packet> &packets, double f) {
  size_t k = 0;
  while (k + 1 < packets.size() && packets[k].first + packets[k].frames <= f)
    ++k;
  return k;
}

// An MP3 chapter file carries the frames its first frame's decode depends on (the frames whose
// granules overlap it and those its bit reservoir reaches into, or one silent frame holding those
// bytes where they lie further back than the encoder delay can hold), marked as encoder delay:
// a gapless decoder gives the source's samples from its first sample on. FFmpeg's decoder gives
// them exactly; mpg123 within its rounding for MPEG-1, and for MPEG-2 with its first 1,500
// samples or so muted (its own start: a file cut from the stream by nothing else plays so too).
TEST(Mp3Split, ChapterHeadsDecodeAsTheSource) {
  scratch::temp_dir dir;
  make_fixtures(dir, "clean.mp3 low.mp3 lsf.mp3");
  const bool have_mpg123 = std::system("mpg123 --version >/dev/null 2>&1") == 0;
  const std::string opts = std::string("{") + kToolDefaults + ",\"min_chapter_s\":1}";
  struct mp3_case {
    const char *name;
    double mpg123_bound;
  };
  for (const mp3_case &c :
       {mp3_case{"clean.mp3", 2e-7}, mp3_case{"low.mp3", 2e-7}, mp3_case{"lsf.mp3", 1e-3}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    const probe::stream_info info = probe::read(path);
    const probe::decoded source = probe::decode(path);
    ASSERT_TRUE(source.ok);
    const auto chapters = chapters_of(analyze(path, opts));
    ASSERT_GE(chapters.size(), 3u);
    const std::string split = dir.file(std::string(c.name) + ".split");
    ASSERT_EQ(
        hushcut_split_media(path.c_str(), opts.c_str(), split.c_str(), nullptr, nullptr, nullptr),
        static_cast<int32_t>(chapters.size()))
        << hushcut_last_error();
    const std::vector<std::string> files = chapter_files(split, "mp3");
    ASSERT_EQ(files.size(), chapters.size());
    const probe::decoded by_mpg123 =
        have_mpg123 ? mpg123_decode(path, source.channels) : probe::decoded();
    for (size_t k = 0; k < files.size(); ++k) {
      SCOPED_TRACE("chapter " + std::to_string(k + 1));
      // The file plays from the start of the packet that holds t0.
      const size_t from = static_cast<size_t>(
          std::llround(info.packets[packet_at(info, chapters[k].first)].start * info.rate));
      const probe::decoded got = probe::decode(files[k]);
      ASSERT_TRUE(got.ok);
      EXPECT_GT(got.frames(), static_cast<size_t>(info.rate));
      EXPECT_EQ(chapter_error(got, source, from), 0.0);
      if (!by_mpg123.ok) continue;
      const probe::decoded played = mpg123_decode(files[k], source.channels);
      ASSERT_TRUE(played.ok);
      EXPECT_EQ(played.frames(), got.frames());
      EXPECT_LE(chapter_error(played, by_mpg123, from), c.mpg123_bound);
    }
  }
}

// What a copied chapter's decode equals, per codec and container, on this corpus (the fixture's
// synthetic speech, 24 s): the largest difference from the source's decode over every sample of
// every chapter, by FFmpeg's decoders. The bounds are those include/hushcut.h and the README
// state (the largest an independent check found on other recordings: AAC's noise substitution
// draws on a random state that a chapter starts afresh, Opus reaches its samples only as its
// state fades in); 0 is bit for bit. Each chapter starts with the packet whose decode holds its
// t0, placed by counting the frames the source's packets decode to: the report's clock, which
// Matroska/WebM timestamps do not give (Vorbis's first packet decodes to nothing at time 0;
// Opus's first starts its codec delay before time 0). Matroska counts in milliseconds, so where
// t0 lies within 1 ms of a packet's edge the packet on the other side of it may start the file.
TEST(ChapterDecode, CopiedChaptersAgainstTheSource) {
  scratch::temp_dir dir;
  make_fixtures(dir, "clean.mp3");
  const std::string wav = dir.file("mp3src.wav");
  struct bound_case {
    const char *name;
    const char *args;
    const char *ext;
    double bound;
  };
  const bound_case cases[] = {
      {"mp3_128k.mp3", "-c:a libmp3lame -b:a 128k", "mp3", 0.0},
      {"mp3_vbr.mp3", "-c:a libmp3lame -q:a 6", "mp3", 0.0},
      {"vorbis.ogg", "-c:a libvorbis -q:a 4", "ogg", 0.0},
      {"vorbis.webm", "-c:a libvorbis -q:a 4", "ogg", 0.0},
      // Its first chapter's t0 lies 15 frames into a packet, within the first packet's span.
      {"vorbis_late.webm", "-af adelay=70:all=1 -c:a libvorbis -q:a 4", "ogg", 0.0},
      {"vorbis_48k.mka", "-ar 48000 -c:a libvorbis -q:a 2", "ogg", 0.0},
      {"aac_128k.m4a", "-c:a aac -b:a 128k", "m4a", 0.15},
      {"aac_48k_mono.m4a", "-ac 1 -c:a aac -b:a 48k", "m4a", 0.15},
      {"opus_96k.opus", "-c:a libopus -b:a 96k", "opus", 1e-3},
      {"opus_24k_voip.opus", "-c:a libopus -b:a 24k -application voip", "opus", 1e-3},
      {"opus.webm", "-c:a libopus -b:a 64k", "opus", 1e-3},
      {"opus_voip.mka", "-c:a libopus -b:a 24k -application voip", "opus", 1e-3},
  };
  const std::string opts = std::string("{") + kToolDefaults + ",\"min_chapter_s\":1}";
  for (const bound_case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    ASSERT_TRUE(ffmpeg("-i '" + wav + "' " + c.args + " '" + path + "'"));
    const probe::stream_info info = probe::read(path);
    const probe::decoded source = probe::decode(path);
    ASSERT_TRUE(source.ok);
    const std::vector<decoded_packet> packets = decoded_packets(path);
    ASSERT_FALSE(packets.empty());
    ASSERT_EQ(packets.back().first + packets.back().frames, static_cast<long>(source.frames()));
    const auto chapters = chapters_of(analyze(path, opts));
    ASSERT_GE(chapters.size(), 3u);
    const std::string split = dir.file(std::string(c.name) + ".split");
    ASSERT_EQ(
        hushcut_split_media(path.c_str(), opts.c_str(), split.c_str(), nullptr, nullptr, nullptr),
        static_cast<int32_t>(chapters.size()))
        << hushcut_last_error();
    const std::vector<std::string> files = chapter_files(split, c.ext);
    ASSERT_EQ(files.size(), chapters.size());
    const double ms = info.rate / 1000.0;
    double worst = 0.0;
    long moved = 0;
    for (size_t k = 0; k < files.size(); ++k) {
      SCOPED_TRACE("chapter " + std::to_string(k + 1));
      const probe::decoded got = probe::decode(files[k]);
      ASSERT_TRUE(got.ok);
      ASSERT_GT(got.frames(), 8192u);
      const double t0 = chapters[k].first * info.rate;
      const size_t p = decoded_packet_at(packets, t0);
      const long at = packets[p].first;
      const long from = best_offset(got, source, at, 4096);
      ASSERT_GE(from, 0);
      moved = std::max(moved, std::labs(from - at));
      worst = std::max(worst, chapter_error(got, source, static_cast<size_t>(from)));
      if (from == at) continue;
      // Only the packet across an edge within 1 ms of t0 may start the file instead.
      const bool after = p + 1 < packets.size() && from == packets[p + 1].first &&
                         static_cast<double>(from) - t0 <= ms;
      const bool earlier = p > 0 && from == packets[p - 1].first && t0 - at <= ms;
      EXPECT_TRUE(after || earlier) << "t0 at frame " << t0 << ": the file starts at frame " << from
                                    << ", its packet at frame " << at;
    }
    std::printf("[ measured ] %s: largest difference %.3g, start off by up to %ld frames\n", c.name,
                worst, moved);
    EXPECT_LE(worst, c.bound);
  }
}

} // namespace
