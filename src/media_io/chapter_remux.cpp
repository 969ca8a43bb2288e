// Chapter files of a lossy recording: its packets copied unchanged, each file starting at the
// packet that holds its chapter's start and ending with the one that holds its end, so that every
// cut falls on a packet boundary in the pause around the chapter and never inside speech.
#include "media_io/media_write.h"

#include "base/base.h"
#include "base/messages.h"
#include "media_io/media_error.h"

#include <cstring>
#include <deque>

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace {

using hush::chapter_span;
using hush::format_output;
using hush::packet_ptr;

// Packets kept from before the current one, for the decoder's run-in of the next file.
constexpr size_t kKeptPackets = 64;

int64_t packet_time(const AVPacket &pkt) { return pkt.pts != AV_NOPTS_VALUE ? pkt.pts : pkt.dts; }

// The packets a decoder needs before the first one it plays: AAC and Vorbis blend each block
// with the one before, an MP3 frame may take bits from the frame before, and Opus wants its
// pre-roll (80 ms unless the stream says otherwise).
struct run_in {
  int packets = 0;   // at least this many packets
  int64_t ticks = 0; // and at least this long, in the stream's time base
};

run_in run_in_of(const AVStream &st) {
  const AVCodecParameters &par = *st.codecpar;
  run_in r;
  if (par.codec_id == AV_CODEC_ID_AAC || par.codec_id == AV_CODEC_ID_VORBIS ||
      par.codec_id == AV_CODEC_ID_MP3)
    r.packets = 1;
  if (par.codec_id == AV_CODEC_ID_OPUS && par.sample_rate > 0) {
    const int preroll = par.seek_preroll > 0 ? par.seek_preroll : 3840;
    r.ticks = av_rescale_q(preroll, AVRational{1, par.sample_rate}, st.time_base);
  }
  return r;
}

// Opus keeps the samples to drop at the start of the file in its header, as at 48 kHz.
void set_opus_preskip(AVCodecParameters *par, int64_t preskip) {
  par->initial_padding = static_cast<int>(preskip);
  if (par->extradata != nullptr && par->extradata_size >= 12) {
    par->extradata[10] = static_cast<uint8_t>(preskip & 0xFF);
    par->extradata[11] = static_cast<uint8_t>((preskip >> 8) & 0xFF);
  }
}

// Sets the samples a packet's decoder skips at its start, keeping those it drops at its end.
int32_t mark_skip(AVPacket *pkt, int64_t skip) {
  size_t size = 0;
  uint8_t *data = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
  if (data == nullptr || size < 10) {
    if (skip == 0) return 0;
    data = av_packet_new_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, 10);
    if (data == nullptr) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
    std::memset(data, 0, 10);
  }
  AV_WL32(data, static_cast<uint32_t>(skip));
  return 0;
}

class chapter_file {
public:
  chapter_file(const AVStream &source, const char *muxer) : source_(source), muxer_(muxer) {}

  bool open() const { return out_ != nullptr; }

  // Starts the file at `first`, preceded by the run-in taken from the packets before it.
  int32_t start(const std::string &path, const std::deque<packet_ptr> &before,
                const AVPacket &first, int64_t zero) {
    const run_in need = run_in_of(source_);
    const int64_t first_time = packet_time(first);
    size_t from = before.size();
    int64_t earliest = first_time;
    while (from > 0 && (static_cast<int>(before.size() - from) < need.packets ||
                        first_time - earliest < need.ticks)) {
      --from;
      earliest = packet_time(*before[from]);
    }
    // Time 0 of the file is the start of its first playing packet. A recording's own priming,
    // before its first sample, stays before it.
    base_ = first_time > zero ? first_time : zero;
    const int64_t lead = base_ - earliest > 0 ? base_ - earliest : 0;
    const AVCodecParameters &par = *source_.codecpar;
    const int64_t lead_samples =
        par.sample_rate > 0 ? av_rescale_q(lead, source_.time_base, AVRational{1, par.sample_rate})
                            : 0;

    if (hush::open_output(muxer_, path, &out_) != 0) return -1;
    AVStream *st = avformat_new_stream(out_.get(), nullptr);
    if (st == nullptr || avcodec_parameters_copy(st->codecpar, source_.codecpar) < 0) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
    st->codecpar->codec_tag = 0;
    st->time_base = source_.time_base;
    // The run-in is dropped by the pre-skip of Opus, by the encoder delay of an MP3 file's LAME
    // frame (which the muxer takes from the first packet's samples to skip) and by the edit list
    // that a negative first time gives an MP4 file.
    skip_ = -1;
    if (par.codec_id == AV_CODEC_ID_OPUS) {
      set_opus_preskip(st->codecpar, lead_samples);
    } else if (par.codec_id == AV_CODEC_ID_MP3) {
      skip_ = lead_samples;
    } else if (base_ > 0) {
      st->codecpar->initial_padding = 0;
      st->codecpar->trailing_padding = 0;
    }
    AVDictionary *opts = nullptr;
    const int rc = avformat_write_header(out_.get(), &opts);
    av_dict_free(&opts);
    if (rc < 0) {
      hush_set_error(hush::media_failure(rc, hush::msg::cannot_write_media_file));
      return -1;
    }
    for (size_t i = from; i < before.size(); ++i)
      if (write(*before[i]) != 0) return -1;
    return write(first);
  }

  int32_t write(const AVPacket &pkt) {
    packet_ptr copy(av_packet_clone(&pkt));
    if (!copy) {
      hush_set_error(hush::msg::out_of_memory);
      return -1;
    }
    copy->stream_index = 0;
    copy->pos = -1;
    if (skip_ >= 0 && mark_skip(copy.get(), skip_) != 0) return -1;
    skip_ = 0;
    if (copy->pts != AV_NOPTS_VALUE) copy->pts -= base_;
    if (copy->dts != AV_NOPTS_VALUE) copy->dts -= base_;
    av_packet_rescale_ts(copy.get(), source_.time_base, out_->streams[0]->time_base);
    const int written = av_interleaved_write_frame(out_.get(), copy.get());
    if (written < 0) {
      hush_set_error(hush::media_failure(written, hush::msg::cannot_write_media_file));
      return -1;
    }
    return 0;
  }

  int32_t finish() { return hush::finish_output(out_); }

private:
  const AVStream &source_;
  const char *muxer_;
  format_output out_;
  int64_t base_ = 0;
  int64_t skip_ = -1; // samples to skip at the next packet, or -1 to leave its own
};

} // namespace

namespace hush {

int32_t copy_chapter_packets(media_input &in, const std::vector<chapter_span> &chapters,
                             const split_plan &plan, const std::vector<std::string> &paths,
                             write_meter &meter) {
  const AVStream &st = *in.stream();
  const double tick = av_q2d(st.time_base);
  // The chapters' times count from the first sample decoded, which a recording may place after
  // its time 0 (an MP3 encoder's delay).
  const int64_t zero = st.start_time != AV_NOPTS_VALUE && st.start_time > 0 ? st.start_time : 0;
  std::deque<packet_ptr> before;
  chapter_file file(st, plan.muxer);
  size_t k = 0;
  packet_ptr pkt(av_packet_alloc());
  if (!pkt) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  int32_t got = 0;
  while (k < chapters.size() && (got = next_audio_packet(in, pkt.get())) > 0) {
    if (packet_time(*pkt) == AV_NOPTS_VALUE) {
      av_packet_unref(pkt.get());
      continue;
    }
    const double begins = static_cast<double>(packet_time(*pkt) - zero) * tick;
    const double ends = static_cast<double>(packet_time(*pkt) - zero + pkt->duration) * tick;
    // A packet may end one chapter's file and start the next one's.
    while (k < chapters.size()) {
      if (!file.open()) {
        if (ends <= static_cast<double>(chapters[k].t0)) break;
        if (file.start(paths[k], before, *pkt, zero) != 0) return -1;
        break;
      }
      if (begins < static_cast<double>(chapters[k].t1)) {
        if (file.write(*pkt) != 0) return -1;
        break;
      }
      if (file.finish() != 0) return -1;
      ++k;
    }
    if (meter.at(read_share(in, *pkt)) != 0) return -1;
    before.push_back(std::move(pkt));
    if (before.size() > kKeptPackets) {
      pkt = std::move(before.front());
      before.pop_front();
      av_packet_unref(pkt.get());
    } else {
      pkt.reset(av_packet_alloc());
      if (!pkt) {
        hush_set_error(msg::out_of_memory);
        return -1;
      }
    }
  }
  if (got < 0) return -1;
  if (file.open()) {
    if (file.finish() != 0) return -1;
    ++k;
  }
  // Chapters past the last packet (none that an analysis of the same file finds) get files
  // holding no audio, so that every name the report promises exists.
  for (; k < chapters.size(); ++k) {
    format_output out;
    if (open_output(plan.muxer, paths[k], &out) != 0) return -1;
    AVStream *empty = avformat_new_stream(out.get(), nullptr);
    if (empty == nullptr || avcodec_parameters_copy(empty->codecpar, st.codecpar) < 0) {
      hush_set_error(msg::out_of_memory);
      return -1;
    }
    empty->codecpar->codec_tag = 0;
    const int rc = avformat_write_header(out.get(), nullptr);
    if (rc < 0) {
      hush_set_error(media_failure(rc, msg::cannot_write_media_file));
      return -1;
    }
    if (finish_output(out) != 0) return -1;
  }
  return 0;
}

} // namespace hush
