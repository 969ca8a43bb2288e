// Chained streams: recordings one after the other in one file (Ogg's links), each with headers
// and timestamps of its own.
#ifndef HUSH_STREAM_LINKS_H
#define HUSH_STREAM_LINKS_H

#include "media_io/media_open.h"

#include <stdint.h>

namespace hush {

/* Follows the packets of one audio stream and tells where a new link begins. */
class link_watch {
public:
  /* first: the stream's parameters as it opened, which the caller keeps. */
  explicit link_watch(const AVCodecParameters &first) : first_(first) {}

  /* Whether p begins a new link: a codec header among the packets, new codec data or changed
     parameters beside them (now: the stream's parameters after p was read), or a timestamp
     before the last one, as each link counts from its own start. */
  bool new_link(const AVPacket &p, const AVCodecParameters &now);

private:
  const AVCodecParameters &first_;
  int64_t last_dts_ = INT64_MIN;
};

/* 0 when the recording that in was opened from holds one link; -1 with `message` set when it is
   chained. Only Ogg chains its recordings; it is read through a second opening of the file, so
   in stays where it is. An input without a file name (a caller's reader) counts as one link. */
int32_t refuse_chained(const media_input &in, const char *message);

} // namespace hush

#endif // HUSH_STREAM_LINKS_H
