// Private to the chapter export: the samples of the chapter files made ahead on worker threads,
// handed to the writer on the calling thread in the order it asks for them.
#ifndef HUSH_CHAPTER_PIECES_H
#define HUSH_CHAPTER_PIECES_H

#include "base/base.h"
#include "base/worker_pool.h"
#include "split_write/split_write.h"
#include "wav_io/wav_io.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace hush {

// The frames [first, end) of one chapter file.
struct frame_range {
  int32_t first;
  int32_t end;
};

class chapter_pieces final : public pcm16_source {
public:
  chapter_pieces() = default;
  chapter_pieces(const chapter_pieces &) = delete;
  chapter_pieces &operator=(const chapter_pieces &) = delete;
  // Stops the workers after their current piece and joins them.
  ~chapter_pieces();

  // Starts workers - 1 threads that read, mix and encode the files' frames in pieces of `piece`
  // codes (the writer's block, each file's last piece shorter), a few pieces ahead of the writer.
  // false when no thread could start or the buffers cannot be had: then nothing runs.
  bool start(const wav_source &src, const std::vector<frame_range> &files, size_t piece,
             int32_t workers);

  // The next piece of codes, n long as the writer takes them, in a slot that stays the writer's
  // until the next call; null with "data read fail" set when its frames did not arrive.
  const int16_t *fill(int16_t *block, size_t n) override;

private:
  struct slot {
    heap_ptr<int16_t> codes;
    int64_t piece = -1; // the piece it holds or is being made into
    int state = 0;      // 0 pending, 1 ready, -1 failed
  };
  struct piece_at {
    int64_t first; // frame
    size_t n;
  };
  void work(unsigned char *raw, float *decoded);
  bool make(const piece_at &p, unsigned char *raw, float *decoded, int16_t *codes) const;

  const wav_source *src_ = nullptr;
  size_t block_ = 0;
  isa set_ = isa::plain;
  std::vector<piece_at> pieces_;
  std::vector<slot> slots_;
  std::vector<heap_ptr<unsigned char>> raw_;
  std::vector<heap_ptr<float>> decoded_;
  std::mutex mu_;
  std::condition_variable ready_; // a piece is made: the writer waits on it
  std::condition_variable room_;  // the writer took a piece: a helper may make one more
  int64_t next_ = 0;              // the next piece a worker takes
  int64_t consumed_ = 0;          // pieces the writer is done with
  bool holding_ = false;          // the writer has piece consumed_ in hand
  bool stop_ = false;
  thread_set threads_;
};

} // namespace hush

#endif // HUSH_CHAPTER_PIECES_H
