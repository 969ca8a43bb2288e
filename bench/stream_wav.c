/* Feeds the data chunk of a PCM WAV file to a stream in 64 KiB pieces as it reads them, and
   prints the report: the stream interface as a host with its own reader would use it, which
   bench/media_run.sh times beside hushcut_analyze of the same file (the two reports are the same).
     hushcut_bench_stream_wav FILE [OPTIONS_JSON] */
#include "driver_output.h"

#include <stdint.h>
#include <string.h>

enum { kPiece = 65536 };

static uint32_t le16(const unsigned char *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
static uint32_t le32(const unsigned char *p) { return le16(p) | le16(p + 2) << 16; }

/* The stream encoding of a WAV format: tag 1 (integer PCM), 3 (float) or 0xFFFE (extensible, its
   sub-format's tag in the first two bytes of the GUID), and bits per sample; 0 when none fits. */
static int32_t encoding_of(uint32_t tag, const unsigned char *fmt, uint32_t size, uint32_t bits) {
  if (tag == 0xFFFE && size >= 26) tag = le16(fmt + 24);
  if (tag == 3) return bits == 32 ? HUSHCUT_F32 : 0;
  if (tag != 1) return 0;
  switch (bits) {
  case 8: return HUSHCUT_U8;
  case 16: return HUSHCUT_S16;
  case 24: return HUSHCUT_S24;
  case 32: return HUSHCUT_S32;
  default: return 0;
  }
}

/* Reads the chunks up to the data chunk; leaves f at its first byte. Returns 0, or -1. */
static int read_header(FILE *f, int32_t *rate, int32_t *channels, int32_t *encoding,
                       uint32_t *frame_bytes, uint64_t *data_bytes) {
  unsigned char head[12], chunk[8], fmt[40];
  if (fread(head, 1, 12, f) != 12 || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4))
    return -1;
  *encoding = 0;
  while (fread(chunk, 1, 8, f) == 8) {
    const uint32_t size = le32(chunk + 4);
    if (memcmp(chunk, "data", 4) == 0) {
      *data_bytes = size;
      return *encoding != 0 ? 0 : -1;
    }
    if (memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && size <= sizeof fmt) {
      if (fread(fmt, 1, size, f) != size) return -1;
      *channels = (int32_t)le16(fmt + 2);
      *rate = (int32_t)le32(fmt + 4);
      *frame_bytes = le16(fmt + 12);
      *encoding = encoding_of(le16(fmt), fmt, size, le16(fmt + 14));
      if (size % 2 == 1 && fseek(f, 1, SEEK_CUR) != 0) return -1;
    } else if (fseek(f, (long)size + (long)(size % 2), SEEK_CUR) != 0) {
      return -1;
    }
  }
  return -1;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE [OPTIONS_JSON]\n", argv[0]);
    return 2;
  }
  FILE *f = fopen(argv[1], "rb");
  int32_t rate = 0, channels = 0, encoding = 0;
  uint32_t frame_bytes = 0;
  uint64_t left = 0;
  if (f == NULL || read_header(f, &rate, &channels, &encoding, &frame_bytes, &left) != 0 ||
      frame_bytes == 0 || frame_bytes > kPiece) {
    fprintf(stderr, "%s: not a PCM WAV file this driver reads\n", argv[1]);
    if (f != NULL) fclose(f);
    return 1;
  }
  hushcut_stream *s = hushcut_stream_new(rate, channels, argc > 2 ? argv[2] : NULL);
  if (s == NULL) {
    fprintf(stderr, "%s: %s\n", argv[1], hushcut_last_error());
    fclose(f);
    return 1;
  }
  static unsigned char piece[kPiece];
  const size_t whole = kPiece / frame_bytes * frame_bytes;
  int failed = 0;
  while (left >= frame_bytes) {
    const size_t want = left < whole ? (size_t)(left / frame_bytes * frame_bytes) : whole;
    const size_t got = fread(piece, 1, want, f);
    const size_t frames = got / frame_bytes;
    if (frames > 0 && hushcut_stream_feed(s, piece, (int64_t)frames, encoding) != 0) {
      failed = 1;
      break;
    }
    left -= got;
    if (got < want) break; /* a short file ends the data, as the file reader takes it */
  }
  fclose(f);
  char *report = failed ? NULL : hushcut_stream_finish(s);
  hushcut_stream_free(s); /* leaves the message */
  return print_report(argv[1], report);
}
