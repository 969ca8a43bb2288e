// Builds WAV files and tone-and-silence signals for the robustness tests, and handles their
// temporary directories.
#ifndef HUSHCUT_TESTS_WAV_MAKER_H
#define HUSHCUT_TESTS_WAV_MAKER_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ftw.h>
#include <unistd.h>

namespace wavmk {

struct format {
  uint16_t tag = 1;
  uint16_t channels = 1;
  int32_t rate = 16000;
  uint16_t bits = 16;
};

inline void put_le(std::string &out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One sample in [-1, 1] at the format's width; 32-bit data is float for tags 3 and 0xFFFE.
inline void put_sample(std::string &out, const format &f, float v) {
  if (v > 1.0f) v = 1.0f;
  if (v < -1.0f) v = -1.0f;
  switch (f.bits) {
  case 8: put_le(out, static_cast<uint64_t>(std::lrint(v * 127.0f) + 128), 1); break;
  case 16: put_le(out, static_cast<uint64_t>(std::lrint(v * 32767.0f)), 2); break;
  case 24: put_le(out, static_cast<uint64_t>(std::lrint(v * 8388607.0f)), 3); break;
  default:
    if (f.tag == 3 || f.tag == 0xFFFE) {
      uint32_t u;
      std::memcpy(&u, &v, 4);
      put_le(out, u, 4);
    } else {
      put_le(out, static_cast<uint64_t>(std::llrint(static_cast<double>(v) * 2147483647.0)), 4);
    }
  }
}

// A chunk with its 8-byte header and, for an odd size, the pad byte.
inline std::string chunk(const char *id, const std::string &body) {
  std::string out(id, 4);
  put_le(out, body.size(), 4);
  out += body;
  if (body.size() & 1u) out.push_back('\0');
  return out;
}

inline std::string fmt_body(const format &f) {
  std::string b;
  const uint32_t block = static_cast<uint32_t>(f.channels) * (f.bits / 8u);
  put_le(b, f.tag, 2);
  put_le(b, f.channels, 2);
  put_le(b, static_cast<uint32_t>(f.rate), 4);
  put_le(b, static_cast<uint32_t>(f.rate) * block, 4);
  put_le(b, block, 2);
  put_le(b, f.bits, 2);
  return b;
}

// Interleaved frames; every channel carries the signal scaled by 1, 1/2, 1/3, ...
inline std::string data_body(const format &f, const std::vector<float> &mono) {
  std::string b;
  b.reserve(mono.size() * f.channels * (f.bits / 8u));
  for (float v : mono)
    for (uint16_t c = 0; c < f.channels; ++c)
      put_sample(b, f, v / static_cast<float>(c + 1));
  return b;
}

inline std::string riff(const std::string &chunks) {
  std::string out("RIFF");
  put_le(out, 4 + chunks.size(), 4);
  out += "WAVE";
  return out + chunks;
}

// The canonical layout: fmt, then data.
inline std::string wav(const format &f, const std::vector<float> &mono) {
  return riff(chunk("fmt ", fmt_body(f)) + chunk("data", data_body(f, mono)));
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

inline bool write_file(const std::string &path, const std::string &bytes) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The file's bytes, or "<missing>" when it cannot be opened.
inline std::string read_file(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "<missing>";
  std::string out;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
    out.append(buf, n);
  std::fclose(f);
  return out;
}

inline bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// A fresh directory under TMPDIR (or /tmp), named after the tag.
inline std::string temp_dir(const char *tag) {
  const char *base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/hushcut-" +
                     tag + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) std::abort();
  return std::string(buf.data());
}

inline int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  return ::remove(path);
}

inline void remove_tree(const std::string &path) {
  nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

} // namespace wavmk

#endif
