// Decoding the audio stream of an opened media input into interleaved samples.
#ifndef HUSH_MEDIA_DECODER_H
#define HUSH_MEDIA_DECODER_H

#include "base/base.h"
#include "media_io/media_open.h"

#include <stdint.h>

namespace hush {

/* One decoded frame: n_frames interleaved frames of `channels` samples, little-endian, in one of
   the stream encodings (HUSHCUT_U8, HUSHCUT_S16, HUSHCUT_S32 or HUSHCUT_F32). 24-bit sources
   come as S32 with the sample in the high bits; double and 64-bit samples come as F32. */
struct decoded_audio {
  const void *data = nullptr;
  int64_t n_frames = 0;
  int32_t sample_format = 0;
  int32_t channels = 0;
  int32_t sample_rate = 0;
};

/* Opens a decoder of st's audio on the thread that uses it alone. Fails with "unsupported codec"
   or "out of memory" set. */
int32_t open_audio_codec(const AVStream *st, codec_context *out);
/* The same for parameters and a time base the caller holds, such as a copy taken before another
   thread goes on reading the input (which may change the stream's own). */
int32_t open_audio_codec(const AVCodecParameters *par, AVRational time_base, codec_context *out);

/* Turns decoded frames into interleaved samples in a buffer of its own where the layout needs
   one. */
class frame_converter {
public:
  /* *out is valid until the next call and while f is unchanged; -1 with "out of memory". */
  int32_t convert(const AVFrame &f, decoded_audio *out);

private:
  bool reserve(size_t bytes);

  heap_ptr<unsigned char> buffer_; // interleaved or widened samples
  size_t capacity_ = 0;
};

/* The packets of a decoder's stream from elsewhere than its input's demuxer, such as a reader
   that several decoders share; on the decoder's thread. */
struct packet_source {
  /* The next packet as av_read_frame gives it: 0 with *pkt set, or what ended the input. */
  virtual int read(AVPacket *pkt) = 0;
  /* Whether the input ended because its data gave no packet within the guard's budget. */
  virtual bool exhausted() const = 0;

protected:
  ~packet_source() = default;
};

/* Where the first sample a decoder gives of a stream lies on the clock of its packets, in the
   stream's time base, found by decoding its first packets: the analysis counts its times from
   that sample, which a container's timestamps may place elsewhere than its first packet's time
   (a first packet that decodes to nothing, samples the decoder drops at the start). */
class first_sample_clock {
public:
  /* Opens a decoder of st's audio; -1 with the message set when none opens. */
  int32_t open(const AVStream &st);
  /* Decodes the next packet of the stream: 1 once the time is known, 0 while not yet, -1 with
     "out of memory". */
  int32_t feed(const AVPacket &pkt);
  int64_t time() const { return time_; }

private:
  codec_context codec_;
  frame_ptr frame_;
  int64_t time_ = AV_NOPTS_VALUE;
};

/* The decoder of a media input's audio stream, on the calling thread alone. Packets the decoder
   refuses are counted and skipped, so damaged data costs only its own frames, and their time is
   kept: the frame after a refusal comes after silence that fills the time its packets' timestamps
   leave open (at most the durations of the packets sent since the last frame), so that sample i
   lies at i / rate on the file's own clock, which its packets and a player's position count. A
   recording the decoder refuses nothing of is decoded as it is. */
class media_decoder {
public:
  /* Opens the decoder of in's audio stream; in must outlive the decoder. Fails with
     "unsupported codec" or "out of memory" set. */
  int32_t open(media_input &in);
  /* The same with the packets from source (which must outlive the decoder), in describing the
     stream they belong to. */
  int32_t open(media_input &in, packet_source *source);

  /* The next decoded frame: 1 with *out set (valid until the next call), 0 at the end of the
     stream, -1 with the message set ("out of memory", which every later call gives too). */
  int32_t next(decoded_audio *out);

  /* Starts the decode at `first`, an audio packet the caller read from the input (the decoder
     having read none), after the n packets of the stream just before it, decoded for the
     decoder's state alone: their frames are dropped and their refusals not counted. next()
     then goes on with first's frames, with no silence for later refusals: a decode from a mark
     is only made of a recording that was decoded whole without any. When memory runs out here,
     next() fails. */
  void start_at(AVPacket *const *preroll, size_t n, const AVPacket *first);

  /* Packets and frames the decoder refused so far. */
  int64_t decode_errors() const { return errors_; }

private:
  /* Fails this call and every later one with "out of memory". */
  int32_t refuse();

  media_input *in_ = nullptr;
  packet_source *source_ = nullptr;
  codec_context codec_;
  packet_ptr packet_;
  frame_ptr frame_;
  frame_converter converter_;
  // The silence owed before frame_, which waits to be handed on, in frames; and where the
  // decode stands on the stream's clock.
  int64_t gap_before(const AVFrame &f);
  int32_t silence(decoded_audio *out);

  bool draining_ = false;
  bool out_of_memory_ = false;
  int64_t errors_ = 0;
  bool fill_ = true;         // refusals are filled with silence
  bool have_origin_ = false; // origin_ is known
  int64_t origin_ = 0;       // the first frame's time, in frames of the stream's rate
  int64_t placed_ = 0;       // frames handed on, silence included
  int64_t sent_ = 0;         // frames of the packets sent since the last frame came out
  int64_t errors_seen_ = 0;  // errors_ when the last frame came out
  int64_t owed_ = 0;         // silence still to hand on before frame_
  bool held_ = false;        // frame_ waits behind the silence
  heap_ptr<unsigned char> zeros_;
  size_t zeros_bytes_ = 0;
};

} // namespace hush

#endif // HUSH_MEDIA_DECODER_H
