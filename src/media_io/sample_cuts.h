// Chapters cut at the exact sample from audio that arrives in blocks: which samples of each block
// go to which chapter file.
#ifndef HUSH_SAMPLE_CUTS_H
#define HUSH_SAMPLE_CUTS_H

#include "media_io/media_write.h"

namespace hush {

/* Receives the chapters' samples in order: a file started, runs of frames of the block being cut,
   the file finished. */
struct chapter_sink {
  virtual bool open() const = 0;
  /* Starts the file of a chapter of `frames` frames. */
  virtual int32_t start(const std::string &path, int64_t frames) = 0;
  /* Frames [from, from + count) of the current block. */
  virtual int32_t take(int64_t from, int64_t count) = 0;
  /* Frames [from, from + count) of the current block kept aside, after any kept before, for
     take_held to add to the file; start forgets them. */
  virtual int32_t hold(int64_t from, int64_t count) = 0;
  virtual int32_t take_held() = 0;
  virtual int32_t finish() = 0;

protected:
  ~chapter_sink() = default;
};

/* Frames floor(t0 * rate) to ceil(t1 * rate) of each chapter, in single precision as the WAV
   export cuts, from blocks of frames counted from the recording's first. Chapters that meet (one's
   t1 the next one's t0) meet at one frame, floor(t * rate): the files then tile the recording
   without a frame in two of them. The last chapter, when it ends within the analysis's step
   (1/16000 s, and a frame) of the recording's end, takes the recording to its last frame: the
   frames past its end are held until the recording ends or goes on past them. */
class sample_cutter {
public:
  sample_cutter(const std::vector<chapter_span> &chapters, const std::vector<std::string> &paths,
                chapter_sink &sink, int32_t rate)
      : chapters_(chapters), paths_(paths), sink_(sink), rate_(static_cast<float>(rate)),
        slack_(rate / 16000 + 2) {}

  /* Hands the sink the parts of the next block of n frames that belong to chapters. */
  int32_t take(int64_t n);
  /* Finishes the chapter open at the end of the recording and makes the files of any chapters
     past it, holding no audio. */
  int32_t finish();

private:
  const std::vector<chapter_span> &chapters_;
  const std::vector<std::string> &paths_;
  chapter_sink &sink_;
  // Where chapter k's frames start and stop.
  int64_t first_of(size_t k) const;
  int64_t last_of(size_t k) const;

  float rate_;
  int64_t slack_; // frames past the last chapter's end that still count as the recording's end
  size_t k_ = 0;
  int64_t position_ = 0;
  int64_t held_ = 0;     // frames held past the last chapter's end
  bool holding_ = false; // the last chapter has reached its end and holds what follows
};

} // namespace hush

#endif // HUSH_SAMPLE_CUTS_H
