// Chapter files cut at the exact sample: the recording decoded once from its
// start, each chapter's samples encoded with a lossless codec (the recording's
// own FLAC or ALAC, or PCM WAV or FLAC) and written.
#include "media_io/media_decoder.h"
#include "media_io/media_write.h"
#include "media_io/sample_cuts.h"

#include "base/base.h"
#include "base/messages.h"
#include "media_io/media_error.h"

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/audio_fifo.h>
}

namespace {

using hush::format_output;
using hush::frame_ptr;
using hush::packet_ptr;

// Decoded blocks of the recording become separate losslessly encoded files. cut_chapter_samples
// pulls blocks from the decoder, hands each to chapter_encoder through set_block and then runs the
// cutter, which drives the encoder through the chapter_sink interface. The encoder converts a
// range of the block to its own sample format, queues it in a FIFO and encodes it in blocks of
// frame_size_. The current block is shared by a borrowed pointer, so set_block has to come before
// the cutter's take, and start has to come before take and finish.
struct fifo_freer {
  void operator()(AVAudioFifo *f) const { av_audio_fifo_free(f); }
};
using fifo_ptr = std::unique_ptr<AVAudioFifo, fifo_freer>;

// Sample i of channel c of a decoded block: integers as 32-bit full scale,
// floats as they are.
struct sample_value {
  int32_t whole;
  float real;
  bool is_real;
};

sample_value read_sample(const hush::decoded_audio &a, int c, int64_t i) {
  const int64_t k = i * a.channels + c;
  switch (a.sample_format) {
  case HUSHCUT_U8:
    // The subtraction and shift are unsigned, so negative values wrap instead of overflowing: byte
    // 0 becomes 0x80000000, the lowest value, 128 becomes 0 and 255 becomes 127 << 24.
    return {static_cast<int32_t>((static_cast<const uint8_t *>(a.data)[k] - 128u) << 24), 0.0f,
            false};
  case HUSHCUT_S16:
    // Widened through uint32_t so that a negative sample is not shifted as a signed number: -1
    // becomes 0xFFFF0000, which is -65536.
    return {
        static_cast<int32_t>(static_cast<uint32_t>(static_cast<const int16_t *>(a.data)[k]) << 16),
        0.0f, false};
  case HUSHCUT_S32: return {static_cast<const int32_t *>(a.data)[k], 0.0f, false};
  default: return {0, static_cast<const float *>(a.data)[k], true};
  }
}

size_t sample_width(int32_t kind) { return kind == HUSHCUT_U8 ? 1 : kind == HUSHCUT_S16 ? 2 : 4; }

// The encoder's sample format that holds a decoded block's samples as they are,
// if any.
AVSampleFormat packed_format_of(int32_t kind) {
  // These are packed formats only, so a planar encoder format never equals the result and convert
  // goes sample by sample for it, even in mono.
  switch (kind) {
  case HUSHCUT_U8: return AV_SAMPLE_FMT_U8;
  case HUSHCUT_S16: return AV_SAMPLE_FMT_S16;
  case HUSHCUT_S32: return AV_SAMPLE_FMT_S32;
  default: return AV_SAMPLE_FMT_FLT;
  }
}

// A floating-point sample as a 24-bit code at the top of 32 bits.
int32_t real_to_s32(double x) {
  // The scale is 2^23. 0.5 gives 4194304, or 1073741824 after the shift; 1.0 gives 8388608, one
  // past the largest 24-bit code, and is clamped to 8388607.
  double v = std::nearbyint(x * 8388608.0);
  if (v > 8388607.0) v = 8388607.0;
  if (v < -8388608.0) v = -8388608.0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(v)) << 8);
}

// Frames [from, from + count) of a decoded block in the encoder's format, one
// block per plane.
void convert(const hush::decoded_audio &a, int64_t from, int64_t count, AVSampleFormat to,
             uint8_t **planes) {
  const int channels = a.channels;
  const bool planar = av_sample_fmt_is_planar(to) != 0;
  const size_t width = static_cast<size_t>(av_get_bytes_per_sample(to));
  // Equal formats are copied byte for byte. Both sides are then interleaved, so a single copy into
  // plane 0 covers all channels.
  if (packed_format_of(a.sample_format) == to) {
    const size_t frame = width * static_cast<size_t>(channels);
    std::memcpy(planes[0], static_cast<const uint8_t *>(a.data) + static_cast<size_t>(from) * frame,
                static_cast<size_t>(count) * frame);
    return;
  }
  const AVSampleFormat packed = av_get_packed_sample_fmt(to);
  for (int c = 0; c < channels; ++c) {
    for (int64_t i = 0; i < count; ++i) {
      const sample_value v = read_sample(a, c, from + i);
      // A planar target has one plane per channel indexed by frame; a packed one has frame i's
      // samples side by side in plane 0.
      uint8_t *dst = planar ? planes[c] + static_cast<size_t>(i) * width
                            : planes[0] + (static_cast<size_t>(i) * channels + c) * width;
      if (packed == AV_SAMPLE_FMT_FLT) {
        // Integers are already at 32-bit full scale, so one divisor serves all widths: a 16-bit
        // 16384 is held as 1073741824 and gives 0.5.
        const float x = v.is_real ? v.real : static_cast<float>(v.whole / 2147483648.0);
        std::memcpy(dst, &x, 4);
      } else {
        // Both kinds meet here as top-aligned 32-bit integers; the narrower targets below keep the
        // high bits and drop the rest without rounding, so 0x12345678 becomes 0x1234 in 16 bits.
        const int32_t w = v.is_real ? real_to_s32(v.real) : v.whole;
        if (packed == AV_SAMPLE_FMT_U8) {
          *dst = static_cast<uint8_t>((w >> 24) + 128);
        } else if (packed == AV_SAMPLE_FMT_S16) {
          const int16_t s16 = static_cast<int16_t>(w >> 16);
          std::memcpy(dst, &s16, 2);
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
  // Both arguments are kept as references and must outlive the encoder.
  chapter_encoder(const AVCodecParameters &source, const hush::split_plan &plan)
      : source_(source), plan_(plan) {}

  bool open() const override { return out_ != nullptr; }

  // Only the pointer is kept. The samples stay valid until the decoder's next call, so anything
  // needed longer goes through hold, which copies.
  void set_block(const hush::decoded_audio *a) { block_ = a; }

  // Sets up one chapter's file. The encoder is opened first because the FIFO size and the stream's
  // codec parameters come from the opened context.
  int32_t start(const std::string &path, int64_t frames) override {
    const AVCodec *codec = avcodec_find_encoder(plan_.codec);
    enc_.reset(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
    if (!enc_) {
      hush_set_error(codec != nullptr ? hush::msg::out_of_memory : hush::msg::cannot_encode_media);
      return -1;
    }
    enc_->sample_fmt = plan_.sample_format;
    enc_->sample_rate = source_.sample_rate;
    // One tick is one frame, so timestamps are plain frame counts.
    enc_->time_base = AVRational{1, source_.sample_rate};
    enc_->bits_per_raw_sample = plan_.bits;
    enc_->thread_count = 1;
    int rc = av_channel_layout_copy(&enc_->ch_layout, &source_.ch_layout);
    if (rc >= 0) rc = avcodec_open2(enc_.get(), codec, nullptr);
    if (rc < 0) {
      hush_set_error(hush::media_failure(rc, hush::msg::cannot_encode_media));
      return -1;
    }
    // Encoders that take any length get blocks of 4096 frames.
    frame_size_ = enc_->frame_size > 0 ? enc_->frame_size : 4096;
    // This is only the starting capacity; av_audio_fifo_write enlarges the FIFO when a decoded
    // block is longer.
    fifo_.reset(av_audio_fifo_alloc(plan_.sample_format, enc_->ch_layout.nb_channels, frame_size_));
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
    // Bits are rounded up to whole bytes, not taken from the sample format: 24-bit stereo counts 2
    // * 3 = 6 bytes a frame, although the encoder receives it in 32-bit samples.
    const int64_t frame_bytes = int64_t{enc_->ch_layout.nb_channels} * ((plan_.bits + 7) / 8);
    // The order matters: tags must be on the output context before the header is written, and the
    // pictures follow the header. The first failure skips the rest.
    if (hush::tag_chapter_file(plan_.extras, plan_.muxer, path, out_.get()) != 0 ||
        hush::write_header(out_, plan_.muxer, frames * frame_bytes) != 0 ||
        hush::write_chapter_pictures(plan_.extras, out_.get()) != 0)
      return -1;
    next_pts_ = 0;
    return 0;
  }

  // from_frame counts from the start of the current block, not of the recording or the chapter.
  int32_t take(int64_t from_frame, int64_t frames) override {
    const hush::decoded_audio &a = *block_;
    const int count = static_cast<int>(frames);
    const int channels = a.channels;
    const bool planar = av_sample_fmt_is_planar(plan_.sample_format) != 0;
    // For 1000 stereo 16-bit frames this is 4000 bytes in one packed plane, or 2000 bytes in each
    // of two planar ones.
    const size_t plane_bytes = static_cast<size_t>(count) *
                               av_get_bytes_per_sample(plan_.sample_format) *
                               (planar ? 1 : channels);
    staging_.resize(plane_bytes * (planar ? channels : 1));
    planes_.resize(planar ? channels : 1);
    // The pointers are set anew on each call because resize may have moved the staging buffer.
    for (size_t p = 0; p < planes_.size(); ++p)
      planes_[p] = staging_.data() + p * plane_bytes;
    convert(a, from_frame, frames, plan_.sample_format, planes_.data());
    if (av_audio_fifo_write(fifo_.get(), reinterpret_cast<void **>(planes_.data()), count) <
        count) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
    // Only full blocks are encoded here. With a frame size of 4096, 10000 queued frames give two
    // blocks and leave 1808 for the next take or for finish.
    while (av_audio_fifo_size(fifo_.get()) >= frame_size_)
      if (encode_block(frame_size_) != 0) return -1;
    return 0;
  }

  // Appends a copy of the raw frames in the decoder's format; conversion waits until take_held,
  // and finish drops what was never taken.
  int32_t hold(int64_t from, int64_t count) override {
    const hush::decoded_audio &a = *block_;
    const size_t frame = static_cast<size_t>(a.channels) * sample_width(a.sample_format);
    const auto *p = static_cast<const uint8_t *>(a.data) + static_cast<size_t>(from) * frame;
    held_.insert(held_.end(), p, p + static_cast<size_t>(count) * frame);
    // Copied for the format, channels and rate. The data pointer still refers to the decoder's
    // block and is replaced in take_held.
    held_audio_ = a;
    held_audio_.n_frames = static_cast<int64_t>(held_.size() / frame);
    return 0;
  }

  int32_t take_held() override {
    if (held_.empty()) return 0;
    // Set only now, since each insert in hold may move the vector's storage.
    held_audio_.data = held_.data();
    const hush::decoded_audio *block = block_;
    // The held frames pose as the current block so that take can serve them too; the real block is
    // put back whether or not take succeeds.
    block_ = &held_audio_;
    const int32_t rc = take(0, held_audio_.n_frames);
    block_ = block;
    held_.clear();
    return rc;
  }

  int32_t finish() override {
    held_.clear();
    // The remainder is shorter than a full block, which encoders with a fixed frame size accept
    // only as the last one, so it must go just before the flush.
    const int left = av_audio_fifo_size(fifo_.get());
    if (left > 0 && encode_block(left) != 0) return -1;
    // A null frame tells the encoder that no more input comes, and drain then collects the packets
    // it still held back.
    const int rc = avcodec_send_frame(enc_.get(), nullptr);
    if (rc < 0) {
      hush_set_error(hush::media_failure(rc, hush::msg::cannot_encode_media));
      return -1;
    }
    if (drain() != 0) return -1;
    enc_.reset();
    const hush::chapter_extras *extras = plan_.extras;
    // Comments are rewritten only in a FLAC file that has some; the callback gets the file
    // descriptor while the output is being finished.
    if (extras != nullptr && !extras->flac_comments.empty() &&
        std::strcmp(plan_.muxer, "flac") == 0)
      return hush::finish_output(out_, [extras](int fd) {
        return hush::rewrite_flac_comments(fd, extras->flac_comments, true);
      });
    return hush::finish_output(out_);
  }

private:
  // Moves n frames from the FIFO to the encoder; at least n must be queued. Each call allocates a
  // fresh frame, since the encoder may keep a reference to the one it was sent.
  int32_t encode_block(int n) {
    frame_ptr frame(av_frame_alloc());
    if (!frame) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
    // Sample count, format and layout must be set before av_frame_get_buffer, which sizes the
    // planes from them.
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
    const int sent = avcodec_send_frame(enc_.get(), frame.get());
    if (sent < 0) {
      hush_set_error(hush::media_failure(sent, hush::msg::cannot_encode_media));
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
      // Wanting more input and being fully flushed both end the loop as success, so the same loop
      // serves encode_block and finish.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
      if (rc < 0) {
        hush_set_error(hush::media_failure(rc, hush::msg::cannot_encode_media));
        return -1;
      }
      pkt->stream_index = 0;
      // The muxer may choose another time base than the one requested when it writes the header,
      // so timestamps are converted to the stream's actual one.
      av_packet_rescale_ts(pkt.get(), enc_->time_base, out_->streams[0]->time_base);
      // This call takes over the packet's data and leaves the packet blank, so it can be reused in
      // the next round.
      const int written = av_interleaved_write_frame(out_.get(), pkt.get());
      if (written < 0) {
        hush_set_error(hush::media_failure(written, hush::msg::cannot_write_media_file));
        return -1;
      }
    }
  }

  const AVCodecParameters &source_;
  const hush::split_plan &plan_;
  hush::codec_context enc_;
  // Converted samples waiting to fill an encoder block.
  fifo_ptr fifo_;
  format_output out_;
  int frame_size_ = 4096;
  int64_t next_pts_ = 0;
  std::vector<uint8_t> staging_;
  // Pointers into staging_, one for each plane.
  std::vector<uint8_t *> planes_;
  const hush::decoded_audio *block_ = nullptr;
  std::vector<uint8_t> held_; // frames past the chapter's end, as decoded, until the input shows
                              // where it ends
  hush::decoded_audio held_audio_;
};

// The share of the input read so far, by its position in the file.
double position_share(const hush::media_input &in) {
  AVIOContext *pb = in.format->pb;
  const int64_t size = pb != nullptr ? avio_size(pb) : -1;
  // Input without a known size reports no progress, which also avoids dividing by zero.
  if (size <= 0) return 0.0;
  const double share = static_cast<double>(avio_tell(pb)) / static_cast<double>(size);
  return share < 0.0 ? 0.0 : (share > 1.0 ? 1.0 : share);
}

} // namespace

namespace hush {

int32_t cut_chapter_samples(media_input &in, const std::vector<chapter_span> &chapters,
                            const split_plan &plan, const std::vector<std::string> &paths,
                            write_meter &meter) {
  media_decoder decoder;
  if (decoder.open(in) != 0) return -1;
  const AVCodecParameters &par = *in.stream()->codecpar;
  chapter_encoder file(par, plan);
  sample_cutter cutter(chapters, paths, file, par.sample_rate);
  for (;;) {
    decoded_audio block;
    const int32_t got = decoder.next(&block);
    if (got < 0) return -1;
    if (got == 0) break;
    // The encoder and the cuts take the stream's rate and channels; damaged data can decode to
    // others, which would not fit the encoder's buffers.
    if (block.channels != par.ch_layout.nb_channels || block.sample_rate != par.sample_rate) {
      hush_set_error(msg::audio_layout_changed);
      return -1;
    }
    file.set_block(&block);
    // A non-zero result from the meter ends the cut just as a failed write does.
    if (cutter.take(block.n_frames) != 0 || meter.at(position_share(in)) != 0) return -1;
  }
  return cutter.finish();
}

} // namespace hush
