// Which container, codec and method each kind of output gets: chapter files by the requested
// format and the recording's codec, marked copies by the output name's extension.
#include "media_io/media_write.h"

#include "base/base.h"
#include "base/messages.h"
#include "media_io/stream_links.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace {

using hush::split_plan;

// Only s is lowered, so tail must be given in lower case. With "Book.M4B" and ".m4b", n is 8 and m
// is 4, so the loop compares from index 4 and matches.
bool ends_with(const char *s, const char *tail) {
  const size_t n = std::strlen(s), m = std::strlen(tail);
  // Both lengths are unsigned: without this return, n - m would wrap for a name shorter than the
  // tail and index far outside s.
  if (n < m) return false;
  for (size_t i = 0; i < m; ++i)
    if (std::tolower(static_cast<unsigned char>(s[n - m + i])) != tail[i]) return false;
  return true;
}

// The codecs that plan_copy puts in WAV. A single byte has no byte order; unsigned 8-bit belongs
// here because WAV stores 8-bit samples unsigned.
bool is_pcm_le(AVCodecID id) {
  return id == AV_CODEC_ID_PCM_U8 || id == AV_CODEC_ID_PCM_S16LE || id == AV_CODEC_ID_PCM_S24LE ||
         id == AV_CODEC_ID_PCM_S32LE || id == AV_CODEC_ID_PCM_F32LE || id == AV_CODEC_ID_PCM_F64LE;
}

// The codecs that plan_copy puts in AIFF, whose 8-bit samples are signed, hence S8 on this side.
bool is_pcm_be(AVCodecID id) {
  return id == AV_CODEC_ID_PCM_S8 || id == AV_CODEC_ID_PCM_S16BE || id == AV_CODEC_ID_PCM_S24BE ||
         id == AV_CODEC_ID_PCM_S32BE || id == AV_CODEC_ID_PCM_F32BE || id == AV_CODEC_ID_PCM_F64BE;
}

// The bits of each decoded sample that carry the signal.
int source_bits(const AVCodecParameters &par) {
  const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(par.format));
  // 24-bit audio decoded into 32-bit samples has 24 < 32 and gives 24. An unset value of 0 falls
  // through to the full width, 32.
  if (par.bits_per_raw_sample > 0 && par.bits_per_raw_sample < 8 * bytes)
    return par.bits_per_raw_sample;
  return 8 * bytes;
}

// Going through the packed form lets one comparison cover the planar variants too.
bool is_float(AVSampleFormat f) {
  const AVSampleFormat p = av_get_packed_sample_fmt(f);
  return p == AV_SAMPLE_FMT_FLT || p == AV_SAMPLE_FMT_DBL;
}

// PCM WAV of the source's depth: 8, 16, 24 or 32-bit integers as they are, floating point as
// 32-bit float.
int32_t plan_wav(const AVCodecParameters &par, split_plan *out) {
  const AVSampleFormat f = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(par.format));
  // Returns 0 so that each case below can fill the plan and report success in one statement.
  auto set = [out](AVCodecID codec, AVSampleFormat fmt, int bits) {
    *out = {split_plan::method::samples, "wav", "wav", codec, fmt, bits};
    return 0;
  };
  if (f == AV_SAMPLE_FMT_U8) return set(AV_CODEC_ID_PCM_U8, AV_SAMPLE_FMT_U8, 8);
  if (f == AV_SAMPLE_FMT_S16) return set(AV_CODEC_ID_PCM_S16LE, AV_SAMPLE_FMT_S16, 16);
  // S32 alone doesn't tell the depth: a source with 24 significant bits, or 20, fails this test
  // and takes the 24-bit line below, still handed to the encoder as S32.
  if (f == AV_SAMPLE_FMT_S32 && source_bits(par) > 24)
    return set(AV_CODEC_ID_PCM_S32LE, AV_SAMPLE_FMT_S32, 32);
  if (f == AV_SAMPLE_FMT_S32) return set(AV_CODEC_ID_PCM_S24LE, AV_SAMPLE_FMT_S32, 24);
  if (is_float(f)) return set(AV_CODEC_ID_PCM_F32LE, AV_SAMPLE_FMT_FLT, 32);
  // 64-bit integers and an unknown format end here, with out untouched.
  hush_set_error(hush::msg::unsupported_sample_format);
  return -1;
}

// FLAC of the source's depth up to 24 bits: 8 and 16-bit sources as 16-bit, deeper integers and
// floating point as 24-bit.
int32_t plan_flac(const AVCodecParameters &par, split_plan *out) {
  const AVSampleFormat f = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(par.format));
  if (f != AV_SAMPLE_FMT_U8 && f != AV_SAMPLE_FMT_S16 && f != AV_SAMPLE_FMT_S32 && !is_float(f)) {
    hush_set_error(hush::msg::unsupported_sample_format);
    return -1;
  }
  // The FLAC encoder takes only S16 or S32 input, so 8-bit samples are widened to S16, and
  // floating point becomes S32 with 24 bits kept.
  const bool shallow = f == AV_SAMPLE_FMT_U8 || f == AV_SAMPLE_FMT_S16;
  *out = {split_plan::method::samples,
          "flac",
          "flac",
          AV_CODEC_ID_FLAC,
          shallow ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32,
          shallow ? 16 : 24};
  return 0;
}

// The recording's own codec: lossy packets copied, PCM sliced as stored, FLAC and ALAC encoded
// again with the same codec, sample format and depth.
int32_t plan_copy(const AVCodecParameters &par, const char *source_path, split_plan *out) {
  const char *mp4_ext = source_path != nullptr && ends_with(source_path, ".m4b") ? "m4b" : "m4a";
  const AVCodecID id = par.codec_id;
  const AVSampleFormat f = static_cast<AVSampleFormat>(par.format);
  const int bits = source_bits(par);
  switch (id) {
  // The packet plans leave sample_format and bits at their defaults, since nothing is encoded
  // again.
  case AV_CODEC_ID_MP3: *out = {split_plan::method::packets, "mp3", "mp3", id}; return 0;
  case AV_CODEC_ID_AAC: *out = {split_plan::method::packets, "ipod", mp4_ext, id}; return 0;
  case AV_CODEC_ID_OPUS: *out = {split_plan::method::packets, "opus", "opus", id}; return 0;
  case AV_CODEC_ID_VORBIS: *out = {split_plan::method::packets, "ogg", "ogg", id}; return 0;
  case AV_CODEC_ID_FLAC:
    *out = {split_plan::method::samples, "flac", "flac", id, av_get_packed_sample_fmt(f), bits};
    return 0;
  // The ALAC encoder takes planar samples, the FLAC one packed, so the two cases convert the
  // format in opposite directions.
  case AV_CODEC_ID_ALAC:
    *out = {split_plan::method::samples, "ipod", mp4_ext, id, av_get_planar_sample_fmt(f), bits};
    return 0;
  default: break;
  }
  if (is_pcm_le(id) || is_pcm_be(id)) {
    const char *container = is_pcm_le(id) ? "wav" : "aiff";
    *out = {split_plan::method::pcm, container, container, id};
    return 0;
  }
  hush_set_error(hush::msg::codec_not_copyable);
  return -1;
}

// Extensions include the dot and are in lower case, as ends_with needs.
struct container {
  const char *extension;
  const char *muxer;
};

// Containers that carry chapter marks, by extension.
constexpr container kMarkContainers[] = {
    {".m4a", "ipod"},     {".m4b", "ipod"},     {".mp4", "mp4"},   {".mov", "mov"},
    {".mp3", "mp3"},      {".ogg", "ogg"},      {".oga", "ogg"},   {".opus", "opus"},
    {".mka", "matroska"}, {".mkv", "matroska"}, {".webm", "webm"}, {".flac", "flac"},
    {".wav", "wav"}};

bool holds(const char *muxer, AVCodecID id) {
  // The iPod muxer has no tag for MP3.
  if (std::strcmp(muxer, "ipod") == 0) return id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_ALAC;
  if (std::strcmp(muxer, "mp4") == 0 || std::strcmp(muxer, "mov") == 0)
    return id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_ALAC || id == AV_CODEC_ID_MP3;
  if (std::strcmp(muxer, "mp3") == 0) return id == AV_CODEC_ID_MP3;
  if (std::strcmp(muxer, "ogg") == 0)
    return id == AV_CODEC_ID_VORBIS || id == AV_CODEC_ID_OPUS || id == AV_CODEC_ID_FLAC ||
           id == AV_CODEC_ID_SPEEX;
  if (std::strcmp(muxer, "opus") == 0) return id == AV_CODEC_ID_OPUS;
  if (std::strcmp(muxer, "flac") == 0) return id == AV_CODEC_ID_FLAC;
  if (std::strcmp(muxer, "webm") == 0) return id == AV_CODEC_ID_OPUS || id == AV_CODEC_ID_VORBIS;
  if (std::strcmp(muxer, "wav") == 0) return is_pcm_le(id);
  const AVOutputFormat *fmt = av_guess_format(muxer, nullptr, nullptr);
  return fmt != nullptr && avformat_query_codec(fmt, id, FF_COMPLIANCE_NORMAL) == 1;
}

// Containers that hold one audio stream and nothing else but pictures.
bool single_audio(const char *muxer) {
  return std::strcmp(muxer, "mp3") == 0 || std::strcmp(muxer, "flac") == 0 ||
         std::strcmp(muxer, "wav") == 0 || std::strcmp(muxer, "opus") == 0;
}

// Whether muxer's container holds stream st of a recording beside its audio stream.
bool holds_stream(const char *muxer, const AVStream &st) {
  const AVCodecParameters &par = *st.codecpar;
  if (par.codec_type == AVMEDIA_TYPE_AUDIO)
    return !single_audio(muxer) && holds(muxer, par.codec_id);
  if (single_audio(muxer) || std::strcmp(muxer, "ogg") == 0) return false;
  if (par.codec_type == AVMEDIA_TYPE_ATTACHMENT)
    return std::strcmp(muxer, "matroska") == 0 && par.extradata_size > 0;
  if (par.codec_id == AV_CODEC_ID_NONE) return false;
  const AVOutputFormat *fmt = av_guess_format(muxer, nullptr, nullptr);
  return fmt != nullptr && avformat_query_codec(fmt, par.codec_id, FF_COMPLIANCE_NORMAL) == 1;
}

// "stream 2 (video: h264)", as FFmpeg's tools number and name it.
std::string stream_name(const AVStream &st) {
  const AVCodecParameters &par = *st.codecpar;
  const char *type = av_get_media_type_string(par.codec_type);
  const std::string picture = (st.disposition & AV_DISPOSITION_ATTACHED_PIC) ? " picture" : "";
  return "stream " + std::to_string(st.index) + " (" + (type != nullptr ? type : "unknown") +
         picture + ": " + avcodec_get_name(par.codec_id) + ")";
}

} // namespace

namespace hush {

int32_t plan_split(const media_input &in, const char *format, const char *source_path,
                   split_plan *out) {
  const AVCodecParameters &par = *in.stream()->codecpar;
  if (format == nullptr || std::strcmp(format, "copy") == 0) {
    if (plan_copy(par, source_path, out) != 0) return -1;
    // Each link of a chained stream has headers of its own, which copied packets would lose;
    // decoded samples cross from one link to the next as a player plays them.
    return out->how == split_plan::method::packets ? refuse_chained(in, msg::chained_not_copyable)
                                                   : 0;
  }
  if (std::strcmp(format, "wav") == 0) return plan_wav(par, out);
  if (std::strcmp(format, "flac") == 0) return plan_flac(par, out);
  hush_set_error(msg::unknown_output_format);
  return -1;
}

int32_t plan_marks(const media_input &in, const char *out_path, const char **muxer) {
  for (const container &c : kMarkContainers) {
    if (!ends_with(out_path, c.extension)) continue;
    if (!holds(c.muxer, in.stream()->codecpar->codec_id)) {
      hush_set_error(msg::container_cannot_hold_codec);
      return -1;
    }
    *muxer = c.muxer;
    return refuse_chained(in, msg::chained_not_markable);
  }
  hush_set_error(msg::unsupported_container);
  return -1;
}

} // namespace hush

namespace hush {

int32_t plan_mark_streams(const media_input &in, const char *muxer, bool drop,
                          std::vector<int> *keep) {
  keep->clear();
  const std::vector<int> pictures = picture_streams(in);
  for (unsigned i = 0; i < in.format->nb_streams; ++i) {
    const AVStream &st = *in.format->streams[i];
    const int index = static_cast<int>(i);
    if (index == in.stream_index) {
      keep->push_back(index);
      continue;
    }
    // An MP4 file's chapter track (text the demuxer leaves unread, or timed pictures) holds the
    // old marks, which the new ones replace.
    if (st.discard == AVDISCARD_ALL || (st.disposition & AV_DISPOSITION_TIMED_THUMBNAILS) != 0)
      continue;
    const bool picture = std::find(pictures.begin(), pictures.end(), index) != pictures.end();
    const bool held =
        picture ? picture_way_of(muxer, st) != picture_way::none
                : (st.disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 && holds_stream(muxer, st);
    if (held) {
      keep->push_back(index);
    } else if (!drop) {
      const std::string text =
          std::string(msg::container_cannot_hold_stream) + ": " + stream_name(st);
      hush_set_error(text.c_str());
      return -1;
    }
  }
  return 0;
}

} // namespace hush
