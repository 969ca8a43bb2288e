// The chapter files' samples made ahead: the files are cut into the pieces the writer asks for,
// one block of codes at a time, and workers read, mix and encode the next few pieces while the
// calling thread writes the ones before. A piece holds the codes the one-thread reader makes for
// the same frames, and a piece whose frames do not arrive fails the fill that asks for it.
#include "split_write/chapter_pieces.h"

#include "base/messages.h"

#include <new>

namespace hush {

chapter_pieces::~chapter_pieces() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  room_.notify_all();
  threads_.join();
}

bool chapter_pieces::start(const wav_source &src, const std::vector<frame_range> &files,
                           size_t piece, int32_t workers) {
  if (workers < 2) return false;
  const size_t helpers = static_cast<size_t>(workers) - 1;
  src_ = &src;
  block_ = block_frames(src.frame_bytes(), 32768);
  set_ = best_isa();
  try {
    for (const frame_range &f : files)
      for (int64_t at = f.first; at < f.end; at += static_cast<int64_t>(piece))
        pieces_.push_back(piece_at{at, f.end - at < static_cast<int64_t>(piece)
                                           ? static_cast<size_t>(f.end - at)
                                           : piece});
    // Two pieces a helper ahead keep every helper busy while the writer takes one.
    slots_.resize(2 * helpers);
    raw_.resize(helpers);
    decoded_.resize(helpers);
  } catch (const std::bad_alloc &) {
    return false;
  }
  if (!threads_.reserve(helpers)) return false;
  if (pieces_.size() < 2) return false;
  for (slot &s : slots_) {
    s.codes.reset(static_cast<int16_t *>(std::malloc(piece * sizeof(int16_t))));
    if (!s.codes) return false;
  }
  for (size_t h = 0; h < helpers; ++h) {
    raw_[h].reset(static_cast<unsigned char *>(std::malloc(block_ * src.frame_bytes())));
    decoded_[h].reset(static_cast<float *>(std::malloc(block_ * sizeof(float))));
    if (!raw_[h] || !decoded_[h]) return false;
  }
  // A thread the system refuses leaves its pieces to the others.
  for (size_t h = 0; h < helpers; ++h)
    threads_.start([this, h] { work(raw_[h].get(), decoded_[h].get()); });
  return !threads_.empty();
}

bool chapter_pieces::make(const piece_at &p, unsigned char *raw, float *decoded,
                          int16_t *codes) const {
  for (size_t done = 0; done < p.n;) {
    const size_t take = p.n - done < block_ ? p.n - done : block_;
    if (wav_pread_frames(*src_, p.first + static_cast<int64_t>(done), take, raw) < take)
      return false;
    decode_mix(src_->kind, raw, take, src_->channels, decoded, set_);
    pcm16_encode(decoded, take, codes + done, set_);
    done += take;
  }
  return true;
}

void chapter_pieces::work(unsigned char *raw, float *decoded) {
  const int64_t total = static_cast<int64_t>(pieces_.size());
  const int64_t ahead = static_cast<int64_t>(slots_.size());
  for (;;) {
    int64_t p;
    slot *s;
    {
      std::unique_lock<std::mutex> lock(mu_);
      room_.wait(lock, [&] { return stop_ || next_ >= total || next_ < consumed_ + ahead; });
      if (stop_ || next_ >= total) return;
      p = next_++;
      // The slot's earlier piece, p - ahead, is below consumed_: the writer is done with it.
      s = &slots_[static_cast<size_t>(p % ahead)];
      s->piece = p;
      s->state = 0;
    }
    const bool ok = make(pieces_[static_cast<size_t>(p)], raw, decoded, s->codes.get());
    {
      std::lock_guard<std::mutex> lock(mu_);
      s->state = ok ? 1 : -1;
    }
    ready_.notify_one();
  }
}

const int16_t *chapter_pieces::fill(int16_t *, size_t) {
  slot *s;
  {
    std::unique_lock<std::mutex> lock(mu_);
    // The piece handed out last is written by now: its slot may take a piece further on.
    if (holding_) {
      ++consumed_;
      room_.notify_one();
    }
    const int64_t p = consumed_;
    s = &slots_[static_cast<size_t>(p % static_cast<int64_t>(slots_.size()))];
    ready_.wait(lock, [&] { return s->piece == p && s->state != 0; });
    holding_ = s->state > 0;
  }
  if (!holding_) {
    hush_set_error(msg::data_read_fail);
    return nullptr;
  }
  return s->codes.get();
}

} // namespace hush
