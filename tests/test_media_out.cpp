// Chapter files and marked copies of media files: inputs made with the ffmpeg command from a
// generated recording with known pauses, outputs read back with FFmpeg's libraries, ffprobe and
// mutagen.
#include "hush_internal.h"

#include "media_io/media_write.h"
#include "media_probe.h"
#include "scratch_files.h"
#include "wav_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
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
};

class SplitCopyLossy : public testing::TestWithParam<copy_case> {};

// Each file holds the source's packets unchanged, from the packet holding its chapter's start
// (after the decoder's run-in) to the one holding its end, and its playing time is theirs.
TEST_P(SplitCopyLossy, PacketsOfTheSourceCutInThePauses) {
  const copy_case &c = GetParam();
  const std::string input = source().encode(c.input, c.args);
  ASSERT_FALSE(input.empty()) << "ffmpeg could not make " << c.input;
  const probe::stream_info src = probe::read(input);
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
    const double packet_s = last.end - last.start;
    // FFmpeg gives an Ogg Opus file the length of its last granule, which counts the pre-skip.
    const double preskip = c.codec == AV_CODEC_ID_OPUS ? got.initial_padding / 48000.0 : 0.0;
    EXPECT_NEAR(probe::ffprobe_duration(files[k]), expected + preskip, packet_s + 1e-3);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, SplitCopyLossy,
    testing::Values(
        copy_case{"mp3", "in.mp3", "-c:a libmp3lame -b:a 128k", AV_CODEC_ID_MP3, "mp3"},
        copy_case{"aac", "in.m4a", "-c:a aac -b:a 128k", AV_CODEC_ID_AAC, "m4a"},
        copy_case{"aac_m4b", "in.m4b", "-c:a aac -b:a 96k -f ipod", AV_CODEC_ID_AAC, "m4b"},
        copy_case{"opus", "in.opus", "-c:a libopus -b:a 96k", AV_CODEC_ID_OPUS, "opus"},
        copy_case{"vorbis", "in.ogg", "-c:a libvorbis -q:a 4", AV_CODEC_ID_VORBIS, "ogg"}),
    [](const testing::TestParamInfo<copy_case> &i) { return std::string(i.param.name); });

} // namespace
