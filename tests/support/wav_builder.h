// WAV files built byte by byte for tests: a RIFF header and chunks with chosen ids, sizes and
// bodies (pad bytes included), and whole PCM16 or float files from samples or codes.
#ifndef HUSHCUT_TESTS_WAV_BUILDER_H
#define HUSHCUT_TESTS_WAV_BUILDER_H

#include "scratch_files.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace wavb {

using bytes = scratch::bytes;

inline void put_le(bytes &b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i)
    b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline bytes le16(uint32_t v) {
  bytes b;
  put_le(b, v, 2);
  return b;
}

inline bytes le32(uint32_t v) {
  bytes b;
  put_le(b, v, 4);
  return b;
}

// A copy of b with a little-endian field overwritten at offset.
inline bytes patch16(bytes b, size_t offset, uint32_t v) {
  b.at(offset + 1) = static_cast<uint8_t>(v >> 8);
  b.at(offset) = static_cast<uint8_t>(v);
  return b;
}

inline bytes patch32(bytes b, size_t offset, uint32_t v) {
  b = patch16(b, offset + 2, v >> 16);
  return patch16(b, offset, v & 0xFFFF);
}

// The first n bytes of b.
inline bytes first_n(const bytes &b, size_t n) { return bytes(b.begin(), b.begin() + n); }

// n bytes of a value that no header field is likely to make sense of.
inline bytes filler(size_t n, uint8_t v = 0x5A) { return bytes(n, v); }

// The 12-byte RIFF header. join() writes the file's size - 8 into its size field.
inline bytes riff(const char *id = "RIFF", const char *form = "WAVE") {
  bytes b(id, id + 4);
  put_le(b, 0, 4);
  b.insert(b.end(), form, form + 4);
  return b;
}

// A chunk whose size field counts its body; an odd body is followed by its pad byte.
inline bytes chunk(const char *id, const bytes &body) {
  bytes b(id, id + 4);
  put_le(b, body.size(), 4);
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2 != 0) b.push_back(0);
  return b;
}

// A chunk whose size field says `size`, whatever the body holds; no pad byte is added.
inline bytes chunk_claiming(const char *id, uint32_t size, const bytes &body = {}) {
  bytes b(id, id + 4);
  put_le(b, size, 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A fmt body of `size` bytes: byte rate and block align follow from channels and bits, and the
// bytes from 16 on are zero (an extension of size 0). A size below 16 cuts the body short.
inline bytes fmt_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                      uint32_t size = 16) {
  const uint32_t align = channels * (bits / 8u);
  bytes b;
  put_le(b, tag, 2);
  put_le(b, channels, 2);
  put_le(b, rate, 4);
  put_le(b, rate * align, 4);
  put_le(b, align, 2);
  put_le(b, bits, 2);
  b.resize(size, 0);
  return b;
}

inline bytes fmt_chunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                       uint32_t size = 16) {
  return chunk("fmt ", fmt_body(tag, channels, rate, bits, size));
}

// A 40-byte extensible fmt chunk whose sub-format GUID carries the given format code.
inline bytes extensible_fmt_chunk(uint16_t channels, uint32_t rate, uint16_t bits,
                                  uint16_t subformat) {
  bytes b = fmt_body(0xFFFE, channels, rate, bits, 40);
  const unsigned char ext[24] = {22,
                                 0,
                                 static_cast<unsigned char>(bits),
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 static_cast<unsigned char>(subformat),
                                 static_cast<unsigned char>(subformat >> 8),
                                 0x00,
                                 0x00,
                                 0x00,
                                 0x00,
                                 0x10,
                                 0x00,
                                 0x80,
                                 0x00,
                                 0x00,
                                 0xAA,
                                 0x00,
                                 0x38,
                                 0x9B,
                                 0x71};
  std::memcpy(b.data() + 16, ext, sizeof ext);
  return chunk("fmt ", b);
}

inline bytes data_chunk(const bytes &body) { return chunk("data", body); }

// The pieces in order. When the first one is a RIFF header, its size field is filled in.
inline bytes join(std::initializer_list<bytes> pieces) {
  bytes b;
  for (const bytes &p : pieces)
    b.insert(b.end(), p.begin(), p.end());
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0)
    b = patch32(b, 4, static_cast<uint32_t>(b.size() - 8));
  return b;
}

// Raw sample bodies, little-endian.
inline bytes i16(std::initializer_list<int32_t> values) {
  bytes b;
  for (int32_t v : values)
    put_le(b, static_cast<uint16_t>(v), 2);
  return b;
}

inline bytes i24(std::initializer_list<int32_t> values) {
  bytes b;
  for (int32_t v : values)
    put_le(b, static_cast<uint32_t>(v), 3);
  return b;
}

inline bytes i32(std::initializer_list<int64_t> values) {
  bytes b;
  for (int64_t v : values)
    put_le(b, static_cast<uint32_t>(v), 4);
  return b;
}

inline bytes f32(const std::vector<float> &values) {
  bytes b;
  for (float v : values) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    put_le(b, u, 4);
  }
  return b;
}

// 16-bit codes of float samples: x × 32768 rounded to nearest and clamped, so that every
// multiple of 1/32768 in [-1, 1) comes back exactly from the reader.
inline bytes pcm16(const std::vector<float> &samples) {
  bytes b;
  b.reserve(2 * samples.size());
  for (float x : samples) {
    double v = std::nearbyint(static_cast<double>(x) * 32768.0);
    if (!(v >= -32768.0)) v = -32768.0; // NaN too
    if (v > 32767.0) v = 32767.0;
    put_le(b, static_cast<uint16_t>(static_cast<int32_t>(v)), 2);
  }
  return b;
}

// 16-bit codes as they are, little-endian.
inline bytes pcm16_codes(const std::vector<int16_t> &codes) {
  bytes b;
  b.reserve(2 * codes.size());
  for (int16_t c : codes)
    put_le(b, static_cast<uint16_t>(c), 2);
  return b;
}

// Whole files: a 16-byte fmt chunk and a data chunk of interleaved frames.
inline bytes pcm16_wav(const std::vector<float> &samples, uint32_t rate, uint16_t channels = 1) {
  return join({riff(), fmt_chunk(1, channels, rate, 16), data_chunk(pcm16(samples))});
}

inline bytes pcm16_codes_wav(const std::vector<int16_t> &codes, uint32_t rate) {
  return join({riff(), fmt_chunk(1, 1, rate, 16), data_chunk(pcm16_codes(codes))});
}

inline bytes float_wav(const std::vector<float> &samples, uint32_t rate, uint16_t channels = 1) {
  return join({riff(), fmt_chunk(3, channels, rate, 32), data_chunk(f32(samples))});
}

inline bool write_pcm16_wav(const std::string &path, const std::vector<float> &samples,
                            uint32_t rate, uint16_t channels = 1) {
  return scratch::write_file(path, pcm16_wav(samples, rate, channels));
}

inline bool write_float_wav(const std::string &path, const std::vector<float> &samples,
                            uint32_t rate, uint16_t channels = 1) {
  return scratch::write_file(path, float_wav(samples, rate, channels));
}

} // namespace wavb

#endif // HUSHCUT_TESTS_WAV_BUILDER_H
