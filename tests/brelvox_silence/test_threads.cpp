// Many threads analysing, streaming and exporting different inputs at once. Every thread has its
// own file, format, rate, options and output directory, and a failure of its own; the expected
// results are computed one after the other beforehand, and each thread checks its results and its
// error texts against them while the others run.
#include "base/base.h"
#include "progress_recorder.h"
#include "take_text.h"
#include "wav_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 24;
constexpr int kRounds = 3;

struct job {
  int id = 0;
  std::string wav, opts, out_dir, bad_path;
  std::vector<float> pcm;
  std::string pcm_opts;
  wavb::bytes data; // the file's data chunk, fed to a stream
  wavs::format fmt;
  // Expected, computed on the main thread.
  std::string report, pcm_report;
  std::vector<progress_recorder::call> progress;
  int32_t count = 0;
  std::map<std::string, wavb::bytes> files;
  std::string fail_msg;
  // Found by the thread.
  std::vector<std::string> problems;

  void expect(bool ok, const std::string &what) {
    if (!ok) problems.push_back(what);
  }

  // The job's own failing call; returns the message it left, or a note when it did not fail.
  std::string fail() {
    switch (id % 8) {
    case 0: return take_text(hushcut_analyze(wav.c_str(), "{"));
    case 1: return take_text(hushcut_analyze(wav.c_str(), "[1, 2]"));
    case 2:
    case 3:
    case 7: return take_text(hushcut_analyze(bad_path.c_str(), opts.c_str()));
    case 4: {
      progress_recorder c;
      c.cancel_at = 1 + id % 3; // a short file sends about five reports
      return take_text(
          hushcut_analyze_progress(wav.c_str(), opts.c_str(), progress_recorder::cb, &c));
    }
    case 5: return take_text(hushcut_analyze_pcm(pcm.data(), -1 - id, pcm_opts.c_str()));
    default: {
      const int32_t n = hushcut_write_chapters(wav.c_str(), opts.c_str(), bad_path.c_str());
      return n == -1 ? std::string("NULL ") + hushcut_last_error()
                     : "export gave " + std::to_string(n);
    }
    }
  }

  // The data chunk fed to a stream of the job's own in pieces of a job's own size.
  std::string stream_report() {
    hushcut_stream *s = hushcut_stream_new(fmt.rate, fmt.channels, opts.c_str());
    const size_t frame_bytes = fmt.channels * (fmt.bits / 8u);
    const int32_t code = fmt.bits == 8    ? HUSHCUT_U8
                         : fmt.bits == 16 ? HUSHCUT_S16
                         : fmt.bits == 24 ? HUSHCUT_S24
                         : fmt.tag == 1   ? HUSHCUT_S32
                                          : HUSHCUT_F32;
    const int64_t frames = static_cast<int64_t>(data.size() / frame_bytes);
    for (int64_t pos = 0, piece = 997 + 31 * id; pos < frames; pos += piece) {
      const int64_t n = frames - pos < piece ? frames - pos : piece;
      if (hushcut_stream_feed(s, data.data() + pos * frame_bytes, n, code) != 0) break;
    }
    const std::string text = take_text(hushcut_stream_finish(s));
    hushcut_stream_free(s);
    return text;
  }

  void run(std::atomic<int> &gate) {
    gate.fetch_add(1);
    while (gate.load() < kThreads)
      std::this_thread::yield();
    for (int round = 0; round < kRounds; ++round) {
      const std::string tag = "round " + std::to_string(round) + ": ";
      expect(take_text(hushcut_analyze(wav.c_str(), opts.c_str())) == report, tag + "file report");
      expect(std::string(hushcut_last_error()).empty(), tag + "error text after a success");

      expect(fail() == "NULL " + fail_msg, tag + "own failure");
      // Let the other threads fail and succeed in between: the text must still be this thread's.
      for (int i = 0; i < 200; ++i)
        std::this_thread::yield();
      expect(hushcut_last_error() == fail_msg, tag + "error text kept: " + hushcut_last_error());

      expect(take_text(hushcut_analyze_pcm(pcm.data(), static_cast<int32_t>(pcm.size()),
                                           pcm_opts.c_str())) == pcm_report,
             tag + "pcm report");
      expect(std::string(hushcut_last_error()).empty(), tag + "error text cleared");

      progress_recorder seen;
      expect(take_text(hushcut_analyze_progress(wav.c_str(), opts.c_str(), progress_recorder::cb,
                                                &seen)) == report,
             tag + "progress report");
      expect(seen.calls == progress, tag + "progress sequence");

      expect(stream_report() == report, tag + "stream report");
      expect(std::string(hushcut_last_error()).empty(), tag + "error text after a stream");

      expect(hushcut_write_chapters(wav.c_str(), opts.c_str(), out_dir.c_str()) == count,
             tag + "export count " + hushcut_last_error());
      expect(scratch::dir_files(out_dir) == files, tag + "exported files");
    }
  }
};

TEST(Threads, ConcurrentAnalysesAndExports) {
  const scratch::temp_dir tmp;
  const std::string dir = tmp.path();
  const int32_t rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 12000};
  const wavs::format widths[] = {
      {1, 1, 0, 8}, {1, 1, 0, 16}, {1, 1, 0, 24}, {1, 1, 0, 32}, {3, 1, 0, 32}};
  const char *messages[] = {"invalid options JSON",
                            "options must be a JSON object",
                            "cannot open wav file",
                            "data read fail",
                            "cancelled",
                            "negative n_samples",
                            "out_dir exists but is not a directory",
                            "unsupported bit depth"};
  std::vector<job> jobs(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    job &j = jobs[i];
    j.id = i;
    wavs::format f = widths[i % 5];
    f.rate = rates[i % 8];
    f.channels = static_cast<uint16_t>(1 + i % 3);
    const int bursts = 1 + i % 4;
    std::vector<wavs::segment> segs{{0.5 + 0.05 * i, 0.0f}};
    for (int b = 0; b < bursts; ++b) {
      segs.push_back({1.5 + 0.25 * ((i + b) % 4), 0.6f - 0.1f * static_cast<float>(b)});
      segs.push_back({1.0, 0.0f});
    }
    const std::vector<float> sig = wavs::tones(f.rate, segs);
    const wavb::bytes bytes = wavs::wav(f, sig);
    const std::string name = dir + "/job" + std::to_string(i);
    j.wav = name + ".wav";
    ASSERT_TRUE(scratch::write_file(j.wav, bytes));
    j.out_dir = name + "-out";
    const std::string common =
        "\"min_chapter_s\": 1.0, \"min_silence_s\": 0.5, \"padding_s\": 0.1, "
        "\"threshold_db\": " +
        std::to_string(-40 + 2 * (i % 3));
    j.opts = "{" + common + (i % 4 == 3 ? ", \"max_chapter_s\": 0.7}" : "}");
    j.pcm = sig;
    j.data = wavs::data_body(f, sig);
    j.fmt = f;
    j.pcm_opts = "{" + common + ", \"sample_rate\": " + std::to_string(f.rate) + "}";
    j.fail_msg = messages[i % 8];
    switch (i % 8) {
    case 2: j.bad_path = name + "-missing.wav"; break;
    case 3:
      j.bad_path = name + "-cut.wav";
      ASSERT_TRUE(scratch::write_file(j.bad_path, wavb::first_n(bytes, bytes.size() / 2)));
      break;
    case 6:
      j.bad_path = name + "-file";
      ASSERT_TRUE(scratch::write_file(j.bad_path, wavb::filler(1)));
      break;
    case 7: {
      wavs::format odd = f;
      odd.bits = 12;
      j.bad_path = name + "-12bit.wav";
      ASSERT_TRUE(scratch::write_file(j.bad_path, wavb::join({wavb::riff(), wavs::fmt_chunk(odd),
                                                              wavb::data_chunk(wavb::filler(4))})));
      break;
    }
    default: break;
    }

    // The expected results, one job at a time.
    j.report = take_text(hushcut_analyze(j.wav.c_str(), j.opts.c_str()));
    ASSERT_EQ(j.report.find("NULL"), std::string::npos) << j.report;
    ASSERT_EQ(j.stream_report(), j.report) << "job " << i;
    j.pcm_report = take_text(
        hushcut_analyze_pcm(j.pcm.data(), static_cast<int32_t>(j.pcm.size()), j.pcm_opts.c_str()));
    ASSERT_EQ(j.pcm_report.find("NULL"), std::string::npos) << j.pcm_report;
    progress_recorder rec;
    take_text(hushcut_analyze_progress(j.wav.c_str(), j.opts.c_str(), progress_recorder::cb, &rec));
    j.progress = rec.calls;
    j.count = hushcut_write_chapters(j.wav.c_str(), j.opts.c_str(), j.out_dir.c_str());
    ASSERT_GE(j.count, bursts) << "job " << i << " finds too few chapters to be worth checking";
    j.files = scratch::dir_files(j.out_dir);
    ASSERT_EQ(j.files.size(), static_cast<size_t>(j.count) + 1);
    ASSERT_EQ(j.fail(), "NULL " + j.fail_msg) << "job " << i;
  }

  std::atomic<int> gate{0};
  std::vector<std::thread> threads;
  for (job &j : jobs)
    threads.emplace_back([&j, &gate] { j.run(gate); });
  for (std::thread &t : threads)
    t.join();

  for (const job &j : jobs)
    for (const std::string &p : j.problems)
      ADD_FAILURE() << "job " << j.id << ": " << p;
}

} // namespace

#if defined(HUSHCUT_HAVE_LOUDNESS)
// Analyses whose loudness runs on workers of their own, several at once: each gives the report of
// one thread, and a cancellation stops its workers and leaves only its own thread's message.
TEST(Threads, LoudnessWorkers) {
  const scratch::temp_dir tmp;
  const wavs::format f{1, 2, 8000, 16};
  std::vector<wavs::segment> segs{{0.5, 0.0f}};
  for (int b = 0; b < 12; ++b) { // two minutes and more: a whole of three pieces, and chapters
    segs.push_back({8.0 + b % 3, 0.2f + 0.05f * static_cast<float>(b % 5)});
    segs.push_back({1.5, 0.0f});
  }
  const std::string wav = tmp.file("loud.wav");
  ASSERT_TRUE(scratch::write_file(wav, wavs::wav(f, wavs::tones(f.rate, segs))));
  const std::string report = take_text(hushcut_analyze(wav.c_str(), "{\"loudness\":true}"));
  ASSERT_NE(report.find("\"i\":12,"), std::string::npos) << report;

  constexpr int kHosts = 4;
  std::vector<std::string> problems[kHosts];
  std::vector<std::thread> hosts;
  for (int h = 0; h < kHosts; ++h) {
    hosts.emplace_back([&, h] {
      for (int round = 0; round < 2; ++round) {
        const std::string opts = "{\"loudness\":true,\"threads\":" + std::to_string(2 + h) + "}";
        if (take_text(hushcut_analyze(wav.c_str(), opts.c_str())) != report)
          problems[h].push_back("report with " + opts);
        // Cancels at the first report at or past its percent. The calling thread reports the
        // workers' share only when it runs, so the others may carry it past a percent (or to the
        // end, after the last report) in between: a given percent may never be reported, but the
        // final report always comes.
        int32_t cancel_at = 96 + (h + round) % 4;
        const hushcut_progress_cb past = [](int32_t percent, const char *, void *at) -> int32_t {
          return percent >= *static_cast<const int32_t *>(at) ? 1 : 0;
        };
        if (take_text(hushcut_analyze_progress(wav.c_str(), opts.c_str(), past, &cancel_at)) !=
            "NULL cancelled")
          problems[h].push_back("cancellation with " + opts);
      }
    });
  }
  for (std::thread &t : hosts)
    t.join();
  for (int h = 0; h < kHosts; ++h)
    EXPECT_TRUE(problems[h].empty()) << "host " << h << ": " << problems[h].front();
}
#endif
