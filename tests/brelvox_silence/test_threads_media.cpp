// Segmented media decoding under concurrency: several host threads analyse media files, each
// call on worker threads of its own, one of them cancelled midway; every report is that of one
// thread. Short, so that it runs in seconds under ThreadSanitizer.
#include "base/base.h"
#include "ffmpeg_command.h"
#include "progress_recorder.h"
#include "scratch_files.h"
#include "take_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Threads, SegmentedMediaDecodingAlongsideOtherCalls) {
  const scratch::temp_dir dir;
  const std::string wav = dir.file("source.wav");
  const std::string make =
      "-f lavfi -i "
      "\"aevalsrc=exprs='0.4*sin(2*PI*(200+50*t)*t)*gt(mod(t,5.3),1.5)|0.3*sin(2*PI*330*t)*gt(mod("
      "t,5.3),1.5)':s=44100:d=13.7\" -c:a pcm_s16le " +
      wav;
  ASSERT_TRUE(ffmpeg(make));
  const std::vector<std::string> files = {dir.file("a.mp3"), dir.file("b.flac")};
  for (const std::string &f : files)
    ASSERT_TRUE(ffmpeg("-i " + wav + " " + f));
  std::vector<std::string> want;
  for (const std::string &f : files)
    want.push_back(
        take_text(hushcut_analyze_media(f.c_str(), "{\"threads\": 1}", nullptr, nullptr)));

  constexpr int kHosts = 3;
  std::vector<std::vector<std::string>> got(kHosts);
  std::vector<std::thread> hosts;
  for (int h = 0; h < kHosts; ++h) {
    hosts.emplace_back([&, h] {
      const std::string opts = "{\"threads\": " + std::to_string(2 + h) + "}";
      for (const std::string &f : files)
        got[h].push_back(
            take_text(hushcut_analyze_media(f.c_str(), opts.c_str(), nullptr, nullptr)));
      progress_recorder rec;
      rec.cancel_at = 3 + h;
      got[h].push_back(take_text(
          hushcut_analyze_media(files[0].c_str(), opts.c_str(), progress_recorder::cb, &rec)));
    });
  }
  for (std::thread &t : hosts)
    t.join();
  for (int h = 0; h < kHosts; ++h) {
    ASSERT_EQ(got[h].size(), 3u);
    EXPECT_EQ(got[h][0], want[0]) << "host " << h;
    EXPECT_EQ(got[h][1], want[1]) << "host " << h;
    EXPECT_EQ(got[h][2], "NULL cancelled") << "host " << h;
  }
}

#if defined(HUSHCUT_HAVE_LOUDNESS)
// The loudness of media files, each worker decoding from a mark of the analysis's decoding,
// while other hosts do the same: every report is that of one thread, and a cancellation at any
// share of the loudness stops it, with progress that never falls, reported on the host's own
// thread alone.
TEST(Threads, MediaLoudnessFromMarks) {
  const scratch::temp_dir dir;
  const std::string wav = dir.file("source.wav");
  ASSERT_TRUE(ffmpeg("-f lavfi -i \"aevalsrc=exprs='0.4*sin(2*PI*(200+50*t)*t)*gt(mod(t,5.3),1.5)"
                     "':s=16000:d=71.3\" -c:a pcm_s16le " +
                     wav));
  const std::vector<std::string> files = {dir.file("a.mp3"), dir.file("b.ogg"), dir.file("c.flac")};
  std::vector<std::string> want;
  for (const std::string &f : files) {
    ASSERT_TRUE(ffmpeg("-i " + wav + " " + f));
    want.push_back(
        take_text(hushcut_analyze_media(f.c_str(), "{\"loudness\":true}", nullptr, nullptr)));
    ASSERT_NE(want.back().find("\"integrated_lufs\""), std::string::npos) << want.back();
  }

  struct host_progress {
    progress_recorder rec;
    std::thread::id host = std::this_thread::get_id();
    bool elsewhere = false;
    static int32_t cb(int32_t percent, const char *stage, void *u) {
      auto *p = static_cast<host_progress *>(u);
      if (std::this_thread::get_id() != p->host) p->elsewhere = true;
      return progress_recorder::cb(percent, stage, &p->rec);
    }
  };
  constexpr int kHosts = 3;
  std::vector<std::vector<std::string>> problems(kHosts);
  std::vector<std::thread> hosts;
  for (int h = 0; h < kHosts; ++h) {
    hosts.emplace_back([&, h] {
      const std::string opts = "{\"loudness\":true,\"threads\":" + std::to_string(2 + 2 * h) + "}";
      for (size_t k = 0; k < files.size(); ++k) {
        if (take_text(hushcut_analyze_media(files[k].c_str(), opts.c_str(), nullptr, nullptr)) !=
            want[k])
          problems[h].push_back("report of " + files[k]);
        host_progress p;
        p.rec.cancel_at_percent = 96 + static_cast<int32_t>((h + k) % 4);
        if (take_text(hushcut_analyze_media(files[k].c_str(), opts.c_str(), host_progress::cb,
                                            &p)) != "NULL cancelled")
          problems[h].push_back("cancellation of " + files[k]);
        if (p.elsewhere) problems[h].push_back("progress off the host's thread: " + files[k]);
        for (size_t c = 1; c < p.rec.calls.size(); ++c)
          if (p.rec.calls[c].first < p.rec.calls[c - 1].first)
            problems[h].push_back("progress fell: " + files[k]);
        if (p.rec.calls.empty() || p.rec.calls.back().first != p.rec.cancel_at_percent)
          problems[h].push_back("cancelled elsewhere: " + files[k]);
      }
    });
  }
  for (std::thread &t : hosts)
    t.join();
  for (int h = 0; h < kHosts; ++h)
    EXPECT_TRUE(problems[h].empty()) << "host " << h << ": " << problems[h].front();
}
#endif

} // namespace
