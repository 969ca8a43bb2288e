// An MP3 file's ID3v2 frames as they are stored. FFmpeg's reader turns them into tags and its
// writer back into frames of its own, which loses comments, lyrics, links, ratings and every
// encoding; a copy that keeps the frames themselves loses nothing.
#include "media_io/file_reads.h"
#include "media_io/media_write.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

using hush::id3_frame;
using hush::id3_tag;

uint32_t syncsafe(const unsigned char *p) {
  return (uint32_t{p[0]} & 0x7F) << 21 | (uint32_t{p[1]} & 0x7F) << 14 |
         (uint32_t{p[2]} & 0x7F) << 7 | (uint32_t{p[3]} & 0x7F);
}

uint32_t plain32(const unsigned char *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void put_size(std::string &out, uint32_t v, bool safe) {
  if (safe) v = (v & 0x7F) | (v & 0x3F80) << 1 | (v & 0x1FC000) << 2 | (v & 0xFE00000) << 3;
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

bool ascii(const std::string &s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// A UTF-8 string as UTF-16 with a byte order mark, without a terminator.
std::string to_utf16(const std::string &utf8) {
  std::string out = "\xFF\xFE";
  auto unit = [&out](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0) {
      cp = c & 0x07, n = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F, n = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F, n = 2;
    }
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k)
      cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 | (cp >> 10));
      unit(0xDC00 | (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// Text in a frame's own encoding: ISO-8859-1 when it is ASCII, else UTF-8 (2.4) or UTF-16 with
// a byte order mark (2.3, which has no UTF-8).
std::string encoded(const std::string &utf8, int version, char *encoding) {
  if (ascii(utf8) || version == 4) {
    *encoding = ascii(utf8) ? 0 : 3;
    return utf8;
  }
  *encoding = 1;
  return to_utf16(utf8);
}

// The parts of a 2.4 frame whose text is UTF-8: the text strings, and the bytes between and after
// them that are no text (a language, a MIME type, a picture type, a picture, a link).
struct utf8_layout {
  std::string before; // after the encoding byte, ahead of the first string
  std::vector<std::string> strings;
  std::vector<std::string> after; // after each string's terminator
};

// The frame's strings as its layout has them; false for frames of another layout.
bool split_utf8(const id3_frame &f, utf8_layout *out) {
  const std::string &b = f.body;
  auto take = [&b](size_t from, std::string *s, size_t *next) {
    const size_t end = b.find('\0', from);
    *s = b.substr(from, end == std::string::npos ? std::string::npos : end - from);
    *next = end == std::string::npos ? b.size() : end + 1;
  };
  std::string s;
  size_t at = 1;
  if (f.id == "TXXX" || f.id == "WXXX") {
    take(at, &s, &at);
    out->strings.push_back(s);
    out->after.emplace_back();
    if (f.id == "WXXX") {
      out->after.back() = b.substr(at); // the link, ISO-8859-1 always
      return true;
    }
  } else if (f.id == "COMM" || f.id == "USLT") {
    if (b.size() < 4) return false;
    out->before = b.substr(1, 3);
    take(4, &s, &at);
    out->strings.push_back(s);
    out->after.emplace_back();
  } else if (f.id == "APIC") {
    const size_t mime_end = b.find('\0', 1);
    if (mime_end == std::string::npos || mime_end + 2 > b.size()) return false;
    out->before = b.substr(1, mime_end + 2 - 1); // MIME type, its terminator and the type
    take(mime_end + 2, &s, &at);
    out->strings.push_back(s);
    out->after.push_back(b.substr(at));
    return true;
  } else if (f.id[0] != 'T') {
    return false;
  }
  // The text: one value (2.3 has no list of them), a terminator allowed after it.
  take(at, &s, &at);
  if (at < b.size() && b.find_first_not_of('\0', at) != std::string::npos) return false;
  out->strings.push_back(s);
  out->after.emplace_back();
  return true;
}

// A 2.4 frame as 2.3 has it, or false when 2.3 cannot say the same.
bool frame_to_v23(id3_frame *f) {
  // 2.3 has no grouping, compression, encryption or unsynchronisation of a frame as 2.4 marks them.
  if ((f->flags & 0x00FF) != 0) return false;
  f->flags = static_cast<uint16_t>((f->flags & 0x7000) << 1);
  static const char *const only_v24[] = {"TDRL", "TDEN", "TDTG", "TIPL", "TMCL", "TMOO",
                                         "TPRO", "TSOA", "TSOP", "TSOT", "TSST", "SEEK",
                                         "ASPI", "EQU2", "RVA2", "SIGN"};
  for (const char *id : only_v24)
    if (f->id == id) return false;
  const bool has_encoding =
      f->id[0] == 'T' || f->id == "WXXX" || f->id == "COMM" || f->id == "USLT" || f->id == "APIC";
  if (!has_encoding) {
    static const char *const plain[] = {"PRIV", "POPM", "UFID", "MCDI", "PCNT"};
    for (const char *id : plain)
      if (f->id == id) return true;
    return f->id[0] == 'W'; // links, ISO-8859-1
  }
  if (f->body.empty()) return false;
  const char encoding = f->body[0];
  if (encoding == 2) return false; // UTF-16 without a byte order mark is 2.4's alone
  utf8_layout parts;
  if (!split_utf8(*f, &parts)) return false;
  // A date of the year alone is 2.3's year; a fuller one has no single frame there.
  if (f->id == "TDRC" || f->id == "TDOR") {
    const std::string &y = parts.strings[0];
    if (y.size() != 4 || y.find_first_not_of("0123456789") != std::string::npos) return false;
    f->id = f->id == "TDRC" ? "TYER" : "TORY";
  }
  if (encoding != 3) return true;
  bool all_ascii = true;
  for (const std::string &s : parts.strings)
    all_ascii = all_ascii && ascii(s);
  std::string body(1, all_ascii ? '\0' : '\1');
  body += parts.before;
  // The last string of a text, comment or lyrics frame goes unterminated, as 2.3's writers leave
  // it; a description before a link or a picture ends with its terminator.
  const bool text_last = f->id[0] == 'T' || f->id == "COMM" || f->id == "USLT";
  for (size_t i = 0; i < parts.strings.size(); ++i) {
    body += all_ascii ? parts.strings[i] : to_utf16(parts.strings[i]);
    if (i + 1 < parts.strings.size() || !text_last)
      body += all_ascii ? std::string(1, '\0') : std::string(2, '\0');
    body += parts.after[i];
  }
  f->body = std::move(body);
  return true;
}

std::string frame_bytes(const id3_frame &f, int version) {
  std::string out = f.id;
  put_size(out, static_cast<uint32_t>(f.body.size()), version == 4);
  out += static_cast<char>(f.flags >> 8);
  out += static_cast<char>(f.flags & 0xFF);
  return out + f.body;
}

} // namespace

namespace hush {

bool read_id3_tag(const media_input &in, id3_tag *out) {
  *out = id3_tag{};
  // Only an MP3 file read by name has its tag where this reads it.
  const char *url = in.format->url;
  if (std::strcmp(in.format->iformat->name, "mp3") != 0 || url == nullptr ||
      std::strncmp(url, "file:", 5) != 0)
    return false;
  const fd_closer f{open(url + 5, O_RDONLY | O_CLOEXEC)};
  unsigned char head[10];
  if (f.fd < 0 || !pread_all(f.fd, head, sizeof head, 0) || std::memcmp(head, "ID3", 3) != 0)
    return false;
  const int version = head[3];
  const unsigned flags = head[5];
  // Version 2.2 names its frames otherwise, and a tag unsynchronised as a whole would have to be
  // decoded first: FFmpeg's own reading serves those.
  if ((version != 3 && version != 4) || (flags & 0x80) != 0) return false;
  const uint32_t size = syncsafe(head + 6);
  std::string body(size, '\0');
  if (size != 0 && !pread_all(f.fd, &body[0], size, sizeof head)) return false;
  const auto *p = reinterpret_cast<const unsigned char *>(body.data());
  size_t at = 0;
  if ((flags & 0x40) != 0 && size >= 4) // an extended header, left out
    at = version == 4 ? syncsafe(p) : plain32(p) + 4;
  while (at + 10 <= size && p[at] != 0) {
    const uint32_t n = version == 4 ? syncsafe(p + at + 4) : plain32(p + at + 4);
    if (n > size - at - 10) return false;
    id3_frame frame;
    frame.id.assign(body, at, 4);
    frame.flags = static_cast<uint16_t>(p[at + 8] << 8 | p[at + 9]);
    frame.body.assign(body, at + 10, n);
    out->frames.push_back(std::move(frame));
    at += 10 + n;
  }
  out->version = version;
  return true;
}

id3_frame id3_text_frame(const char *id, const std::string &text, int version) {
  id3_frame f;
  f.id = id;
  char encoding = 0;
  const std::string value = encoded(text, version, &encoding);
  f.body = std::string(1, encoding) + value;
  return f;
}

std::vector<id3_frame> id3_chapter_frames(const std::vector<chapter_mark> &marks, int version) {
  std::vector<id3_frame> out;
  id3_frame toc;
  toc.id = "CTOC";
  toc.body = std::string("toc") + '\0' + '\x03' + static_cast<char>(marks.size() & 0xFF);
  for (size_t k = 0; k < marks.size(); ++k) {
    const std::string element = "ch" + std::to_string(k);
    toc.body += element + '\0';
    id3_frame chap;
    chap.id = "CHAP";
    chap.body = element + '\0';
    put_size(chap.body, static_cast<uint32_t>(std::llround(marks[k].start * 1000.0)), false);
    put_size(chap.body, static_cast<uint32_t>(std::llround(marks[k].end * 1000.0)), false);
    put_size(chap.body, 0xFFFFFFFFu, false); // no byte offsets: the times are the marks
    put_size(chap.body, 0xFFFFFFFFu, false);
    chap.body += frame_bytes(id3_text_frame("TIT2", marks[k].title, version), version);
    out.push_back(std::move(chap));
  }
  out.insert(out.begin(), std::move(toc));
  return out;
}

bool id3_to_v23(id3_tag *tag) {
  if (tag->version == 3) return true;
  id3_tag copy = *tag;
  for (id3_frame &f : copy.frames)
    if (!frame_to_v23(&f)) return false;
  copy.version = 3;
  *tag = std::move(copy);
  return true;
}

std::string id3_tag_bytes(const id3_tag &tag) {
  std::string frames;
  for (const id3_frame &f : tag.frames)
    frames += frame_bytes(f, tag.version);
  std::string out = "ID3";
  out += static_cast<char>(tag.version);
  out += '\0';
  out += '\0';
  put_size(out, static_cast<uint32_t>(frames.size()), true);
  return out + frames;
}

} // namespace hush
