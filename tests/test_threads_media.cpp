// Segmented media decoding under concurrency: several host threads analyse media files, each
// call on worker threads of its own, one of them cancelled midway; every report is that of one
// thread. Short, so that it runs in seconds under ThreadSanitizer.
#include "ffmpeg_command.h"
#include "hush_internal.h"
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

} // namespace
