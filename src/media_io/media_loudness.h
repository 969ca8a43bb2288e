// The loudness of a media file: the whole recording from the frames the analysis decodes, each
// chapter from a second decoding of the file, since chapters are known only at the end.
#ifndef HUSH_MEDIA_LOUDNESS_H
#define HUSH_MEDIA_LOUDNESS_H

#include "hush_internal.h"
#include "loudness/loudness_meter.h"
#include "media_io/media_decoder.h"

namespace hush {

class media_loudness final : public chapter_loudness {
public:
  /* path is decoded again for the chapters; progress (which may be null) gets 95 to 99. */
  media_loudness(const char *path, hush_progress *progress) : path_(path), progress_(progress) {}

  /* Starts the whole recording's meter; -1 with the message. */
  int32_t start(int32_t rate, int32_t channels);
  /* Measures the frames of the analysis's decoding; -1 with the message. */
  int32_t add(const decoded_audio &audio);
  int32_t measure(const hush_chapter *chapters, int32_t n_chapters, loudness_set *out) override;

private:
  // Interleaved floats of audio into buf_; false with the message.
  bool to_float(const decoded_audio &audio);

  const char *path_;
  hush_progress *progress_;
  int32_t rate_ = 0;
  uint32_t channels_ = 0;
  int64_t frames_ = 0;
  loudness_meter whole_;
  heap_ptr<float> buf_;
  size_t cap_ = 0; // floats buf_ holds
  isa set_ = best_isa();
};

} // namespace hush

#endif // HUSH_MEDIA_LOUDNESS_H
