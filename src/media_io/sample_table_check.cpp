// Walks the boxes of an MP4 or QuickTime file down to its sample counts, reading only box headers
// and the few fields that hold the counts, with a bound on boxes and depth.
#include "media_io/sample_table_check.h"

#include "base/base.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int kMaxDepth = 10;
constexpr int64_t kMaxBoxes = 1'000'000;

uint32_t be32(const unsigned char *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool is(const unsigned char *type, const char *name) { return std::memcmp(type, name, 4) == 0; }

// Boxes that hold boxes on the way to the sample tables, in the movie and in its fragments.
bool container(const unsigned char *type) {
  for (const char *name : {"moov", "trak", "mdia", "minf", "stbl", "moof", "traf", "edts", "mvex"})
    if (is(type, name)) return true;
  return false;
}

// The first box types of a file this check reads.
bool file_start(const unsigned char *type) {
  for (const char *name : {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "styp", "moof"})
    if (is(type, name)) return true;
  return false;
}

struct walker {
  std::FILE *f;
  int64_t size;
  int64_t boxes = 0;

  // The sample count a box claims, or -1 for a box that claims none.
  int64_t claimed(const unsigned char *type, int64_t body) {
    unsigned char b[12];
    if (is(type, "stsz") || is(type, "stz2")) {
      // version and flags, the constant size (or the field size), the count
      if (body < 12 || std::fread(b, 1, 12, f) != 12) return -1;
      return be32(b + 8);
    }
    if (is(type, "trun")) {
      if (body < 8 || std::fread(b, 1, 8, f) != 8) return -1;
      return be32(b + 4);
    }
    return -1;
  }

  // False when a box in [from, to) claims more samples than the file holds bytes.
  bool fits(int64_t from, int64_t to, int depth) {
    for (int64_t at = from; at + 8 <= to;) {
      if (++boxes > kMaxBoxes || fseeko(f, at, SEEK_SET) != 0) return true;
      unsigned char h[16];
      if (std::fread(h, 1, 8, f) != 8) return true;
      int64_t len = be32(h);
      int64_t head = 8;
      if (len == 1) {
        if (std::fread(h + 8, 1, 8, f) != 8) return true;
        len = (static_cast<int64_t>(be32(h + 8)) << 32) | be32(h + 12);
        head = 16;
      } else if (len == 0) {
        len = to - at;
      }
      if (len < head || len > to - at) return true; // damaged: FFmpeg decides
      const unsigned char *type = h + 4;
      if (container(type)) {
        if (depth < kMaxDepth && !fits(at + head, at + len, depth + 1)) return false;
      } else if (claimed(type, len - head) > size) {
        return false;
      }
      at += len;
    }
    return true;
  }
};

} // namespace

namespace hush {

bool sample_tables_fit(const char *path) {
  file_ptr f(std::fopen(path, "rb"));
  if (!f) return true;
  unsigned char h[8];
  if (std::fread(h, 1, 8, f.get()) != 8 || !file_start(h + 4)) return true;
  if (fseeko(f.get(), 0, SEEK_END) != 0) return true;
  const int64_t size = ftello(f.get());
  walker w{f.get(), size};
  return w.fits(0, size, 0);
}

} // namespace hush
