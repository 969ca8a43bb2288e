// Audio in and out: the WAV reader, the sample codecs, the resampler to 16 kHz and the PCM16
// writer.
#ifndef HUSH_WAV_IO_H
#define HUSH_WAV_IO_H

#include "base/base.h"

#include <cstddef>

extern "C" {

/* Decoded audio: one mono sample per frame, at the file's rate. Released with hush_wav_free. */
typedef struct hush_wav {
  float *samples;
  int32_t n_frames;
  int32_t sample_rate;
  int32_t bits_per_sample;
} hush_wav;

/* Reads a WAV file as mono floats at its own rate; release with hush_wav_free. */
HUSHCUT_API int32_t hush_wav_read(const char *path, hush_wav *out, hush_progress *progress);
HUSHCUT_API void hush_wav_free(hush_wav *w);

/* Writes mono samples as a 16-bit PCM WAV file with the 44-byte header. */
HUSHCUT_API int32_t hush_wav_write_pcm16(const char *path, const float *samples, int32_t count,
                                         int32_t rate);

/* Linear interpolation to 16 kHz; the caller frees *out. */
HUSHCUT_API int32_t hush_resample_to_16k(const float *src, int32_t n, int32_t rate, float **out,
                                         int32_t *out_n, hush_progress *progress);

} // extern "C"

namespace hush {

static_assert(sizeof(hush_wav) == sizeof(void *) + 12 + (sizeof(void *) == 8 ? 4 : 0),
              "hush_wav layout");

/* Owner of decoded audio: released with hush_wav_free on every exit. */
struct wav_owner {
  hush_wav wav{nullptr, 0, 0, 0};
  wav_owner() = default;
  wav_owner(const wav_owner &) = delete;
  wav_owner &operator=(const wav_owner &) = delete;
  ~wav_owner() { hush_wav_free(&wav); }
};

/* Sample encodings of WAV data. */
enum class sample_kind { u8, s16, s24, s32, f32 };
inline uint32_t sample_bytes(sample_kind kind) {
  return kind == sample_kind::u8    ? 1
         : kind == sample_kind::s16 ? 2
         : kind == sample_kind::s24 ? 3
                                    : 4;
}

/* Decodes frames of interleaved samples and mixes each frame to one float. */
void decode_mix(sample_kind kind, const unsigned char *raw, size_t frames, uint32_t channels,
                float *out, isa set);

/* Output samples [i0, i1) of the linear interpolation to 16 kHz with r = 16000 / rate. src holds
   the source from index src_base on; last is the final index of the whole source. */
void resample_span(const float *src, int64_t src_base, int64_t last, double r, int64_t i0,
                   int64_t i1, float *out, isa set);

/* 16-bit codes of n samples for the PCM16 writer. */
void pcm16_encode(const float *x, size_t n, int16_t *out, isa set);

/* Supplies the samples of a PCM16 file in order as codes, n at a time: written into block, which
   has room for n, or held in a block of the source's own that stays as it is until the next call.
   Null, with the error text set, stops the writing. */
struct pcm16_source {
  virtual const int16_t *fill(int16_t *block, size_t n) = 0;

protected:
  ~pcm16_source() = default;
};
/* hush_wav_write_pcm16 with the samples from a source: the same file, checks and messages. The
   codes pass through block, block_len of them at a time (a larger block means fewer, larger
   writes, which file systems take faster). */
int32_t write_pcm16(const char *path, int32_t count, int32_t rate, pcm16_source &source,
                    int16_t *block, size_t block_len);

/* The resampler's output count for n samples at rate; -1 with the message when it would not fit
   a signed 32-bit count. n may pass 32 bits (a stream), up to 2^53. */
int32_t resample_count(int64_t n, int32_t rate, int32_t *m);

/* A WAV file whose frames are read in pieces, for the passes over files that keep neither the
   data chunk nor its decoded samples in memory. */
struct wav_source {
  file_ptr file;
  sample_kind kind = sample_kind::s16;
  uint32_t channels = 0;
  int32_t sample_rate = 0;
  int32_t bits_per_sample = 0;
  uint32_t frames = 0;
  int64_t data_offset = 0; /* of the data chunk's body in the file */
  int64_t next_frame = -1; /* where the stream stands, or -1 */
  size_t frame_bytes() const { return static_cast<size_t>(channels) * sample_bytes(kind); }
};
/* Opens and checks a WAV file as hush_wav_read does, with the same messages in the same order,
   but without reading the data chunk. */
int32_t wav_open(const char *path, wav_source *out);
/* Reads count frames from frame first on as stored; "data read fail" when they do not arrive. */
int32_t wav_read_frames(wav_source &src, uint32_t first, size_t count, unsigned char *raw);
/* Reads count frames from frame first on as stored, by positioned reads that leave the stream
   and the error text alone, so that several threads may read one source at once. Returns how many
   frames arrived whole (count when all did). */
size_t wav_pread_frames(const wav_source &src, int64_t first, size_t count, unsigned char *raw);

/* Frames per read when a file is taken in pieces: about 128 KiB, at least one frame, at most
   `most`. */
inline size_t block_frames(size_t frame_bytes, size_t most) {
  const size_t n = (size_t{1} << 17) / frame_bytes;
  return n < 1 ? 1 : (n > most ? most : n);
}

/* The sample encoding of a stream format (HUSHCUT_U8 ... HUSHCUT_F32). */
sample_kind kind_of_format(int32_t sample_format);

} // namespace hush

#endif // HUSH_WAV_IO_H
