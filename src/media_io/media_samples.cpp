// A media file as a reader's source: its audio decoded on demand and each frame mixed to mono.
// The decoder only goes forward, so a move back opens the file again and decodes from the start;
// a move forward decodes and drops.
#include "media_io/media_io.h"

#include "base/messages.h"
#include "media_io/media_decoder.h"
#include "media_io/media_open.h"

#include <cstring>
#include <new>

namespace {

hush::sample_kind kind_of(int32_t format) {
  switch (format) {
  case HUSHCUT_U8: return hush::sample_kind::u8;
  case HUSHCUT_S16: return hush::sample_kind::s16;
  case HUSHCUT_S32: return hush::sample_kind::s32;
  default: return hush::sample_kind::f32;
  }
}

// An opened input and its decoder, which points into it.
struct decoding {
  hush::media_input in;
  hush::media_decoder decoder;
};

class media_samples final : public hush::mono_source {
public:
  // Opens the file and decodes up to its first frame, whose layout the whole stream keeps.
  int32_t open(const char *path) {
    path_.reset(strdup(path));
    if (!path_) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
    if (start() != 0) return -1;
    const int32_t got = next_frame();
    if (got < 0) return -1;
    if (got == 0) {
      hush_set_error(hush::msg::no_audio_decoded);
      return -1;
    }
    return 0;
  }
  int32_t rate() const { return rate_; }

  int64_t read(float *out, size_t max) override {
    if (!dec_) {
      // A move that failed to open the file again; the reader moves again before reading.
      hush_set_error(hush::msg::cannot_open_media);
      return -1;
    }
    if (changed_) {
      // The analysis stops at such a frame, and so does the reader until it starts again.
      hush_set_error(hush::msg::audio_layout_changed);
      return -1;
    }
    if (offset_ == frame_.n_frames) {
      const int32_t got = next_frame();
      if (got <= 0) return got;
    }
    const int64_t left = frame_.n_frames - offset_;
    const size_t n = static_cast<uint64_t>(left) < max ? static_cast<size_t>(left) : max;
    const size_t width = static_cast<size_t>(channels_) * hush::sample_bytes(kind_);
    const auto *raw = static_cast<const unsigned char *>(frame_.data);
    hush::decode_mix(kind_, raw + static_cast<size_t>(offset_) * width, n,
                     static_cast<uint32_t>(channels_), out, set_);
    offset_ += static_cast<int64_t>(n);
    pos_ += static_cast<int64_t>(n);
    return static_cast<int64_t>(n);
  }

  int64_t move_to(int64_t index) override {
    if (!dec_ || index < pos_) {
      dec_.reset();
      if (start() != 0) return -1;
    }
    while (pos_ < index) {
      if (changed_) {
        hush_set_error(hush::msg::audio_layout_changed);
        return -1;
      }
      if (offset_ == frame_.n_frames) {
        const int32_t got = next_frame();
        if (got < 0) return -1;
        if (got == 0) break;
      }
      const int64_t skip =
          frame_.n_frames - offset_ < index - pos_ ? frame_.n_frames - offset_ : index - pos_;
      offset_ += skip;
      pos_ += skip;
    }
    return pos_;
  }

private:
  // Opens the file from its start; the frame in hand is then none.
  int32_t start() {
    dec_.reset(new (std::nothrow) decoding);
    if (!dec_) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
    frame_ = hush::decoded_audio();
    offset_ = 0;
    pos_ = 0;
    changed_ = false;
    if (hush::media_open(path_.get(), &dec_->in) != 0 || dec_->decoder.open(dec_->in) != 0) {
      dec_.reset();
      return -1;
    }
    return 0;
  }

  // The next frame in hand: 1, 0 at the end, or -1. A frame of another rate or channel count
  // than the first fails as the analysis fails, and so does every read after it.
  int32_t next_frame() {
    hush::decoded_audio a;
    const int32_t got = dec_->decoder.next(&a);
    if (got <= 0) return got;
    if (rate_ == 0) {
      // As a stream of this layout would be refused.
      if (a.sample_rate < 1 || a.channels < 1) {
        hush_set_error(a.sample_rate < 1 ? hush::msg::invalid_sample_rate
                                         : hush::msg::invalid_channels);
        return -1;
      }
      rate_ = a.sample_rate;
      channels_ = a.channels;
    } else if (a.sample_rate != rate_ || a.channels != channels_) {
      hush_set_error(hush::msg::audio_layout_changed);
      changed_ = true;
      return -1;
    }
    frame_ = a;
    kind_ = kind_of(a.sample_format);
    offset_ = 0;
    return 1;
  }

  hush::heap_ptr<char> path_;
  std::unique_ptr<decoding> dec_;
  hush::decoded_audio frame_;
  int64_t offset_ = 0; // frames of frame_ already taken
  int64_t pos_ = 0;    // source index of the next sample
  int32_t rate_ = 0;
  int32_t channels_ = 0;
  bool changed_ = false;
  hush::sample_kind kind_ = hush::sample_kind::f32;
  hush::isa set_ = hush::best_isa();
};

} // namespace

namespace hush {

int32_t open_media_samples(const char *path, const char *, source_ptr *out, source_info *info) {
  std::unique_ptr<media_samples> src(new (std::nothrow) media_samples);
  if (!src) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  if (src->open(path) != 0) return -1;
  info->rate = src->rate();
  info->frames = -1;
  *out = std::move(src);
  return 0;
}

} // namespace hush
