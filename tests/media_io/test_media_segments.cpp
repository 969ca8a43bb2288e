// Segmented decoding against the decode from the start: every sample of every codec decoded in
// segments, and the media functions' results, messages and progress with any thread count.
#include "energy_vad/energy_vad.h"
#include "ffmpeg_command.h"
#include "loudness/loudness.h"
#include "media_io/media_decoder.h"
#include "media_io/media_loudness.h"
#include "media_io/media_open.h"
#include "media_io/segmented_decoder.h"
#include "progress_recorder.h"
#include "scratch_files.h"
#include "take_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A speech-like stereo recording of an odd length: gliding tones and noise in both channels,
// different in each, with a pause of 2 s every 8.3 s over a faint noise floor, so that every
// coding tool and the chapters come into play.
std::string make_source(const scratch::temp_dir &dir, double seconds, int32_t rate = 44100) {
  const std::string path = dir.file("source.wav");
  const std::string gate = "*gt(mod(t,8.3),2.0)";
  const std::string expr =
      "aevalsrc=exprs='(0.4*sin(2*PI*(180+90*sin(3*t))*t)+0.2*sin(2*PI*1230*t)+0.05*(random(0)-0.5)"
      ")" +
      gate + "+0.002*(random(1)-0.5)|(0.3*sin(2*PI*(310+40*t)*t)+0.05*(random(2)-0.5))" + gate +
      "+0.002*(random(3)-0.5)':s=" + std::to_string(rate) + ":d=" + std::to_string(seconds);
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
  const cut cuts[] = {{1, 2, 1 << 20},
                      {4999, 3, 1 << 20},
                      {17389, 7, 40000},
                      {65536, 4, 1 << 22},
                      {400000, 2, 1 << 22}};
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

// ---------------------------------------------------------------------------------------------
// The media functions with any thread count

const char *const kThreadCounts[] = {"2", "3", "16", "0"};

std::string with_threads(const char *n) { return std::string("{\"threads\": ") + n + "}"; }

struct analysis {
  std::string text;
  std::vector<progress_recorder::call> calls;
};

analysis analyze(const std::string &path, const std::string &opts, int cancel_at = -1) {
  progress_recorder rec;
  rec.cancel_at = cancel_at;
  analysis a;
  a.text =
      take_text(hushcut_analyze_media(path.c_str(), opts.c_str(), progress_recorder::cb, &rec));
  a.calls = rec.calls;
  return a;
}

// A recording long enough for several segments of the default size, in every codec: those
// decoded in segments and those decoded in one piece give the report and every progress call of
// one thread, and so do the chapter files and marked copies made from them.
TEST(MediaThreads, EveryThreadCountGivesTheResultsOfOne) {
  const scratch::temp_dir dir;
  const std::string source = make_source(dir, 41.3);
  const codec_case codecs[] = {
      {"in.mp3", "-c:a libmp3lame -b:a 96k"},
      {"in.ogg", "-c:a libvorbis"},
      {"in.flac", "-c:a flac"},
      {"in.m4a", "-c:a aac -b:a 64k"},
      {"in.opus", "-c:a libopus -b:a 32k"},
  };
  for (const codec_case &c : codecs) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    ASSERT_TRUE(ffmpeg("-i " + source + " " + c.args + " " + path));
    const analysis one = analyze(path, with_threads("1"));
    ASSERT_NE(one.text.rfind("{", 0), std::string::npos) << one.text;
    ASSERT_GE(one.calls.size(), 20u);
    for (const char *n : kThreadCounts) {
      SCOPED_TRACE(std::string("threads ") + n);
      const analysis got = analyze(path, with_threads(n));
      EXPECT_EQ(got.text, one.text);
      EXPECT_EQ(got.calls, one.calls);
    }
  }
  for (const char *name : {"in.mp3", "in.flac"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    const std::string ext = std::string(name).substr(3);
    auto outputs = [&](const char *n) {
      const std::string split = dir.file(std::string("split_") + n);
      const std::string marked = dir.file(std::string("marked_") + n + "." + ext);
      const std::string opts = with_threads(n);
      EXPECT_GT(
          hushcut_split_media(path.c_str(), opts.c_str(), split.c_str(), nullptr, nullptr, nullptr),
          1)
          << hushcut_last_error();
      EXPECT_GT(
          hushcut_mark_media(path.c_str(), opts.c_str(), marked.c_str(), nullptr, nullptr, nullptr),
          1)
          << hushcut_last_error();
      return std::make_pair(scratch::dir_files(split), scratch::read_file(marked));
    };
    const auto one = outputs("1");
    for (const char *n : kThreadCounts) {
      SCOPED_TRACE(std::string("threads ") + n);
      const auto got = outputs(n);
      EXPECT_TRUE(got.first == one.first) << "the chapter files differ";
      EXPECT_TRUE(got.second == one.second) << "the marked copies differ";
    }
  }
}

// A cancellation at any report stops the segmented work there, every thread joined (the
// sanitizer builds find what is left running or allocated).
TEST(MediaThreads, CancellationAtEveryReport) {
  const scratch::temp_dir dir;
  const std::string path = dir.file("in.mp3");
  ASSERT_TRUE(ffmpeg("-i " + make_source(dir, 17.1) + " -c:a libmp3lame " + path));
  const std::string opts = with_threads("4");
  const analysis all = analyze(path, opts);
  ASSERT_GE(all.calls.size(), 20u);
  for (size_t k = 0; k < all.calls.size(); ++k) {
    const analysis cut = analyze(path, opts, static_cast<int>(k));
    EXPECT_EQ(cut.text, "NULL cancelled") << "at report " << k;
    EXPECT_EQ(cut.calls.size(), k + 1);
  }
}

// Damaged recordings and one whose rate changes are decoded again in one piece once a segment
// shows it, and one without frames gives its message: the report with its count of refused
// packets, or the message, is that of one thread, and progress still never falls.
TEST(MediaThreads, DamagedAndChangingRecordingsGiveTheResultsOfOne) {
  const scratch::temp_dir dir;
  const std::string source = make_source(dir, 31.9);
  const std::string mp3 = dir.file("in.mp3");
  ASSERT_TRUE(ffmpeg("-i " + source + " -c:a libmp3lame " + mp3));
  const scratch::bytes clean = scratch::read_file(mp3);
  ASSERT_GT(clean.size(), 100000u);

  scratch::bytes noisy = clean;
  uint32_t x = 7;
  for (size_t k = noisy.size() * 3 / 4; k < noisy.size() * 3 / 4 + 2000; ++k)
    noisy[k] = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  ASSERT_TRUE(scratch::write_file(dir.file("noisy.mp3"), noisy));
  ASSERT_TRUE(scratch::write_file(dir.file("cut.mp3"),
                                  scratch::bytes(clean.begin(), clean.begin() + clean.size() / 3)));
  // Two MP3 streams of different rates, one after the other.
  ASSERT_TRUE(ffmpeg("-i " + source + " -ar 32000 -c:a libmp3lame " + dir.file("low.mp3")));
  scratch::bytes changing = clean;
  const scratch::bytes low = scratch::read_file(dir.file("low.mp3"));
  changing.insert(changing.end(), low.begin(), low.end());
  ASSERT_TRUE(scratch::write_file(dir.file("changing.mp3"), changing));

  // No frame at all: the message of one thread.
  ASSERT_TRUE(ffmpeg("-i " + source + " -frames:a 0 -c:a flac " + dir.file("empty.flac")));

  for (const char *name : {"noisy.mp3", "cut.mp3", "changing.mp3", "empty.flac"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    const analysis one = analyze(path, with_threads("1"));
    for (const char *n : kThreadCounts) {
      SCOPED_TRACE(std::string("threads ") + n);
      const analysis got = analyze(path, with_threads(n));
      EXPECT_EQ(got.text, one.text);
      ASSERT_FALSE(got.calls.empty());
      EXPECT_EQ(got.calls.back(), one.calls.back());
      for (size_t k = 1; k < got.calls.size(); ++k)
        EXPECT_GE(got.calls[k].first, got.calls[k - 1].first);
    }
  }
  EXPECT_NE(analyze(dir.file("noisy.mp3"), "{}").text.find("\"decode_errors\""), std::string::npos);
  EXPECT_EQ(analyze(dir.file("empty.flac"), "{}").text, "NULL no audio decoded");
}

#if defined(HUSHCUT_HAVE_LOUDNESS)
// ---------------------------------------------------------------------------------------------
// The loudness, each worker decoding from a mark of the analysis's decoding

// The loudness's cost follows the rate, and the marks and slices do not depend on it.
constexpr int32_t kLongRate = 8000;

// Over two minutes in each codec with a pre-roll: several pieces of a minute, and chapters
// across them.
std::vector<std::string> long_recordings(const scratch::temp_dir &dir) {
  const std::string source = make_source(dir, 131.7, kLongRate);
  std::vector<std::string> paths;
  for (const codec_case &c :
       {codec_case{"long.mp3", "-c:a libmp3lame -b:a 32k"},
        codec_case{"long.ogg", "-c:a libvorbis -q:a 3"}, codec_case{"long.flac", "-c:a flac"}}) {
    paths.push_back(dir.file(c.name));
    EXPECT_TRUE(ffmpeg("-i " + source + " " + c.args + " " + paths.back()));
  }
  return paths;
}

// The whole report with the loudness is that of one thread (which decodes the file from the
// start once), whatever the threads.
TEST(MediaLoudness, EveryThreadCountGivesTheFiguresOfOne) {
  const scratch::temp_dir dir;
  for (const std::string &path : long_recordings(dir)) {
    SCOPED_TRACE(path);
    const std::string one =
        take_text(hushcut_analyze_media(path.c_str(), "{\"loudness\":true}", nullptr, nullptr));
    ASSERT_NE(one.find("\"integrated_lufs\""), std::string::npos) << one;
    ASSERT_NE(one.find("\"i\":12,"), std::string::npos) << one;
    for (const char *n : {"2", "3", "16"}) {
      const std::string opts = std::string("{\"loudness\":true,\"threads\":") + n + "}";
      EXPECT_EQ(take_text(hushcut_analyze_media(path.c_str(), opts.c_str(), nullptr, nullptr)), one)
          << "threads " << n;
    }
  }
}

// Feeds every loudness in `into` with the frames of a decode of the file at marked from the
// start, as the analysis does, with the pre-roll of its decoder.
void decode_into(const std::string &marked, std::vector<hush::media_loudness *> into) {
  hush::media_input in;
  ASSERT_EQ(hush::media_open(marked.c_str(), &in), 0) << hushcut_last_error();
  const AVCodec *codec = avcodec_find_decoder(in.stream()->codecpar->codec_id);
  ASSERT_NE(codec, nullptr);
  hush::media_decoder dec;
  ASSERT_EQ(dec.open(in), 0) << hushcut_last_error();
  hush::decoded_audio a;
  bool started = false;
  while (dec.next(&a) == 1) {
    for (hush::media_loudness *l : into) {
      if (!started) {
        ASSERT_EQ(l->start(a.sample_rate, a.channels), 0);
        l->set_preroll(hush::preroll_packets(codec->name));
      }
      l->add(a, avio_tell(in.format->pb));
    }
    started = true;
  }
}

// The figures of the whole and of each chapter, byte for byte, or the message.
std::string measured(hush::media_loudness &l, const hush_chapter &c) {
  hush::loudness_set out;
  if (l.measure(&c, 1, &out) != 0) return hushcut_last_error();
  std::string bytes(reinterpret_cast<const char *>(&out.whole), sizeof out.whole);
  bytes.append(reinterpret_cast<const char *>(out.chapters.get()), sizeof(hush::loudness_figures));
  return bytes;
}

// A chapter that starts at a mark, a frame before it or a frame after it is a slice of its own
// (the whole recording's three pieces are the others): its worker starts at that mark or the
// one before, and measures what one worker decoding from the start measures. So does a worker
// whose file is shorter this time than the marks say, down to before its mark, and one whose
// file was replaced by another after the marks were made.
TEST(MediaLoudness, SlicesStartingAtAndNextToMarks) {
  const scratch::temp_dir dir;
  const std::vector<std::string> paths = long_recordings(dir);
  for (size_t k = 0; k < paths.size(); ++k) {
    const std::string &path = paths[k];
    const scratch::bytes whole = scratch::read_file(path);
    const std::string shorter = path + ".short", replaced = path + ".replaced";
    ASSERT_TRUE(scratch::write_file(
        shorter, scratch::bytes(whole.begin(), whole.begin() + whole.size() / 2)));
    ASSERT_TRUE(scratch::write_file(replaced, whole));
    for (const std::string &measured_path : {path, shorter, replaced}) {
      hush::media_loudness one(measured_path.c_str(), 1, nullptr);
      hush::media_loudness many(measured_path.c_str(), 16, nullptr);
      decode_into(path, {&one, &many});
      if (measured_path == replaced) { // another codec's file of the same source
        ASSERT_TRUE(scratch::write_file(replaced, scratch::read_file(paths[(k + 1) % 3])));
      }
      const int32_t rate = kLongRate;
      const hush::decode_checkpoints::mark m = many.marks().at_or_before(int64_t{40} * rate);
      ASSERT_GT(m.frames, int64_t{30} * rate);
      for (const int64_t first : {m.frames - 1, m.frames, m.frames + 1}) {
        SCOPED_TRACE("a chapter from frame " + std::to_string(first) + " of " + measured_path);
        // The start as a float that the chapter's span turns back into `first`.
        float t0 = static_cast<float>(static_cast<double>(first) / rate);
        while (static_cast<int64_t>(std::floor(t0 * static_cast<float>(rate))) < first)
          t0 = std::nextafter(t0, 1e9f);
        while (static_cast<int64_t>(std::floor(t0 * static_cast<float>(rate))) > first)
          t0 = std::nextafter(t0, 0.0f);
        ASSERT_EQ(static_cast<int64_t>(std::floor(t0 * static_cast<float>(rate))), first);
        const hush_chapter c{t0, t0 + 20.0f, -6.0f};
        const std::string want = measured(one, c);
        ASSERT_EQ(want.size(), 2 * sizeof(hush::loudness_figures)) << want;
        EXPECT_TRUE(measured(many, c) == want);
      }
    }
  }
}

// Half an hour of AAC in M4A, whose workers all decode from the start, the index past the log's
// size: workers sharing one input measure, byte for byte, what one worker measures, and by default
// (the index far below what would crowd memory) each worker opens its own.
TEST(MediaLoudness, WorkersSharingOneInputMeasureWhatOneMeasures) {
  const scratch::temp_dir dir;
  // Two minutes encoded, their packets fifteen times over.
  const std::string part = dir.file("part.m4a"), list = dir.file("parts.txt");
  const std::string path = dir.file("long.m4a");
  ASSERT_TRUE(
      ffmpeg("-i " + make_source(dir, 122.3, kLongRate) + " -ac 1 -c:a aac -b:a 8k " + part));
  std::string parts;
  for (int k = 0; k < 15; ++k)
    parts += "file '" + part + "'\n";
  ASSERT_TRUE(scratch::write_file(list, scratch::bytes(parts.begin(), parts.end())));
  ASSERT_TRUE(ffmpeg("-f concat -safe 0 -i " + list + " -c copy " + path));
  hush::media_loudness one(path.c_str(), 1, nullptr);
  hush::media_loudness shared(path.c_str(), 8, nullptr);
  hush::media_loudness own(path.c_str(), 8, nullptr);
  shared.set_share_above(0);
  decode_into(path, {&one, &shared, &own});
  const hush_chapter c{611.3f, 1790.0f, -6.0f}; // past the shared log's first ten minutes
  const std::string want = measured(one, c);
  ASSERT_EQ(want.size(), 2 * sizeof(hush::loudness_figures)) << want;
  EXPECT_TRUE(measured(shared, c) == want);
  EXPECT_TRUE(shared.shared());
  EXPECT_TRUE(measured(own, c) == want);
  EXPECT_FALSE(own.shared());
}
#endif

} // namespace
