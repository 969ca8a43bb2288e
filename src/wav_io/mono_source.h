// The sources behind hushcut_reader: the mono samples of a recording at its own rate, read in
// order, with a move to any source index. The reader turns them into the analysis's 16 kHz
// samples.
#ifndef HUSH_MONO_SOURCE_H
#define HUSH_MONO_SOURCE_H

#include "wav_io/wav_io.h"

#include <memory>

namespace hush {

class mono_source {
public:
  virtual ~mono_source() = default;
  // Up to max mono samples from the current position into out: how many, 0 at the end, or -1
  // with the message set.
  virtual int64_t read(float *out, size_t max) = 0;
  // Moves so that the next read starts at source index `index`, or at the end when the source
  // is shorter: where it now stands, or -1 with the message set (the next move may try again).
  virtual int64_t move_to(int64_t index) = 0;
};
using source_ptr = std::unique_ptr<mono_source>;

struct source_info {
  int32_t rate = 0;
  int64_t frames = -1; // the whole length, or -1 until the end is reached
};

// A WAV file that hush_wav_read reads, with its checks and messages; its mixed samples are those
// of hush_wav_read.
int32_t open_wav_samples(const char *path, source_ptr *out, source_info *info);

} // namespace hush

#endif // HUSH_MONO_SOURCE_H
