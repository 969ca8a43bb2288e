// The loudness of a WAV file or of samples in memory, and of each chapter: every span is read
// again from its source, so each chapter is measured exactly as its own recording would be.
#include "loudness/span_loudness.h"

#include "base/messages.h"

#include <cstring>
#include <new>

namespace {

// The analysed WAV file read again by positioned reads on its open descriptor, which the workers
// share: each reads its own frames, and a path since renamed or replaced changes nothing.
class wav_reader final : public hush::frame_reader {
public:
  explicit wav_reader(const hush::wav_source &src) : src_(src) {}
  int32_t open(size_t block) {
    raw_.reset(static_cast<unsigned char *>(std::malloc(block * src_.frame_bytes())));
    if (raw_) return 0;
    hush_set_error(hush::msg::out_of_memory);
    return -1;
  }
  int32_t read(int64_t first, size_t n, float *out) override {
    if (hush::wav_pread_frames(src_, first, n, raw_.get()) < n) {
      hush_set_error(hush::msg::data_read_fail);
      return -1;
    }
    // One channel at a time is the plain decode of every sample, interleaved as stored.
    hush::decode_mix(src_.kind, raw_.get(), n * src_.channels, 1, out, set_);
    return 0;
  }

private:
  const hush::wav_source &src_;
  hush::heap_ptr<unsigned char> raw_;
  hush::isa set_ = hush::best_isa();
};

class wav_frames final : public hush::frame_source {
public:
  explicit wav_frames(const hush::wav_source &src) : src_(src) {}
  int32_t open(std::unique_ptr<hush::frame_reader> *out) const override {
    std::unique_ptr<wav_reader> r(new (std::nothrow) wav_reader(src_));
    if (!r) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
    if (r->open(hush::kSpanBlock) != 0) return -1;
    *out = std::move(r);
    return 0;
  }

private:
  const hush::wav_source &src_;
};

class memory_reader final : public hush::frame_reader {
public:
  explicit memory_reader(const float *x) : x_(x) {}
  int32_t read(int64_t first, size_t n, float *out) override {
    std::memcpy(out, x_ + first, n * sizeof(float));
    return 0;
  }

private:
  const float *x_;
};

class memory_frames final : public hush::frame_source {
public:
  explicit memory_frames(const float *x) : x_(x) {}
  int32_t open(std::unique_ptr<hush::frame_reader> *out) const override {
    out->reset(new (std::nothrow) memory_reader(x_));
    if (*out) return 0;
    hush_set_error(hush::msg::out_of_memory);
    return -1;
  }

private:
  const float *x_;
};

// The whole recording and then each chapter.
int32_t measure_all(const hush::frame_source &source, uint32_t channels, int32_t rate,
                    int64_t frames, const hush_chapter *chapters, int32_t n_chapters,
                    int32_t workers, hush_progress *progress, hush::loudness_set *out) {
  const size_t n = static_cast<size_t>(n_chapters);
  out->channels = channels;
  out->chapters.reset(
      static_cast<hush::loudness_figures *>(std::malloc(sizeof(hush::loudness_figures) * (n + 1))));
  hush::heap_ptr<hush::loudness_span> spans(
      static_cast<hush::loudness_span *>(std::malloc(sizeof(hush::loudness_span) * (n + 1))));
  if (!out->chapters || !spans) {
    hush_set_error(hush::msg::out_of_memory);
    return -1;
  }
  spans.get()[0] = hush::loudness_span{0, frames, &out->whole};
  for (size_t k = 0; k < n; ++k)
    spans.get()[k + 1] = hush::chapter_span(chapters[k], rate, frames, out->chapters.get() + k);
  return hush::measure_spans(source, channels, rate, spans.get(), n + 1, workers, progress);
}

} // namespace

namespace hush {

int32_t wav_loudness(const wav_source &src, const hush_chapter *chapters, int32_t n_chapters,
                     int32_t workers, hush_progress *progress, loudness_set *out) {
  return measure_all(wav_frames(src), src.channels, src.sample_rate, src.frames, chapters,
                     n_chapters, workers, progress, out);
}

int32_t samples_loudness(const float *samples, int64_t n, int32_t rate,
                         const hush_chapter *chapters, int32_t n_chapters, int32_t workers,
                         loudness_set *out) {
  return measure_all(memory_frames(samples), 1, rate, n, chapters, n_chapters, workers, nullptr,
                     out);
}

} // namespace hush
