// Private to the loudness module and the media input: the loudness of spans of one recording
// (the whole, each chapter), each its own meter, measured on worker threads.
#ifndef HUSH_SPAN_LOUDNESS_H
#define HUSH_SPAN_LOUDNESS_H

#include "base/base.h"
#include "energy_vad/energy_vad.h"
#include "loudness/loudness.h"
#include "loudness/loudness_meter.h"
#include "wav_io/wav_io.h"

namespace hush {

/* Frames a reader is asked for at a time, at most. */
inline constexpr size_t kSpanBlock = 16384;

/* Frames of a recording as interleaved floats, read by one thread. */
struct frame_reader {
  virtual ~frame_reader() = default;
  /* Frames [first, first + n) into out (n * channels floats); -1 with the message. */
  virtual int32_t read(int64_t first, size_t n, float *out) = 0;
};

/* Makes a reader for each worker; -1 with the message. */
struct frame_source {
  virtual int32_t open(std::unique_ptr<frame_reader> *out) const = 0;

protected:
  ~frame_source() = default;
};

/* Frames [first, first + count) measured into *out. */
struct loudness_span {
  int64_t first;
  int64_t count;
  loudness_figures *out;
};

/* A piece of a span: frames [first, first + count), whose first `lead` frames only settle the
   meter. */
struct loudness_piece {
  size_t span = 0;
  int64_t first = 0;
  int64_t lead = 0;
  int64_t count = 0;
};

/* The pieces that spans are measured in, span by span and in order within each: pieces of a
   minute, each after a span's first led in by a second, the same whatever the threads; with a
   place for each piece's result, the pieces' indices 0..n-1 for the caller to order as it shares
   them out, and the frames of all the pieces. */
struct piece_plan {
  std::unique_ptr<loudness_piece[]> pieces;
  std::unique_ptr<piece_result[]> results;
  heap_ptr<size_t> order;
  size_t n = 0;
  int64_t total = 0;
};

/* *out for spans; -1 with "out of memory". */
int32_t plan_pieces(const loudness_span *spans, size_t n_spans, int32_t rate, piece_plan *out);
/* Each span's figures from the results of its pieces (in the order plan_pieces made them); -1
   with "out of memory". */
int32_t merge_pieces(const loudness_piece *pieces, const piece_result *results, size_t n,
                     const loudness_span *spans);

/* The frames of a chapter, floor(t0 * rate) to ceil(t1 * rate) in single precision as the
   chapter export cuts them, within the recording's `frames`. */
loudness_span chapter_span(const hush_chapter &c, int32_t rate, int64_t frames,
                           loudness_figures *out);

/* Measures every span with its own meter on up to `workers` threads, the calling thread one of
   them, longest first. The calling thread reports progress from 95 to 99 ("detect") by the share
   of frames measured; a cancellation stops every worker. -1 with the message (a worker's message
   is passed on). */
int32_t measure_spans(const frame_source &source, uint32_t channels, int32_t rate,
                      loudness_span *spans, size_t n_spans, int32_t workers,
                      hush_progress *progress);

/* The loudness of the WAV file opened as src (still open: its frames are read again) and of its
   chapters. */
int32_t wav_loudness(const wav_source &src, const hush_chapter *chapters, int32_t n_chapters,
                     int32_t workers, hush_progress *progress, loudness_set *out);
/* The loudness of n mono samples at rate in memory and of their chapters. */
int32_t samples_loudness(const float *samples, int64_t n, int32_t rate,
                         const hush_chapter *chapters, int32_t n_chapters, int32_t workers,
                         loudness_set *out);

} // namespace hush

#endif // HUSH_SPAN_LOUDNESS_H
