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
#include <cstdlib>
#include <filesystem>
#include <string>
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

} // namespace
