// The PCM16 writer: mono 16-bit WAV files with the 44-byte header, from memory or from a source
// that supplies the codes block by block.
#include "base/base.h"
#include "wav_io/wav_io.h"

#include "base/atomic_output.h"
#include "base/messages.h"

#include <cstring>

#include <unistd.h>

namespace {

void put16(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char *p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

} // namespace

extern "C" {

int32_t hush_wav_write_pcm16(const char *path, const float *samples, int32_t count, int32_t rate) {
  if (samples == nullptr) {
    hush_set_error(hush::msg::invalid_wav_write_args);
    return -1;
  }
  // The samples go straight from the caller's block into the writer's.
  struct from_memory final : hush::pcm16_source {
    const float *next;
    hush::isa set = hush::best_isa();
    explicit from_memory(const float *x) : next(x) {}
    const int16_t *fill(int16_t *codes, size_t n) override {
      hush::pcm16_encode(next, n, codes, set);
      next += n;
      return codes;
    }
  } source(samples);
  int16_t block[8192];
  return hush::write_pcm16(path, count, rate, source, block, sizeof block / sizeof block[0]);
}

} // extern "C"

namespace hush {

int32_t write_pcm16(const char *path, int32_t count, int32_t rate, pcm16_source &source,
                    int16_t *block, size_t block_len) {
  // Above 2147483629 samples the RIFF size field would wrap.
  if (path == nullptr || count < 0 || count > 2147483629 || rate <= 0) {
    hush_set_error(msg::invalid_wav_write_args);
    return -1;
  }
  // A staged chapter file is written through the descriptor it was made with.
  const int fd = staged_descriptor(path);
  file_ptr f(fd >= 0 ? fdopen(fd, "wb") : fd == -1 ? std::fopen(path, "wb") : nullptr);
  if (!f) {
    if (fd >= 0) close(fd);
    hush_set_error(msg::cannot_create_wav);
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
  // codes are stored in the machine's order, which is the file's little-endian one (x86-64 and
  // arm64 both).
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "codes are written as stored");
  const int32_t per_block = static_cast<int32_t>(block_len);
  for (int32_t i = 0; ok && i < count; i += per_block) {
    const int32_t n = count - i < per_block ? count - i : per_block;
    const int16_t *codes = source.fill(block, static_cast<size_t>(n));
    if (codes == nullptr) return -1; // its message is set
    ok = std::fwrite(codes, 2, static_cast<size_t>(n), f.get()) == static_cast<size_t>(n);
  }
  // A full disk often shows only when the buffer is flushed at close.
  const bool closed = std::fclose(f.release()) == 0;
  if (!ok || !closed) {
    hush_set_error(msg::cannot_write_wav);
    return -1;
  }
  return 0;
}

} // namespace hush
