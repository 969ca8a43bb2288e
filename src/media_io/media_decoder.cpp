// The audio decoder of a media input: packets in, interleaved little-endian frames out, with the
// packets the decoder refuses counted and skipped.
#include "media_io/media_decoder.h"

#include "base/messages.h"

#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/samplefmt.h>
}

// FFmpeg hands out samples in the host's byte order, which the stream encodings take as
// little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "samples are passed on as decoded");

namespace {

// Copies the samples of every channel into frame order, each converted by put.
template <typename In, typename Out, typename Put>
void interleave(const AVFrame &f, int channels, bool planar, Out *out, Put put) {
  const size_t n = static_cast<size_t>(f.nb_samples);
  const size_t ch = static_cast<size_t>(channels);
  if (!planar) {
    const In *src = reinterpret_cast<const In *>(f.extended_data[0]);
    for (size_t k = 0; k < n * ch; ++k)
      out[k] = put(src[k]);
    return;
  }
  for (size_t c = 0; c < ch; ++c) {
    const In *src = reinterpret_cast<const In *>(f.extended_data[c]);
    for (size_t i = 0; i < n; ++i)
      out[i * ch + c] = put(src[i]);
  }
}

template <typename T> T same(T v) { return v; }
float narrow_double(double v) { return static_cast<float>(v); }
float scale_s64(int64_t v) {
  return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0);
}

} // namespace

namespace hush {

int32_t open_audio_codec(const AVStream *st, codec_context *out) {
  return open_audio_codec(st->codecpar, st->time_base, out);
}

int32_t open_audio_codec(const AVCodecParameters *par, AVRational time_base, codec_context *out) {
  const AVCodec *codec = avcodec_find_decoder(par->codec_id);
  if (codec == nullptr) {
    hush_set_error(msg::unsupported_codec);
    return -1;
  }
  codec_context ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  // FFmpeg's own threads stay off: the library decides which threads it starts.
  ctx->thread_count = 1;
  ctx->pkt_timebase = time_base;
  const int opened = avcodec_open2(ctx.get(), codec, nullptr);
  if (opened < 0) {
    hush_set_error(opened == AVERROR(ENOMEM) ? msg::out_of_memory : msg::unsupported_codec);
    return -1;
  }
  *out = std::move(ctx);
  return 0;
}

int32_t first_sample_clock::open(const AVStream &st) {
  frame_.reset(av_frame_alloc());
  if (!frame_) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  return open_audio_codec(&st, &codec_);
}

int32_t first_sample_clock::feed(const AVPacket &pkt) {
  if (time_ != AV_NOPTS_VALUE) return 1;
  // A packet the decoder refuses gives no samples: the first one it decodes counts.
  if (avcodec_send_packet(codec_.get(), &pkt) == AVERROR(ENOMEM)) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  for (;;) {
    const int got = avcodec_receive_frame(codec_.get(), frame_.get());
    if (got == AVERROR(ENOMEM)) {
      hush_set_error(msg::out_of_memory);
      return -1;
    }
    if (got < 0) return 0;
    const int64_t at = frame_->best_effort_timestamp != AV_NOPTS_VALUE
                           ? frame_->best_effort_timestamp
                           : frame_->pts;
    const bool samples = frame_->nb_samples > 0;
    av_frame_unref(frame_.get());
    if (samples && at != AV_NOPTS_VALUE) {
      time_ = at;
      return 1;
    }
  }
}

int32_t media_decoder::open(media_input &in) { return open(in, nullptr); }

int32_t media_decoder::open(media_input &in, packet_source *source) {
  in_ = &in;
  source_ = source;
  if (open_audio_codec(in.stream(), &codec_) != 0) return -1;
  packet_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  if (!packet_ || !frame_) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  return 0;
}

int32_t media_decoder::next(decoded_audio *out) {
  AVFormatContext *fmt = in_->format.get();
  // Memory that ran out fails the call: it is neither damaged data nor the end of the input.
  if (out_of_memory_) return refuse();
  for (;;) {
    if (owed_ > 0) return silence(out);
    if (held_) {
      held_ = false;
      placed_ += frame_->nb_samples;
      return converter_.convert(*frame_, out) == 0 ? 1 : -1;
    }
    av_frame_unref(frame_.get());
    const int got = avcodec_receive_frame(codec_.get(), frame_.get());
    if (got == 0) {
      if (frame_->nb_samples <= 0) continue;
      owed_ = gap_before(*frame_);
      held_ = true;
      continue;
    }
    if (got == AVERROR(ENOMEM)) return refuse();
    // A damaged frame is counted; the decoder goes on with the next packet. Once the input is
    // drained, nothing more comes.
    if (got != AVERROR(EAGAIN) && got != AVERROR_EOF) ++errors_;
    if (got == AVERROR_EOF || draining_) return 0;

    const int read =
        source_ != nullptr ? source_->read(packet_.get()) : av_read_frame(fmt, packet_.get());
    if (read == AVERROR(EAGAIN)) continue;
    if (read == AVERROR(ENOMEM)) return refuse();
    if (read < 0) {
      // The end of the input, or data the demuxer cannot go past: what was decoded stands. A run
      // of data that gives no packet within the guard's budget counts as damage.
      if (source_ != nullptr ? source_->exhausted() : read_exhausted(*in_)) ++errors_;
      avcodec_send_packet(codec_.get(), nullptr);
      draining_ = true;
      continue;
    }
    packet_read(*in_);
    if (packet_->stream_index == in_->stream_index) {
      const AVStream *st = in_->stream();
      if (packet_->duration > 0 && st->codecpar->sample_rate > 0)
        sent_ += av_rescale_q(packet_->duration, st->time_base,
                              AVRational{1, st->codecpar->sample_rate});
      const int sent = avcodec_send_packet(codec_.get(), packet_.get());
      if (sent == AVERROR(ENOMEM)) {
        av_packet_unref(packet_.get());
        return refuse();
      }
      if (sent < 0) ++errors_;
    }
    av_packet_unref(packet_.get());
  }
}

int64_t media_decoder::gap_before(const AVFrame &f) {
  const int64_t sent = sent_;
  const bool refused = errors_ > errors_seen_;
  sent_ = 0;
  errors_seen_ = errors_;
  const int64_t pts = f.best_effort_timestamp != AV_NOPTS_VALUE ? f.best_effort_timestamp : f.pts;
  if (!fill_ || f.sample_rate <= 0 || pts == AV_NOPTS_VALUE) return 0;
  const int64_t at = av_rescale_q(pts, in_->stream()->time_base, AVRational{1, f.sample_rate});
  if (!have_origin_) {
    // The recording starts at its first frame, or where the stream says it starts when packets
    // before that frame were refused.
    const int64_t start = in_->stream()->start_time;
    origin_ = at;
    if (refused && start != AV_NOPTS_VALUE) {
      const int64_t s = av_rescale_q(start, in_->stream()->time_base, AVRational{1, f.sample_rate});
      if (s < at) origin_ = s;
    }
    have_origin_ = true;
  }
  if (!refused) return 0;
  // The time the timestamps leave open, but never more than the refused packets lasted: a
  // damaged timestamp must not bring hours of silence.
  int64_t gap = at - origin_ - placed_;
  const int64_t most = sent - f.nb_samples;
  if (gap > most) gap = most;
  return gap > 0 ? gap : 0;
}

int32_t media_decoder::silence(decoded_audio *out) {
  // In the layout of the frame it comes before, in pieces of at most 4096 frames.
  decoded_audio next;
  if (converter_.convert(*frame_, &next) != 0) return -1;
  const int64_t n = owed_ < 4096 ? owed_ : 4096;
  const size_t width = next.sample_format == HUSHCUT_U8    ? 1
                       : next.sample_format == HUSHCUT_S16 ? 2
                                                           : 4;
  const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(next.channels) * width;
  if (bytes > zeros_bytes_) {
    void *grown = std::realloc(zeros_.get(), bytes);
    if (grown == nullptr) {
      hush_set_error(msg::out_of_memory);
      return -1;
    }
    zeros_.release();
    zeros_.reset(static_cast<unsigned char *>(grown));
    zeros_bytes_ = bytes;
  }
  std::memset(zeros_.get(), next.sample_format == HUSHCUT_U8 ? 0x80 : 0, bytes);
  *out = next;
  out->data = zeros_.get();
  out->n_frames = n;
  owed_ -= n;
  placed_ += n;
  return 1;
}

int32_t media_decoder::refuse() {
  out_of_memory_ = true;
  hush_set_error(msg::out_of_memory);
  return -1;
}

void media_decoder::start_at(AVPacket *const *preroll, size_t n, const AVPacket *first) {
  fill_ = false;
  // Each packet's frames are taken before the next is sent, as next() does.
  int got = 0;
  for (size_t k = 0; k < n && got != AVERROR(ENOMEM); ++k) {
    got = avcodec_send_packet(codec_.get(), preroll[k]);
    if (got == AVERROR(ENOMEM)) break;
    do {
      av_frame_unref(frame_.get());
      got = avcodec_receive_frame(codec_.get(), frame_.get());
    } while (got == 0);
  }
  // Without memory for the run-in, the next call fails.
  if (got == AVERROR(ENOMEM)) {
    out_of_memory_ = true;
    return;
  }
  const int sent = avcodec_send_packet(codec_.get(), first);
  if (sent == AVERROR(ENOMEM))
    out_of_memory_ = true;
  else if (sent < 0)
    ++errors_;
}

bool frame_converter::reserve(size_t bytes) {
  if (bytes <= capacity_) return true;
  void *grown = std::realloc(buffer_.get(), bytes);
  if (grown == nullptr) return false;
  buffer_.release();
  buffer_.reset(static_cast<unsigned char *>(grown));
  capacity_ = bytes;
  return true;
}

int32_t frame_converter::convert(const AVFrame &f, decoded_audio *out) {
  const int channels = f.ch_layout.nb_channels;
  const auto format = static_cast<AVSampleFormat>(f.format);
  const AVSampleFormat packed = av_get_packed_sample_fmt(format);
  const bool planar = av_sample_fmt_is_planar(format) != 0 && channels > 1;
  out->n_frames = f.nb_samples;
  out->channels = channels;
  out->sample_rate = f.sample_rate;
  int32_t kind = 0;
  switch (packed) {
  case AV_SAMPLE_FMT_U8: kind = HUSHCUT_U8; break;
  case AV_SAMPLE_FMT_S16: kind = HUSHCUT_S16; break;
  case AV_SAMPLE_FMT_S32: kind = HUSHCUT_S32; break;
  default: kind = HUSHCUT_F32; break;
  }
  out->sample_format = kind;
  const bool widened = packed == AV_SAMPLE_FMT_DBL || packed == AV_SAMPLE_FMT_S64;
  if (!planar && !widened) {
    out->data = f.extended_data[0];
    return 0;
  }
  const size_t bytes = static_cast<size_t>(f.nb_samples) * static_cast<size_t>(channels) *
                       (kind == HUSHCUT_U8    ? 1
                        : kind == HUSHCUT_S16 ? 2
                                              : 4);
  if (!reserve(bytes)) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  unsigned char *dst = buffer_.get();
  switch (packed) {
  case AV_SAMPLE_FMT_U8: interleave<uint8_t>(f, channels, planar, dst, same<uint8_t>); break;
  case AV_SAMPLE_FMT_S16:
    interleave<int16_t>(f, channels, planar, reinterpret_cast<int16_t *>(dst), same<int16_t>);
    break;
  case AV_SAMPLE_FMT_S32:
    interleave<int32_t>(f, channels, planar, reinterpret_cast<int32_t *>(dst), same<int32_t>);
    break;
  case AV_SAMPLE_FMT_DBL:
    interleave<double>(f, channels, planar, reinterpret_cast<float *>(dst), narrow_double);
    break;
  case AV_SAMPLE_FMT_S64:
    interleave<int64_t>(f, channels, planar, reinterpret_cast<float *>(dst), scale_s64);
    break;
  default:
    interleave<float>(f, channels, planar, reinterpret_cast<float *>(dst), same<float>);
    break;
  }
  out->data = dst;
  return 0;
}

} // namespace hush
