// The single streaming pass over a WAV file: decodes, resamples and measures it block by block
// into the level envelope, then segments the envelope, reporting progress by the schedule.
#include "hush_internal.h"

#include "brelvox_silence/messages.h"
#include "brelvox_silence/progress_schedule.h"

#include <cmath>
#include <cstring>

namespace {

// Collects 16 kHz samples and turns every whole frame among them into its level; keeps only the
// samples that a later frame still needs.
class level_sink {
public:
  static constexpr size_t kCapacity = 320 + 16384;

  level_sink(float *window, float *envelope, int32_t frames, hush::isa set)
      : win_(window), env_(envelope), total_(frames), set_(set) {}

  float *tail() { return win_ + len_; }
  size_t room() const { return kCapacity - len_; }
  size_t held() const { return len_; }
  const float *held_samples() const { return win_; }

  // Takes the n samples just written at tail(). Frames go to the level loop in multiples of 8
  // (its widest step) until the last ones. Once all frames are done, the 0 to 159 samples after
  // the last one (fewer than 320 in all) only gather, as they belong to no frame.
  void commit(size_t n) {
    len_ += n;
    if (len_ < 320 || next_ >= total_) return;
    size_t count = (len_ - 320) / 160 + 1;
    const size_t left = static_cast<size_t>(total_ - next_);
    if (count >= left) {
      count = left;
    } else if (count > 8) {
      count -= count % 8;
    }
    hush::frame_levels(win_, count, env_ + next_, set_);
    next_ += static_cast<int32_t>(count);
    const size_t used = 160 * count;
    std::memmove(win_, win_ + used, (len_ - used) * sizeof(float));
    len_ -= used;
  }

  void push(const float *x, size_t n) {
    while (n > 0) {
      const size_t take = n < room() ? n : room();
      std::memcpy(tail(), x, take * sizeof(float));
      commit(take);
      x += take;
      n -= take;
    }
  }

private:
  float *win_;
  float *env_;
  int32_t total_;
  hush::isa set_;
  size_t len_ = 0;
  int32_t next_ = 0;
};

// The first output index from lo on whose left source index floor(i / r) is at least hi, that
// is the first output that needs a source sample beyond hi.
int64_t first_output_past(int64_t hi, double r, int64_t lo, int64_t m) {
  auto left = [r](int64_t i) {
    return static_cast<int64_t>(std::floor(static_cast<double>(i) / r));
  };
  int64_t i = static_cast<int64_t>(std::ceil(static_cast<double>(hi) * r));
  if (i < lo) i = lo;
  if (i > m) i = m;
  while (i > lo && left(i - 1) >= hi)
    --i;
  while (i < m && left(i) < hi)
    ++i;
  return i;
}

} // namespace

namespace hush {

int32_t analyze_source(wav_source &src, const hush_opts *opts, hush_progress *progress,
                       file_analysis *out) {
  const int64_t frames = src.frames;
  const int32_t rate = src.sample_rate;
  if (frames == 0) {
    // The reader succeeds with no frames and the resampler refuses them.
    progress_plan plan(progress, 0, rate, 0);
    if (plan.through(progress_plan::read_done) != 0) return -1;
    hush_set_error(msg::invalid_resample_args);
    return -1;
  }
  int32_t m = 0;
  if (resample_count(static_cast<int32_t>(frames), rate, &m) != 0) {
    // The message is set; the reports before it may still turn it into a cancellation.
    progress_plan(progress, frames, rate, 0).through(progress_plan::resample_start);
    return -1;
  }
  progress_plan plan(progress, frames, rate, m);
  const int32_t n_frames = frame_count(m);
  const size_t frame_bytes = src.frame_bytes();
  const size_t block = block_frames(frame_bytes, 32768);
  heap_ptr<float> env(
      static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(n_frames))));
  heap_ptr<unsigned char> raw(static_cast<unsigned char *>(std::malloc(block * frame_bytes)));
  heap_ptr<float> dec(static_cast<float *>(std::malloc(sizeof(float) * (block + 1))));
  heap_ptr<float> win(static_cast<float *>(std::malloc(sizeof(float) * level_sink::kCapacity)));
  if (!env || !raw || !dec || !win) {
    hush_set_error(msg::out_of_memory);
    plan.through(progress_plan::detect_start);
    return -1;
  }

  const isa set = best_isa();
  level_sink sink(win.get(), env.get(), n_frames, set);
  const double r = 16000.0 / static_cast<double>(rate);
  const int64_t last = frames - 1;
  float *d = dec.get(); // d[0] carries the last sample of the block before
  int64_t next_out = 0;
  for (int64_t pos = 0; pos < frames;) {
    const size_t nb =
        static_cast<size_t>(frames - pos) < block ? static_cast<size_t>(frames - pos) : block;
    if (wav_read_frames(src, static_cast<uint32_t>(pos), nb, raw.get()) != 0) return -1;
    decode_mix(src.kind, raw.get(), nb, src.channels, d + 1, set);
    if (rate == 16000) {
      sink.push(d + 1, nb);
    } else {
      // The outputs whose two source samples are all here; the rest wait for the next block.
      const float *window = pos > 0 ? d : d + 1;
      const int64_t window_base = pos > 0 ? pos - 1 : 0;
      const int64_t hi = pos + static_cast<int64_t>(nb) - 1;
      const int64_t end = hi == last ? m : first_output_past(hi, r, next_out, m);
      while (next_out < end) {
        const int64_t room = static_cast<int64_t>(sink.room());
        const int64_t n = end - next_out < room ? end - next_out : room;
        resample_span(window, window_base, last, r, next_out, next_out + n, sink.tail(), set);
        sink.commit(static_cast<size_t>(n));
        next_out += n;
      }
    }
    d[0] = d[nb];
    pos += static_cast<int64_t>(nb);
    if (plan.upto(static_cast<int32_t>(94 * pos / frames)) != 0) return -1;
  }
  // A signal shorter than one frame is measured over all its samples.
  if (m < 320) env.get()[0] = frame_level(sink.held_samples(), sink.held());
  if (plan.through(progress_plan::detect_done) != 0) return -1;

  hush_chapter *chapters = nullptr;
  const float duration = static_cast<float>(m) / 16000.0f;
  if (chapters_from_envelope(env.get(), n_frames, duration, opts, &chapters, &out->n_chapters,
                             &out->removed_s, &out->notes) != 0)
    return -1;
  out->chapters.reset(chapters);
  return 0;
}

} // namespace hush
