// The WAV reader: opens a file, walks its chunks, checks the format and either decodes the whole
// data chunk (with progress by the schedule) or leaves it to be read in pieces.
#include "base/base.h"
#include "wav_io/wav_io.h"

#include "base/messages.h"
#include "base/progress_schedule.h"
#include "wav_io/sample_codecs.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

using hush::file_ptr;
using hush::heap_ptr;
using hush::le16;
using hush::le32;

namespace {

constexpr int64_t kMaxWavBytes = 2147483648; // 2^31

// One stream read of exactly n bytes; 1 when all arrived (n == 0 included), else 0.
int read_exact(std::FILE *f, void *dst, size_t n) { return std::fread(dst, 1, n, f) == n ? 1 : 0; }

// Decodes every frame in the schedule's blocks, each followed by its report.
int32_t decode(hush::sample_kind kind, const unsigned char *raw, uint32_t frames, uint32_t channels,
               float *out, hush_progress *progress) {
  const size_t frame_bytes = static_cast<size_t>(channels) * hush::sample_bytes(kind);
  const hush::isa set = hush::best_isa();
  const uint32_t every = static_cast<uint32_t>(hush::schedule::read.every);
  for (uint32_t block = 0; block < frames; block += every) {
    const uint32_t n = frames - block > every ? every : frames - block;
    hush::decode_mix(kind, raw + static_cast<size_t>(block) * frame_bytes, n, channels, out + block,
                     set);
    if (hush::report(progress, hush::schedule::read, block, frames) != 0) return -1;
  }
  return 0;
}

struct wav_format {
  uint16_t tag = 0;
  uint16_t channels = 0;
  int32_t sample_rate = 0;
  uint16_t bits = 0;
  int32_t subformat = -1; // format code of an extensible header's standard sub-format GUID, or -1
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
    hush_set_error(hush::msg::cannot_open_wav);
    return -1;
  }
  // A directory opens as a stream on Linux, and its size is meaningless.
  struct stat st;
  if (fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
    hush_set_error(hush::msg::cannot_open_wav);
    return -1;
  }
  if (fseeko(f.get(), 0, SEEK_END) != 0) {
    hush_set_error(hush::msg::seek_failed);
    return -1;
  }
  const int64_t file_size = ftello(f.get());
  if (file_size < 44) {
    hush_set_error(hush::msg::file_too_small);
    return -1;
  }
  if (file_size > kMaxWavBytes) {
    hush_set_error(hush::msg::wav_too_large);
    return -1;
  }
  unsigned char riff[12];
  std::rewind(f.get());
  if (!read_exact(f.get(), riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    hush_set_error(hush::msg::not_riff_wave);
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
        hush_set_error(hush::msg::bad_fmt_chunk);
        return -1;
      }
      unsigned char body[40];
      if (!read_exact(f.get(), body, size < 40 ? size : 40)) {
        hush_set_error(hush::msg::fmt_read_fail);
        return -1;
      }
      const int64_t skip = (size > 40 ? static_cast<int64_t>(size) - 40 : 0) + pad;
      if (skip > 0 && fseeko(f.get(), skip, SEEK_CUR) != 0) {
        hush_set_error(hush::msg::fmt_skip_fail);
        return -1;
      }
      fmt->tag = le16(body);
      fmt->channels = le16(body + 2);
      fmt->sample_rate = static_cast<int32_t>(le32(body + 4));
      fmt->bits = le16(body + 14);
      // Writers store 32-bit integer PCM under the extensible tag too (sox does by default); only
      // its sub-format tells it from float.
      const bool standard = fmt->tag == 0xFFFE && size >= 40 &&
                            std::memcmp(body + 26, kSubformatTail, sizeof kSubformatTail) == 0;
      fmt->subformat = standard ? le16(body + 24) : -1;
      fmt_seen = true;
    } else if (std::memcmp(hdr, "data", 4) == 0) {
      if (size > kMaxWavBytes) {
        hush_set_error(hush::msg::data_chunk_too_large);
        return -1;
      }
      if (data != nullptr) data->reset();
      // A size field that claims more than the file holds must not make us allocate it.
      const int64_t pos = ftello(f.get());
      if (pos < 0 || static_cast<int64_t>(size) > file_size - pos) {
        hush_set_error(hush::msg::data_read_fail);
        return -1;
      }
      if (data == nullptr) {
        *data_offset = pos;
        if (size > 0 && fseeko(f.get(), size, SEEK_CUR) != 0) {
          hush_set_error(hush::msg::data_read_fail);
          return -1;
        }
      } else {
        data->reset(static_cast<unsigned char *>(std::malloc(size > 0 ? size : 1)));
        if (!*data) {
          hush_set_error(hush::msg::out_of_memory);
          return -1;
        }
        if (size > 0 && !read_exact(f.get(), data->get(), size)) {
          data->reset();
          hush_set_error(hush::msg::data_read_fail);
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
    hush_set_error(hush::msg::missing_chunk);
    return -1;
  }
  if (keep != nullptr) *keep = std::move(f);
  return 0;
}

// The checks after the walk, in their order; on success the decoding and the frame count.
int32_t validate(const wav_format &fmt, uint32_t data_size, hush::sample_kind *kind,
                 uint32_t *frames) {
  if (fmt.channels < 1 || fmt.sample_rate <= 0) {
    hush_set_error(hush::msg::invalid_channels_rate);
    return -1;
  }
  // A standard sub-format other than integer PCM and float (A-law, mu-law, ADPCM, ...) is a
  // coding whose bytes are not samples; one the GUID does not name keeps the tag's reading.
  const bool other_coding =
      fmt.tag == 0xFFFE && fmt.subformat >= 0 && fmt.subformat != 1 && fmt.subformat != 3;
  if ((fmt.tag != 1 && fmt.tag != 3 && fmt.tag != 0xFFFE) || other_coding) {
    hush_set_error(hush::msg::unsupported_format);
    return -1;
  }
  if (fmt.bits != 8 && fmt.bits != 16 && fmt.bits != 24 && fmt.bits != 32) {
    hush_set_error(hush::msg::unsupported_bit_depth);
    return -1;
  }
  const uint32_t frame_bytes = static_cast<uint32_t>(fmt.channels) * (fmt.bits / 8u);
  *frames = data_size / frame_bytes;
  if (*frames > 2147483647u) {
    hush_set_error(hush::msg::invalid_frame_size);
    return -1;
  }
  // 32 bits with tag 3, or 0xFFFE unless its sub-format says integer PCM, are floats; everything
  // else is integers of its width.
  const bool is_float =
      fmt.bits == 32 && (fmt.tag == 3 || (fmt.tag == 0xFFFE && fmt.subformat != 1));
  *kind = fmt.bits == 8    ? hush::sample_kind::u8
          : fmt.bits == 16 ? hush::sample_kind::s16
          : fmt.bits == 24 ? hush::sample_kind::s24
          : is_float       ? hush::sample_kind::f32
                           : hush::sample_kind::s32;
  return 0;
}

} // namespace

extern "C" {

int32_t hush_wav_read(const char *path, hush_wav *out, hush_progress *progress) {
  *out = hush_wav{nullptr, 0, 0, 0};
  if (path == nullptr) {
    hush_set_error(hush::msg::null_wav_path);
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
    hush_set_error(hush::msg::out_of_memory);
    return -1;
  }
  const int32_t rc = decode(kind, data.get(), frames, fmt.channels, samples.get(), progress);
  if (rc != 0) return -1;
  data.reset();
  if (hush::report(progress, hush::schedule::read_done) != 0) return -1;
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

} // extern "C"

namespace hush {

int32_t wav_open(const char *path, wav_source *out) {
  *out = wav_source();
  if (path == nullptr) {
    hush_set_error(msg::null_wav_path);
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
      hush_set_error(msg::data_read_fail);
      return -1;
    }
  }
  if (!read_exact(src.file.get(), raw, bytes)) {
    src.next_frame = -1;
    hush_set_error(msg::data_read_fail);
    return -1;
  }
  src.next_frame = static_cast<int64_t>(first) + static_cast<int64_t>(count);
  return 0;
}

size_t wav_pread_frames(const wav_source &src, int64_t first, size_t count, unsigned char *raw) {
  const size_t frame_bytes = src.frame_bytes();
  const size_t bytes = count * frame_bytes;
  const int fd = fileno(src.file.get());
  off_t at = static_cast<off_t>(src.data_offset + first * static_cast<int64_t>(frame_bytes));
  size_t got = 0;
  while (got < bytes) {
    const ssize_t n = pread(fd, raw + got, bytes - got, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    at += n;
  }
  return got / frame_bytes;
}

} // namespace hush
