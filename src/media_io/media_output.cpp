// Output containers written to files already made under temporary names, and how far through its
// input a pass is.
#include "media_io/media_write.h"

#include "base/atomic_output.h"
#include "base/base.h"
#include "base/messages.h"
#include "media_io/media_error.h"

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The output goes through the descriptor the staged file was made with, never through its name.
struct fd_sink {
  int fd;
};

#if LIBAVFORMAT_VERSION_MAJOR < 61
using write_buffer = uint8_t *;
#else
using write_buffer = const uint8_t *;
#endif

int write_fd(void *opaque, write_buffer buf, int size) {
  const int fd = static_cast<fd_sink *>(opaque)->fd;
  for (int done = 0; done < size;) {
    const ssize_t n = write(fd, buf + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return AVERROR(n < 0 ? errno : EIO);
    done += static_cast<int>(n);
  }
  return size;
}

int64_t seek_fd(void *opaque, int64_t offset, int whence) {
  const int fd = static_cast<fd_sink *>(opaque)->fd;
  if (whence == AVSEEK_SIZE) {
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

// Flushes and frees a context made on a descriptor, and closes the descriptor; false when
// anything written was lost.
bool close_fd_output(AVIOContext **pb) {
  AVIOContext *io = *pb;
  if (io == nullptr) return true;
  avio_flush(io);
  bool ok = io->error >= 0;
  auto *sink = static_cast<fd_sink *>(io->opaque);
  av_freep(&io->buffer);
  avio_context_free(pb);
  if (sink != nullptr) {
    ok = close(sink->fd) == 0 && ok;
    delete sink;
  }
  return ok;
}

// A writing context on the staged file at path; nullptr with *staged false when path is no
// staged file.
AVIOContext *open_fd_output(const std::string &path, bool *staged) {
  const int fd = hush::staged_descriptor(path.c_str());
  *staged = fd != -1;
  if (fd < 0) return nullptr;
  constexpr int kBuffer = 32768;
  auto *buffer = static_cast<unsigned char *>(av_malloc(kBuffer));
  auto *sink = buffer != nullptr ? new (std::nothrow) fd_sink{fd} : nullptr;
  AVIOContext *io = sink != nullptr
                        ? avio_alloc_context(buffer, kBuffer, 1, sink, nullptr, write_fd, seek_fd)
                        : nullptr;
  if (io == nullptr) {
    delete sink;
    av_free(buffer);
    close(fd);
  }
  return io;
}

} // namespace

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace hush {

void format_output_closer::operator()(AVFormatContext *c) const {
  if (c->pb != nullptr) {
    if (c->flags & AVFMT_FLAG_CUSTOM_IO)
      close_fd_output(&c->pb);
    else
      avio_closep(&c->pb);
  }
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
  // A staged file is written through its descriptor; any other path is opened by name.
  bool staged = false;
  int opened = 0;
  if ((ctx->pb = open_fd_output(path, &staged)) != nullptr) {
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  } else if (staged || (opened = avio_open(&ctx->pb, url.c_str(), AVIO_FLAG_WRITE)) < 0) {
    // A staged file that got no writing context lacked only the memory for it.
    hush_set_error(staged ? msg::out_of_memory
                          : media_failure(opened, msg::cannot_create_media_file));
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
  if (!brand_option(muxer, out->url != nullptr ? out->url : "", &opts)) {
    av_dict_free(&opts);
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

int32_t finish_output(format_output &out, const std::function<bool(int fd)> &edit) {
  // An MP4 file's tags that its muxer has no atom for go into its moov box once it is written.
  const char *name = out->oformat->name;
  const bool mp4 = std::strcmp(name, "ipod") == 0 || std::strcmp(name, "mp4") == 0 ||
                   std::strcmp(name, "mov") == 0;
  const std::string items = mp4 ? mp4_extra_items(out->metadata) : std::string();
  const int trailer = av_write_trailer(out.get());
  bool written = trailer >= 0;
  const bool custom = (out->flags & AVFMT_FLAG_CUSTOM_IO) != 0;
  auto finish = [&items, &edit](int fd) {
    return (items.empty() || add_mp4_items(fd, items)) && (!edit || edit(fd));
  };
  const bool more = !items.empty() || static_cast<bool>(edit);
  if (written && more) {
    avio_flush(out->pb);
    if (custom)
      written = out->pb->error >= 0 && finish(static_cast<fd_sink *>(out->pb->opaque)->fd);
  }
  const std::string url = out->url != nullptr ? out->url : "";
  const bool flushed = custom ? close_fd_output(&out->pb) : avio_closep(&out->pb) >= 0;
  out.reset();
  // A file opened by name (no staged file) is opened again for it.
  if (written && flushed && more && !custom && url.compare(0, 5, "file:") == 0) {
    const int fd = open(url.c_str() + 5, O_RDWR | O_CLOEXEC);
    written = fd >= 0 && finish(fd);
    if (fd >= 0) written = close(fd) == 0 && written;
  }
  if (!written || !flushed) {
    hush_set_error(media_failure(trailer, msg::cannot_write_media_file));
    return -1;
  }
  return 0;
}

int32_t finish_wav_output(format_output &out, const std::string &chunks) {
  const int trailer = av_write_trailer(out.get());
  if (trailer < 0) {
    hush_set_error(media_failure(trailer, msg::cannot_write_media_file));
    return -1;
  }
  AVIOContext *pb = out->pb;
  const int64_t size = avio_size(pb);
  const int64_t grown = size + static_cast<int64_t>(chunks.size());
  if (!chunks.empty() && size >= 12 && grown - 8 <= int64_t{UINT32_MAX} &&
      avio_seek(pb, size, SEEK_SET) == size) {
    avio_write(pb, reinterpret_cast<const unsigned char *>(chunks.data()),
               static_cast<int>(chunks.size()));
    avio_seek(pb, 4, SEEK_SET);
    avio_wl32(pb, static_cast<unsigned>(grown - 8));
    avio_seek(pb, grown, SEEK_SET);
  }
  const bool ok = pb->error >= 0;
  const bool flushed =
      (out->flags & AVFMT_FLAG_CUSTOM_IO) ? close_fd_output(&out->pb) : avio_closep(&out->pb) >= 0;
  out.reset();
  if (!ok || !flushed) {
    hush_set_error(msg::cannot_write_media_file);
    return -1;
  }
  return 0;
}

void end_at_discard_padding(AVPacket *pkt, const char *muxer, const AVStream &out) {
  if (std::strcmp(muxer, "ogg") != 0 && std::strcmp(muxer, "opus") != 0) return;
  size_t size = 0;
  const uint8_t *skip = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
  const int rate = out.codecpar->sample_rate;
  if (skip == nullptr || size < 8 || rate <= 0 || pkt->duration <= 0) return;
  const int64_t padding = AV_RL32(skip + 4);
  if (padding <= 0) return;
  const int64_t cut = av_rescale_q(padding, AVRational{1, rate}, out.time_base);
  pkt->duration = cut < pkt->duration ? pkt->duration - cut : 0;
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
