// Opening media files through FFmpeg's libraries, and owners for the objects they hand out.
#ifndef HUSH_MEDIA_OPEN_H
#define HUSH_MEDIA_OPEN_H

#include <stdint.h>

#include <memory>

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

/* An input and its best audio stream. */
struct media_input {
  io_context io; // the caller's reader, if any; declared first so that it outlives format
  format_input format;
  int stream_index = -1;
  AVStream *stream() const { return format->streams[stream_index]; }
};

/* Opens path ("-" is standard input) and finds its audio stream. Only local files and standard
   input are read: a path is never taken as a network address or as another protocol's
   instructions, and demuxers that would open further files or addresses are not used. Fails with
   "cannot open media file" or "no audio stream" set. */
int32_t media_open(const char *path, media_input *out);

/* media_open on the bytes of a caller's reader, which the input takes over: the same containers,
   and no protocol at all for anything the data names. */
int32_t media_open_io(io_context io, media_input *out);

} // namespace hush

#endif // HUSH_MEDIA_OPEN_H
