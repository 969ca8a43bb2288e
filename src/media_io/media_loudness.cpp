// The loudness of a media file and of its chapters. The second decoding hands each block's frames
// to the meters of the chapters they fall in, each chapter its own meter from its first frame, so
// a chapter is measured as the same frames cut out and measured alone would be.
#include "media_io/media_loudness.h"

#include "brelvox_silence/messages.h"
#include "loudness/span_loudness.h"
#include "media_io/media_open.h"

#include <cstring>
#include <new>

namespace {

// A meter's figures as those of a span in one piece; the meter is released.
void finish(hush::loudness_meter &meter, hush::loudness_figures *out) {
  hush::piece_result r;
  meter.finish(&r);
  hush::span_figures(&r, 1, out);
}

} // namespace

namespace hush {

int32_t media_loudness::start(int32_t rate, int32_t channels) {
  rate_ = rate;
  channels_ = static_cast<uint32_t>(channels);
  return whole_.start(channels_, rate_);
}

bool media_loudness::to_float(const decoded_audio &audio) {
  const size_t count = static_cast<size_t>(audio.n_frames) * channels_;
  if (count > cap_) {
    void *p = std::realloc(buf_.get(), sizeof(float) * count);
    if (p == nullptr) {
      hush_set_error(msg::out_of_memory);
      return false;
    }
    buf_.release();
    buf_.reset(static_cast<float *>(p));
    cap_ = count;
  }
  decode_mix(kind_of_format(audio.sample_format), static_cast<const unsigned char *>(audio.data),
             count, 1, buf_.get(), set_);
  return true;
}

int32_t media_loudness::add(const decoded_audio &audio) {
  if (!to_float(audio)) return -1;
  frames_ += audio.n_frames;
  return whole_.add(buf_.get(), static_cast<size_t>(audio.n_frames));
}

int32_t media_loudness::measure(const hush_chapter *chapters, int32_t n_chapters,
                                loudness_set *out) {
  const size_t n = static_cast<size_t>(n_chapters);
  out->channels = channels_;
  finish(whole_, &out->whole);
  out->chapters.reset(
      static_cast<loudness_figures *>(std::malloc(sizeof(loudness_figures) * (n + 1))));
  heap_ptr<loudness_span> spans(
      static_cast<loudness_span *>(std::malloc(sizeof(loudness_span) * (n + 1))));
  if (!out->chapters || !spans) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  int64_t total = 0;
  for (size_t k = 0; k < n; ++k) {
    spans.get()[k] = chapter_span(chapters[k], rate_, frames_, out->chapters.get() + k);
    total += spans.get()[k].count;
  }
  if (total == 0) { // nothing to decode again: every chapter is empty
    for (size_t k = 0; k < n; ++k) {
      loudness_meter empty;
      if (empty.start(channels_, rate_) != 0) return -1;
      finish(empty, out->chapters.get() + k);
    }
    return 0;
  }

  // Chapters come in time order and may share a frame or more (contiguous chapters, padding),
  // so every chapter whose frames the block reaches has its own meter.
  std::unique_ptr<loudness_meter[]> meters(new (std::nothrow) loudness_meter[n]);
  heap_ptr<bool> done(static_cast<bool *>(std::calloc(n, sizeof(bool))));
  if (!meters || !done) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  media_input in;
  media_decoder decoder;
  if (media_open(path_, &in) != 0 || decoder.open(in) != 0) return -1;
  size_t first = 0; // the first chapter not yet measured
  size_t next = 0;  // the first chapter not yet started
  int64_t pos = 0, measured = 0;
  decoded_audio audio;
  while (first < n) {
    const int32_t got = decoder.next(&audio);
    if (got < 0) return -1;
    if (got == 0 || audio.sample_rate != rate_ || audio.channels != static_cast<int32_t>(channels_))
      break; // shorter or different this time: the chapters keep what they had
    if (!to_float(audio)) return -1;
    const int64_t end = pos + audio.n_frames;
    for (; next < n && spans.get()[next].first < end; ++next)
      if (meters[next].start(channels_, rate_) != 0) return -1;
    for (size_t k = first; k < next; ++k) {
      const loudness_span &sp = spans.get()[k];
      if (done.get()[k]) continue;
      const int64_t a = sp.first > pos ? sp.first : pos;
      const int64_t b = sp.first + sp.count < end ? sp.first + sp.count : end;
      if (b > a) {
        if (meters[k].add(buf_.get() + static_cast<size_t>(a - pos) * channels_,
                          static_cast<size_t>(b - a)) != 0)
          return -1;
        measured += b - a;
      }
      if (sp.first + sp.count <= end) {
        finish(meters[k], sp.out);
        done.get()[k] = true;
      }
    }
    while (first < n && done.get()[first])
      ++first;
    pos = end;
    if (hush_progress_report(progress_, 95 + static_cast<int32_t>(4 * measured / total),
                             HUSH_STAGE_DETECT) != 0)
      return -1;
  }
  // Past the end of a shorter second decoding, a chapter keeps what it had.
  for (size_t k = first; k < n; ++k) {
    if (done.get()[k]) continue;
    if (k >= next && meters[k].start(channels_, rate_) != 0) return -1;
    finish(meters[k], spans.get()[k].out);
  }
  return 0;
}

} // namespace hush
