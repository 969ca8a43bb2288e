// The incremental core of every pass over samples that arrive in order: the file pass and the
// streams. Mono samples at the source rate come in blocks; each 16 kHz sample that no later input
// can change is made at once and measured into the level envelope, and only what a later 16 kHz
// sample still needs is kept. The total length matters only at the end.
#ifndef HUSH_SAMPLE_PASS_H
#define HUSH_SAMPLE_PASS_H

#include "base/base.h"
#include "energy_vad/energy_vad.h"

#include <utility>

namespace hush {

class sample_pass {
public:
  // Buffers for blocks of up to `block` samples at `rate`, and room in the envelope for
  // `env_frames` frames (at least 1); with band, the speech band's envelope is measured beside
  // it. -1 with "out of memory".
  int32_t init(int32_t rate, size_t block, int64_t env_frames, bool band = false);

  size_t block() const { return block_; }
  // Where the next block of up to block() samples is written before take().
  float *input() { return src_.get() + (received_ - src_base_); }

  // Room in the envelope for every frame of an input of `total` samples, whose 16 kHz length
  // must fit 32 bits; the envelope grows at least twofold. -1 with "out of memory", and then
  // nothing has changed.
  int32_t reserve(int64_t total);
  // Takes the n samples (at most block()) just written at input(); the envelope must have room
  // for them (init or reserve).
  void take(size_t n);
  // Ends the input, which holds at least one sample: the last 16 kHz samples are made now that
  // the length is known, and the last frames measured.
  void finish();

  int64_t received() const { return received_; }
  // After finish: the 16 kHz length and the envelope of frame_count(resampled()) frames.
  int32_t resampled() const { return static_cast<int32_t>(m_); }
  const float *envelope() const { return env_.get(); }
  // The speech band's envelope of the same frames, or null without band.
  const float *band() const { return band_.get(); }
  // The frames measured so far: all of them after finish.
  int64_t measured() const { return env_len_; }
  // Levels of the whole frames made but not yet measured (before finish, at most kPendingMost);
  // returns their count.
  static constexpr size_t kPendingMost = 8;
  size_t pending_levels(float *out) const;
  // Hands the envelope over to the caller; the pass holds none afterwards.
  heap_ptr<float> take_envelope();
  heap_ptr<float> take_band() { return std::move(band_); }
  // Releases the buffers.
  void release();
  // Releases the buffers but the envelope, which stays readable.
  void release_work();

private:
  // Makes the 16 kHz samples [next_out_, end) from the held source and measures them.
  void make(int64_t end, int64_t last);
  // Takes n 16 kHz samples just written at the window's tail.
  void commit(size_t n);
  // Measures every whole frame in the window; all = false keeps up to 7 for a wider step.
  void measure(bool all);

  int32_t rate_ = 0;
  double r_ = 1.0;
  size_t block_ = 0;
  size_t hist_cap_ = 0;
  heap_ptr<float> src_; // source samples [src_base_, received_), then room for a block
  int64_t src_base_ = 0;
  int64_t received_ = 0;
  int64_t next_out_ = 0; // the first 16 kHz sample not made yet
  int64_t m_ = 0;
  // The 16 kHz samples from the first frame not measured yet, after the kBandRunIn before it.
  heap_ptr<float> win_;
  float *window() const;
  size_t win_len_ = 0;
  heap_ptr<float> env_;
  heap_ptr<float> band_;
  int64_t env_cap_ = 0;
  int64_t env_len_ = 0;
  isa set_ = isa::plain;
};

} // namespace hush

#endif // HUSH_SAMPLE_PASS_H
