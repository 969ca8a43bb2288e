// Where a decode from the start stood at packet boundaries every few seconds, so that a later
// decode of the same file can start near a frame: it reads the packets up to a boundary without
// decoding them and knows the exact frame its next frame begins with.
#ifndef HUSH_DECODE_CHECKPOINTS_H
#define HUSH_DECODE_CHECKPOINTS_H

#include "base/base.h"

#include <stdint.h>

namespace hush {

class decode_checkpoints {
public:
  /* A boundary: every frame decoded from packets the demuxer had read up to `position` (the
     input's position after reading them) comes before frame `frames`, every later frame from
     the packets after them. */
  struct mark {
    int64_t position;
    int64_t frames;
  };

  /* Forgets every mark and the frames counted: a decode begun again, with marks at least
     `spacing` frames apart. */
  void reset(int64_t spacing);
  /* n frames decoded from the packets read up to position (which never falls). Marks that find
     no memory are left out: the next decode starts further back. */
  void add(int64_t position, int64_t n);
  /* The frames counted so far. */
  int64_t frames() const { return frames_; }
  /* The last mark at or before frame `frame`; {-1, 0} when there is none (the start). */
  mark at_or_before(int64_t frame) const;

private:
  heap_ptr<mark> marks_;
  size_t n_ = 0;
  size_t capacity_ = 0;
  int64_t spacing_ = 0;
  int64_t next_ = 0; // frames at which the next mark may be set
  int64_t position_ = -1;
  int64_t frames_ = 0;
};

} // namespace hush

#endif // HUSH_DECODE_CHECKPOINTS_H
