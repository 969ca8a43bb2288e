// Chapter files and marked copies of media files: inputs made with the ffmpeg command from a
// generated recording with known pauses, outputs read back with FFmpeg's libraries, ffprobe and
// mutagen.
#include "hush_internal.h"

#include "media_io/media_write.h"
#include "media_probe.h"
#include "scratch_files.h"
#include "wav_signal.h"

#include <gtest/gtest.h>
#include <yyjson.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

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
    hush_opts opts;
    hush_opts_defaults(&opts);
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
  const int32_t rc = plan->how == hush::split_plan::method::packets
                         ? hush::copy_chapter_packets(in, source().chapters, *plan, paths, meter)
                         : hush::cut_chapter_samples(in, source().chapters, *plan, paths, meter);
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
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.codec, c.codec);
    EXPECT_EQ(got.channels, 2);
    EXPECT_EQ(got.rate, src.rate);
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
    // FFmpeg gives an Ogg Opus file the length of its last granule, which counts the pre-skip.
    const double preskip = c.codec == AV_CODEC_ID_OPUS ? got.initial_padding / 48000.0 : 0.0;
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
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.codec, c.codec);
    EXPECT_EQ(got.channels, 2);
    EXPECT_EQ(got.rate, src.rate);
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
  ASSERT_EQ(hush::write_marked_copy(in, muxer, marks, marked, meter), 0) << hushcut_last_error();

  const probe::stream_info got = probe::read(marked);
  ASSERT_EQ(got.packets.size(), src.packets.size());
  for (size_t i = 0; i < got.packets.size(); ++i)
    ASSERT_EQ(got.packets[i].data, src.packets[i].data) << "packet " << i;
  const auto chapters = ffprobe_chapters(marked);
  ASSERT_EQ(chapters.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(chapters[k].first, k == 0 ? 0.0 : source().chapters[k].t0, 2e-3) << k;
    if (k < 2 || !c.last_title_as_tag) EXPECT_EQ(chapters[k].second, kExpectedTitles[k]) << k;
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

} // namespace
