// Where a new link of a chained stream begins, and the check that refuses such a recording for
// the writers that copy its packets.
#include "media_io/stream_links.h"

#include "base/base.h"
#include "base/messages.h"
#include "media_io/media_io.h"

#include <cstring>

namespace hush {

namespace {

bool starts_with(const AVPacket &p, const char *magic, size_t n) {
  return static_cast<size_t>(p.size) >= n && std::memcmp(p.data, magic, n) == 0;
}

bool same_parameters(const AVCodecParameters &a, const AVCodecParameters &b) {
  return a.codec_id == b.codec_id && a.sample_rate == b.sample_rate &&
         a.ch_layout.nb_channels == b.ch_layout.nb_channels &&
         a.extradata_size == b.extradata_size &&
         (a.extradata_size <= 0 ||
          std::memcmp(a.extradata, b.extradata, static_cast<size_t>(a.extradata_size)) == 0);
}

} // namespace

bool link_watch::new_link(const AVPacket &p, const AVCodecParameters &now) {
  if (av_packet_get_side_data(&p, AV_PKT_DATA_NEW_EXTRADATA, nullptr) != nullptr ||
      av_packet_get_side_data(&p, AV_PKT_DATA_PARAM_CHANGE, nullptr) != nullptr ||
      !same_parameters(first_, now))
    return true;
  if (p.dts != AV_NOPTS_VALUE) {
    const bool back = last_dts_ != INT64_MIN && p.dts < last_dts_;
    last_dts_ = p.dts;
    if (back) return true;
  }
  // Vorbis headers are packets of type 1, 3 or 5 with the codec's name; Opus and FLAC headers
  // carry marks of their own. None is an audio packet of its codec.
  switch (first_.codec_id) {
  case AV_CODEC_ID_VORBIS:
    return p.size >= 7 && (p.data[0] == 1 || p.data[0] == 3 || p.data[0] == 5) &&
           std::memcmp(p.data + 1, "vorbis", 6) == 0;
  case AV_CODEC_ID_OPUS: return starts_with(p, "OpusHead", 8) || starts_with(p, "OpusTags", 8);
  case AV_CODEC_ID_FLAC:
    return starts_with(p,
                       "\x7f"
                       "FLAC",
                       5) ||
           starts_with(p, "fLaC", 4);
  default: return false;
  }
}

int32_t refuse_chained(const media_input &in, const char *message) {
  const AVFormatContext *fmt = in.format.get();
  if (fmt->iformat == nullptr || std::strcmp(fmt->iformat->name, "ogg") != 0 ||
      fmt->url == nullptr || std::strncmp(fmt->url, "file:", 5) != 0)
    return 0;
  media_input again;
  if (media_open(fmt->url + 5, &again) != 0) {
    hush_clear_error();
    return 0; // the writer meets what this could not read, with its own message
  }
  const AVStream *st = again.stream();
  link_watch watch(*in.stream()->codecpar);
  packet_ptr pkt(av_packet_alloc());
  if (!pkt) return 0;
  bool chained = false;
  while (!chained && av_read_frame(again.format.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == again.stream_index) chained = watch.new_link(*pkt, *st->codecpar);
    av_packet_unref(pkt.get());
  }
  if (!chained) return 0;
  hush_set_error(message);
  return -1;
}

} // namespace hush
