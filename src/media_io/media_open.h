// Opening media files through FFmpeg's libraries, and owners for the objects they hand out.
#ifndef HUSH_MEDIA_OPEN_H
#define HUSH_MEDIA_OPEN_H

#include "base/base.h"

#include <stdint.h>

#include <atomic>
#include <memory>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace hush {

struct format_input_closer {
  void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
/* An opened input; closed on every exit. */
using format_input = std::unique_ptr<AVFormatContext, format_input_closer>;

struct codec_context_freer {
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
using codec_context = std::unique_ptr<AVCodecContext, codec_context_freer>;

struct packet_freer {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using packet_ptr = std::unique_ptr<AVPacket, packet_freer>;

struct frame_freer {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using frame_ptr = std::unique_ptr<AVFrame, frame_freer>;

struct io_context_freer {
  void operator()(AVIOContext *io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
/* A reader the caller made with avio_alloc_context, its buffer included. */
using io_context = std::unique_ptr<AVIOContext, io_context_freer>;

/* Watches every read of one input through FFmpeg's interrupt callback, so that no input holds a
   call longer or in more memory than its contents justify: a stop asked from any thread, the
   host's cancellation while the input is opened, and a budget of bytes read without a packet
   coming out. While the input is opened that budget covers the probe of its streams; once the
   input's reader calls packet_read, it starts again after every packet. */
class read_guard {
public:
  /* Bytes the demuxer may read without giving a packet: past the largest packet of a recording
     (a frame of high-rate video included), far below what a run of bytes that never syncs would
     make FFmpeg hold. */
  static constexpr int64_t kNoPacketBytes = int64_t{32} << 20;

  /* For AVIOInterruptCB: non-zero stops the read under way. */
  static int interrupt(void *guard);

  /* A packet was read: the budget starts again from here. */
  void packet_read();
  /* From any thread: every read from now on fails. */
  void stop() { stop_ = true; }
  /* Whether a read failed because the budget ran out. */
  bool exhausted() const { return exhausted_; }
  /* Whether a read failed because the host cancelled (the message is set then). */
  bool cancelled() const { return cancelled_; }

  /* The input being opened on the calling thread, with the host's progress (may be null). */
  void watch(AVFormatContext *ctx, hush_progress *progress);
  /* At most `bytes` more may be read before the next packet. */
  void limit(int64_t bytes);
  /* The input is open: no budget until the first packet_read, and the host no longer asked. */
  void opened();

private:
  AVFormatContext *ctx_ = nullptr;
  std::atomic<bool> stop_{false};
  int64_t budget_end_ = INT64_MAX; // bytes_read past which the read fails
  bool exhausted_ = false;
  bool cancelled_ = false;
  // The host's callback, asked again while the input is opened, on the opening thread alone.
  hush_progress *progress_ = nullptr;
  std::thread::id opener_;
  int64_t next_poll_ns_ = 0;
};

/* An input and its best audio stream. */
struct media_input {
  io_context io; // the caller's reader, if any; declared first so that it outlives format
  std::unique_ptr<read_guard> guard; // outlives format, whose interrupt callback points to it
  format_input format;
  int stream_index = -1;
  AVStream *stream() const { return format->streams[stream_index]; }
};

/* A packet of in was read: the guard's budget starts again (see read_guard). */
inline void packet_read(media_input &in) {
  if (in.guard) in.guard->packet_read();
}
/* Whether in's last read failed because it gave no packet within the guard's budget. */
inline bool read_exhausted(const media_input &in) { return in.guard && in.guard->exhausted(); }

/* Opens path ("-" is standard input) and finds its audio stream. Only local files and standard
   input are read: a path is never taken as a network address or as another protocol's
   instructions, and demuxers that would open further files or addresses are not used. A device
   is not read, and an input whose format only its name or too little of its data suggests, or
   whose probe reads read_guard::kNoPacketBytes beyond the probe size without a packet, is
   refused. While it opens, progress (which may be null) has its last report repeated about every
   quarter second on this thread, so that the host's cancellation stops the probe. Fails with
   "cannot open media file", "not a recording", "no audio stream" or "cancelled" set. */
int32_t media_open(const char *path, media_input *out, hush_progress *progress = nullptr);

/* media_open on the bytes of a caller's reader, which the input takes over: the same containers,
   and no protocol at all for anything the data names. */
int32_t media_open_io(io_context io, media_input *out);

} // namespace hush

#endif // HUSH_MEDIA_OPEN_H
