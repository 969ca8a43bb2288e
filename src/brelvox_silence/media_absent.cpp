// The media functions of a build without FFmpeg's libraries: each fails with one message.
#include "base/base.h"

#include "base/messages.h"

extern "C" {

// The parameters are unnamed because none is read: a null path gets the same message as a good
// one, and the callback is not called.
char *hushcut_analyze_media(const char *, const char *, hushcut_progress_cb, void *) {
  hush_clear_error();
  hush_set_error(hush::msg::no_media_support);
  return nullptr;
}

// The caller's bins stay unwritten.
char *hushcut_analyze_envelope(const char *, const char *, int32_t, float *, float *,
                               hushcut_progress_cb, void *) {
  hush_clear_error();
  hush_set_error(hush::msg::no_media_support);
  return nullptr;
}

// Failure is -1 here, not 0, as the int32_t result is otherwise a count of chapters.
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
