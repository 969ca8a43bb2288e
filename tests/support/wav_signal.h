// Tone-and-silence signals, and WAV files of every width and channel count made from them, for the
// robustness tests; built on wav_builder.h.
#ifndef HUSHCUT_TESTS_WAV_SIGNAL_H
#define HUSHCUT_TESTS_WAV_SIGNAL_H

#include "wav_builder.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace wavs {

struct format {
  uint16_t tag = 1;
  uint16_t channels = 1;
  int32_t rate = 16000;
  uint16_t bits = 16;
};

// One sample in [-1, 1] at the format's width; 32-bit data is float for tags 3 and 0xFFFE.
inline void put_sample(wavb::bytes &out, const format &f, float v) {
  if (v > 1.0f) v = 1.0f;
  if (v < -1.0f) v = -1.0f;
  switch (f.bits) {
  case 8: wavb::put_le(out, static_cast<uint64_t>(std::lrint(v * 127.0f) + 128), 1); break;
  case 16: wavb::put_le(out, static_cast<uint64_t>(std::lrint(v * 32767.0f)), 2); break;
  case 24: wavb::put_le(out, static_cast<uint64_t>(std::lrint(v * 8388607.0f)), 3); break;
  default:
    if (f.tag == 3 || f.tag == 0xFFFE) {
      uint32_t u;
      std::memcpy(&u, &v, 4);
      wavb::put_le(out, u, 4);
    } else {
      wavb::put_le(out, static_cast<uint64_t>(std::llrint(static_cast<double>(v) * 2147483647.0)),
                   4);
    }
  }
}

// Interleaved frames; channel c carries the signal divided by c + 1.
inline wavb::bytes data_body(const format &f, const std::vector<float> &mono) {
  wavb::bytes b;
  b.reserve(mono.size() * f.channels * (f.bits / 8u));
  for (float v : mono)
    for (uint16_t c = 0; c < f.channels; ++c)
      put_sample(b, f, v / static_cast<float>(c + 1));
  return b;
}

inline wavb::bytes fmt_chunk(const format &f) {
  return wavb::fmt_chunk(f.tag, f.channels, static_cast<uint32_t>(f.rate), f.bits);
}

// The canonical layout: fmt, then data.
inline wavb::bytes wav(const format &f, const std::vector<float> &mono) {
  return wavb::join({wavb::riff(), fmt_chunk(f), wavb::data_chunk(data_body(f, mono))});
}

struct segment {
  double seconds;
  float amplitude; // 0 for silence
};

// A 440 Hz tone switched on and off by the segments.
inline std::vector<float> tones(int32_t rate, const std::vector<segment> &segs) {
  std::vector<float> out;
  for (const segment &s : segs) {
    const size_t n = static_cast<size_t>(s.seconds * rate);
    for (size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(out.size()) / rate;
      out.push_back(s.amplitude * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * t)));
    }
  }
  return out;
}

} // namespace wavs

#endif
