// Chapter files and marked copies of media files: inputs made with the ffmpeg command from a
// generated recording with known pauses, outputs read back with FFmpeg's libraries, ffprobe and
// mutagen.
#include "base/base.h"
#include "energy_vad/energy_vad.h"
#include "wav_io/wav_io.h"

#include "child_process.h"
#include "media_io/media_write.h"
#include "media_probe.h"
#include "scratch_files.h"
#include "wav_signal.h"

#include <gtest/gtest.h>
#include <yyjson.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using hush::chapter_span;

// Three chapters of 6 s of tone, 1.5 s apart, in a 24-bit stereo recording at 44.1 kHz.
const std::vector<wavs::segment> kSegments = {{0.5, 0.0f}, {6.0, 0.5f}, {1.5, 0.0f}, {6.0, 0.5f},
                                              {1.5, 0.0f}, {6.0, 0.5f}, {0.5, 0.0f}};

struct source_file {
  scratch::temp_dir dir;
  std::string wav = dir.file("source.wav");
  std::vector<chapter_span> chapters;
  source_file() {
    const wavs::format f{1, 2, 44100, 24};
    EXPECT_TRUE(scratch::write_file(wav, wavs::wav(f, wavs::tones(44100, kSegments))));
    hush::options opts;
    hush::options_defaults(&opts);
    hush::wav_source src;
    hush::file_analysis found;
    EXPECT_EQ(hush::wav_open(wav.c_str(), &src), 0);
    EXPECT_EQ(hush::analyze_source(src, &opts, nullptr, &found), 0);
    for (int32_t k = 0; k < found.n_chapters; ++k)
      chapters.push_back({found.chapters.get()[k].t0, found.chapters.get()[k].t1});
  }
  // The recording encoded by the ffmpeg command into dir/name; "" when that failed.
  std::string encode(const std::string &name, const std::string &args) const {
    const std::string out = dir.file(name);
    const std::string cmd =
        "ffmpeg -v error -y -i '" + wav + "' " + args + " '" + out + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 ? out : std::string();
  }
};

const source_file &source() {
  static const source_file s;
  return s;
}

struct null_meter final : hush::write_meter {
  int32_t at(double) override { return 0; }
};

// The chapter files of input by the internal writers, with the plan they followed.
std::vector<std::string> split_with_writers(const std::string &input, const char *format,
                                            const std::string &out_dir, hush::split_plan *plan) {
  hush::media_input in;
  EXPECT_EQ(hush::media_open(input.c_str(), &in), 0) << hushcut_last_error();
  EXPECT_EQ(hush::plan_split(in, format, input.c_str(), plan), 0) << hushcut_last_error();
  std::vector<std::string> paths;
  for (size_t k = 0; k < source().chapters.size(); ++k)
    paths.push_back(out_dir + "/ch_" + std::to_string(k + 1) + "." + plan->extension);
  null_meter meter;
  using method = hush::split_plan::method;
  const auto &chapters = source().chapters;
  const int32_t rc =
      plan->how == method::packets ? hush::copy_chapter_packets(in, chapters, *plan, paths, meter)
      : plan->how == method::pcm   ? hush::slice_chapter_pcm(in, chapters, *plan, paths, meter)
                                   : hush::cut_chapter_samples(in, chapters, *plan, paths, meter);
  EXPECT_EQ(rc, 0) << hushcut_last_error();
  return paths;
}

// Index of the packet of list whose bytes and neighbours begin run, or -1.
long find_run(const std::vector<probe::packet> &list, const std::vector<probe::packet> &run) {
  if (run.empty()) return -1;
  for (size_t i = 0; i + run.size() <= list.size(); ++i) {
    bool same = true;
    for (size_t j = 0; j < run.size() && same; ++j)
      same = list[i + j].data == run[j].data;
    if (same) return static_cast<long>(i);
  }
  return -1;
}

// A chapter file of the recording's channels and rate in the codec wanted.
void expect_stream(const probe::stream_info &got, AVCodecID codec, int rate) {
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.codec, codec);
  EXPECT_EQ(got.channels, 2);
  EXPECT_EQ(got.rate, rate);
}

struct copy_case {
  const char *name;
  const char *input;
  const char *args;
  AVCodecID codec;
  const char *extension;
  double tolerance; // of the decoded samples against the source's
};

class SplitCopyLossy : public testing::TestWithParam<copy_case> {};

// Each file holds the source's packets unchanged, from the packet holding its chapter's start
// (after the decoder's run-in) to the one holding its end, and its playing time is theirs.
TEST_P(SplitCopyLossy, PacketsOfTheSourceCutInThePauses) {
  const copy_case &c = GetParam();
  const std::string input = source().encode(c.input, c.args);
  ASSERT_FALSE(input.empty()) << "ffmpeg could not make " << c.input;
  const probe::stream_info src = probe::read(input);
  const probe::decoded whole = probe::decode(input);
  scratch::temp_dir out;
  hush::split_plan plan;
  const std::vector<std::string> files = split_with_writers(input, nullptr, out.path(), &plan);
  EXPECT_STREQ(plan.extension, c.extension);
  const auto &chapters = source().chapters;
  ASSERT_EQ(files.size(), 3u);
  for (size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(files[k]);
    const probe::stream_info got = probe::read(files[k]);
    expect_stream(got, c.codec, src.rate);
    const long at = find_run(src.packets, got.packets);
    ASSERT_GE(at, 0) << "the packets are not a run of the source's";
    const probe::packet &first = src.packets[at];
    const probe::packet &last = src.packets[at + got.packets.size() - 1];
    const double t0 = chapters[k].t0, t1 = chapters[k].t1;
    const double pause_start = k == 0 ? 0.0 : chapters[k - 1].t1;
    EXPECT_LE(first.start, t0 + 1e-9);
    EXPECT_GE(first.start, pause_start - 1e-9) << "the run-in reaches into the chapter before";
    EXPECT_GE(last.end, t1 - 1e-9);
    EXPECT_LT(last.start, t1);
    // The playing packets: from the one holding t0 to the last.
    size_t play = static_cast<size_t>(at);
    while (src.packets[play].end <= t0)
      ++play;
    const double expected = last.end - src.packets[play].start;
    // One packet: the longest, since the recording's last one may be cut short.
    double packet_s = 0.0;
    for (const probe::packet &p : src.packets)
      packet_s = std::max(packet_s, p.end - p.start);
    // FFmpeg gives an Ogg Opus file the length of its last granule, which counts the pre-skip,
    // and an MP3 file the length of its frames, which counts the encoder delay of its LAME frame
    // (the run-in, which reaches as far back as the bit reservoir does).
    const double preskip = c.codec == AV_CODEC_ID_OPUS  ? got.initial_padding / 48000.0
                           : c.codec == AV_CODEC_ID_MP3 ? got.start_time
                                                        : 0.0;
    EXPECT_NEAR(probe::ffprobe_duration(files[k]), expected + preskip, packet_s + 1e-3);
    // The file plays the source's samples from its playing packet on (the last AAC one also
    // plays the encoder's padding after the recording's end, under a packet).
    const probe::decoded cut = probe::decode(files[k]);
    const long offset = std::lround(src.packets[play].start * src.rate);
    const long want = std::lround(expected * src.rate);
    EXPECT_NEAR(static_cast<double>(cut.frames()), static_cast<double>(want),
                packet_s * src.rate + 1.0);
    double worst = 0.0;
    for (size_t i = 0; i < cut.samples.size() && 2 * offset + i < whole.samples.size(); ++i)
      worst = std::max(worst, std::fabs(cut.samples[i] - whole.samples[2 * offset + i]));
    EXPECT_LE(worst, c.tolerance) << "the samples differ from the source's";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, SplitCopyLossy,
    testing::Values(
        copy_case{"mp3", "in.mp3", "-c:a libmp3lame -b:a 128k", AV_CODEC_ID_MP3, "mp3", 0.0},
        // The AAC decoder fills noise bands from a running random state.
        copy_case{"aac", "in.m4a", "-c:a aac -b:a 128k", AV_CODEC_ID_AAC, "m4a", 1e-2},
        copy_case{"aac_m4b", "in.m4b", "-c:a aac -b:a 96k -f ipod", AV_CODEC_ID_AAC, "m4b", 1e-2},
        copy_case{"opus", "in.opus", "-c:a libopus -b:a 96k", AV_CODEC_ID_OPUS, "opus", 1e-6},
        copy_case{"vorbis", "in.ogg", "-c:a libvorbis -q:a 4", AV_CODEC_ID_VORBIS, "ogg", 0.0}),
    [](const testing::TestParamInfo<copy_case> &i) { return std::string(i.param.name); });

// The sample range [first, last) of a chapter at rate, as the cuts compute it.
std::pair<size_t, size_t> sample_span(const chapter_span &c, int rate, size_t total) {
  const float r = static_cast<float>(rate);
  const size_t first = std::min(static_cast<size_t>(std::floor(c.t0 * r)), total);
  const size_t last = std::min(static_cast<size_t>(std::ceil(r * c.t1)), total);
  return {first, std::max(first, last)};
}

struct lossless_case {
  const char *name;
  const char *input; // "" for the source WAV itself
  const char *args;
  const char *format; // of the split
  AVCodecID codec;
  const char *extension;
  int bits; // of the chapter files' samples
};

class SplitLossless : public testing::TestWithParam<lossless_case> {};

// Each file holds exactly the decoded samples of its chapter's span, at the source's rate and
// channels, in the codec and depth the format asks for.
TEST_P(SplitLossless, ExactSamplesOfEachSpan) {
  const lossless_case &c = GetParam();
  const std::string input = *c.input == '\0' ? source().wav : source().encode(c.input, c.args);
  ASSERT_FALSE(input.empty()) << "ffmpeg could not make " << c.input;
  const probe::stream_info src = probe::read(input);
  const probe::decoded samples = probe::decode(input);
  ASSERT_TRUE(samples.ok);
  scratch::temp_dir out;
  hush::split_plan plan;
  const std::vector<std::string> files = split_with_writers(input, c.format, out.path(), &plan);
  EXPECT_STREQ(plan.extension, c.extension);
  ASSERT_EQ(files.size(), 3u);
  for (size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(files[k]);
    const probe::stream_info got = probe::read(files[k]);
    expect_stream(got, c.codec, src.rate);
    EXPECT_EQ(got.bits, c.bits);
    const auto span = sample_span(source().chapters[k], src.rate, samples.frames());
    const size_t frames = span.second - span.first;
    EXPECT_NEAR(probe::ffprobe_duration(files[k]), static_cast<double>(frames) / src.rate, 1e-3);
    const probe::decoded cut = probe::decode(files[k]);
    ASSERT_EQ(cut.frames(), frames);
    const std::vector<double> want(samples.samples.begin() + 2 * span.first,
                                   samples.samples.begin() + 2 * span.second);
    if (c.bits == 24 && src.bits != 24) {
      // Floating point made 24-bit: within half a step.
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_NEAR(cut.samples[i], want[i], 0.5 / 8388608.0 + 1e-12) << "sample " << i;
    } else {
      EXPECT_TRUE(cut.samples == want) << "the samples differ from the source's";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, SplitLossless,
    testing::Values(
        lossless_case{"wav24", "", "", nullptr, AV_CODEC_ID_PCM_S24LE, "wav", 24},
        lossless_case{"flac", "in.flac", "-c:a flac", nullptr, AV_CODEC_ID_FLAC, "flac", 24},
        lossless_case{"flac16", "in16.flac", "-c:a flac -sample_fmt s16", nullptr, AV_CODEC_ID_FLAC,
                      "flac", 16},
        lossless_case{"alac", "alac.m4a", "-c:a alac", nullptr, AV_CODEC_ID_ALAC, "m4a", 24},
        lossless_case{"wav_f64", "f64.wav", "-c:a pcm_f64le", nullptr, AV_CODEC_ID_PCM_F64LE, "wav",
                      64},
        lossless_case{"wav_u8", "u8.wav", "-c:a pcm_u8", nullptr, AV_CODEC_ID_PCM_U8, "wav", 8},
        lossless_case{"aiff", "in.aiff", "-c:a pcm_s16be", nullptr, AV_CODEC_ID_PCM_S16BE, "aiff",
                      16},
        lossless_case{"wav_of_flac", "in.flac", "-c:a flac", "wav", AV_CODEC_ID_PCM_S24LE, "wav",
                      24},
        lossless_case{"flac_of_wav", "", "", "flac", AV_CODEC_ID_FLAC, "flac", 24},
        lossless_case{"wav_of_mp3", "in.mp3", "-c:a libmp3lame", "wav", AV_CODEC_ID_PCM_F32LE,
                      "wav", 32},
        lossless_case{"flac_of_mp3", "in.mp3", "-c:a libmp3lame", "flac", AV_CODEC_ID_FLAC, "flac",
                      24}),
    [](const testing::TestParamInfo<lossless_case> &i) { return std::string(i.param.name); });

// A container that claims more channels than the decoder gives (damaged data does so) fails the
// lossless writer with the layout message, rather than letting the encoder read past each block.
TEST(SplitMedia, DecodedChannelsOtherThanTheContainersAreRefused) {
  const scratch::temp_dir tmp;
  const std::string flac = source().encode("claims.flac", "-c:a flac");
  ASSERT_FALSE(flac.empty());
  for (const char *format : {"copy", "wav"}) {
    SCOPED_TRACE(format);
    hush::media_input in;
    ASSERT_EQ(hush::media_open(flac.c_str(), &in), 0) << hushcut_last_error();
    AVCodecParameters *par = in.stream()->codecpar;
    av_channel_layout_uninit(&par->ch_layout);
    av_channel_layout_default(&par->ch_layout, 3);
    hush::split_plan plan;
    ASSERT_EQ(hush::plan_split(in, format, flac.c_str(), &plan), 0) << hushcut_last_error();
    const std::vector<std::string> paths(source().chapters.size(), tmp.file("ch.flac"));
    null_meter meter;
    EXPECT_EQ(hush::cut_chapter_samples(in, source().chapters, plan, paths, meter), -1);
    EXPECT_STREQ(hushcut_last_error(), "sample rate or channel count changed mid-stream");
  }
}

// ffprobe's chapters of a file: start in seconds and title.
std::vector<std::pair<double, std::string>> ffprobe_chapters(const std::string &path) {
  const std::string text =
      probe::run("ffprobe -v error -show_chapters -of json '" + path + "' 2>/dev/null");
  std::vector<std::pair<double, std::string>> out;
  yyjson_doc *doc = yyjson_read(text.data(), text.size(), 0);
  yyjson_val *list = yyjson_obj_get(yyjson_doc_get_root(doc), "chapters");
  size_t i, n;
  yyjson_val *c;
  yyjson_arr_foreach(list, i, n, c) {
    const char *start = yyjson_get_str(yyjson_obj_get(c, "start_time"));
    const char *title = yyjson_get_str(yyjson_obj_get(yyjson_obj_get(c, "tags"), "title"));
    out.emplace_back(start != nullptr ? std::atof(start) : -1.0, title != nullptr ? title : "");
  }
  yyjson_doc_free(doc);
  return out;
}

// What mutagen reads from a file, by the checker script under Debian's interpreter: the parsed
// JSON, or null with the reason in *skip when mutagen is not there.
yyjson_doc *mutagen_read(const std::string &path, std::string *skip) {
  const char *script = std::getenv("HUSHCUT_MUTAGEN_CHECK");
  if (script == nullptr) {
    *skip = "HUSHCUT_MUTAGEN_CHECK is not set";
    return nullptr;
  }
  if (std::system("/usr/bin/python3 -c 'import mutagen' >/dev/null 2>&1") != 0) {
    *skip = "/usr/bin/python3 has no mutagen";
    return nullptr;
  }
  const std::string text =
      probe::run("/usr/bin/python3 '" + std::string(script) + "' '" + path + "' 2>&1");
  yyjson_doc *doc = yyjson_read(text.data(), text.size(), 0);
  EXPECT_NE(doc, nullptr) << text;
  return doc;
}

constexpr char kTitles[] = "Intro\r\nZweites Kapitel \xE2\x80\x94 \xC3\xBC\n";
const std::vector<std::string> kExpectedTitles = {"Intro", "Zweites Kapitel \xE2\x80\x94 \xC3\xBC",
                                                  "Chapter 3"};

struct mark_case {
  const char *name;
  const char *input;
  const char *args;
  const char *output;
  bool mutagen; // mutagen reads this container's chapters
  // FFmpeg 5.1's FLAC reader leaves the last CHAPTERnnnNAME as a plain tag instead of a title.
  bool last_title_as_tag = false;
};

class MarkCopy : public testing::TestWithParam<mark_case> {};

// The copy holds every packet of the source unchanged, and its chapters tile the recording with
// the titles given, as FFmpeg and mutagen read them.
TEST_P(MarkCopy, ChaptersReadBackAndPacketsUnchanged) {
  const mark_case &c = GetParam();
  const std::string input = source().encode(c.input, c.args);
  ASSERT_FALSE(input.empty()) << "ffmpeg could not make " << c.input;
  scratch::temp_dir out;
  const std::string marked = out.file(c.output);
  hush::media_input in;
  ASSERT_EQ(hush::media_open(input.c_str(), &in), 0);
  const char *muxer = nullptr;
  ASSERT_EQ(hush::plan_marks(in, marked.c_str(), &muxer), 0) << hushcut_last_error();
  const probe::stream_info src = probe::read(input);
  const auto marks = hush::marks_for(source().chapters, src.duration, kTitles);
  ASSERT_EQ(marks.size(), 3u);
  null_meter meter;
  std::vector<int> keep;
  ASSERT_EQ(hush::plan_mark_streams(in, muxer, false, &keep), 0) << hushcut_last_error();
  ASSERT_EQ(hush::write_marked_copy(in, muxer, keep, marks, marked, meter), 0)
      << hushcut_last_error();

  const probe::stream_info got = probe::read(marked);
  ASSERT_EQ(got.packets.size(), src.packets.size());
  for (size_t i = 0; i < got.packets.size(); ++i)
    ASSERT_EQ(got.packets[i].data, src.packets[i].data) << "packet " << i;
  const auto chapters = ffprobe_chapters(marked);
  ASSERT_EQ(chapters.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(chapters[k].first, k == 0 ? 0.0 : source().chapters[k].t0, 2e-3) << k;
    if (k < 2 || !c.last_title_as_tag) {
      EXPECT_EQ(chapters[k].second, kExpectedTitles[k]) << k;
    }
  }
  if (std::string(c.output).find(".m4") != std::string::npos) {
    // MP4 marks: a QuickTime chapter track (a data stream), beside the Nero list mutagen reads.
    EXPECT_NE(
        probe::run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + marked + "'")
            .find("data"),
        std::string::npos);
  }
  if (!c.mutagen) return;
  std::string skip;
  yyjson_doc *doc = mutagen_read(marked, &skip);
  if (doc == nullptr && !skip.empty()) GTEST_SKIP() << skip;
  ASSERT_NE(doc, nullptr);
  yyjson_val *root = yyjson_doc_get_root(doc);
  EXPECT_NEAR(yyjson_get_num(yyjson_obj_get(root, "length")), src.duration, 0.05);
  yyjson_val *list = yyjson_obj_get(root, "chapters");
  ASSERT_EQ(yyjson_arr_size(list), 3u) << yyjson_write(doc, 0, nullptr);
  for (size_t k = 0; k < 3; ++k) {
    yyjson_val *m = yyjson_arr_get(list, k);
    EXPECT_NEAR(yyjson_get_num(yyjson_arr_get(m, 0)), k == 0 ? 0.0 : source().chapters[k].t0, 2e-3);
    EXPECT_STREQ(yyjson_get_str(yyjson_arr_get(m, 1)), kExpectedTitles[k].c_str());
  }
  if (yyjson_val *version = yyjson_obj_get(root, "id3_version")) {
    EXPECT_EQ(yyjson_get_int(version), 3);
    EXPECT_EQ(yyjson_arr_size(yyjson_obj_get(root, "toc")), 1u) << "one CTOC";
  }
  yyjson_doc_free(doc);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, MarkCopy,
    testing::Values(mark_case{"m4a", "in.m4a", "-c:a aac -b:a 128k", "marked.m4a", true},
                    mark_case{"m4b", "in.m4a", "-c:a aac -b:a 128k", "marked.m4b", true},
                    mark_case{"mp3", "in.mp3", "-c:a libmp3lame -b:a 128k", "marked.mp3", true},
                    mark_case{"opus", "in.opus", "-c:a libopus -b:a 96k", "marked.opus", true},
                    mark_case{"vorbis", "in.ogg", "-c:a libvorbis -q:a 4", "marked.ogg", true},
                    mark_case{"mkv", "in.opus", "-c:a libopus -b:a 96k", "marked.mka", false},
                    mark_case{"flac", "in.flac", "-c:a flac", "marked.flac", true, true}),
    [](const testing::TestParamInfo<mark_case> &i) { return std::string(i.param.name); });

// ---- The exported functions ------------------------------------------------------------------

// Every name in a folder, hidden ones included.
std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string take_report(char *text) {
  std::string s = text != nullptr ? text : "";
  hushcut_free_string(text);
  return s;
}

const std::string &mp3_input() {
  static const std::string path = source().encode("entry.mp3", "-c:a libmp3lame -b:a 128k");
  return path;
}

const std::string &m4a_input() {
  static const std::string path = source().encode("entry.m4a", "-c:a aac -b:a 128k");
  return path;
}

// The files a split leaves, named by format, with chapters.json the analysis's report exactly.
TEST(SplitMedia, NamesByFormatAndTheReport) {
  const std::string report =
      take_report(hushcut_analyze_media(mp3_input().c_str(), nullptr, nullptr, nullptr));
  ASSERT_FALSE(report.empty()) << hushcut_last_error();
  for (const char *format : {static_cast<const char *>(nullptr), "copy", "wav", "flac"}) {
    SCOPED_TRACE(format != nullptr ? format : "NULL");
    scratch::temp_dir tmp;
    const std::string out = tmp.file("made/here"); // one level is made
    ASSERT_EQ(mkdir(tmp.file("made").c_str(), 0755), 0);
    ASSERT_EQ(
        hushcut_split_media(mp3_input().c_str(), nullptr, out.c_str(), format, nullptr, nullptr), 3)
        << hushcut_last_error();
    EXPECT_STREQ(hushcut_last_error(), "");
    const std::string ext = format == nullptr || std::strcmp(format, "copy") == 0 ? "mp3" : format;
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"ch_001." + ext, "ch_002." + ext,
                                                       "ch_003." + ext, "chapters.json"}));
    EXPECT_EQ(scratch::read_text(out + "/chapters.json"), report);
  }
}

// mutagen reads the chapter files of a copy with the right lengths: MP3 by their Xing frame count,
// M4A by their track durations, Ogg by their pre-skip and granule positions.
TEST(SplitMedia, MutagenLengths) {
  const std::string opus = source().encode("entry.opus", "-c:a libopus -b:a 96k");
  const std::string vorbis = source().encode("entry.ogg", "-c:a libvorbis");
  for (const std::string &input : {mp3_input(), m4a_input(), opus, vorbis}) {
    scratch::temp_dir out;
    ASSERT_EQ(
        hushcut_split_media(input.c_str(), nullptr, out.path().c_str(), nullptr, nullptr, nullptr),
        3)
        << hushcut_last_error();
    for (const std::string &name : names_in(out.path())) {
      if (name == "chapters.json") continue;
      SCOPED_TRACE(name);
      std::string skip;
      yyjson_doc *doc = mutagen_read(out.file(name), &skip);
      if (doc == nullptr && !skip.empty()) GTEST_SKIP() << skip;
      ASSERT_NE(doc, nullptr);
      const double length = yyjson_get_num(yyjson_obj_get(yyjson_doc_get_root(doc), "length"));
      yyjson_doc_free(doc);
      const probe::stream_info file = probe::read(out.file(name));
      if (file.codec == AV_CODEC_ID_MP3 || file.codec == AV_CODEC_ID_AAC) {
        // mutagen gives MP3 and MP4 files the length of all their frames, as the Xing frame
        // count or the track's duration says, with the run-in that the LAME delay or the edit
        // list drops.
        double stored = 0.0;
        for (const probe::packet &p : file.packets)
          stored += p.end - p.start;
        EXPECT_NEAR(length, stored, 1e-3);
      } else {
        const probe::decoded played = probe::decode(out.file(name));
        EXPECT_NEAR(length, static_cast<double>(played.frames()) / file.rate, 1e-3);
      }
      EXPECT_GT(length, 6.0);
    }
  }
}

// New files get the mode that the umask leaves of 0666, as files made with fopen do, not the
// private mode of their temporary names.
TEST(SplitMedia, NewFilesFollowTheUmask) {
  scratch::temp_dir tmp;
  const std::string out = tmp.file("out");
  const mode_t old_mask = umask(027);
  const int32_t n =
      hushcut_split_media(mp3_input().c_str(), nullptr, out.c_str(), nullptr, nullptr, nullptr);
  umask(old_mask);
  ASSERT_EQ(n, 3) << hushcut_last_error();
  for (const std::string &name : names_in(out)) {
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(stat((out + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// Bad arguments and inputs fail with their message before anything is written.
TEST(SplitMedia, RefusedWithNothingWritten) {
  scratch::temp_dir tmp;
  const std::string text = tmp.file("notes.txt");
  ASSERT_TRUE(scratch::write_text(text, "not audio at all\n"));
  const std::string video = tmp.file("silent_video.mp4");
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=d=1:s=64x64 -an '" + video +
                         "' >/dev/null 2>&1")
                            .c_str()),
            0);
  const std::string ac3 = source().encode("in.ac3", "-c:a ac3");
  ASSERT_FALSE(ac3.empty());
  const std::string file_as_dir = tmp.file("plain_file");
  ASSERT_TRUE(scratch::write_text(file_as_dir, "x"));
  const std::string out = tmp.file("out");
  const std::string orphan = tmp.file("no/such/dir");
  const std::string mp3 = mp3_input();
  // A pipe with no writer: opening it for a second read would block for ever.
  const std::string fifo = tmp.file("pipe.mp3");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct refusal {
    const char *path;
    const char *out_dir;
    const char *format;
    const char *message;
  } cases[] = {
      {nullptr, out.c_str(), nullptr, "NULL media path"},
      {mp3.c_str(), nullptr, nullptr, "NULL out_dir"},
      {mp3.c_str(), out.c_str(), "mp4", "unknown output format"},
      {mp3.c_str(), out.c_str(), "", "unknown output format"},
      {"-", out.c_str(), nullptr, "standard input cannot be split or marked"},
      {fifo.c_str(), out.c_str(), nullptr, "only a regular file can be split or marked"},
      {"/dev/zero", out.c_str(), nullptr, "only a regular file can be split or marked"},
      {text.c_str(), out.c_str(), nullptr, "cannot open media file"},
      {video.c_str(), out.c_str(), nullptr, "no audio stream"},
      {ac3.c_str(), out.c_str(), nullptr, "codec cannot be copied"},
      {mp3.c_str(), file_as_dir.c_str(), nullptr, "out_dir exists but is not a directory"},
      {mp3.c_str(), orphan.c_str(), nullptr, "cannot create out_dir"},
  };
  const std::vector<std::string> before = names_in(tmp.path());
  for (const refusal &r : cases) {
    SCOPED_TRACE(r.message);
    EXPECT_EQ(hushcut_split_media(r.path, nullptr, r.out_dir, r.format, nullptr, nullptr), -1);
    EXPECT_STREQ(hushcut_last_error(), r.message);
    EXPECT_EQ(names_in(tmp.path()), before);
  }
  const std::string long_dir(1020, 'd');
  EXPECT_EQ(hushcut_split_media(mp3.c_str(), nullptr, long_dir.c_str(), nullptr, nullptr, nullptr),
            -1);
  EXPECT_STREQ(hushcut_last_error(), "out_dir path too long");
  // An AC3 recording still splits into decoded formats.
  EXPECT_EQ(hushcut_split_media(ac3.c_str(), nullptr, out.c_str(), "flac", nullptr, nullptr), 3)
      << hushcut_last_error();
}

// The marks of hushcut_mark_media, with titles from the text, and its refusals.
TEST(MarkMedia, TitlesAndRefusals) {
  scratch::temp_dir tmp;
  const std::string marked = tmp.file("book.m4b");
  EXPECT_EQ(hushcut_mark_media(m4a_input().c_str(), nullptr, marked.c_str(),
                               "One\nTwo\nThree\nFour\n", nullptr, nullptr),
            3)
      << hushcut_last_error();
  const auto titled = ffprobe_chapters(marked);
  ASSERT_EQ(titled.size(), 3u);
  EXPECT_EQ(titled[2].second, "Three");
  const std::string plain = tmp.file("plain.mka");
  EXPECT_EQ(
      hushcut_mark_media(mp3_input().c_str(), nullptr, plain.c_str(), nullptr, nullptr, nullptr),
      3);
  const auto defaults = ffprobe_chapters(plain);
  ASSERT_EQ(defaults.size(), 3u);
  EXPECT_EQ(defaults[0].second, "Chapter 1");
  EXPECT_EQ(defaults[2].second, "Chapter 3");
  EXPECT_EQ(defaults[0].first, 0.0);

  const std::string fifo = tmp.file("pipe.m4a");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> before = names_in(tmp.path());
  const std::string m4a = m4a_input();
  struct refusal {
    const char *path;
    std::string out;
    const char *message;
  } cases[] = {
      {nullptr, tmp.file("x.m4a"), "NULL media path"},
      {m4a.c_str(), tmp.file("x.mp3"), "output container cannot hold the codec"},
      {m4a.c_str(), tmp.file("x.wav"), "output container cannot hold the codec"},
      {m4a.c_str(), tmp.file("x.aiff"), "unsupported output container"},
      {m4a.c_str(), tmp.file("x"), "unsupported output container"},
      {"-", tmp.file("x.m4a"), "standard input cannot be split or marked"},
      {fifo.c_str(), tmp.file("x.m4a"), "only a regular file can be split or marked"},
      {m4a.c_str(), tmp.file("missing/x.m4a"), "cannot create output media file"},
  };
  for (const refusal &r : cases) {
    SCOPED_TRACE(r.message);
    EXPECT_EQ(hushcut_mark_media(r.path, nullptr, r.out.c_str(), nullptr, nullptr, nullptr), -1);
    EXPECT_STREQ(hushcut_last_error(), r.message);
    EXPECT_EQ(names_in(tmp.path()), before);
  }
  EXPECT_EQ(hushcut_mark_media(m4a.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_STREQ(hushcut_last_error(), "NULL out_path");
}

// The streams of a recording besides its audio: kept where the container holds them, refused
// by name before anything is written where it does not, left out with drop_streams.
TEST(MarkMedia, OtherStreamsKeptRefusedOrDropped) {
  const std::string input = source().encode(
      "film.mkv", "-f lavfi -i testsrc=s=64x48:r=5 -map 0:a -map 1:v -c:a libmp3lame -c:v mpeg4 "
                  "-shortest");
  ASSERT_FALSE(input.empty());
  scratch::temp_dir tmp;
  auto streams = [](const std::string &path) {
    hush::media_input in;
    EXPECT_EQ(hush::media_open(path.c_str(), &in), 0) << path;
    std::vector<AVMediaType> types;
    for (unsigned i = 0; in.format && i < in.format->nb_streams; ++i)
      types.push_back(in.format->streams[i]->codecpar->codec_type);
    return types;
  };
  const std::string kept = tmp.file("kept.mkv");
  ASSERT_EQ(hushcut_mark_media(input.c_str(), nullptr, kept.c_str(), nullptr, nullptr, nullptr), 3)
      << hushcut_last_error();
  EXPECT_EQ(streams(kept), streams(input));
  const std::string mp3 = tmp.file("sound.mp3");
  EXPECT_EQ(hushcut_mark_media(input.c_str(), nullptr, mp3.c_str(), nullptr, nullptr, nullptr), -1);
  EXPECT_STREQ(hushcut_last_error(),
               "output container cannot hold a stream of the recording: stream 1 (video: mpeg4)");
  EXPECT_EQ(hushcut_last_error_code(), HUSHCUT_E_UNSUPPORTED);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"kept.mkv"});
  ASSERT_EQ(hushcut_mark_media(input.c_str(), "{\"drop_streams\":true}", mp3.c_str(), nullptr,
                               nullptr, nullptr),
            3)
      << hushcut_last_error();
  EXPECT_EQ(streams(mp3), std::vector<AVMediaType>{AVMEDIA_TYPE_AUDIO});
  EXPECT_EQ(probe::read(mp3).packets.size(), probe::read(input).packets.size());
}

// A WAV copy's marks are cue points at each chapter's first frame, labelled with the titles,
// after the data, which stays the source's.
TEST(MarkMedia, WavCuePoints) {
  scratch::temp_dir tmp;
  const std::string marked = tmp.file("marked.wav");
  ASSERT_EQ(hushcut_mark_media(source().wav.c_str(), nullptr, marked.c_str(), "Intro\n\nEnd\n",
                               nullptr, nullptr),
            3)
      << hushcut_last_error();
  const scratch::bytes b = scratch::read_file(marked);
  auto le32 = [&b](size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                 static_cast<uint32_t>(b[at + 3]) << 24);
  };
  ASSERT_GT(b.size(), 12u);
  EXPECT_EQ(le32(4) + 8, b.size());
  std::vector<std::pair<std::string, size_t>> chunks; // id, offset of the body
  for (size_t at = 12; at + 8 <= b.size(); at += 8 + le32(at + 4) + (le32(at + 4) & 1))
    chunks.emplace_back(std::string(b.begin() + at, b.begin() + at + 4), at + 8);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[1].first, "data");
  ASSERT_EQ(chunks[2].first, "cue ");
  const size_t cue = chunks[2].second;
  ASSERT_EQ(le32(cue), 3u);
  const std::vector<chapter_span> &ch = source().chapters;
  for (uint32_t k = 0; k < 3; ++k) {
    const size_t p = cue + 4 + 24 * k;
    const uint32_t frame =
        k == 0 ? 0 : static_cast<uint32_t>(std::floor(ch[k].t0 * static_cast<float>(44100)));
    EXPECT_EQ(le32(p), k + 1);
    EXPECT_EQ(le32(p + 4), frame);
    EXPECT_EQ(std::string(b.begin() + p + 8, b.begin() + p + 12), "data");
    EXPECT_EQ(le32(p + 20), frame);
  }
  ASSERT_EQ(chunks[3].first, "LIST");
  const size_t list = chunks[3].second;
  EXPECT_EQ(std::string(b.begin() + list, b.begin() + list + 4), "adtl");
  std::vector<std::string> labels;
  for (size_t at = list + 4; at + 12 <= list + le32(list - 4);
       at += 8 + le32(at + 4) + (le32(at + 4) & 1)) {
    EXPECT_EQ(std::string(b.begin() + at, b.begin() + at + 4), "labl");
    EXPECT_EQ(le32(at + 8), labels.size() + 1);
    labels.emplace_back(reinterpret_cast<const char *>(b.data() + at + 12));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Intro", "Chapter 2", "End"}));
  // The samples are the source's, as the exact WAV reader reads them.
  const probe::stream_info src = probe::read(source().wav), got = probe::read(marked);
  ASSERT_EQ(got.packets.size(), src.packets.size());
  for (size_t i = 0; i < got.packets.size(); ++i)
    ASSERT_EQ(got.packets[i].data, src.packets[i].data) << "packet " << i;
}

// Marking a file into itself replaces it only once the copy is whole.
TEST(MarkMedia, InPlace) {
  scratch::temp_dir tmp;
  const std::string path = tmp.file("talk.mp3");
  std::filesystem::copy_file(mp3_input(), path);
  // The replaced file keeps its mode, as a file rewritten in place would.
  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  const probe::stream_info before = probe::read(path);
  EXPECT_EQ(hushcut_mark_media(path.c_str(), nullptr, path.c_str(), nullptr, nullptr, nullptr), 3)
      << hushcut_last_error();
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"talk.mp3"});
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  const probe::stream_info after = probe::read(path);
  EXPECT_EQ(after.nb_chapters, 3);
  ASSERT_EQ(after.packets.size(), before.packets.size());
  for (size_t i = 0; i < after.packets.size(); ++i)
    ASSERT_EQ(after.packets[i].data, before.packets[i].data);
}

struct call_log {
  std::vector<std::pair<int32_t, std::string>> calls;
  int cancel_at = -1;
  static int32_t cb(int32_t percent, const char *stage, void *u) {
    auto *log = static_cast<call_log *>(u);
    log->calls.emplace_back(percent, stage);
    return static_cast<int>(log->calls.size()) - 1 == log->cancel_at ? 1 : 0;
  }
};

using runner = std::function<int32_t(const std::string &out, call_log *log)>;

// Progress runs from the analysis through "write" to 100 "done" and never falls; a cancel at
// any report leaves nothing in the output folder, neither final names nor temporary files.
void check_progress_and_cancel(const runner &run, const std::string &expected_final) {
  scratch::temp_dir tmp;
  call_log full;
  ASSERT_GT(run(tmp.path(), &full), 0) << hushcut_last_error();
  ASSERT_FALSE(full.calls.empty());
  EXPECT_EQ(full.calls.front().first, 0);
  EXPECT_EQ(full.calls.back(), std::make_pair(100, std::string("done")));
  bool wrote = false;
  for (size_t i = 1; i < full.calls.size(); ++i) {
    EXPECT_GE(full.calls[i].first, full.calls[i - 1].first) << i;
    wrote = wrote || full.calls[i].second == "write";
  }
  EXPECT_TRUE(wrote);
  EXPECT_EQ(names_in(tmp.path()).back(), expected_final);
  for (size_t k = 0; k < full.calls.size(); ++k) {
    SCOPED_TRACE("cancelled at call " + std::to_string(k) + " " + full.calls[k].second);
    scratch::temp_dir again;
    call_log log;
    log.cancel_at = static_cast<int>(k);
    EXPECT_EQ(run(again.path(), &log), -1);
    EXPECT_STREQ(hushcut_last_error(), "cancelled");
    EXPECT_EQ(log.calls.size(), k + 1) << "reports after the cancel";
    EXPECT_TRUE(names_in(again.path()).empty());
  }
}

TEST(SplitMedia, ProgressAndCancelAtEachReport) {
  check_progress_and_cancel(
      [](const std::string &out, call_log *log) {
        return hushcut_split_media(m4a_input().c_str(), nullptr, out.c_str(), nullptr,
                                   &call_log::cb, log);
      },
      "chapters.json");
}

TEST(MarkMedia, ProgressAndCancelAtEachReport) {
  check_progress_and_cancel(
      [](const std::string &out, call_log *log) {
        return hushcut_mark_media(mp3_input().c_str(), nullptr, (out + "/marked.mp3").c_str(),
                                  nullptr, &call_log::cb, log);
      },
      "marked.mp3");
}

// A failure after some chapter files are whole (the disk fills while writing) leaves neither
// them nor any temporary file; so does an output folder that cannot be written.
TEST(SplitMedia, FailureMidwayLeavesNothing) {
  scratch::temp_dir tmp;
  chmod(tmp.path().c_str(), 0777);
  const std::string out = tmp.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  ASSERT_EQ(chmod(out.c_str(), 0777), 0);
  // The unprivileged child reads its own copy of the recording.
  const std::string wav = tmp.file("talk.wav");
  std::filesystem::copy_file(source().wav, wav);
  ASSERT_EQ(chmod(wav.c_str(), 0644), 0);
  // From the first report past the middle of the writing on, files may grow to 1000 bytes only.
  struct limiter {
    static int32_t cb(int32_t percent, const char *stage, void *) {
      if (std::strcmp(stage, "write") == 0 && percent >= 85) {
        struct rlimit rl = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &rl);
      }
      return 0;
    }
  };
  const std::string got = in_child(
      [&] {
        const int32_t n =
            hushcut_split_media(wav.c_str(), nullptr, out.c_str(), nullptr, &limiter::cb, nullptr);
        return std::to_string(n) + " " + hushcut_last_error();
      },
      false, [] { std::signal(SIGXFSZ, SIG_IGN); });
  EXPECT_EQ(got, "-1 cannot write output media file");
  EXPECT_TRUE(names_in(out).empty());

  ASSERT_EQ(chmod(out.c_str(), 0555), 0);
  const std::string refused = in_child(
      [&] {
        const int32_t n =
            hushcut_split_media(wav.c_str(), nullptr, out.c_str(), "flac", nullptr, nullptr);
        return std::to_string(n) + " " + hushcut_last_error();
      },
      true);
  EXPECT_EQ(refused, "-1 cannot create output media file");
  EXPECT_TRUE(names_in(out).empty());

  // A folder where the second chapter's file would go: no chapter takes its name.
  ASSERT_EQ(chmod(out.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((out + "/ch_002.wav").c_str(), 0777), 0);
  EXPECT_EQ(hushcut_split_media(wav.c_str(), nullptr, out.c_str(), nullptr, nullptr, nullptr), -1);
  EXPECT_STREQ(hushcut_last_error(), "cannot write output media file");
  EXPECT_EQ(names_in(out), std::vector<std::string>{"ch_002.wav"});
}

} // namespace
