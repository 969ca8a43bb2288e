#include "commands/input_analysis.h"

#include <sys/stat.h>

#include <cstring>

namespace hushcut_tool {
namespace {

// The WAV reader's messages for a file that is no WAV file it takes; the media decoding may
// still read it (RF64, over 2 GiB, cut short, or another format altogether).
bool refused_as_wav(const char *message) {
  static const char *const refusals[] = {"seek failed",
                                         "file too small for WAV",
                                         "wav exceeds 2GB limit",
                                         "not a RIFF/WAVE file",
                                         "bad fmt chunk",
                                         "fmt read fail",
                                         "fmt skip fail",
                                         "data chunk too large",
                                         "data read fail",
                                         "missing fmt or data chunk",
                                         "invalid channel/sample rate",
                                         "unsupported WAV format",
                                         "unsupported bit depth",
                                         "invalid frame size"};
  for (const char *r : refusals)
    if (std::strcmp(message, r) == 0) return true;
  return false;
}

// A pipe or a device is read once, so it goes to the media decoding at once; a path that cannot
// be opened gets the WAV reader's message, which names the file's problem.
bool read_once(const std::string &path) {
  struct stat st;
  return path == "-" ||
         (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
}

const char *const no_media = "built without media support";

} // namespace

report_text analyse_input(const std::string &path, const std::string &options,
                          hushcut_progress_cb cb, void *user_data, std::string &error) {
  const char *p = path.c_str(), *o = options.c_str();
  report_text text;
  if (!read_once(path)) {
    text.reset(hushcut_analyze_progress(p, o, cb, user_data));
    error = text ? "" : hushcut_last_error();
    if (text || !refused_as_wav(error.c_str())) return text;
  }
  text.reset(hushcut_analyze_media(p, o, cb, user_data));
  // Without media support the WAV reader's word on a file says what is wrong with it.
  if (!text && !error.empty() && std::strcmp(hushcut_last_error(), no_media) == 0)
    error += std::string(" (") + no_media + ": WAV files only)";
  else if (!text)
    error = hushcut_last_error();
  return text;
}

} // namespace hushcut_tool
