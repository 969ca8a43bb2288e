// The media functions of a build without FFmpeg's libraries: each fails with one message.
#include "hush_internal.h"

#include "brelvox_silence/messages.h"
#include "brelvox_silence/sample_reader.h"

#include <cstring>

extern "C" {

// Lets callers link and get an ordinary error; arguments go unread, so even a null path gives this
// message. media_entry.cpp defines both analysis functions too, so a program links only one of the
// files.
char *hushcut_analyze_media(const char *, const char *, hushcut_progress_cb, void *) {
  hush_clear_error();
  hush_set_error(hush::msg::no_media_support);
  return nullptr;
}

// The caller's bins stay unwritten, so null shows they hold no envelope.
char *hushcut_analyze_envelope(const char *, const char *, int32_t, float *, float *,
                               hushcut_progress_cb, void *) {
  hush_clear_error();
  hush_set_error(hush::msg::no_media_support);
  return nullptr;
}

// Failure is -1 here, not null, and the callback is never called.
int32_t hushcut_split_media(const char *, const char *, const char *, const char *,
                            hushcut_progress_cb, void *) {
  hush_clear_error();
  hush_set_error(hush::msg::no_media_support);
  return -1;
}

int32_t hushcut_mark_media(const char *, const char *, const char *, const char *,
                           hushcut_progress_cb, void *) {
  hush_clear_error();
  hush_set_error(hush::msg::no_media_support);
  return -1;
}

} // extern "C"

namespace hush {

// Only a WAV file can be read: a file that is no WAV at all fails for want of the media
// libraries, one that is a WAV file the reader refuses keeps the reader's message.
int32_t open_media_samples(const char *, const char *wav_message, source_ptr *, source_info *) {
  const bool no_wav = std::strcmp(wav_message, msg::not_riff_wave) == 0 ||
                      std::strcmp(wav_message, msg::file_too_small) == 0;
  hush_set_error(no_wav ? msg::no_media_support : wav_message);
  return -1;
}

} // namespace hush
