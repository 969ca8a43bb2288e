// Output containers written to files already made under temporary names, and how far through its
// input a pass is.
#include "media_io/media_write.h"

#include "base/base.h"
#include "base/messages.h"
#include "media_io/media_error.h"

#include <cstring>

namespace hush {

void format_output_closer::operator()(AVFormatContext *c) const {
  if (c->pb != nullptr) avio_closep(&c->pb);
  avformat_free_context(c);
}

int32_t open_output(const char *muxer, const std::string &path, format_output *out) {
  AVFormatContext *raw = nullptr;
  // The protocol is explicit, so that a name holding a colon is still a file name.
  const std::string url = "file:" + path;
  const int made = avformat_alloc_output_context2(&raw, nullptr, muxer, url.c_str());
  if (made < 0 || raw == nullptr) {
    hush_set_error(media_failure(made, msg::cannot_create_media_file));
    return -1;
  }
  format_output ctx(raw);
  // No writer name or date of writing in the files: the same input and options give the same
  // bytes, whatever the version of the libraries.
  ctx->flags |= AVFMT_FLAG_BITEXACT;
  const int opened = avio_open(&ctx->pb, url.c_str(), AVIO_FLAG_WRITE);
  if (opened < 0) {
    hush_set_error(media_failure(opened, msg::cannot_create_media_file));
    return -1;
  }
  *out = std::move(ctx);
  return 0;
}

int32_t write_header(format_output &out, const char *muxer, int64_t data_bytes) {
  // Room for the header's other chunks within the 32-bit RIFF size.
  constexpr int64_t kWavDataLimit = int64_t{UINT32_MAX} - 65536;
  AVDictionary *opts = nullptr;
  if (std::strcmp(muxer, "wav") == 0 && data_bytes > kWavDataLimit &&
      av_dict_set(&opts, "rf64", "auto", 0) < 0) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  const int rc = avformat_write_header(out.get(), &opts);
  av_dict_free(&opts);
  if (rc < 0) {
    hush_set_error(media_failure(rc, msg::cannot_write_media_file));
    return -1;
  }
  return 0;
}

int32_t finish_output(format_output &out) {
  const int written = av_write_trailer(out.get());
  const int flushed = avio_closep(&out->pb);
  out.reset();
  if (written < 0 || flushed < 0) {
    hush_set_error(media_failure(written < 0 ? written : flushed, msg::cannot_write_media_file));
    return -1;
  }
  return 0;
}

int32_t next_audio_packet(media_input &in, AVPacket *pkt) {
  int read;
  while ((read = av_read_frame(in.format.get(), pkt)) >= 0) {
    if (pkt->stream_index == in.stream_index) return 1;
    av_packet_unref(pkt);
  }
  if (read == AVERROR(ENOMEM)) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  return 0;
}

double read_share(const media_input &in, const AVPacket &pkt) {
  AVFormatContext *ctx = in.format.get();
  double share = 0.0;
  const int64_t size = ctx->pb != nullptr ? avio_size(ctx->pb) : -1;
  if (size > 0 && pkt.pos >= 0) {
    share = static_cast<double>(pkt.pos) / static_cast<double>(size);
  } else if (ctx->duration > 0 && pkt.pts != AV_NOPTS_VALUE) {
    const AVStream *st = in.stream();
    share = static_cast<double>(pkt.pts) * av_q2d(st->time_base) /
            (static_cast<double>(ctx->duration) / AV_TIME_BASE);
  }
  return share < 0.0 ? 0.0 : (share > 1.0 ? 1.0 : share);
}

} // namespace hush
