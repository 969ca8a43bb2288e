// Opens a media file or standard input with only the local protocols and container formats.
#include "media_io/media_open.h"

#include "base/base.h"
#include "base/messages.h"
#include "media_io/media_error.h"

#include <cstring>
#include <string>

namespace {

struct dict_freer {
  void operator()(AVDictionary *d) const { av_dict_free(&d); }
};

// Containers that hold their audio themselves. Playlists, concatenation lists, image sequences
// and the like would read further files or addresses named inside the input, so they stay out.
constexpr char kFormats[] =
    "aac,ac3,aiff,amr,ape,asf,au,avi,caf,dts,eac3,flac,flv,matroska,webm,mov,mp4,m4a,3gp,3g2,mj2,"
    "mp3,mpeg,mpegts,nut,ogg,rm,shn,tak,tta,voc,w64,wav,wv,wsaud,mlp,truehd,dsf,s337m,xwma,"
    "loas,latm,adts,mpc,mpc8,mxf,gsm,ircam,sox,rf64,au,dfpwm,codec2,amrnb,amrwb";

} // namespace

namespace hush {

namespace {

// Opens ctx (freed on failure) with the given protocols and the container whitelist, and finds
// its audio stream.
int32_t open_context(AVFormatContext *ctx, const char *url, const char *protocols,
                     media_input *out) {
  AVDictionary *raw_opts = nullptr;
  // Without both lists the input would be opened unrestricted: never go on without them.
  const bool listed = av_dict_set(&raw_opts, "protocol_whitelist", protocols, 0) >= 0 &&
                      av_dict_set(&raw_opts, "format_whitelist", kFormats, 0) >= 0;
  std::unique_ptr<AVDictionary, dict_freer> opts(raw_opts);
  if (!listed) {
    avformat_free_context(ctx);
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  // On failure avformat_open_input frees the context itself.
  raw_opts = opts.release();
  const int rc = avformat_open_input(&ctx, url, nullptr, &raw_opts);
  opts.reset(raw_opts);
  if (rc < 0) {
    hush_set_error(media_failure(rc, msg::cannot_open_media));
    return -1;
  }
  format_input input(ctx);
  const int found = avformat_find_stream_info(ctx, nullptr);
  if (found < 0) {
    hush_set_error(media_failure(found, msg::cannot_open_media));
    return -1;
  }
  const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) {
    hush_set_error(media_failure(index, msg::no_audio_stream));
    return -1;
  }
  out->format = std::move(input);
  out->stream_index = index;
  return 0;
}

} // namespace

int32_t media_open(const char *path, media_input *out) {
  const bool from_stdin = std::strcmp(path, "-") == 0;
  // The protocol prefix is explicit, so that a name holding a colon is still a file name.
  const std::string url = from_stdin ? std::string("pipe:0") : std::string("file:") + path;
  AVFormatContext *ctx = avformat_alloc_context();
  if (ctx == nullptr) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  return open_context(ctx, url.c_str(), from_stdin ? "pipe" : "file", out);
}

int32_t media_open_io(io_context io, media_input *out) {
  AVFormatContext *ctx = avformat_alloc_context();
  if (ctx == nullptr) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  ctx->pb = io.get();
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  out->io = std::move(io); // closing the context leaves a caller's reader alone
  // No protocol matches "none": data that names another resource gets nothing.
  return open_context(ctx, "", "none", out);
}

} // namespace hush
