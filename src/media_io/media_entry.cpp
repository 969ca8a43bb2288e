// hushcut_analyze_media: a WAV file the exact reader takes goes its way; every other input, and
// standard input always, is decoded through FFmpeg's libraries.
#include "hush_internal.h"

#include "brelvox_silence/messages.h"
#include "brelvox_silence/progress_schedule.h"
#include "media_io/media_analysis.h"
#include "media_io/media_open.h"

#include <cstring>

#include <sys/stat.h>

namespace {

// Whether path is a regular file that the WAV reader opens. Anything else (a pipe or a device
// included) is left unread, so that FFmpeg still sees its first bytes.
bool exact_wav(const char *path) {
  struct stat st;
  if (std::strcmp(path, "-") == 0 || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  hush::wav_source src;
  const bool ok = hush::wav_open(path, &src) == 0;
  hush_clear_error();
  return ok;
}

} // namespace

extern "C" {

char *hushcut_analyze_media(const char *path, const char *opts_json, hushcut_progress_cb cb,
                            void *user_data) {
  hush_clear_error();
  if (path == nullptr) {
    hush_set_error(hush::msg::null_media_path);
    return nullptr;
  }
  hush_opts opts;
  if (hush_parse_opts(opts_json, &opts) != 0) return nullptr;
  if (exact_wav(path)) return hushcut_analyze_progress(path, opts_json, cb, user_data);

  hush_progress progress{cb, user_data, -1, 0};
  if (hush::report(&progress, hush::schedule::start) != 0) return nullptr;
  hush::media_input in;
  if (hush::media_open(path, &in) != 0) return nullptr;
  return hush::analyze_media_file(path, in, opts_json, hush::worker_count(&opts), &progress);
}

} // extern "C"
