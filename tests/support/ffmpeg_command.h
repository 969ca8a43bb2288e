// The ffmpeg command, for the tests that make their media inputs at test time.
#ifndef HUSHCUT_TESTS_FFMPEG_COMMAND_H
#define HUSHCUT_TESTS_FFMPEG_COMMAND_H

#include <cstdlib>
#include <string>

// Runs the ffmpeg command with the given arguments, quietly; true when it succeeded.
inline bool ffmpeg(const std::string &args) {
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args;
  return std::system(cmd.c_str()) == 0;
}

#endif // HUSHCUT_TESTS_FFMPEG_COMMAND_H
