// Audio input and output: the WAV reader, resampling to the 16 kHz analysis rate and the PCM16
// WAV writer.
#include "hush_internal.h"

#include <cmath>
#include <cstring>

#include <sys/stat.h>

using hush::file_ptr;
using hush::heap_ptr;

namespace {

constexpr int64_t kMaxWavBytes = 2147483648; // 2^31

// One stream read of exactly n bytes; 1 when all arrived (n == 0 included), else 0.
int read_exact(std::FILE *f, void *dst, size_t n) { return std::fread(dst, 1, n, f) == n ? 1 : 0; }

uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void put16(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char *p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// Per-width sample decoders: byte pointer in, float out, each scale an exact power of two.
struct u8_sample {
  static constexpr int bytes = 1;
  static float get(const unsigned char *p) {
    return static_cast<float>(static_cast<int>(p[0]) - 128) * 0.0078125f;
  }
};
struct s16_sample {
  static constexpr int bytes = 2;
  static float get(const unsigned char *p) {
    return static_cast<float>(static_cast<int16_t>(le16(p))) * (1.0f / 32768.0f);
  }
};
struct s24_sample {
  static constexpr int bytes = 3;
  static float get(const unsigned char *p) {
    // Shift the three bytes to the top of a 32-bit word, then back down with the sign.
    const int32_t v =
        static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                             static_cast<uint32_t>(p[2]) << 24) >>
        8;
    return static_cast<float>(v) * (1.0f / 8388608.0f);
  }
};
struct s32_sample {
  static constexpr int bytes = 4;
  static float get(const unsigned char *p) {
    return static_cast<float>(static_cast<int32_t>(le32(p))) * (1.0f / 2147483648.0f);
  }
};
struct f32_sample {
  static constexpr int bytes = 4;
  static float get(const unsigned char *p) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
};

// The mix is a double sum in channel order divided by the channel count; one channel passes its
// values through unchanged.
template <typename S>
void decode_plain(const unsigned char *p, size_t frames, uint32_t channels, float *out) {
  if (channels == 1) {
    for (size_t i = 0; i < frames; ++i, p += S::bytes)
      out[i] = S::get(p);
    return;
  }
  const double nch = static_cast<double>(channels);
  for (size_t i = 0; i < frames; ++i) {
    double sum = 0.0;
    for (uint32_t c = 0; c < channels; ++c, p += S::bytes)
      sum += static_cast<double>(S::get(p));
    out[i] = static_cast<float>(sum / nch);
  }
}

// Decodes every frame, reporting at each multiple of 65536 frames.
int32_t decode(hush::sample_kind kind, const unsigned char *raw, uint32_t frames, uint32_t channels,
               float *out, hush_progress *progress) {
  const size_t frame_bytes = static_cast<size_t>(channels) * hush::sample_bytes(kind);
  const hush::isa set = hush::best_isa();
  for (uint32_t block = 0; block < frames; block += 65536) {
    const uint32_t n = frames - block > 65536 ? 65536 : frames - block;
    hush::decode_mix(kind, raw + static_cast<size_t>(block) * frame_bytes, n, channels, out + block,
                     set);
    const int32_t pct =
        static_cast<int32_t>(static_cast<double>(block) / static_cast<double>(frames) * 20.0);
    if (hush_progress_report(progress, pct, HUSH_STAGE_READ) != 0) return -1;
  }
  return 0;
}

struct wav_format {
  uint16_t tag = 0;
  uint16_t channels = 0;
  int32_t sample_rate = 0;
  uint16_t bits = 0;
};

// Opens the file and walks its chunks; on success the data chunk's bytes are in *data.
int32_t read_chunks(const char *path, wav_format *fmt, heap_ptr<unsigned char> *data,
                    uint32_t *data_size) {
  file_ptr f(std::fopen(path, "rb"));
  if (!f) {
    hush_set_error("cannot open wav file");
    return -1;
  }
  // A directory opens as a stream on Linux, and its size is meaningless.
  struct stat st;
  if (fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
    hush_set_error("cannot open wav file");
    return -1;
  }
  if (fseeko(f.get(), 0, SEEK_END) != 0) {
    hush_set_error("seek failed");
    return -1;
  }
  const int64_t file_size = ftello(f.get());
  if (file_size < 44) {
    hush_set_error("file too small for WAV");
    return -1;
  }
  if (file_size > kMaxWavBytes) {
    hush_set_error("wav exceeds 2GB limit");
    return -1;
  }
  unsigned char riff[12];
  std::rewind(f.get());
  if (!read_exact(f.get(), riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    hush_set_error("not a RIFF/WAVE file");
    return -1;
  }

  bool fmt_seen = false;
  bool data_seen = false;
  for (;;) {
    if (std::feof(f.get())) break;
    unsigned char hdr[8];
    if (!read_exact(f.get(), hdr, 8)) break;
    const uint32_t size = le32(hdr + 4);
    const int64_t pad = size & 1u;
    if (std::memcmp(hdr, "fmt ", 4) == 0) {
      if (size < 16) {
        hush_set_error("bad fmt chunk");
        return -1;
      }
      unsigned char body[40];
      if (!read_exact(f.get(), body, size < 40 ? size : 40)) {
        hush_set_error("fmt read fail");
        return -1;
      }
      const int64_t skip = (size > 40 ? static_cast<int64_t>(size) - 40 : 0) + pad;
      if (skip > 0 && fseeko(f.get(), skip, SEEK_CUR) != 0) {
        hush_set_error("fmt skip fail");
        return -1;
      }
      fmt->tag = le16(body);
      fmt->channels = le16(body + 2);
      fmt->sample_rate = static_cast<int32_t>(le32(body + 4));
      fmt->bits = le16(body + 14);
      fmt_seen = true;
    } else if (std::memcmp(hdr, "data", 4) == 0) {
      if (size > kMaxWavBytes) {
        hush_set_error("data chunk too large");
        return -1;
      }
      data->reset();
      // A size field that claims more than the file holds must not make us allocate it.
      const int64_t pos = ftello(f.get());
      if (pos < 0 || static_cast<int64_t>(size) > file_size - pos) {
        hush_set_error("data read fail");
        return -1;
      }
      data->reset(static_cast<unsigned char *>(std::malloc(size > 0 ? size : 1)));
      if (!*data) {
        hush_set_error("out of memory");
        return -1;
      }
      if (size > 0 && !read_exact(f.get(), data->get(), size)) {
        data->reset();
        hush_set_error("data read fail");
        return -1;
      }
      *data_size = size;
      data_seen = true;
      if (pad && fseeko(f.get(), 1, SEEK_CUR) != 0) break;
    } else {
      const int64_t skip = static_cast<int64_t>(size) + pad;
      if (skip > 0 && fseeko(f.get(), skip, SEEK_CUR) != 0) break;
    }
  }
  if (!fmt_seen || !data_seen) {
    data->reset();
    hush_set_error("missing fmt or data chunk");
    return -1;
  }
  return 0;
}

// 16-bit code of one sample: clamped, scaled by 32767 in single precision, rounded to nearest.
int16_t pcm16_code(float x) {
  if (x != x) return 0; // NaN has no level; write silence
  float v;
  if (x > 1.0f) {
    v = 32767.0f;
  } else if (x < -1.0f) {
    v = -32767.0f;
  } else {
    v = 32767.0f * x;
  }
  return static_cast<int16_t>(std::lrintf(v));
}

} // namespace

extern "C" {

int32_t hush_wav_read(const char *path, hush_wav *out, hush_progress *progress) {
  *out = hush_wav{nullptr, 0, 0, 0};
  if (path == nullptr) {
    hush_set_error("NULL wav path");
    return -1;
  }
  wav_format fmt;
  heap_ptr<unsigned char> data;
  uint32_t data_size = 0;
  if (read_chunks(path, &fmt, &data, &data_size) != 0) return -1;

  if (fmt.channels < 1 || fmt.sample_rate <= 0) {
    hush_set_error("invalid channel/sample rate");
    return -1;
  }
  if (fmt.tag != 1 && fmt.tag != 3 && fmt.tag != 0xFFFE) {
    hush_set_error("unsupported WAV format");
    return -1;
  }
  if (fmt.bits != 8 && fmt.bits != 16 && fmt.bits != 24 && fmt.bits != 32) {
    hush_set_error("unsupported bit depth");
    return -1;
  }
  const uint32_t frame_bytes = static_cast<uint32_t>(fmt.channels) * (fmt.bits / 8u);
  const uint32_t frames = data_size / frame_bytes;
  if (frames > 2147483647u) {
    hush_set_error("invalid frame size");
    return -1;
  }
  heap_ptr<float> samples(
      static_cast<float *>(std::malloc(sizeof(float) * (frames > 0 ? frames : 1))));
  if (!samples) {
    hush_set_error("out of memory");
    return -1;
  }
  const bool is_float = fmt.bits == 32 && (fmt.tag == 3 || fmt.tag == 0xFFFE);
  const hush::sample_kind kind = fmt.bits == 8    ? hush::sample_kind::u8
                                 : fmt.bits == 16 ? hush::sample_kind::s16
                                 : fmt.bits == 24 ? hush::sample_kind::s24
                                 : is_float       ? hush::sample_kind::f32
                                                  : hush::sample_kind::s32;
  const int32_t rc = decode(kind, data.get(), frames, fmt.channels, samples.get(), progress);
  if (rc != 0) return -1;
  data.reset();
  if (hush_progress_report(progress, 20, HUSH_STAGE_RESAMPLE) != 0) return -1;
  out->samples = samples.release();
  out->n_frames = static_cast<int32_t>(frames);
  out->sample_rate = fmt.sample_rate;
  out->bits_per_sample = fmt.bits;
  return 0;
}

void hush_wav_free(hush_wav *w) {
  if (w == nullptr) return;
  std::free(w->samples);
  w->samples = nullptr;
  w->n_frames = 0;
}

int32_t hush_wav_write_pcm16(const char *path, const float *samples, int32_t count, int32_t rate) {
  // Above 2147483629 samples the RIFF size field would wrap.
  if (path == nullptr || samples == nullptr || count < 0 || count > 2147483629 || rate <= 0) {
    hush_set_error("invalid wav write args");
    return -1;
  }
  file_ptr f(std::fopen(path, "wb"));
  if (!f) {
    hush_set_error("cannot create output wav");
    return -1;
  }
  const uint32_t data_bytes = 2u * static_cast<uint32_t>(count);
  unsigned char hdr[44];
  std::memcpy(hdr, "RIFF", 4);
  put32(hdr + 4, 36u + data_bytes);
  std::memcpy(hdr + 8, "WAVEfmt ", 8);
  put32(hdr + 16, 16);
  put16(hdr + 20, 1);
  put16(hdr + 22, 1);
  put32(hdr + 24, static_cast<uint32_t>(rate));
  put32(hdr + 28, 2u * static_cast<uint32_t>(rate));
  put16(hdr + 32, 2);
  put16(hdr + 34, 16);
  std::memcpy(hdr + 36, "data", 4);
  put32(hdr + 40, data_bytes);
  bool ok = std::fwrite(hdr, 1, sizeof hdr, f.get()) == sizeof hdr;

  // Converted through a fixed stack block, so memory does not depend on the count. The codes are
  // stored in the machine's order, which is the file's little-endian one.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "codes are written as stored");
  int16_t block[8192];
  constexpr int32_t per_block = sizeof block / sizeof block[0];
  const hush::isa set = hush::best_isa();
  for (int32_t i = 0; ok && i < count; i += per_block) {
    const int32_t n = count - i < per_block ? count - i : per_block;
    hush::pcm16_encode(samples + i, static_cast<size_t>(n), block, set);
    ok = std::fwrite(block, 2, static_cast<size_t>(n), f.get()) == static_cast<size_t>(n);
  }
  // A full disk often shows only when the buffer is flushed at close.
  const bool closed = std::fclose(f.release()) == 0;
  if (!ok || !closed) {
    hush_set_error("cannot write output wav");
    return -1;
  }
  return 0;
}

int32_t hush_resample_to_16k(const float *src, int32_t n, int32_t rate, float **out, int32_t *out_n,
                             hush_progress *progress) {
  if (src == nullptr || n <= 0 || rate <= 0 || out == nullptr || out_n == nullptr) {
    hush_set_error("invalid resample args");
    return -1;
  }
  if (hush_progress_report(progress, 20, HUSH_STAGE_RESAMPLE) != 0) return -1;

  if (rate == 16000) {
    float *copy = static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(n)));
    if (copy == nullptr) {
      hush_set_error("out of memory");
      return -1;
    }
    std::memcpy(copy, src, sizeof(float) * static_cast<size_t>(n));
    *out = copy;
    *out_n = n;
    if (hush_progress_report(progress, 40, HUSH_STAGE_DETECT) != 0) {
      std::free(copy);
      *out = nullptr;
      return -1;
    }
    return 0;
  }

  const double r = 16000.0 / static_cast<double>(rate);
  const double mf = std::floor(static_cast<double>(n) * r);
  // A long input at a very low rate would give more samples than a 32-bit count can hold.
  if (mf > 2147483647.0) {
    hush_set_error("resampled length exceeds 2147483647 samples");
    return -1;
  }
  const int32_t m = mf < 1.0 ? 1 : static_cast<int32_t>(mf);
  hush::heap_ptr<float> dst(
      static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(m))));
  if (!dst) {
    hush_set_error("out of memory");
    return -1;
  }
  float *d = dst.get();
  const int64_t last = static_cast<int64_t>(n) - 1;
  const hush::isa set = hush::best_isa();
  // Reports after each output index that is a multiple of 65536, so the work goes in such blocks.
  for (int32_t i = 0; i < m; i += 65536) {
    const int32_t end = m - i > 65536 ? i + 65536 : m;
    hush::resample_span(src, 0, last, r, i, end, d + i, set);
    const int32_t pct =
        20 + static_cast<int32_t>(static_cast<double>(i) / static_cast<double>(m) * 20.0);
    if (hush_progress_report(progress, pct, HUSH_STAGE_RESAMPLE) != 0) return -1;
  }
  if (hush_progress_report(progress, 40, HUSH_STAGE_DETECT) != 0) return -1;
  *out = dst.release();
  *out_n = m;
  return 0;
}

} // extern "C"

namespace hush {

void decode_mix(sample_kind kind, const unsigned char *raw, size_t frames, uint32_t channels,
                float *out, isa) {
  switch (kind) {
  case sample_kind::u8: decode_plain<u8_sample>(raw, frames, channels, out); break;
  case sample_kind::s16: decode_plain<s16_sample>(raw, frames, channels, out); break;
  case sample_kind::s24: decode_plain<s24_sample>(raw, frames, channels, out); break;
  case sample_kind::s32: decode_plain<s32_sample>(raw, frames, channels, out); break;
  case sample_kind::f32: decode_plain<f32_sample>(raw, frames, channels, out); break;
  }
}

void resample_span(const float *src, int64_t src_base, int64_t last, double r, int64_t i0,
                   int64_t i1, float *out, isa) {
  for (int64_t i = i0; i < i1; ++i) {
    const double p = static_cast<double>(i) / r;
    const double kf = std::floor(p);
    const double f = p - kf;
    const int64_t k = static_cast<int64_t>(kf);
    const int64_t a = k < 0 ? 0 : (k > last ? last : k);
    const int64_t b = k + 1 > last ? last : k + 1;
    out[i - i0] = static_cast<float>(static_cast<double>(src[a - src_base]) * (1.0 - f) +
                                     f * static_cast<double>(src[b - src_base]));
  }
}

void pcm16_encode(const float *x, size_t n, int16_t *out, isa) {
  for (size_t i = 0; i < n; ++i)
    out[i] = pcm16_code(x[i]);
}

} // namespace hush
