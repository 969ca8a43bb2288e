// Audio input and output: the WAV reader, resampling to the 16 kHz analysis rate and the PCM16
// WAV writer.
#include "hush_internal.h"

#include <cmath>
#include <cstring>

#include <immintrin.h>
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
// read8 is how many bytes the eight-sample vector load touches.
struct u8_sample {
  static constexpr int bytes = 1;
  static constexpr size_t read8 = 8;
  static constexpr float scale = 0.0078125f;
  static float get(const unsigned char *p) {
    return static_cast<float>(static_cast<int>(p[0]) - 128) * scale;
  }
};
struct s16_sample {
  static constexpr int bytes = 2;
  static constexpr size_t read8 = 16;
  static constexpr float scale = 1.0f / 32768.0f;
  static float get(const unsigned char *p) {
    return static_cast<float>(static_cast<int16_t>(le16(p))) * scale;
  }
};
struct s24_sample {
  static constexpr int bytes = 3;
  static constexpr size_t read8 = 28;
  static constexpr float scale = 1.0f / 8388608.0f;
  static float get(const unsigned char *p) {
    // Shift the three bytes to the top of a 32-bit word, then back down with the sign.
    const int32_t v =
        static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                             static_cast<uint32_t>(p[2]) << 24) >>
        8;
    return static_cast<float>(v) * scale;
  }
};
struct s32_sample {
  static constexpr int bytes = 4;
  static constexpr size_t read8 = 32;
  static constexpr float scale = 1.0f / 2147483648.0f;
  static float get(const unsigned char *p) {
    return static_cast<float>(static_cast<int32_t>(le32(p))) * scale;
  }
};
struct f32_sample {
  static constexpr int bytes = 4;
  static constexpr size_t read8 = 32;
  static constexpr float scale = 1.0f;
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

#define HUSH_AVX2 __attribute__((target("avx2")))

// Eight consecutive integer samples as int32 lanes, u8 already centred on 0; S::get is the lane
// times the format's scale.
template <typename S> __m256i ints8(const unsigned char *p);
template <> HUSH_AVX2 inline __m256i ints8<u8_sample>(const unsigned char *p) {
  const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
  return _mm256_sub_epi32(v, _mm256_set1_epi32(128));
}
template <> HUSH_AVX2 inline __m256i ints8<s16_sample>(const unsigned char *p) {
  return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}
template <> HUSH_AVX2 inline __m256i ints8<s24_sample>(const unsigned char *p) {
  // Samples 0-3 from bytes 0-11 and 4-7 from bytes 12-23, each moved to the top three bytes of
  // its 32-bit lane and shifted back down with its sign.
  const __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 12)), 1);
  const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  return _mm256_srai_epi32(_mm256_shuffle_epi8(v, spread), 8);
}
template <> HUSH_AVX2 inline __m256i ints8<s32_sample>(const unsigned char *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Eight consecutive samples as floats, converted exactly as S::get converts one.
template <typename S> HUSH_AVX2 inline __m256 load8(const unsigned char *p) {
  return _mm256_mul_ps(_mm256_cvtepi32_ps(ints8<S>(p)), _mm256_set1_ps(S::scale));
}
template <> HUSH_AVX2 inline __m256 load8<f32_sample>(const unsigned char *p) {
  return _mm256_loadu_ps(reinterpret_cast<const float *>(p));
}

// Mono passes eight samples at a time. Stereo 32-bit data mixes four frames per load, the two
// channels widened to double and added to 0.0 in order, exactly as the plain loop does; halving
// by a multiplication with 0.5 gives the same bits as the division by 2.
//
// For 8-, 16- and 24-bit stereo every step of the plain loop is exact: each channel value is an
// integer times 2^-7, 2^-15 or 2^-23, so the double sum is exact, halving it is exact, and the
// result, an integer of at most 25 bits times a power of two, is a float. Any exact path gives
// the same bits, so those mix eight frames at a time as an integer sum, converted and scaled
// once. Other channel counts take the plain loop.
template <typename S>
HUSH_AVX2 void decode_avx2(const unsigned char *p, size_t frames, uint32_t channels, float *out) {
  size_t i = 0;
  if (channels == 1) {
    for (; (frames - i) * S::bytes >= S::read8 && frames - i >= 8; i += 8)
      _mm256_storeu_ps(out + i, load8<S>(p + i * S::bytes));
  } else if (channels != 2) {
    // the plain loop below
  } else if constexpr (S::bytes < 4) {
    const __m256 half_scale = _mm256_set1_ps(S::scale * 0.5f);
    for (; (frames - i) * 2 * S::bytes >= 8 * S::bytes + S::read8 && frames - i >= 8; i += 8) {
      const unsigned char *q = p + i * 2 * S::bytes;
      // Pairwise sums within 128-bit halves come out as frames 0 1 4 5 | 2 3 6 7.
      const __m256i sums = _mm256_permute4x64_epi64(
          _mm256_hadd_epi32(ints8<S>(q), ints8<S>(q + 8 * S::bytes)), 0xD8);
      _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(sums), half_scale));
    }
  } else {
    const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d zero = _mm256_setzero_pd();
    for (; (frames - i) * 2 * S::bytes >= S::read8 && frames - i >= 4; i += 4) {
      const __m256 lr = _mm256_permutevar8x32_ps(load8<S>(p + i * 2 * S::bytes), split);
      const __m256d left = _mm256_cvtps_pd(_mm256_castps256_ps128(lr));
      const __m256d right = _mm256_cvtps_pd(_mm256_extractf128_ps(lr, 1));
      const __m256d sum = _mm256_add_pd(_mm256_add_pd(zero, left), right);
      _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_mul_pd(sum, half)));
    }
  }
  decode_plain<S>(p + i * channels * S::bytes, frames - i, channels, out + i);
}

// Four outputs at a time: positions by an exact vector division, the floor, and both products
// and their sum in double. Only lanes whose right neighbour k + 1 is a real index (no clamping)
// take this path, so each lane's pair src[k], src[k + 1] comes in one 8-byte load (faster here
// than a gather).
HUSH_AVX2 int64_t resample_avx2(const float *src, int64_t src_base, int64_t last, double r,
                                int64_t i0, int64_t i1, float *out) {
  const __m256d vr = _mm256_set1_pd(r);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d lanes = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
  const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  int64_t i = i0;
  for (; i1 - i >= 4; i += 4) {
    const __m256d p =
        _mm256_div_pd(_mm256_add_pd(_mm256_set1_pd(static_cast<double>(i)), lanes), vr);
    const __m256d kf = _mm256_floor_pd(p);
    const __m256d f = _mm256_sub_pd(p, kf);
    const __m128i k = _mm256_cvttpd_epi32(kf);
    const int64_t k3 = _mm_extract_epi32(k, 3);
    if (k3 + 1 > last) break;
    auto pair = [src, src_base](int64_t j) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + (j - src_base)));
    };
    const __m128i p01 =
        _mm_unpacklo_epi64(pair(_mm_cvtsi128_si32(k)), pair(_mm_extract_epi32(k, 1)));
    const __m128i p23 = _mm_unpacklo_epi64(pair(_mm_extract_epi32(k, 2)), pair(k3));
    const __m256 ab = _mm256_permutevar8x32_ps(
        _mm256_castsi256_ps(_mm256_inserti128_si256(_mm256_castsi128_si256(p01), p23, 1)), split);
    const __m256d a = _mm256_cvtps_pd(_mm256_castps256_ps128(ab));
    const __m256d b = _mm256_cvtps_pd(_mm256_extractf128_ps(ab, 1));
    const __m256d y = _mm256_add_pd(_mm256_mul_pd(a, _mm256_sub_pd(one, f)), _mm256_mul_pd(f, b));
    _mm_storeu_ps(out + (i - i0), _mm256_cvtpd_ps(y));
  }
  return i;
}

// Eight codes: the clamps as masks over the single-precision product, NaN to 0, and the
// conversion in the current rounding mode, as lrintf does.
HUSH_AVX2 inline __m256i pcm16_codes8(const float *x) {
  const __m256 v = _mm256_loadu_ps(x);
  const __m256 top = _mm256_set1_ps(32767.0f);
  __m256 y = _mm256_mul_ps(top, v);
  y = _mm256_blendv_ps(y, top, _mm256_cmp_ps(v, _mm256_set1_ps(1.0f), _CMP_GT_OQ));
  y = _mm256_blendv_ps(y, _mm256_set1_ps(-32767.0f),
                       _mm256_cmp_ps(v, _mm256_set1_ps(-1.0f), _CMP_LT_OQ));
  y = _mm256_andnot_ps(_mm256_cmp_ps(v, v, _CMP_UNORD_Q), y);
  return _mm256_cvtps_epi32(y);
}

HUSH_AVX2 size_t pcm16_avx2(const float *x, size_t n, int16_t *out) {
  size_t i = 0;
  for (; n - i >= 16; i += 16) {
    // packs works within 128-bit halves; the permute puts the four quarters back in order.
    const __m256i packed = _mm256_packs_epi32(pcm16_codes8(x + i), pcm16_codes8(x + i + 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                        _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return i;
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
  bool pcm_subformat = false; // extensible header whose sub-format says integer PCM
};

// The tail shared by every standard sub-format GUID; its first two bytes are the format code.
constexpr unsigned char kSubformatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Opens the file and walks its chunks; on success the data chunk's bytes are in *data. With data
// null the data chunk is only located: its offset goes to *data_offset and the open stream to
// *keep, for reading the frames in pieces later.
int32_t read_chunks(const char *path, wav_format *fmt, heap_ptr<unsigned char> *data,
                    uint32_t *data_size, file_ptr *keep, int64_t *data_offset) {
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
      // Writers store 32-bit integer PCM under the extensible tag too (sox does by default); only
      // its sub-format tells it from float.
      fmt->pcm_subformat = fmt->tag == 0xFFFE && size >= 40 && le16(body + 24) == 1 &&
                           std::memcmp(body + 26, kSubformatTail, sizeof kSubformatTail) == 0;
      fmt_seen = true;
    } else if (std::memcmp(hdr, "data", 4) == 0) {
      if (size > kMaxWavBytes) {
        hush_set_error("data chunk too large");
        return -1;
      }
      if (data != nullptr) data->reset();
      // A size field that claims more than the file holds must not make us allocate it.
      const int64_t pos = ftello(f.get());
      if (pos < 0 || static_cast<int64_t>(size) > file_size - pos) {
        hush_set_error("data read fail");
        return -1;
      }
      if (data == nullptr) {
        *data_offset = pos;
        if (size > 0 && fseeko(f.get(), size, SEEK_CUR) != 0) {
          hush_set_error("data read fail");
          return -1;
        }
      } else {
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
    if (data != nullptr) data->reset();
    hush_set_error("missing fmt or data chunk");
    return -1;
  }
  if (keep != nullptr) *keep = std::move(f);
  return 0;
}

// The checks after the walk, in their order; on success the decoding and the frame count.
int32_t validate(const wav_format &fmt, uint32_t data_size, hush::sample_kind *kind,
                 uint32_t *frames) {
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
  *frames = data_size / frame_bytes;
  if (*frames > 2147483647u) {
    hush_set_error("invalid frame size");
    return -1;
  }
  // 32 bits with tag 3, or 0xFFFE unless its sub-format says integer PCM, are floats; everything
  // else is integers of its width.
  const bool is_float =
      fmt.bits == 32 && (fmt.tag == 3 || (fmt.tag == 0xFFFE && !fmt.pcm_subformat));
  *kind = fmt.bits == 8    ? hush::sample_kind::u8
          : fmt.bits == 16 ? hush::sample_kind::s16
          : fmt.bits == 24 ? hush::sample_kind::s24
          : is_float       ? hush::sample_kind::f32
                           : hush::sample_kind::s32;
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
  // The conversion in the current rounding mode, as lrintf does, without the call.
  return static_cast<int16_t>(_mm_cvtss_si32(_mm_set_ss(v)));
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
  if (read_chunks(path, &fmt, &data, &data_size, nullptr, nullptr) != 0) return -1;
  hush::sample_kind kind;
  uint32_t frames = 0;
  if (validate(fmt, data_size, &kind, &frames) != 0) return -1;
  heap_ptr<float> samples(
      static_cast<float *>(std::malloc(sizeof(float) * (frames > 0 ? frames : 1))));
  if (!samples) {
    hush_set_error("out of memory");
    return -1;
  }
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
  if (samples == nullptr) {
    hush_set_error("invalid wav write args");
    return -1;
  }
  // The samples go straight from the caller's block into the writer's.
  struct from_memory final : hush::pcm16_source {
    const float *next;
    hush::isa set = hush::best_isa();
    explicit from_memory(const float *x) : next(x) {}
    int32_t fill(int16_t *codes, size_t n) override {
      hush::pcm16_encode(next, n, codes, set);
      next += n;
      return 0;
    }
  } source(samples);
  int16_t block[8192];
  return hush::write_pcm16(path, count, rate, source, block, sizeof block / sizeof block[0]);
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
  int32_t m = 0;
  if (hush::resample_count(n, rate, &m) != 0) return -1;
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

int32_t write_pcm16(const char *path, int32_t count, int32_t rate, pcm16_source &source,
                    int16_t *block, size_t block_len) {
  // Above 2147483629 samples the RIFF size field would wrap.
  if (path == nullptr || count < 0 || count > 2147483629 || rate <= 0) {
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

  // Converted through the caller's fixed block, so memory does not depend on the count. The
  // codes are stored in the machine's order, which is the file's little-endian one.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "codes are written as stored");
  const int32_t per_block = static_cast<int32_t>(block_len);
  for (int32_t i = 0; ok && i < count; i += per_block) {
    const int32_t n = count - i < per_block ? count - i : per_block;
    if (source.fill(block, static_cast<size_t>(n)) != 0) return -1; // its message is set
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

int32_t resample_count(int32_t n, int32_t rate, int32_t *m) {
  if (rate == 16000) {
    *m = n;
    return 0;
  }
  const double r = 16000.0 / static_cast<double>(rate);
  const double mf = std::floor(static_cast<double>(n) * r);
  // A long input at a very low rate would give more samples than a 32-bit count can hold.
  if (mf > 2147483647.0) {
    hush_set_error("resampled length exceeds 2147483647 samples");
    return -1;
  }
  *m = mf < 1.0 ? 1 : static_cast<int32_t>(mf);
  return 0;
}

int32_t wav_open(const char *path, wav_source *out) {
  *out = wav_source();
  if (path == nullptr) {
    hush_set_error("NULL wav path");
    return -1;
  }
  wav_format fmt;
  uint32_t data_size = 0;
  int64_t offset = 0;
  file_ptr f;
  if (read_chunks(path, &fmt, nullptr, &data_size, &f, &offset) != 0) return -1;
  if (validate(fmt, data_size, &out->kind, &out->frames) != 0) return -1;
  out->file = std::move(f);
  out->channels = fmt.channels;
  out->sample_rate = fmt.sample_rate;
  out->bits_per_sample = fmt.bits;
  out->data_offset = offset;
  out->next_frame = -1;
  return 0;
}

int32_t wav_read_frames(wav_source &src, uint32_t first, size_t count, unsigned char *raw) {
  const size_t bytes = count * src.frame_bytes();
  if (src.next_frame != static_cast<int64_t>(first)) {
    const int64_t at =
        src.data_offset + static_cast<int64_t>(first) * static_cast<int64_t>(src.frame_bytes());
    if (fseeko(src.file.get(), at, SEEK_SET) != 0) {
      src.next_frame = -1;
      hush_set_error("data read fail");
      return -1;
    }
  }
  if (!read_exact(src.file.get(), raw, bytes)) {
    src.next_frame = -1;
    hush_set_error("data read fail");
    return -1;
  }
  src.next_frame = static_cast<int64_t>(first) + static_cast<int64_t>(count);
  return 0;
}

void decode_mix(sample_kind kind, const unsigned char *raw, size_t frames, uint32_t channels,
                float *out, isa set) {
  const bool wide = set == isa::avx2;
  switch (kind) {
  case sample_kind::u8:
    return wide ? decode_avx2<u8_sample>(raw, frames, channels, out)
                : decode_plain<u8_sample>(raw, frames, channels, out);
  case sample_kind::s16:
    return wide ? decode_avx2<s16_sample>(raw, frames, channels, out)
                : decode_plain<s16_sample>(raw, frames, channels, out);
  case sample_kind::s24:
    return wide ? decode_avx2<s24_sample>(raw, frames, channels, out)
                : decode_plain<s24_sample>(raw, frames, channels, out);
  case sample_kind::s32:
    return wide ? decode_avx2<s32_sample>(raw, frames, channels, out)
                : decode_plain<s32_sample>(raw, frames, channels, out);
  case sample_kind::f32:
    return wide ? decode_avx2<f32_sample>(raw, frames, channels, out)
                : decode_plain<f32_sample>(raw, frames, channels, out);
  }
}

void resample_span(const float *src, int64_t src_base, int64_t last, double r, int64_t i0,
                   int64_t i1, float *out, isa set) {
  int64_t i = i0;
  if (set == isa::avx2) i = resample_avx2(src, src_base, last, r, i0, i1, out);
  for (; i < i1; ++i) {
    // p is never negative, so truncation is the floor (without a call to floor on baseline
    // x86-64, which has no rounding instruction).
    const double p = static_cast<double>(i) / r;
    const int64_t k = static_cast<int64_t>(p);
    const double f = p - static_cast<double>(k);
    const int64_t a = k < 0 ? 0 : (k > last ? last : k);
    const int64_t b = k + 1 > last ? last : k + 1;
    out[i - i0] = static_cast<float>(static_cast<double>(src[a - src_base]) * (1.0 - f) +
                                     f * static_cast<double>(src[b - src_base]));
  }
}

void pcm16_encode(const float *x, size_t n, int16_t *out, isa set) {
  size_t i = set == isa::avx2 ? pcm16_avx2(x, n, out) : 0;
  for (; i < n; ++i)
    out[i] = pcm16_code(x[i]);
}

} // namespace hush
