// The ffmpeg command that makes the media tests' inputs, and FFmpeg's own messages kept quiet
// in the tests' process (the damaged inputs would fill the log).
#ifndef HUSHCUT_TESTS_FFMPEG_COMMAND_H
#define HUSHCUT_TESTS_FFMPEG_COMMAND_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace ffcmd {

struct quiet_ffmpeg : testing::Environment {
  void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};
inline const testing::Environment *const kQuiet =
    testing::AddGlobalTestEnvironment(new quiet_ffmpeg);

// Runs the ffmpeg command with the given arguments; true when it succeeded.
inline bool ffmpeg(const std::string &args) {
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args;
  return std::system(cmd.c_str()) == 0;
}

} // namespace ffcmd

#endif // HUSHCUT_TESTS_FFMPEG_COMMAND_H
