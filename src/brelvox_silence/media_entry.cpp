// hushcut_analyze_media and hushcut_analyze_envelope: a WAV file the exact reader takes goes its
// way; every other input, and standard input always, is decoded through FFmpeg's libraries.
#include "base/base.h"
#include "brelvox_silence/entry.h"
#include "energy_vad/energy_vad.h"
#include "loudness/loudness.h"
#include "wav_io/wav_io.h"

#include "base/messages.h"
#include "base/progress_schedule.h"
#include "brelvox_silence/c_boundary.h"
#include "brelvox_silence/media_analysis.h"
#include "media_io/media_loudness.h"
#include "media_io/media_open.h"

#include <cstring>

#include <sys/stat.h>

namespace {

// Whether path is a regular file that the WAV reader opens. Anything else (a pipe or a device
// included) is left unread, so that FFmpeg still sees its first bytes.
bool exact_wav(const char *path) {
  struct stat st;
  // The "-" test comes first, so a file really named "-" is never looked up. stat follows symbolic
  // links, so a link to a regular file counts as one.
  if (std::strcmp(path, "-") == 0 || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  hush::wav_source src;
  const bool ok = hush::wav_open(path, &src) == 0;
  // A refusal by the WAV reader is not a failure of the call: its message must not linger while
  // the decoder takes its turn.
  hush_clear_error();
  return ok;
}

} // namespace

namespace hush {

// The options are checked before the path is touched, so bad options are reported even when the
// file does not exist. The split and mark functions come through here too, with an env that asks
// for level frames.
char *analyze_recording(const char *path, const char *opts_json, hushcut_progress_cb cb,
                        void *user_data, const hush::envelope_request *env) {
  hush::options opts;
  if (hush::parse_options(opts_json, &opts) != 0 || hush::loudness_available(opts) != 0)
    return nullptr;
  if (exact_wav(path)) return hush::analyze_wav(path, opts_json, cb, user_data, env);

  // Measuring loudness may decode the recording again from its path, which standard input cannot
  // offer. "-" always gets this far, since exact_wav turns it down.
  if (opts.loudness != 0 && std::strcmp(path, "-") == 0) {
    hush_set_error(hush::msg::loudness_of_stdin);
    return nullptr;
  }
  hush_progress progress{cb, user_data, -1, 0};
  // analyze_media_file expects this first report to have been made. A nonzero result ends the call
  // before the input is opened.
  if (hush::report(&progress, hush::schedule::start) != 0) return nullptr;
  hush::media_input in;
  if (hush::media_open(path, &in, &progress) != 0) return nullptr;
  hush::media_loudness loudness(path, hush::worker_count(&opts), &progress);
  // A null loudness makes the analysis skip the measurement, although the object is built either
  // way.
  return hush::analyze_media_file(path, in, opts_json, hush::worker_count(&opts), &progress, env,
                                  opts.loudness != 0 ? &loudness : nullptr);
}

} // namespace hush

namespace {

using hush::analyze_recording;

char *analyze_media(const char *path, const char *opts_json, hushcut_progress_cb cb,
                    void *user_data) {
  hush_clear_error();
  // exact_wav hands path to strcmp, so null has to stop here.
  if (path == nullptr) {
    hush_set_error(hush::msg::null_media_path);
    return nullptr;
  }
  return analyze_recording(path, opts_json, cb, user_data, nullptr);
}

char *analyze_envelope(const char *path, const char *opts_json, int32_t n_points, float *min_db,
                       float *max_db, hushcut_progress_cb progress, void *user_data) {
  hush_clear_error();
  // The first fault in this order wins: a null path with n_points 0 reports the path.
  const char *bad = path == nullptr                          ? hush::msg::null_media_path
                    : n_points < 1                           ? hush::msg::invalid_n_points
                    : min_db == nullptr || max_db == nullptr ? hush::msg::null_bins
                                                             : nullptr;
  if (bad != nullptr) {
    hush_set_error(bad);
    return nullptr;
  }
  // The frames member is left out, and the decoding route then fills the n_points bins instead of
  // a list of levels.
  const hush::envelope_request env{n_points, min_db, max_db};
  return analyze_recording(path, opts_json, progress, user_data, &env);
}

} // namespace

extern "C" {

char *hushcut_analyze_media(const char *path, const char *opts_json, hushcut_progress_cb cb,
                            void *user_data) {
  return hush::c_boundary<char *>(nullptr,
                                  [&] { return analyze_media(path, opts_json, cb, user_data); });
}

char *hushcut_analyze_envelope(const char *path, const char *opts_json, int32_t n_points,
                               float *min_db, float *max_db, hushcut_progress_cb progress,
                               void *user_data) {
  return hush::c_boundary<char *>(nullptr, [&] {
    return analyze_envelope(path, opts_json, n_points, min_db, max_db, progress, user_data);
  });
}

} // extern "C"
