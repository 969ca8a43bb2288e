// Opens a media file or standard input with only the local protocols and container formats.
#include "media_io/media_open.h"

#include "base/base.h"
#include "base/messages.h"
#include "media_io/media_error.h"
#include "media_io/sample_table_check.h"

#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include <sys/stat.h>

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

// How often the host is asked again while an input opens.
constexpr int64_t kPollNs = 250'000'000;

int64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace

namespace hush {

int read_guard::interrupt(void *guard) {
  read_guard &g = *static_cast<read_guard *>(guard);
  if (g.stop_) return 1;
  if (g.progress_ != nullptr && std::this_thread::get_id() == g.opener_) {
    const int64_t now = now_ns();
    if (now >= g.next_poll_ns_) {
      g.next_poll_ns_ = now + kPollNs;
      // The last report again, unchanged: the host sees nothing new but may cancel.
      hush_progress &p = *g.progress_;
      if (p.callback != nullptr && p.last_stage == HUSH_STAGE_READ &&
          p.callback(p.last_percent, "read", p.user_data) != 0) {
        hush_set_error(msg::cancelled);
        g.cancelled_ = true;
        g.stop_ = true;
        return 1;
      }
    }
  }
  const AVIOContext *pb = g.ctx_ != nullptr ? g.ctx_->pb : nullptr;
  if (pb != nullptr && pb->bytes_read > g.budget_end_) {
    g.exhausted_ = true;
    return 1;
  }
  return 0;
}

void read_guard::watch(AVFormatContext *ctx, hush_progress *progress) {
  ctx_ = ctx;
  progress_ = progress;
  opener_ = std::this_thread::get_id();
  next_poll_ns_ = now_ns() + kPollNs;
}

void read_guard::limit(int64_t bytes) {
  const AVIOContext *pb = ctx_ != nullptr ? ctx_->pb : nullptr;
  budget_end_ = (pb != nullptr ? pb->bytes_read : 0) + bytes;
}

void read_guard::opened() {
  progress_ = nullptr;
  budget_end_ = INT64_MAX;
}

void read_guard::packet_read() { limit(kNoPacketBytes); }

namespace {

// The message of a failed step: the guard's reason when it stopped the read, else `otherwise`.
void set_open_error(const read_guard &guard, int rc, const char *otherwise) {
  if (guard.cancelled()) return; // "cancelled" is set
  hush_set_error(guard.exhausted() ? msg::not_a_recording : media_failure(rc, otherwise));
}

// Opens ctx (freed on failure) with the given protocols and the container whitelist, and finds
// its audio stream.
int32_t open_context(AVFormatContext *ctx, const char *url, const char *protocols,
                     hush_progress *progress, media_input *out) {
  std::unique_ptr<read_guard> guard(new (std::nothrow) read_guard());
  if (!guard) {
    avformat_free_context(ctx);
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  guard->watch(ctx, progress);
  ctx->interrupt_callback.callback = read_guard::interrupt;
  ctx->interrupt_callback.opaque = guard.get();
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
    set_open_error(*guard, rc, msg::cannot_open_media);
    return -1;
  }
  format_input input(ctx);
  // Below this score FFmpeg itself warns of a misdetection: the name alone (a file of zeros
  // called .mp3 scores 1), or a frame or two of data that could be chance.
  if (ctx->probe_score < AVPROBE_SCORE_RETRY) {
    hush_set_error(msg::not_a_recording);
    return -1;
  }
  // The probe reads up to probesize of packets; a packet that never ends would be read whole.
  guard->limit(ctx->probesize + read_guard::kNoPacketBytes);
  const int found = avformat_find_stream_info(ctx, nullptr);
  if (found < 0 || guard->exhausted() || guard->cancelled()) {
    set_open_error(*guard, found, msg::cannot_open_media);
    return -1;
  }
  guard->opened();
  const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) {
    hush_set_error(media_failure(index, msg::no_audio_stream));
    return -1;
  }
  out->guard = std::move(guard);
  out->format = std::move(input);
  out->stream_index = index;
  return 0;
}

} // namespace

int32_t media_open(const char *path, media_input *out, hush_progress *progress) {
  const bool from_stdin = std::strcmp(path, "-") == 0;
  // A device gives what it gives for ever (/dev/zero, under any name): no recording.
  struct stat st;
  if (!from_stdin && stat(path, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
    hush_set_error(msg::not_a_recording);
    return -1;
  }
  // Sample tables that claim more than the file holds would be indexed before any check of ours.
  if (!from_stdin && !sample_tables_fit(path)) {
    hush_set_error(msg::not_a_recording);
    return -1;
  }
  // The protocol prefix is explicit, so that a name holding a colon is still a file name.
  const std::string url = from_stdin ? std::string("pipe:0") : std::string("file:") + path;
  AVFormatContext *ctx = avformat_alloc_context();
  if (ctx == nullptr) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  return open_context(ctx, url.c_str(), from_stdin ? "pipe" : "file", progress, out);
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
  return open_context(ctx, "", "none", nullptr, out);
}

} // namespace hush
