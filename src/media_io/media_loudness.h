// The loudness of a media file and of its chapters, measured once the chapters are known from
// the file decoded again, since a decoder gives its frames in order only.
#ifndef HUSH_MEDIA_LOUDNESS_H
#define HUSH_MEDIA_LOUDNESS_H

#include "base/base.h"
#include "energy_vad/energy_vad.h"
#include "loudness/loudness.h"
#include "media_io/decode_checkpoints.h"
#include "media_io/media_decoder.h"

#include <sys/stat.h>

namespace hush {

class media_loudness final : public chapter_loudness {
public:
  /* path is decoded again on each of up to `workers` threads, each from near its slice where
     set_preroll allows; progress (which may be null) gets 95 to 99. */
  media_loudness(const char *path, int32_t workers, hush_progress *progress)
      : path_(path), workers_(workers), progress_(progress) {}

  /* The recording's layout, checked against what libebur128 takes; -1 with the message. */
  int32_t start(int32_t rate, int32_t channels);
  /* Counts the frames of the analysis's decoding, decoded from the packets read up to the
     input's position (never falling), and marks where it stood every few seconds. */
  void add(const decoded_audio &audio, int64_t position) {
    checkpoints_.add(position, audio.n_frames);
  }
  /* The packets a decoder needs before a mark to give the samples of a decode from the start
     (segment_policy.h), when the analysis decoded the file cleanly in segments; -1 (the
     default) has every worker decode from the file's start, as they also do when the file
     found at path by then is not the one found here. */
  void set_preroll(int32_t packets);
  /* Workers that decode from the start share one opened input where the container's index
     would cost the workers past the first more than `bytes` (and more than the packets the
     shared input keeps); below that each opens its own, which is quicker. */
  void set_share_above(int64_t bytes) { share_above_ = bytes; }
  /* Whether the last measure shared one input among its workers. */
  bool shared() const { return shared_; }
  int32_t measure(const hush_chapter *chapters, int32_t n_chapters, loudness_set *out) override;
  /* The marks of the analysis's decoding. */
  const decode_checkpoints &marks() const { return checkpoints_; }

private:
  const char *path_;
  int32_t workers_;
  hush_progress *progress_;
  int32_t rate_ = 0;
  uint32_t channels_ = 0;
  int32_t preroll_ = -1;
  int64_t share_above_ = int64_t{64} << 20;
  bool shared_ = false;
  struct stat file_ {}; // the file at path when the marks were made
  decode_checkpoints checkpoints_;
};

} // namespace hush

#endif // HUSH_MEDIA_LOUDNESS_H
