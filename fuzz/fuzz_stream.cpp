// Streams on arbitrary pieces: the rate, channel count, options, and each piece's encoding and
// size come from the input, and the report (or the failure) must be that of one whole feed of the
// same samples. Failed feeds in between must change nothing.
#include "fuzz_common.h"

#include "../tests/support/reference.h"

#include <vector>

namespace {

const int32_t kRates[] = {8000, 11025, 16000, 22050, 44100, 48000, 96000, 2147483647};

hush::sample_kind kind_of(int32_t format) {
  const hush::sample_kind kinds[] = {hush::sample_kind::u8, hush::sample_kind::s16,
                                     hush::sample_kind::s24, hush::sample_kind::s32,
                                     hush::sample_kind::f32};
  return kinds[format - 1];
}

struct stream_owner {
  hushcut_stream *s;
  ~stream_owner() { hushcut_stream_free(s); }
};

// The report, or the message after "NULL ".
std::string finish(hushcut_stream *s) {
  char *text = hushcut_stream_finish(s);
  if (text == nullptr) return std::string("NULL ") + hushcut_last_error();
  std::string out(text);
  hushcut_free_string(text);
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  // Byte 0: a common rate, or with its top bit a rate from bytes 1 and 2 (at least 100 Hz, so
  // that the 16 kHz signal stays small); byte 3: channels and options.
  const int32_t rate = data[0] & 0x80 ? 100 + (data[1] | data[2] << 8) * 3 : kRates[data[0] % 8];
  const uint32_t channels = 1 + data[3] % 4;
  const char *opts = fuzz::kAnalysisOptions[data[3] / 4 % 4];
  data += 4;
  size -= 4;

  stream_owner pieces{hushcut_stream_new(rate, static_cast<int32_t>(channels), opts)};
  fuzz::require(pieces.s != nullptr, "a stream cannot be made", hushcut_last_error());
  std::vector<unsigned char> whole; // every frame fed, as 32-bit floats
  std::vector<unsigned char> raw;   // every frame fed, as it came
  int32_t first_format = 0;
  bool one_format = true;
  int64_t fed = 0;
  // Each piece: a byte for the encoding (or a feed that must fail), a byte for the frame count,
  // then the frames, cut short by the end of the input.
  while (size >= 2) {
    const uint8_t head = data[0];
    const int32_t format = 1 + head % 5;
    const bool bad = head % 16 == 15;
    int64_t n = head & 0x80 ? int64_t{data[1]} * 64 : data[1];
    data += 2;
    size -= 2;
    if (bad) {
      const int32_t rc = hushcut_stream_feed(pieces.s, data, n, head & 0x40 ? 0 : 6);
      fuzz::require(rc == -1 && std::strcmp(hushcut_last_error(), "unknown sample_format") == 0,
                    "an unknown encoding was taken", hushcut_last_error());
      continue;
    }
    const size_t frame_bytes = channels * hush::sample_bytes(kind_of(format));
    if (static_cast<size_t>(n) > size / frame_bytes) n = static_cast<int64_t>(size / frame_bytes);
    const size_t bytes = static_cast<size_t>(n) * frame_bytes;
    fuzz::require(hushcut_stream_feed(pieces.s, n > 0 ? data : nullptr, n, format) == 0,
                  "a feed failed", hushcut_last_error());
    if (n > 0) {
      if (first_format == 0) first_format = format;
      one_format = one_format && format == first_format;
      for (size_t i = 0; i < bytes; i += hush::sample_bytes(kind_of(format))) {
        const float v = ref::sample(kind_of(format), data + i);
        const unsigned char *p = reinterpret_cast<const unsigned char *>(&v);
        whole.insert(whole.end(), p, p + 4);
      }
      raw.insert(raw.end(), data, data + bytes);
    }
    fed += n;
    data += bytes;
    size -= bytes;
  }
  const std::string got = finish(pieces.s);
  fuzz::require(finish(pieces.s) == "NULL stream already finished", "finished twice");

  stream_owner once{hushcut_stream_new(rate, static_cast<int32_t>(channels), opts)};
  fuzz::require(hushcut_stream_feed(once.s, whole.data(), fed, HUSHCUT_F32) == 0,
                "the whole feed failed", hushcut_last_error());
  const std::string want = finish(once.s);
  fuzz::require(got == want, "pieces and one float feed differ", got.c_str());
  if (fed > 0 && one_format) {
    stream_owner same{hushcut_stream_new(rate, static_cast<int32_t>(channels), opts)};
    fuzz::require(hushcut_stream_feed(same.s, raw.data(), fed, first_format) == 0,
                  "the whole feed failed", hushcut_last_error());
    fuzz::require(finish(same.s) == got, "pieces and one feed of the same bytes differ",
                  got.c_str());
  }
  if (fed == 0) fuzz::require(got == "NULL invalid resample args", "no frames", got.c_str());
  if (got.compare(0, 5, "NULL ") == 0)
    fuzz::require(fed == 0 || fuzz::one_of(got.c_str() + 5,
                                           {"chapter count exceeds 10000", "json write failed"}),
                  "unexpected failure", got.c_str());
  return 0;
}
