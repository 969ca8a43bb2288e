// What the entry points share among themselves: the analysis of a WAV file behind
// hushcut_analyze_progress, which the media functions take for a WAV file the exact reader opens.
#ifndef HUSH_ENTRY_H
#define HUSH_ENTRY_H

#include "base/base.h"
#include "energy_vad/energy_vad.h"

namespace hush {

/* hushcut_analyze_progress, which also fills env's bins when env is given. */
char *analyze_wav(const char *wav_path, const char *opts_json, hushcut_progress_cb cb,
                  void *user_data, const envelope_request *env);

/* hushcut_analyze_media, which also fills env's bins (or frames) when env is given. */
char *analyze_recording(const char *path, const char *opts_json, hushcut_progress_cb cb,
                        void *user_data, const envelope_request *env);

} // namespace hush

#endif // HUSH_ENTRY_H
