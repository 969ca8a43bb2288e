// Chapter files of a lossy recording: its packets copied unchanged, each file starting at the
// packet that holds its chapter's start and ending with the one that holds its end, so that every
// cut falls on a packet boundary in the pause around the chapter and never inside speech.
#include "media_io/media_write.h"

#include "base/base.h"
#include "base/messages.h"
#include "media_io/media_decoder.h"
#include "media_io/media_error.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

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
// with the one before, MP3 frames take bits from earlier frames (mp3_run_in), and Opus wants its
// pre-roll (80 ms unless the stream says otherwise).
struct run_in {
  int packets = 0;   // at least this many packets
  int64_t ticks = 0; // and at least this long, in the stream's time base
};

run_in run_in_of(const AVStream &st) {
  const AVCodecParameters &par = *st.codecpar;
  run_in r;
  if (par.codec_id == AV_CODEC_ID_AAC || par.codec_id == AV_CODEC_ID_VORBIS) r.packets = 1;
  if (par.codec_id == AV_CODEC_ID_OPUS && par.sample_rate > 0) {
    const int preroll = par.seek_preroll > 0 ? par.seek_preroll : 3840;
    r.ticks = av_rescale_q(preroll, AVRational{1, par.sample_rate}, st.time_base);
  }
  return r;
}

// An MP3 frame's layout as its header tells it.
struct mp3_frame {
  bool ok = false;
  int main_data_begin = 0; // bytes of earlier frames' main data this frame's data starts at
  int main_data = 0;       // bytes of main data the frame itself carries
  int samples = 0;         // frames of audio it decodes to
};

mp3_frame read_mp3_frame(const AVPacket &p) {
  mp3_frame f;
  if (p.size < 6 || p.data[0] != 0xFF || (p.data[1] & 0xE0) != 0xE0) return f;
  const int version = (p.data[1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const int layer = (p.data[1] >> 1) & 3;   // 1: layer III
  if (version == 1 || layer != 1) return f;
  const bool crc = (p.data[1] & 1) == 0;
  const bool mono = (p.data[3] >> 6) == 3;
  const bool mpeg1 = version == 3;
  const int side = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const int at = 4 + (crc ? 2 : 0);
  if (p.size < at + side) return f;
  // The side information starts with main_data_begin: 9 bits in MPEG-1, 8 in MPEG-2 and 2.5.
  f.main_data_begin = mpeg1 ? (p.data[at] << 1) | (p.data[at + 1] >> 7) : p.data[at];
  f.main_data = p.size - at - side;
  f.samples = mpeg1 ? 1152 : 576;
  f.ok = true;
  return f;
}

// The frames before `first` whose decode shapes first's samples: their granules overlap first's
// and fill the synthesis filter, which two granules do (one MPEG-1 frame, two MPEG-2 ones).
int mp3_shaping_frames(const mp3_frame &f) { return f.samples == 1152 ? 1 : 2; }

// Whether the run-in before[from..] gives every frame from before[end - d] on, and first, the main
// data it starts in (the bit reservoir), `extra` bytes more lying before before[from].
bool mp3_reservoir_holds(const std::deque<packet_ptr> &before, const AVPacket &first, size_t from,
                         int d, int extra) {
  int avail = extra;
  for (size_t k = from; k <= before.size(); ++k) {
    const mp3_frame x = read_mp3_frame(k < before.size() ? *before[k] : first);
    if (!x.ok) return false;
    if (k + d >= before.size() && avail < x.main_data_begin) return false;
    avail += x.main_data;
  }
  return true;
}

// The packets before `first` that an MP3 decoder needs to give first's samples as a decode from
// the start does: the shaping frames and the earlier ones whose main data they or first start in.
// Capped at the encoder delay that a LAME frame can hold (4095 samples, plus the decoder's 529),
// which drops them again; *covered tells whether the reservoir fits under it.
int mp3_run_in(const std::deque<packet_ptr> &before, const AVPacket &first, bool *covered) {
  *covered = true;
  const mp3_frame f = read_mp3_frame(first);
  if (!f.ok) return before.empty() ? 0 : 1;
  const size_t d = static_cast<size_t>(mp3_shaping_frames(f));
  if (before.size() < d) return static_cast<int>(before.size());
  const size_t most = static_cast<size_t>((4095 + 529) / f.samples);
  for (size_t n = d; n <= before.size() && n <= most; ++n)
    if (mp3_reservoir_holds(before, first, before.size() - n, static_cast<int>(d), 0))
      return static_cast<int>(n);
  *covered = false;
  return static_cast<int>(std::min(before.size(), most));
}

// When the reservoir reaches back further than the encoder delay holds (low bit rates), one
// frame in place of the earlier ones, before the shaping frames: silent (its side information all
// zero, so it reads none of its main data) at the highest bit rate, its main data ending with the
// bytes that the shaping frames and `first` take from before them. Null when it cannot be made.
packet_ptr mp3_reservoir_frame(const std::deque<packet_ptr> &before, const AVPacket &first) {
  const mp3_frame f = read_mp3_frame(first);
  if (!f.ok) return nullptr;
  const size_t d = static_cast<size_t>(mp3_shaping_frames(f));
  if (before.size() < d + 1) return nullptr;
  const size_t from = before.size() - d;
  // The fewest bytes from before the shaping frames that give each its reservoir.
  int need = 0;
  while (need <= 511 && !mp3_reservoir_holds(before, first, from, static_cast<int>(d), need))
    ++need;
  if (need > 511) return nullptr;
  std::vector<uint8_t> tail; // the main data before the shaping frames, gathered from the end
  for (size_t k = from; k > 0 && static_cast<int>(tail.size()) < need; --k) {
    const AVPacket &p = *before[k - 1];
    const mp3_frame e = read_mp3_frame(p);
    if (!e.ok) return nullptr;
    tail.insert(tail.begin(), p.data + p.size - e.main_data, p.data + p.size);
  }
  if (static_cast<int>(tail.size()) < need) return nullptr;
  const AVPacket &next = *before[from];
  // Bit rate index 14 (320 kb/s in MPEG-1, 160 in MPEG-2), no padding and no CRC.
  const uint8_t *h = first.data;
  const int version = (h[1] >> 3) & 3;
  static const int rates[4][3] = {
      {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  const int rate_index = (h[2] >> 2) & 3;
  if (rate_index == 3) return nullptr;
  const int rate = rates[version][rate_index];
  const bool mpeg1 = version == 3;
  const bool mono = (h[3] >> 6) == 3;
  const int side = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const int size = mpeg1 ? 144 * 320000 / rate : 72 * 160000 / rate;
  if (size - 4 - side < need) return nullptr;
  packet_ptr s(av_packet_alloc());
  if (!s || av_new_packet(s.get(), size) < 0 || av_packet_copy_props(s.get(), &next) < 0)
    return nullptr;
  std::memset(s->data, 0, static_cast<size_t>(size));
  s->data[0] = 0xFF;
  s->data[1] = static_cast<uint8_t>(h[1] | 1);
  s->data[2] = static_cast<uint8_t>((14 << 4) | (h[2] & 0x0C));
  s->data[3] = h[3];
  std::memcpy(s->data + size - need, tail.data() + tail.size() - need, static_cast<size_t>(need));
  s->pts = next.pts != AV_NOPTS_VALUE ? next.pts - next.duration : AV_NOPTS_VALUE;
  s->dts = next.dts != AV_NOPTS_VALUE ? next.dts - next.duration : AV_NOPTS_VALUE;
  return s;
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

// Writes the header of a chapter file, then its pictures.
int32_t header(format_output &out, const char *muxer, const std::string &path,
               const hush::chapter_extras *extras) {
  AVDictionary *opts = nullptr;
  // ID3v2.3, as a marked copy has it: the version players read most widely; none when the
  // recording's own frames went before the header.
  const char *id3 = hush::copies_id3(extras, muxer) ? "0" : "3";
  if ((extras != nullptr && std::strcmp(muxer, "mp3") == 0 &&
       av_dict_set(&opts, "id3v2_version", id3, 0) < 0) ||
      !hush::brand_option(muxer, path, &opts)) {
    av_dict_free(&opts);
    hush_set_error(hush::msg::out_of_memory);
    return -1;
  }
  const int rc = avformat_write_header(out.get(), &opts);
  av_dict_free(&opts);
  if (rc < 0) {
    hush_set_error(hush::media_failure(rc, hush::msg::cannot_write_media_file));
    return -1;
  }
  return hush::write_chapter_pictures(extras, out.get());
}

class chapter_file {
public:
  // matroska: the source's timestamps are Matroska's, rounded to milliseconds.
  chapter_file(const AVStream &source, const char *muxer, bool matroska,
               const hush::chapter_extras *extras)
      : source_(source), muxer_(muxer), matroska_(matroska), extras_(extras) {}

  bool open() const { return out_ != nullptr; }

  // Starts the file at `first`, preceded by the run-in taken from the packets before it.
  int32_t start(const std::string &path, const std::deque<packet_ptr> &before,
                const AVPacket &first, int64_t zero) {
    run_in need = run_in_of(source_);
    packet_ptr reservoir;
    if (source_.codecpar->codec_id == AV_CODEC_ID_MP3) {
      bool covered = true;
      need.packets = mp3_run_in(before, first, &covered);
      reservoir = covered ? nullptr : mp3_reservoir_frame(before, first);
      if (reservoir) need.packets = mp3_shaping_frames(read_mp3_frame(first));
    }
    const int64_t first_time = packet_time(first);
    size_t from = before.size();
    int64_t earliest = first_time;
    while (from > 0 && (static_cast<int>(before.size() - from) < need.packets ||
                        first_time - earliest < need.ticks)) {
      --from;
      earliest = packet_time(*before[from]);
    }
    if (reservoir) earliest = packet_time(*reservoir);
    // Time 0 of the file is the start of its first playing packet. A recording's own priming,
    // before its first sample, stays before it.
    base_ = first_time > zero ? first_time : zero;
    const int64_t lead = base_ - earliest > 0 ? base_ - earliest : 0;
    const AVCodecParameters &par = *source_.codecpar;
    int64_t lead_samples =
        par.sample_rate > 0 ? av_rescale_q(lead, source_.time_base, AVRational{1, par.sample_rate})
                            : 0;
    if (matroska_ && par.codec_id == AV_CODEC_ID_OPUS && par.sample_rate > 0)
      lead_samples = opus_lead(before, from, first, base_);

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
    if (hush::tag_chapter_file(extras_, muxer_, path, out_.get()) != 0 ||
        header(out_, muxer_, path, extras_) != 0)
      return -1;
    if (reservoir && write(*reservoir) != 0) return -1;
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
    hush::end_at_discard_padding(copy.get(), muxer_, *out_->streams[0]);
    const int written = av_interleaved_write_frame(out_.get(), copy.get());
    if (written < 0) {
      hush_set_error(hush::media_failure(written, hush::msg::cannot_write_media_file));
      return -1;
    }
    return 0;
  }

  int32_t finish() { return hush::finish_output(out_); }

private:
  // The samples before base_ that a Matroska Opus file's run-in decodes to: what its packets last
  // (whole multiples of 2.5 ms, where their millisecond timestamps are off by up to half a tick),
  // and where the file starts with the recording's first packet, the codec delay the source
  // itself drops.
  int64_t opus_lead(const std::deque<packet_ptr> &before, size_t from, const AVPacket &first,
                    int64_t base) const {
    const AVRational rate{1, source_.codecpar->sample_rate};
    if (before.empty() && base > packet_time(first)) {
      // The decoder drops the samples the packet marks, else the header's pre-skip.
      size_t size = 0;
      const uint8_t *skip = av_packet_get_side_data(&first, AV_PKT_DATA_SKIP_SAMPLES, &size);
      const AVCodecParameters &par = *source_.codecpar;
      if (skip != nullptr && size >= 4) return AV_RL32(skip);
      if (par.extradata != nullptr && par.extradata_size >= 12) return AV_RL16(par.extradata + 10);
    }
    int64_t lasts = base - packet_time(first) > 0 ? base - packet_time(first) : 0;
    for (size_t i = from; i < before.size(); ++i) {
      if (before[i]->duration <= 0) {
        lasts = base - packet_time(*before[from]);
        break;
      }
      lasts += before[i]->duration;
    }
    return av_rescale_q(lasts, source_.time_base, rate);
  }

  const AVStream &source_;
  const char *muxer_;
  bool matroska_;
  const hush::chapter_extras *extras_;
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
  int64_t zero = st.start_time != AV_NOPTS_VALUE && st.start_time > 0 ? st.start_time : 0;
  // Matroska gives no time of its own to the first sample decoded, and its first packet's time
  // may lie before it (Vorbis's first packet decodes to nothing): the decode of its first
  // packets tells it. The packets read meanwhile wait in `pending`.
  first_sample_clock clock;
  bool clock_known = std::strncmp(in.format->iformat->name, "matroska", 8) != 0;
  if (!clock_known && clock.open(st) != 0) return -1;
  std::deque<packet_ptr> pending;
  std::deque<packet_ptr> before;
  chapter_file file(st, plan.muxer, !clock_known, plan.extras);
  size_t k = 0;
  packet_ptr spare;
  // Puts one packet in the files it belongs to, then keeps it for the run-in of later files.
  auto place = [&](packet_ptr pkt) -> int32_t {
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
      spare = std::move(before.front());
      before.pop_front();
      av_packet_unref(spare.get());
    }
    return 0;
  };
  // Once the clock is known, or cannot be, the waiting packets go where they belong.
  auto place_pending = [&]() -> int32_t {
    clock_known = true;
    if (clock.time() != AV_NOPTS_VALUE) zero = clock.time();
    while (!pending.empty()) {
      packet_ptr p = std::move(pending.front());
      pending.pop_front();
      if (place(std::move(p)) != 0) return -1;
    }
    return 0;
  };
  int32_t got = 0;
  while (k < chapters.size()) {
    packet_ptr pkt = spare ? std::move(spare) : packet_ptr(av_packet_alloc());
    if (!pkt) {
      hush_set_error(msg::out_of_memory);
      return -1;
    }
    if ((got = next_audio_packet(in, pkt.get())) <= 0) break;
    if (packet_time(*pkt) == AV_NOPTS_VALUE) {
      av_packet_unref(pkt.get());
      spare = std::move(pkt);
      continue;
    }
    if (clock_known) {
      if (place(std::move(pkt)) != 0) return -1;
      continue;
    }
    const int32_t fed = clock.feed(*pkt);
    if (fed < 0) return -1;
    pending.push_back(std::move(pkt));
    if ((fed > 0 || pending.size() > kKeptPackets) && place_pending() != 0) return -1;
  }
  if (!clock_known && place_pending() != 0) return -1;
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
    if (tag_chapter_file(plan.extras, plan.muxer, paths[k], out.get()) != 0 ||
        header(out, plan.muxer, paths[k], plan.extras) != 0 || finish_output(out) != 0)
      return -1;
  }
  return 0;
}

} // namespace hush
