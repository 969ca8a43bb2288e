// A FLAC file's Vorbis comments as they are stored. FFmpeg keeps one value a name (several are
// joined with ";") and writes one comment a name, so ARTIST=A and ARTIST=B became ARTIST=A;B; a
// copy of a FLAC file gets the comments themselves, rewritten into the padding that FFmpeg's
// muxer leaves after them.
#include "media_io/file_reads.h"
#include "media_io/media_write.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavutil/avstring.h>
}

namespace {

uint32_t be24(const unsigned char *p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }

uint32_t le32(const std::string &s, size_t at) {
  const auto *p = reinterpret_cast<const unsigned char *>(s.data() + at);
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void put_le32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    s += static_cast<char>(v >> (8 * i));
}

// The comments of a VORBIS_COMMENT block's body, and its vendor string.
bool parse_comments(const std::string &body, std::string *vendor, std::vector<std::string> *out) {
  if (body.size() < 8) return false;
  const uint32_t vendor_size = le32(body, 0);
  if (vendor_size > body.size() - 8) return false;
  *vendor = body.substr(4, vendor_size);
  size_t at = 4 + vendor_size;
  const uint32_t n = le32(body, at);
  at += 4;
  for (uint32_t i = 0; i < n; ++i) {
    if (at + 4 > body.size()) return false;
    const uint32_t size = le32(body, at);
    if (size > body.size() - at - 4) return false;
    out->push_back(body.substr(at + 4, size));
    at += 4 + size;
  }
  return true;
}

bool named(const std::string &comment, const char *name, bool prefix) {
  const size_t eq = comment.find('=');
  const std::string key = comment.substr(0, eq);
  const size_t n = std::strlen(name);
  if (prefix) return key.size() >= n && av_strncasecmp(key.c_str(), name, n) == 0;
  return av_strcasecmp(key.c_str(), name) == 0;
}

bool pwrite_all(int fd, const std::string &data, off_t at) {
  for (size_t done = 0; done < data.size();) {
    const ssize_t r =
        pwrite(fd, data.data() + done, data.size() - done, at + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

} // namespace

namespace hush {

bool read_flac_comments(const media_input &in, std::vector<std::string> *out) {
  out->clear();
  const char *url = in.format->url;
  if (std::strcmp(in.format->iformat->name, "flac") != 0 || url == nullptr ||
      std::strncmp(url, "file:", 5) != 0)
    return false;
  // A descriptor, not a stream: a stream's buffer that could not be allocated would read as a
  // file without comments.
  const fd_closer f{open(url + 5, O_RDONLY | O_CLOEXEC)};
  unsigned char head[4];
  if (f.fd < 0 || !pread_all(f.fd, head, 4, 0) || std::memcmp(head, "fLaC", 4) != 0) return false;
  off_t at = 4;
  for (bool last = false; !last;) {
    if (!pread_all(f.fd, head, 4, at)) return false;
    last = (head[0] & 0x80) != 0;
    const uint32_t size = be24(head + 1);
    at += 4;
    if ((head[0] & 0x7F) != 4) {
      at += size;
      continue;
    }
    std::string body(size, '\0');
    std::string vendor;
    return (size == 0 || pread_all(f.fd, &body[0], size, at)) && parse_comments(body, &vendor, out);
  }
  return false;
}

bool rewrite_flac_comments(int fd, const std::vector<std::string> &source, bool chapter_file) {
  // The blocks as the muxer wrote them: the comments, and the padding right after them.
  off_t at = 4;
  unsigned char head[4];
  for (bool last = false; !last;) {
    if (!pread_all(fd, head, 4, at)) return false;
    last = (head[0] & 0x80) != 0;
    const uint32_t size = be24(head + 1);
    if ((head[0] & 0x7F) != 4) {
      at += 4 + size;
      continue;
    }
    unsigned char next[4];
    if (last || !pread_all(fd, next, 4, at + 4 + size) || (next[0] & 0x7F) != 1) return true;
    const uint32_t padding = be24(next + 1);
    const bool padding_last = (next[0] & 0x80) != 0;
    std::string body(size, '\0');
    std::string vendor;
    std::vector<std::string> written;
    if (!pread_all(fd, &body[0], size, at + 4) || !parse_comments(body, &vendor, &written))
      return false;
    // The recording's comments but its marks and pictures (which the muxer wrote its own way)
    // and, in a chapter file, its title and number; then the muxer's own marks, or the chapter's
    // title and number.
    std::vector<std::string> comments;
    auto own = [chapter_file](const std::string &c) {
      return chapter_file ? named(c, "TITLE", false) || named(c, "TRACKNUMBER", false)
                          : named(c, "CHAPTER", true);
    };
    for (const std::string &c : source)
      if (!own(c) && !named(c, "CHAPTER", true) && !named(c, "METADATA_BLOCK_PICTURE", false))
        comments.push_back(c);
    for (const std::string &c : written)
      if (own(c)) comments.push_back(c);
    std::string block;
    put_le32(block, static_cast<uint32_t>(vendor.size()));
    block += vendor;
    put_le32(block, static_cast<uint32_t>(comments.size()));
    for (const std::string &c : comments) {
      put_le32(block, static_cast<uint32_t>(c.size()));
      block += c;
    }
    // It must fit where the comments and the padding lie, with a padding block after it.
    const uint64_t room = uint64_t{size} + 4 + padding;
    if (block.size() + 4 > room) return true;
    const uint32_t left = static_cast<uint32_t>(room - block.size() - 4);
    std::string out;
    out += static_cast<char>(head[0]);
    out += static_cast<char>(block.size() >> 16);
    out += static_cast<char>(block.size() >> 8);
    out += static_cast<char>(block.size());
    out += block;
    out += static_cast<char>(padding_last ? 0x81 : 0x01);
    out += static_cast<char>(left >> 16);
    out += static_cast<char>(left >> 8);
    out += static_cast<char>(left);
    out += std::string(left, '\0');
    return pwrite_all(fd, out, at);
  }
  return true;
}

} // namespace hush
