// A WAV file as a reader's source: its frames read in blocks and mixed to mono, and a move that
// only sets the next frame, since every frame's place in the file is known.
#include "wav_io/mono_source.h"

#include "base/messages.h"

#include <new>

namespace {

class wav_samples final : public hush::mono_source {
public:
  int32_t open(const char *path) {
    if (hush::wav_open(path, &src_) != 0) return -1;
    block_ = hush::block_frames(src_.frame_bytes(), 32768);
    raw_.reset(static_cast<unsigned char *>(std::malloc(block_ * src_.frame_bytes())));
    if (!raw_) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
    return 0;
  }
  int32_t rate() const { return src_.sample_rate; }
  int64_t frames() const { return src_.frames; }

  int64_t read(float *out, size_t max) override {
    const int64_t left = frames() - pos_;
    const size_t want = static_cast<uint64_t>(left) < max ? static_cast<size_t>(left) : max;
    for (size_t done = 0; done < want;) {
      const size_t n = want - done < block_ ? want - done : block_;
      if (hush::wav_read_frames(src_, static_cast<uint32_t>(pos_), n, raw_.get()) != 0) return -1;
      hush::decode_mix(src_.kind, raw_.get(), n, src_.channels, out + done, set_);
      done += n;
      pos_ += static_cast<int64_t>(n);
    }
    return static_cast<int64_t>(want);
  }

  int64_t move_to(int64_t index) override {
    pos_ = index < frames() ? index : frames();
    return pos_;
  }

private:
  hush::wav_source src_;
  hush::heap_ptr<unsigned char> raw_;
  size_t block_ = 0;
  int64_t pos_ = 0;
  hush::isa set_ = hush::best_isa();
};

} // namespace

namespace hush {

int32_t open_wav_samples(const char *path, source_ptr *out, source_info *info) {
  std::unique_ptr<wav_samples> src(new (std::nothrow) wav_samples);
  if (!src) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  if (src->open(path) != 0) return -1;
  info->rate = src->rate();
  info->frames = src->frames();
  *out = std::move(src);
  return 0;
}

} // namespace hush
