// Which recordings are decoded in segments on several threads, and how they are cut.
#ifndef HUSH_SEGMENT_POLICY_H
#define HUSH_SEGMENT_POLICY_H

#include "media_io/media_open.h"

#include <stddef.h>
#include <stdint.h>

namespace hush {

/* How a recording is cut for decoding on several threads. */
struct segment_layout {
  int32_t workers = 2;        // decoding threads
  int32_t preroll = 0;        // packets decoded before each segment and thrown away
  int64_t segment_frames = 0; // audio in a segment, by its packets' durations, in frames
  size_t segment_bytes = 0;   // at most this much compressed data in a segment
  size_t queue_bytes = 0;     // decoded samples a worker holds before it waits
};

/* Packets a segment's decoder needs to see before the segment's first packet so that its samples
   are those of a decode from the start, for the decoder named; -1 for any decoder where that is
   not shown, which decodes every recording in one piece. */
int32_t preroll_packets(const char *decoder_name);

/* The layout for the recording at path, opened as in, with `workers` threads. False when it is
   decoded in one piece: one worker, a path that is not a regular file (a damaged segment makes
   the recording be decoded again from the start, so it must be open to reading twice), or a
   decoder without a pre-roll. */
bool plan_segments(const char *path, const media_input &in, int32_t workers, segment_layout *out);

} // namespace hush

#endif // HUSH_SEGMENT_POLICY_H
