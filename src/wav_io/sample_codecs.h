// Private to the audio module: the per-width sample decoders and the plain decode-and-mix loop,
// shared by the plain and the wide codec files and by the chunk reader's field readers.
#ifndef HUSH_SAMPLE_CODECS_H
#define HUSH_SAMPLE_CODECS_H

#include "wav_io/wav_io.h"

#include <cstring>

namespace hush {

inline uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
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

} // namespace hush

#endif // HUSH_SAMPLE_CODECS_H
