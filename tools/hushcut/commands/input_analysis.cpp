#include "commands/input_analysis.h"

#include <sys/stat.h>

#include <cstring>

namespace hushcut_tool {
namespace {

// The caller's progress callback, noting whether the analysis got past reading the file: until
// then a failure is the WAV reader refusing the file, after it one about the recording itself.
struct watched_progress {
  hushcut_progress_cb cb;
  void *user_data;
  bool past_reading = false;
};

extern "C" int32_t watch_progress(int32_t percent, const char *stage, void *user_data) {
  auto *w = static_cast<watched_progress *>(user_data);
  if (std::strcmp(stage, "read") != 0) w->past_reading = true;
  return w->cb ? w->cb(percent, stage, w->user_data) : 0;
}

// A file the WAV reader refused as no WAV file it takes: the media decoding may still read it
// (RF64, over 2 GiB, cut short, or another format altogether). A file it cannot open is left at
// that, as is any failure once the file was read.
bool refused_as_wav(int32_t code, const watched_progress &w) {
  if (w.past_reading) return false;
  return code == HUSHCUT_E_FORMAT || code == HUSHCUT_E_UNSUPPORTED || code == HUSHCUT_E_LIMIT ||
         code == HUSHCUT_E_IO;
}

// A pipe or a device is read once, so it goes to the media decoding at once; a path that cannot
// be opened gets the WAV reader's failure, which names the file's problem.
bool read_once(const std::string &path) {
  struct stat st;
  return path == "-" ||
         (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
}

} // namespace

report_text analyse_input(const std::string &path, const std::string &options,
                          hushcut_progress_cb cb, void *user_data, failure &error) {
  const char *p = path.c_str(), *o = options.c_str();
  report_text text;
  error = {};
  if (!read_once(path)) {
    watched_progress w{cb, user_data};
    text.reset(hushcut_analyze_progress(p, o, watch_progress, &w));
    if (text) return text;
    error = last_failure();
    if (!refused_as_wav(error.code, w)) return text;
  }
  text.reset(hushcut_analyze_media(p, o, cb, user_data));
  if (text) {
    error = {};
    return text;
  }
  failure media = last_failure();
  // Without media support the WAV reader's word on a file says what is wrong with it.
  if (media.code == HUSHCUT_E_NOT_BUILT && !error.empty())
    error.message += " (" + media.message + ": WAV files only)";
  else
    error = media;
  return text;
}

} // namespace hushcut_tool
