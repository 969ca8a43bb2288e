// Chapter files of a PCM recording: its stored sample data copied as it is, each packet sliced at
// the chapters' exact first and last samples, so that any PCM encoding stays bit for bit.
#include "media_io/media_write.h"

#include "base/base.h"
#include "base/messages.h"
#include "media_io/media_error.h"
#include "media_io/sample_cuts.h"

#include <cstring>
#include <vector>

namespace {

using hush::format_output;
using hush::packet_ptr;

class pcm_file final : public hush::chapter_sink {
public:
  pcm_file(const AVStream &source, const char *muxer, int frame_bytes,
           const hush::chapter_extras *extras)
      : source_(source), muxer_(muxer), frame_bytes_(frame_bytes), extras_(extras) {}

  // Borrows the packet, without a reference of its own. The positions given to take() and hold()
  // count frames from the start of this packet's data, so it must be set anew before each packet
  // is cut.
  void set_block(const AVPacket *pkt) { block_ = pkt; }

  bool open() const override { return out_ != nullptr; }

  // Tags go in before the header is written and pictures after it. The header also gets the
  // chapter's data size in bytes, frames times frame_bytes_.
  int32_t start(const std::string &path, int64_t frames) override {
    if (hush::open_output(muxer_, path, &out_) != 0) return -1;
    AVStream *st = avformat_new_stream(out_.get(), nullptr);
    if (st == nullptr || avcodec_parameters_copy(st->codecpar, source_.codecpar) < 0) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
    // A tag copied from the source belongs to its container and may be refused by another muxer;
    // zero lets the muxer choose its own.
    st->codecpar->codec_tag = 0;
    st->time_base = AVRational{1, source_.codecpar->sample_rate};
    if (hush::tag_chapter_file(extras_, muxer_, path, out_.get()) != 0 ||
        hush::write_header(out_, muxer_, frames * frame_bytes_) != 0 ||
        hush::write_chapter_pictures(extras_, out_.get()) != 0)
      return -1;
    written_ = 0;
    return 0;
  }

  // Copies count frames of the block, starting at frame from. With 4-byte frames, from 100 and
  // count 50 copy bytes 400 to 599.
  int32_t take(int64_t from, int64_t count) override {
    packet_ptr slice(av_packet_alloc());
    if (!slice || av_new_packet(slice.get(), static_cast<int>(count * frame_bytes_)) < 0) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
    std::memcpy(slice->data, block_->data + from * frame_bytes_,
                static_cast<size_t>(count * frame_bytes_));
    // Timestamps count frames written to this file, so each chapter starts at 0 wherever it lay in
    // the recording.
    slice->pts = slice->dts = written_;
    slice->duration = count;
    written_ += count;
    // The muxer may have replaced the stream's time base while writing the header, so the one in
    // force is read here.
    av_packet_rescale_ts(slice.get(), AVRational{1, source_.codecpar->sample_rate},
                         out_->streams[0]->time_base);
    const int written = av_interleaved_write_frame(out_.get(), slice.get());
    if (written < 0) {
      hush_set_error(hush::media_failure(written, hush::msg::cannot_write_media_file));
      return -1;
    }
    return 0;
  }

  // The bytes are copied because the packet is released before the next one is read.
  int32_t hold(int64_t from, int64_t count) override {
    const unsigned char *p = block_->data + from * frame_bytes_;
    held_.insert(held_.end(), p, p + count * frame_bytes_);
    return 0;
  }

  // Lends the held bytes to take() as if they were the current block, then puts the real block
  // back, also when the write failed.
  int32_t take_held() override {
    if (held_.empty()) return 0;
    packet_ptr copy(av_packet_alloc());
    if (!copy || av_new_packet(copy.get(), static_cast<int>(held_.size())) < 0) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
    std::memcpy(copy->data, held_.data(), held_.size());
    const AVPacket *block = block_;
    block_ = copy.get();
    const int32_t rc = take(0, static_cast<int64_t>(held_.size()) / frame_bytes_);
    block_ = block;
    held_.clear();
    return rc;
  }

  // Frames still held are dropped, so none leak into the next file.
  int32_t finish() override {
    held_.clear();
    return hush::finish_output(out_);
  }

private:
  const AVStream &source_;
  const char *muxer_;
  int frame_bytes_;
  const hush::chapter_extras *extras_;
  const AVPacket *block_ = nullptr;
  format_output out_;
  int64_t written_ = 0;
  std::vector<unsigned char> held_; // frames past the chapter's end, until the input shows where
                                    // it ends
};

} // namespace

namespace hush {

int32_t slice_chapter_pcm(media_input &in, const std::vector<chapter_span> &chapters,
                          const split_plan &plan, const std::vector<std::string> &paths,
                          write_meter &meter) {
  const AVStream &st = *in.stream();
  const AVCodecParameters &par = *st.codecpar;
  const int sample_bits = av_get_bits_per_sample(par.codec_id);
  // Without a block size, two channels of 24 bits give 2 * 24 / 8 = 6 bytes a frame.
  const int frame_bytes =
      par.block_align > 0 ? par.block_align : par.ch_layout.nb_channels * sample_bits / 8;
  if (frame_bytes <= 0 || par.sample_rate <= 0) {
    hush_set_error(msg::codec_not_copyable);
    return -1;
  }
  pcm_file file(st, plan.muxer, frame_bytes, plan.extras);
  sample_cutter cutter(chapters, paths, file, par.sample_rate);
  packet_ptr pkt(av_packet_alloc());
  if (!pkt) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  int32_t got;
  while ((got = next_audio_packet(in, pkt.get())) > 0) {
    file.set_block(pkt.get());
    // A part frame at the end of a damaged packet is left out.
    if (cutter.take(pkt->size / frame_bytes) != 0) return -1;
    // Taken before the unref, which blanks the packet's fields.
    const double share = read_share(in, *pkt);
    av_packet_unref(pkt.get());
    if (meter.at(share) != 0) return -1;
  }
  if (got < 0) return -1;
  return cutter.finish();
}

} // namespace hush
