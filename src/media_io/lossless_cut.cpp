// Chapter files cut at the exact sample: the recording decoded once from its start, each chapter's
// samples encoded with a lossless codec (the recording's own, or PCM WAV or FLAC) and written.
#include "media_io/media_write.h"
#include "media_io/sample_cuts.h"

#include "brelvox_silence/messages.h"
#include "hush_internal.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/audio_fifo.h>
}

namespace {

using hush::codec_context;
using hush::format_output;
using hush::frame_ptr;
using hush::packet_ptr;

struct fifo_freer {
  void operator()(AVAudioFifo *f) const { av_audio_fifo_free(f); }
};
using fifo_ptr = std::unique_ptr<AVAudioFifo, fifo_freer>;

// Sample i of channel c of a decoded frame: integers as 32-bit full scale, floats as they are.
struct sample_value {
  int32_t whole;
  double real;
  bool is_real;
};

sample_value read_sample(const AVFrame &f, int c, int i) {
  const AVSampleFormat fmt = static_cast<AVSampleFormat>(f.format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  const int channels = f.ch_layout.nb_channels;
  const uint8_t *base = f.extended_data[planar ? c : 0];
  const int index = planar ? i : i * channels + c;
  switch (av_get_packed_sample_fmt(fmt)) {
  case AV_SAMPLE_FMT_U8: return {static_cast<int32_t>((base[index] - 128u) << 24), 0.0, false};
  case AV_SAMPLE_FMT_S16:
    return {static_cast<int32_t>(
                static_cast<uint32_t>(reinterpret_cast<const int16_t *>(base)[index]) << 16),
            0.0, false};
  case AV_SAMPLE_FMT_S32: return {reinterpret_cast<const int32_t *>(base)[index], 0.0, false};
  case AV_SAMPLE_FMT_S64:
    return {static_cast<int32_t>(reinterpret_cast<const int64_t *>(base)[index] >> 32), 0.0, false};
  case AV_SAMPLE_FMT_FLT:
    return {0, static_cast<double>(reinterpret_cast<const float *>(base)[index]), true};
  default: return {0, reinterpret_cast<const double *>(base)[index], true};
  }
}

// A floating-point sample as a 24-bit code at the top of 32 bits.
int32_t real_to_s32(double x) {
  double v = std::nearbyint(x * 8388608.0);
  if (v > 8388607.0) v = 8388607.0;
  if (v < -8388608.0) v = -8388608.0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(v)) << 8);
}

// Samples [from, from + count) of a decoded frame in the encoder's format, one block per plane.
void convert(const AVFrame &f, int from, int count, AVSampleFormat to, uint8_t **planes) {
  const int channels = f.ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(to) != 0;
  const int width = av_get_bytes_per_sample(to);
  if (f.format == to) {
    const int per_plane = planar ? 1 : channels;
    for (int p = 0; p < (planar ? channels : 1); ++p)
      std::memcpy(planes[p], f.extended_data[p] + static_cast<size_t>(from) * per_plane * width,
                  static_cast<size_t>(count) * per_plane * width);
    return;
  }
  const AVSampleFormat packed = av_get_packed_sample_fmt(to);
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < count; ++i) {
      const sample_value v = read_sample(f, c, from + i);
      uint8_t *dst = planar ? planes[c] + static_cast<size_t>(i) * width
                            : planes[0] + (static_cast<size_t>(i) * channels + c) * width;
      if (packed == AV_SAMPLE_FMT_FLT) {
        const float x =
            v.is_real ? static_cast<float>(v.real) : static_cast<float>(v.whole / 2147483648.0);
        std::memcpy(dst, &x, 4);
      } else if (packed == AV_SAMPLE_FMT_DBL) {
        const double x = v.is_real ? v.real : v.whole / 2147483648.0;
        std::memcpy(dst, &x, 8);
      } else {
        const int32_t w = v.is_real ? real_to_s32(v.real) : v.whole;
        if (packed == AV_SAMPLE_FMT_U8) {
          *dst = static_cast<uint8_t>((w >> 24) + 128);
        } else if (packed == AV_SAMPLE_FMT_S16) {
          const int16_t s = static_cast<int16_t>(w >> 16);
          std::memcpy(dst, &s, 2);
        } else {
          std::memcpy(dst, &w, 4);
        }
      }
    }
  }
}

// One chapter file being encoded and written.
class chapter_encoder final : public hush::chapter_sink {
public:
  chapter_encoder(const AVCodecContext &decoder, const hush::split_plan &plan)
      : decoder_(decoder), plan_(plan) {}

  bool open() const override { return out_ != nullptr; }

  void set_block(const AVFrame *f) { block_frame_ = f; }

  int32_t start(const std::string &path) override {
    const AVCodec *codec = avcodec_find_encoder(plan_.codec);
    enc_.reset(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
    if (!enc_) {
      hush_set_error(hush::msg::cannot_encode_media);
      return -1;
    }
    enc_->sample_fmt = plan_.sample_format;
    enc_->sample_rate = decoder_.sample_rate;
    enc_->time_base = AVRational{1, decoder_.sample_rate};
    enc_->bits_per_raw_sample = plan_.bits;
    enc_->thread_count = 1;
    if (av_channel_layout_copy(&enc_->ch_layout, &decoder_.ch_layout) < 0 ||
        avcodec_open2(enc_.get(), codec, nullptr) < 0) {
      hush_set_error(hush::msg::cannot_encode_media);
      return -1;
    }
    // Encoders that take any length get blocks of 4096 frames.
    block_ = enc_->frame_size > 0 ? enc_->frame_size : 4096;
    fifo_.reset(av_audio_fifo_alloc(plan_.sample_format, enc_->ch_layout.nb_channels, block_));
    if (!fifo_) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
    if (hush::open_output(plan_.muxer, path, &out_) != 0) return -1;
    AVStream *st = avformat_new_stream(out_.get(), nullptr);
    if (st == nullptr || avcodec_parameters_from_context(st->codecpar, enc_.get()) < 0) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
    st->time_base = enc_->time_base;
    if (avformat_write_header(out_.get(), nullptr) < 0) {
      hush_set_error(hush::msg::cannot_write_media_file);
      return -1;
    }
    next_pts_ = 0;
    return 0;
  }

  int32_t take(int64_t from_frame, int64_t frames) override {
    const AVFrame &f = *block_frame_;
    const int from = static_cast<int>(from_frame);
    const int count = static_cast<int>(frames);
    const int channels = f.ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(plan_.sample_format) != 0;
    const size_t plane_bytes = static_cast<size_t>(count) *
                               av_get_bytes_per_sample(plan_.sample_format) *
                               (planar ? 1 : channels);
    staging_.resize(plane_bytes * (planar ? channels : 1));
    planes_.resize(planar ? channels : 1);
    for (size_t p = 0; p < planes_.size(); ++p)
      planes_[p] = staging_.data() + p * plane_bytes;
    convert(f, from, count, plan_.sample_format, planes_.data());
    if (av_audio_fifo_write(fifo_.get(), reinterpret_cast<void **>(planes_.data()), count) <
        count) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
    while (av_audio_fifo_size(fifo_.get()) >= block_)
      if (encode_block(block_) != 0) return -1;
    return 0;
  }

  int32_t finish() override {
    const int left = av_audio_fifo_size(fifo_.get());
    if (left > 0 && encode_block(left) != 0) return -1;
    if (avcodec_send_frame(enc_.get(), nullptr) < 0 || drain() != 0) {
      hush_set_error(hush::msg::cannot_encode_media);
      return -1;
    }
    enc_.reset();
    return hush::finish_output(out_);
  }

private:
  int32_t encode_block(int n) {
    frame_ptr frame(av_frame_alloc());
    if (!frame) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
    frame->nb_samples = n;
    frame->format = plan_.sample_format;
    frame->sample_rate = enc_->sample_rate;
    if (av_channel_layout_copy(&frame->ch_layout, &enc_->ch_layout) < 0 ||
        av_frame_get_buffer(frame.get(), 0) < 0) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
    if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void **>(frame->extended_data), n) < n) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
    frame->pts = next_pts_;
    next_pts_ += n;
    if (avcodec_send_frame(enc_.get(), frame.get()) < 0) {
      hush_set_error(hush::msg::cannot_encode_media);
      return -1;
    }
    return drain();
  }

  // Writes every packet the encoder has ready.
  int32_t drain() {
    packet_ptr pkt(av_packet_alloc());
    if (!pkt) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
    for (;;) {
      const int rc = avcodec_receive_packet(enc_.get(), pkt.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
      if (rc < 0) {
        hush_set_error(hush::msg::cannot_encode_media);
        return -1;
      }
      pkt->stream_index = 0;
      av_packet_rescale_ts(pkt.get(), enc_->time_base, out_->streams[0]->time_base);
      if (av_interleaved_write_frame(out_.get(), pkt.get()) < 0) {
        hush_set_error(hush::msg::cannot_write_media_file);
        return -1;
      }
    }
  }

  const AVCodecContext &decoder_;
  const hush::split_plan &plan_;
  codec_context enc_;
  fifo_ptr fifo_;
  format_output out_;
  int block_ = 4096;
  int64_t next_pts_ = 0;
  std::vector<uint8_t> staging_;
  std::vector<uint8_t *> planes_;
  const AVFrame *block_frame_ = nullptr;
};

int32_t receive_all(AVCodecContext *dec, AVFrame *frame, chapter_encoder &file,
                    hush::sample_cutter &cutter) {
  for (;;) {
    const int rc = avcodec_receive_frame(dec, frame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
    if (rc < 0) {
      hush_set_error(hush::msg::cannot_decode_media);
      return -1;
    }
    file.set_block(frame);
    const int32_t taken = cutter.take(frame->nb_samples);
    av_frame_unref(frame);
    if (taken != 0) return -1;
  }
}

} // namespace

namespace hush {

int32_t open_decoder(const AVStream &st, codec_context *out) {
  const AVCodec *codec = avcodec_find_decoder(st.codecpar->codec_id);
  codec_context dec(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
  if (!dec || avcodec_parameters_to_context(dec.get(), st.codecpar) < 0) {
    hush_set_error(msg::cannot_decode_media);
    return -1;
  }
  dec->thread_count = 1;
  dec->pkt_timebase = st.time_base;
  if (avcodec_open2(dec.get(), codec, nullptr) < 0) {
    hush_set_error(msg::cannot_decode_media);
    return -1;
  }
  *out = std::move(dec);
  return 0;
}

int32_t cut_chapter_samples(media_input &in, const std::vector<chapter_span> &chapters,
                            const split_plan &plan, const std::vector<std::string> &paths,
                            write_meter &meter) {
  codec_context dec;
  if (open_decoder(*in.stream(), &dec) != 0) return -1;
  chapter_encoder file(*dec, plan);
  sample_cutter cutter(chapters, paths, file, dec->sample_rate);
  packet_ptr pkt(av_packet_alloc());
  frame_ptr frame(av_frame_alloc());
  if (!pkt || !frame) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  while (next_audio_packet(in, pkt.get())) {
    const double share = read_share(in, *pkt);
    // A damaged packet is passed over, as the analysis passes over it.
    if (avcodec_send_packet(dec.get(), pkt.get()) >= 0 &&
        receive_all(dec.get(), frame.get(), file, cutter) != 0)
      return -1;
    av_packet_unref(pkt.get());
    if (meter.at(share) != 0) return -1;
  }
  avcodec_send_packet(dec.get(), nullptr);
  if (receive_all(dec.get(), frame.get(), file, cutter) != 0) return -1;
  return cutter.finish();
}

} // namespace hush
