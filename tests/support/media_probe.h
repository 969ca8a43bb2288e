// Reading media files back in tests through FFmpeg's libraries: stream facts, the packets as
// stored and the decoded samples.
#ifndef HUSHCUT_TESTS_MEDIA_PROBE_H
#define HUSHCUT_TESTS_MEDIA_PROBE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace probe {

// Reads media files back in three separate ways. read() demuxes the best audio stream and keeps
// its packets undecoded, decode() picks a stream the same way but runs it through a decoder and
// collects samples with sample_at(), and ffprobe_duration() asks the external command through
// run(). The first two report failure only through ok, so check it before trusting the other
// fields.
struct packet {
  std::string data;
  double start; // seconds
  double end;
};

struct stream_info {
  bool ok = false;
  AVCodecID codec = AV_CODEC_ID_NONE;
  int channels = 0;
  int rate = 0;
  double duration = 0.0; // of the container, seconds
  std::vector<packet> packets;
  int nb_chapters = 0;
  int initial_padding = 0;
  double start_time = 0.0; // of the stream, seconds: where the first sample a decoder gives lies
  int bits = 0;            // of each sample the codec keeps
};

inline stream_info read(const std::string &path) {
  stream_info info;
  AVFormatContext *ctx = nullptr;
  // A failed open leaves no context to release; once it has succeeded, each way out has to close
  // the input.
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return info;
  if (avformat_find_stream_info(ctx, nullptr) < 0) {
    avformat_close_input(&ctx);
    return info;
  }
  const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index >= 0) {
    const AVStream *st = ctx->streams[index];
    info.ok = true;
    info.codec = st->codecpar->codec_id;
    info.channels = st->codecpar->ch_layout.nb_channels;
    info.rate = st->codecpar->sample_rate;
    // The container duration counts in AV_TIME_BASE units, so 1500000 becomes 1.5 s. An unknown
    // duration is negative and becomes 0.0.
    info.duration = ctx->duration > 0 ? static_cast<double>(ctx->duration) / AV_TIME_BASE : 0.0;
    info.nb_chapters = static_cast<int>(ctx->nb_chapters);
    info.initial_padding = st->codecpar->initial_padding;
    if (st->start_time != AV_NOPTS_VALUE) info.start_time = st->start_time * av_q2d(st->time_base);
    // The raw sample size is 0 when unknown, and then the coded size stands in.
    info.bits = st->codecpar->bits_per_raw_sample > 0 ? st->codecpar->bits_per_raw_sample
                                                      : st->codecpar->bits_per_coded_sample;
    const double tick = av_q2d(st->time_base);
    // Times on the playing timeline: 0 is the first sample a decoder gives.
    const int64_t zero = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) >= 0) {
      if (pkt->stream_index == index) {
        // Packets ahead of the stream's start get negative times: with a start of 1024 and a
        // 1/48000 time base, a packet at 0 starts at about -0.0213 s.
        const int64_t t = (pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts) - zero;
        // The bytes are copied because the unref below gives up the packet's buffer.
        info.packets.push_back(
            packet{std::string(reinterpret_cast<char *>(pkt->data), static_cast<size_t>(pkt->size)),
                   t * tick, (t + pkt->duration) * tick});
      }
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }
  avformat_close_input(&ctx);
  return info;
}

// Decoded samples, interleaved, each as a double (integers scaled to full scale 1.0 exactly, so
// that equal integers give equal doubles).
struct decoded {
  bool ok = false;
  int channels = 0;
  std::vector<double> samples;
  // Zero channels, as after a failed decode, give 0 frames instead of a division by zero.
  size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
};

inline double sample_at(const AVFrame &f, int c, int i) {
  const AVSampleFormat fmt = static_cast<AVSampleFormat>(f.format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  const uint8_t *base = f.extended_data[planar ? c : 0];
  // Planar audio has one array per channel, so i alone is the index. Packed audio interleaves
  // them: in stereo, channel 1 of frame 3 is at 3 * 2 + 1 = 7.
  const int k = planar ? i : i * f.ch_layout.nb_channels + c;
  switch (av_get_packed_sample_fmt(fmt)) {
  // Unsigned 8-bit audio is centred on 128, so 0 gives -1.0 and 255 gives 0.9921875.
  case AV_SAMPLE_FMT_U8: return (base[k] - 128) / 128.0;
  case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t *>(base)[k] / 32768.0;
  case AV_SAMPLE_FMT_S32: return reinterpret_cast<const int32_t *>(base)[k] / 2147483648.0;
  case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float *>(base)[k];
  default: return reinterpret_cast<const double *>(base)[k];
  }
}

inline decoded decode(const std::string &path) {
  decoded out;
  AVFormatContext *ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(ctx, nullptr);
  const AVCodec *codec = nullptr;
  const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  AVCodecContext *dec = index >= 0 ? avcodec_alloc_context3(codec) : nullptr;
  // The packet time base has to be set before the decoder opens; the comma expression does so
  // inside the condition, and its value is the result of avcodec_open2.
  if (dec != nullptr && avcodec_parameters_to_context(dec, ctx->streams[index]->codecpar) >= 0 &&
      (dec->pkt_timebase = ctx->streams[index]->time_base, avcodec_open2(dec, codec, nullptr)) >=
          0) {
    out.ok = true;
    out.channels = dec->ch_layout.nb_channels;
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // One packet can yield no frame or several, so this takes frames until the decoder has none
    // ready. Looping over channels inside samples gives the interleaved order.
    auto drain = [&] {
      while (avcodec_receive_frame(dec, frame) >= 0) {
        for (int i = 0; i < frame->nb_samples; ++i)
          for (int c = 0; c < out.channels; ++c)
            out.samples.push_back(sample_at(*frame, c, i));
        av_frame_unref(frame);
      }
    };
    while (av_read_frame(ctx, pkt) >= 0) {
      if (pkt->stream_index == index && avcodec_send_packet(dec, pkt) >= 0) drain();
      av_packet_unref(pkt);
    }
    // A null packet tells the decoder that input has ended, so the second drain gets the frames it
    // still held back; without it the tail would be lost.
    avcodec_send_packet(dec, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
  }
  // Reached without an audio stream or an opened decoder too; freeing a null context does nothing.
  avcodec_free_context(&dec);
  avformat_close_input(&ctx);
  return out;
}

// The standard output of a command.
inline std::string run(const std::string &cmd) {
  std::string out;
  std::FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
    out.append(buf, n);
  pclose(p);
  return out;
}

// The container duration ffprobe reports, or -1.
inline double ffprobe_duration(const std::string &path) {
  const std::string out =
      run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "' 2>/dev/null");
  // -1 means that no output came at all; text that is not a number, such as N/A, gives 0.0 through
  // atof.
  return out.empty() ? -1.0 : std::atof(out.c_str());
}

} // namespace probe

#endif
