// Decoding a recording in segments on several threads, handed over in the order of a decode from
// the start.
#ifndef HUSH_SEGMENTED_DECODER_H
#define HUSH_SEGMENTED_DECODER_H

#include "media_io/media_decoder.h"
#include "media_io/segment_policy.h"

#include <memory>

namespace hush {

/* One thread reads the packets and cuts them into segments on packet boundaries; each segment
   goes, with the pre-roll packets before it, to a worker with a decoder of its own, which keeps
   the samples of the segment's own packets in a bounded queue; next() takes them segment by
   segment. A segment whose decoder refused data, or whose samples change format, stops the work:
   the recording is then decoded in one piece, where the counts and messages are exact. */
class segmented_decoder {
public:
  enum result : int32_t { frame = 1, end = 0, one_piece = 2 };

  segmented_decoder();
  /* Stops every thread and waits for it. */
  ~segmented_decoder();
  segmented_decoder(const segmented_decoder &) = delete;
  segmented_decoder &operator=(const segmented_decoder &) = delete;

  /* Starts the threads on in, which they use until this decoder ends; one_piece when they could
     not start. */
  int32_t start(media_input &in, const segment_layout &layout);

  /* The next frame of the recording: `frame` with *out (valid until the next call) and
     *position, the input's position after reading the packet it came from; `end`; or
     `one_piece` when the recording must be decoded from the start on one thread. */
  int32_t next(decoded_audio *out, int64_t *position);

  struct shared;

private:
  std::unique_ptr<shared> s_;
};

} // namespace hush

#endif // HUSH_SEGMENTED_DECODER_H
