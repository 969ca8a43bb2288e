// Segmented decoding against the decode from the start: every sample of every codec decoded in
// segments, and the media functions' results, messages and progress with any thread count.
#include "hush_internal.h"
#include "media_io/media_decoder.h"
#include "media_io/media_open.h"
#include "media_io/segmented_decoder.h"
#include "progress_recorder.h"
#include "scratch_files.h"
#include "take_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

struct quiet_ffmpeg : testing::Environment {
  void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};
const testing::Environment *const kQuiet = testing::AddGlobalTestEnvironment(new quiet_ffmpeg);

bool ffmpeg(const std::string &args) {
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args;
  return std::system(cmd.c_str()) == 0;
}

// A speech-like stereo recording of an odd length: gliding tones that stop and start, noise
// under them and channels that differ, so that every coding tool and the pauses come into play.
std::string make_source(const scratch::temp_dir &dir, double seconds, int rate = 44100) {
  const std::string path = dir.file("source.wav");
  const std::string expr =
      "aevalsrc=exprs='(0.4*sin(2*PI*(180+90*sin(3*t))*t)+0.2*sin(2*PI*1230*t))*gt(mod(t,2.7),0.8)"
      "+0.02*(random(0)-0.5)|0.3*sin(2*PI*(310+40*t)*t)*gt(mod(t+1,3.1),0.9)+0.03*(random(1)-0.5)'"
      ":s=" +
      std::to_string(rate) + ":d=" + std::to_string(seconds);
  EXPECT_TRUE(ffmpeg("-f lavfi -i \"" + expr + "\" -c:a pcm_s16le " + path));
  return path;
}

// The frames of a decoder as one buffer of interleaved bytes, with the position after each.
struct decoded {
  std::vector<unsigned char> bytes;
  std::vector<int64_t> positions;
  int64_t frames = 0;
};

size_t width(int32_t format) { return format == HUSHCUT_U8 ? 1 : format == HUSHCUT_S16 ? 2 : 4; }

void append(decoded &d, const hush::decoded_audio &a, int64_t position) {
  const auto *p = static_cast<const unsigned char *>(a.data);
  d.bytes.insert(d.bytes.end(), p, p + a.n_frames * a.channels * width(a.sample_format));
  d.positions.push_back(position);
  d.frames += a.n_frames;
}

decoded from_the_start(const std::string &path) {
  decoded d;
  hush::media_input in;
  EXPECT_EQ(hush::media_open(path.c_str(), &in), 0) << hushcut_last_error();
  hush::media_decoder dec;
  EXPECT_EQ(dec.open(in), 0) << hushcut_last_error();
  hush::decoded_audio a;
  while (dec.next(&a) == 1)
    append(d, a, avio_tell(in.format->pb));
  EXPECT_EQ(dec.decode_errors(), 0);
  return d;
}

decoded in_segments(const std::string &path, const hush::segment_layout &layout) {
  decoded d;
  hush::media_input in;
  EXPECT_EQ(hush::media_open(path.c_str(), &in), 0) << hushcut_last_error();
  hush::segmented_decoder dec;
  EXPECT_EQ(dec.start(in, layout), 0);
  hush::decoded_audio a;
  int64_t position = 0;
  int32_t got;
  while ((got = dec.next(&a, &position)) == hush::segmented_decoder::frame)
    append(d, a, position);
  EXPECT_EQ(got, hush::segmented_decoder::end) << "a clean file is decoded in segments throughout";
  return d;
}

// The pre-roll each decoder is given, from the one table.
int32_t preroll_of(const std::string &path) {
  hush::media_input in;
  if (hush::media_open(path.c_str(), &in) != 0) return -2;
  const AVCodec *codec = avcodec_find_decoder(in.stream()->codecpar->codec_id);
  return codec == nullptr ? -2 : hush::preroll_packets(codec->name);
}

struct codec_case {
  const char *name;
  const char *args;
};

const codec_case kCodecs[] = {
    {"mp3.mp3", "-c:a libmp3lame -b:a 128k"},
    {"mp3_vbr.mp3", "-c:a libmp3lame -q:a 6"},
    {"mp3_low.mp3", "-ac 1 -ar 16000 -c:a libmp3lame -b:a 24k"},
    {"vorbis.ogg", "-c:a libvorbis -q:a 3"},
    {"flac.flac", "-c:a flac"},
    {"flac24.flac", "-c:a flac -sample_fmt s32 -compression_level 8"},
    {"pcm.aiff", "-c:a pcm_s16be"},
};

// Every sample and every position of a segmented decode equal those from the start, for each
// codec with a pre-roll, with segments of many sizes (down to a few packets, and cuts that fall
// anywhere in a packet's span) on up to seven workers, and queues that make workers wait.
TEST(MediaSegments, EverySampleIsThatOfTheDecodeFromTheStart) {
  const scratch::temp_dir dir;
  const std::string source = make_source(dir, 23.417);
  struct cut {
    int64_t frames;
    int32_t workers;
    size_t queue;
  };
  const cut cuts[] = {{1, 2, 1 << 20}, {4999, 3, 1 << 20}, {17389, 7, 40000},
                      {65536, 4, 1 << 22}, {400000, 2, 1 << 22}};
  for (const codec_case &c : kCodecs) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    ASSERT_TRUE(ffmpeg("-i " + source + " " + c.args + " " + path));
    const int32_t preroll = preroll_of(path);
    ASSERT_GE(preroll, 0) << "decoded in one piece";
    const decoded want = from_the_start(path);
    ASSERT_GT(want.frames, 100000);
    for (const cut &k : cuts) {
      SCOPED_TRACE("segments of " + std::to_string(k.frames) + " frames on " +
                   std::to_string(k.workers));
      hush::segment_layout layout;
      layout.workers = k.workers;
      layout.preroll = preroll;
      layout.segment_frames = k.frames;
      layout.segment_bytes = size_t{1} << 20;
      layout.queue_bytes = k.queue;
      const decoded got = in_segments(path, layout);
      EXPECT_EQ(got.frames, want.frames);
      EXPECT_TRUE(got.bytes == want.bytes) << "the samples differ";
      EXPECT_EQ(got.positions, want.positions);
    }
  }
}

} // namespace
