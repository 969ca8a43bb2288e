// One WAV file analysed on several threads: the "threads" option against one thread on every
// encoding, channel count and a spread of rates and lengths (shorter than a span, a few spans with
// odd edges, an exact multiple of spans), for the envelope's bits, the reports, the chapter files,
// the progress, cancellation at every report and read failures.
#include "base/base.h"
#include "energy_vad/energy_vad.h"
#include "energy_vad/span_pass.h"
#include "progress_recorder.h"
#include "split_write/chapter_pieces.h"
#include "take_text.h"
#include "wav_io/wav_io.h"
#include "wav_signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct wav_case {
  wavs::format fmt;
  int64_t frames;
  bool spans; // long enough for several spans
};

// Rates from 8 kHz up to 192 kHz; a span is about 4 s at 8 and 16 kHz, 1.5 s at 44.1 kHz.
const wav_case kCases[] = {
    {{1, 1, 8000, 8}, 82417, true},    {{1, 2, 44100, 16}, 171989, true},
    {{1, 3, 48000, 24}, 158003, true}, {{1, 1, 11025, 32}, 84883, true},
    {{3, 2, 16000, 32}, 145601, true}, {{3, 2, 192000, 32}, 518401, true},
    {{1, 2, 22050, 8}, 121277, true},  {{0xFFFE, 1, 44100, 32}, 130001, true},
    {{1, 1, 16000, 16}, 130720, true}, // two spans of 408 levels exactly
    {{1, 1, 16000, 16}, 32000, false}, {{1, 2, 44100, 16}, 13230, false},
    {{3, 1, 8000, 32}, 100, false}, // shorter than one frame
};

const int32_t kValues[] = {2, 3, 16, 0};

// Tone bursts over a faint noise, so that every level of the envelope differs from its
// neighbours and the measured levels show in the report.
std::vector<float> recording(int32_t rate, int64_t frames) {
  std::vector<float> x(static_cast<size_t>(frames));
  uint32_t seed = 12345u + static_cast<uint32_t>(rate);
  for (int64_t i = 0; i < frames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / rate;
    const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.02;
    const bool on = static_cast<int64_t>(t * 1.7) % 3 != 2;
    const double tone = on ? 0.5 * std::sin(2.0 * M_PI * (300.0 + 40.0 * (i % 7)) * t) : 0.0;
    x[static_cast<size_t>(i)] = static_cast<float>(tone + noise);
  }
  return x;
}

std::string case_name(const wav_case &c) {
  return std::to_string(c.fmt.bits) + "-bit tag " + std::to_string(c.fmt.tag) + ", " +
         std::to_string(c.fmt.channels) + " ch, " + std::to_string(c.fmt.rate) + " Hz, " +
         std::to_string(c.frames) + " frames";
}

std::string with_threads(const std::string &opts, int32_t threads) {
  return "{\"threads\": " + std::to_string(threads) + (opts.empty() ? "}" : ", " + opts + "}");
}

const char kChapterOpts[] = "\"min_chapter_s\": 0.5, \"min_silence_s\": 0.3, \"padding_s\": 0.05";
const char kLevelOpts[] = "\"min_chapter_s\": 0.5, \"min_silence_s\": 0.3, \"padding_s\": 0.05, "
                          "\"threshold_auto\": true, \"steady_pauses\": true";

// The file of each case, written once.
class case_files {
public:
  case_files() {
    for (const wav_case &c : kCases)
      paths_.push_back(write(c));
  }
  const std::string &path(size_t i) const { return paths_[i]; }
  const std::string &dir() const { return tmp_.path(); }

private:
  std::string write(const wav_case &c) {
    const std::string p = tmp_.file("case" + std::to_string(paths_.size()) + ".wav");
    EXPECT_TRUE(scratch::write_file(p, wavs::wav(c.fmt, recording(c.fmt.rate, c.frames))));
    return p;
  }
  scratch::temp_dir tmp_;
  std::vector<std::string> paths_;
};

// The envelope from the whole-buffer reader and resampler, measured with the plain loop.
std::vector<float> reference_envelope(const std::string &path) {
  hush::wav_owner w;
  EXPECT_EQ(hush_wav_read(path.c_str(), &w.wav, nullptr), 0);
  float *raw = nullptr;
  int32_t m = 0;
  EXPECT_EQ(
      hush_resample_to_16k(w.wav.samples, w.wav.n_frames, w.wav.sample_rate, &raw, &m, nullptr), 0);
  hush::heap_ptr<float> x(raw);
  std::vector<float> env(static_cast<size_t>(hush::frame_count(m)));
  hush::frame_levels(x.get(), env.size(), env.data(), hush::isa::plain);
  return env;
}

TEST(Threads, SpanEnvelopeHasTheOnePassBits) {
  const case_files files;
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const wav_case &c = kCases[i];
    if (c.frames * 16000 / c.fmt.rate < 320) continue; // one level over the whole signal
    SCOPED_TRACE(case_name(c));
    const std::vector<float> expected = reference_envelope(files.path(i));
    for (int32_t workers : {2, 3, 16}) {
      hush::wav_source src;
      ASSERT_EQ(hush::wav_open(files.path(i).c_str(), &src), 0);
      int32_t m = 0;
      ASSERT_EQ(hush::resample_count(src.frames, src.sample_rate, &m), 0);
      hush::progress_plan plan(nullptr, src.frames, src.sample_rate, m);
      hush::heap_ptr<float> env;
      const int32_t rc = hush::span_envelope(src, m, workers, plan, &env);
      if (!c.spans) {
        EXPECT_EQ(rc, 1) << "a file of one span is left to the one-thread pass";
        continue;
      }
      ASSERT_EQ(rc, 0) << workers << " workers: " << hushcut_last_error();
      EXPECT_EQ(std::memcmp(env.get(), expected.data(), expected.size() * sizeof(float)), 0)
          << workers << " workers";
    }
  }
}

TEST(Threads, WavResultsMatchOneThread) {
  const case_files files;
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(case_name(kCases[i]));
    const char *path = files.path(i).c_str();
    const std::string one_levels = with_threads(kLevelOpts, 1);
    progress_recorder one_seen;
    const std::string report = take_text(
        hushcut_analyze_progress(path, one_levels.c_str(), progress_recorder::cb, &one_seen));
    ASSERT_EQ(report.find("NULL"), std::string::npos) << report;
    const std::string one_dir = files.dir() + "/one" + std::to_string(i);
    const int32_t count =
        hushcut_write_chapters(path, with_threads(kChapterOpts, 1).c_str(), one_dir.c_str());
    ASSERT_GE(count, kCases[i].spans ? 2 : 0) << hushcut_last_error();
    const auto chapter_files = scratch::dir_files(one_dir);

    for (int32_t threads : kValues) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      const std::string opts = with_threads(kLevelOpts, threads);
      progress_recorder seen;
      EXPECT_EQ(
          take_text(hushcut_analyze_progress(path, opts.c_str(), progress_recorder::cb, &seen)),
          report);
      EXPECT_EQ(seen.calls, one_seen.calls);
      EXPECT_EQ(take_text(hushcut_analyze(path, opts.c_str())), report);
#if HUSHCUT_HAVE_MEDIA
      EXPECT_EQ(take_text(hushcut_analyze_media(path, opts.c_str(), nullptr, nullptr)), report);
#endif
      const std::string dir =
          files.dir() + "/t" + std::to_string(i) + "_" + std::to_string(threads);
      EXPECT_EQ(
          hushcut_write_chapters(path, with_threads(kChapterOpts, threads).c_str(), dir.c_str()),
          count);
      EXPECT_EQ(scratch::dir_files(dir), chapter_files);
    }
  }
}

TEST(Threads, CancellingAtEveryReportStopsAsOneThreadDoes) {
  // 20 s at 44.1 kHz: fourteen spans, and a report of the reading every 1.5 s.
  const scratch::temp_dir tmp;
  const wavs::format fmt{1, 1, 44100, 16};
  const std::string file = tmp.file("long.wav");
  ASSERT_TRUE(scratch::write_file(file, wavs::wav(fmt, recording(fmt.rate, 882000))));
  const char *path = file.c_str();
  progress_recorder all;
  ASSERT_EQ(take_text(hushcut_analyze_progress(path, with_threads(kLevelOpts, 1).c_str(),
                                               progress_recorder::cb, &all))
                .find("NULL"),
            std::string::npos);
  ASSERT_GT(all.calls.size(), 20u);
  for (int32_t threads : {2, 16}) {
    const std::string opts = with_threads(kLevelOpts, threads);
    for (size_t k = 0; k < all.calls.size(); ++k) {
      progress_recorder seen;
      seen.cancel_at = static_cast<int>(k);
      EXPECT_EQ(
          take_text(hushcut_analyze_progress(path, opts.c_str(), progress_recorder::cb, &seen)),
          "NULL cancelled")
          << threads << " threads, cancel at " << k;
      EXPECT_EQ(seen.calls,
                std::vector<progress_recorder::call>(all.calls.begin(), all.calls.begin() + k + 1))
          << threads << " threads, cancel at " << k;
    }
  }
}

#if HUSHCUT_HAVE_MEDIA
TEST(Threads, CancelledWavSplitLeavesNoChapterFile) {
  const case_files files;
  const char *path = files.path(1).c_str();
  const std::string opts = with_threads(kChapterOpts, 3);
  progress_recorder all;
  const std::string full = files.dir() + "/full";
  ASSERT_GE(
      hushcut_split_media(path, opts.c_str(), full.c_str(), nullptr, progress_recorder::cb, &all),
      2)
      << hushcut_last_error();
  for (size_t k = 0; k < all.calls.size(); ++k) {
    const std::string dir = files.dir() + "/cut" + std::to_string(k);
    progress_recorder seen;
    seen.cancel_at = static_cast<int>(k);
    EXPECT_EQ(
        hushcut_split_media(path, opts.c_str(), dir.c_str(), nullptr, progress_recorder::cb, &seen),
        -1);
    EXPECT_STREQ(hushcut_last_error(), "cancelled");
    EXPECT_TRUE(scratch::dir_files(dir).empty()) << "cancelled at report " << k;
  }
}
#endif

// Damaged files fail with the one-thread text and progress: a data chunk cut short on disk fails
// as it is opened, and one cut after it was opened (a file shrinking under the reader) fails at
// the first frame that does not arrive, whichever span holds it.
TEST(Threads, ReadFailuresMatchOneThread) {
  const scratch::temp_dir tmp;
  const wavs::format fmt{1, 2, 44100, 16};
  const wavb::bytes bytes = wavs::wav(fmt, recording(fmt.rate, 171989));
  const std::string cut = tmp.file("cut.wav");
  ASSERT_TRUE(scratch::write_file(cut, wavb::first_n(bytes, bytes.size() / 2)));
  for (int32_t threads : kValues)
    EXPECT_EQ(take_text(hushcut_analyze(cut.c_str(), with_threads("", threads).c_str())),
              take_text(hushcut_analyze(cut.c_str(), "{\"threads\": 1}")));

  const std::string path = tmp.file("shrinks.wav");
  const size_t header = 44, frame_bytes = 4;
  // Cut in the first block, in a middle span, and in the last frames, which no level needs.
  for (int64_t keep : {int64_t{5000}, int64_t{100003}, int64_t{171986}}) {
    SCOPED_TRACE("frames kept " + std::to_string(keep));
    std::vector<progress_recorder::call> one_calls;
    for (int32_t threads : {1, 2, 3, 16}) {
      ASSERT_TRUE(scratch::write_file(path, bytes));
      hush::wav_source src;
      ASSERT_EQ(hush::wav_open(path.c_str(), &src), 0);
      ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(header + keep * frame_bytes + 1)), 0);
      hush::options opts;
      hush::options_defaults(&opts);
      opts.threads = threads;
      progress_recorder seen;
      hush::file_analysis out;
      hush_clear_error();
      EXPECT_EQ(hush::analyze_source(src, &opts, &seen.rec, &out), -1);
      EXPECT_STREQ(hushcut_last_error(), "data read fail");
      if (threads == 1)
        one_calls = seen.calls;
      else
        EXPECT_EQ(seen.calls, one_calls) << threads << " threads";
    }
    if (keep > 100000) {
      EXPECT_FALSE(one_calls.empty()) << "a later cut comes after some reports";
    }
  }
}

// The pieces the chapter export's workers make ahead are the codes of the decoded file, in the
// order the writer asks for them, an empty chapter and odd piece lengths included; a file cut
// short under them fails the piece holding the first missing frame and no earlier one.
TEST(Threads, ChapterPiecesAreTheDecodedCodesInOrder) {
  const scratch::temp_dir tmp;
  const wavs::format fmt{1, 2, 44100, 16};
  const std::string path = tmp.file("pieces.wav");
  const wavb::bytes bytes = wavs::wav(fmt, recording(fmt.rate, 171989));
  ASSERT_TRUE(scratch::write_file(path, bytes));
  hush::wav_owner w;
  ASSERT_EQ(hush_wav_read(path.c_str(), &w.wav, nullptr), 0);
  std::vector<int16_t> codes(static_cast<size_t>(w.wav.n_frames));
  hush::pcm16_encode(w.wav.samples, codes.size(), codes.data(), hush::isa::plain);

  const std::vector<hush::frame_range> files{{0, 50000}, {60000, 60000}, {60001, 171989}};
  const size_t piece = 7919;
  for (int64_t cut : {int64_t{-1}, int64_t{120000}}) {
    for (int32_t workers : {2, 3, 16}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, cut at " + std::to_string(cut));
      ASSERT_TRUE(scratch::write_file(path, bytes));
      hush::wav_source src;
      ASSERT_EQ(hush::wav_open(path.c_str(), &src), 0);
      if (cut >= 0) {
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(44 + cut * 4)), 0);
      }
      hush::chapter_pieces ahead;
      ASSERT_TRUE(ahead.start(src, files, piece, workers));
      std::vector<int16_t> scratch_block(piece);
      bool failed = false;
      for (const hush::frame_range &f : files) {
        for (int64_t at = f.first; at < f.end && !failed; at += static_cast<int64_t>(piece)) {
          const size_t n = std::min<int64_t>(piece, f.end - at);
          hush_clear_error();
          const int16_t *got = ahead.fill(scratch_block.data(), n);
          if (cut >= 0 && at + static_cast<int64_t>(n) > cut) {
            EXPECT_EQ(got, nullptr) << "piece at " << at;
            EXPECT_STREQ(hushcut_last_error(), "data read fail");
            failed = true;
            break;
          }
          ASSERT_NE(got, nullptr) << "piece at " << at << ": " << hushcut_last_error();
          EXPECT_EQ(std::memcmp(got, codes.data() + at, n * sizeof(int16_t)), 0)
              << "piece at " << at;
        }
      }
      EXPECT_EQ(failed, cut >= 0);
    }
  }
}

} // namespace
