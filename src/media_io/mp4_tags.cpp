// The tags of an MP4 output that FFmpeg's muxer has no atom for (custom tags, sort names), added
// to its written moov box: freeform "----" atoms of com.apple.iTunes, as other taggers write
// them, and the iTunes sort atoms. The moov box is the file's last, so no sample offset moves.
#include "media_io/media_write.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/avstring.h>
}

namespace {

// Tags FFmpeg's MP4 muxer writes itself, or that describe the file rather than the recording.
const char *const kWritten[] = {
    "title",         "artist",        "album_artist",     "composer",      "album",
    "date",          "encoding_tool", "comment",          "genre",         "copyright",
    "grouping",      "lyrics",        "description",      "synopsis",      "show",
    "episode_id",    "network",       "keywords",         "episode_sort",  "season_number",
    "media_type",    "hd_video",      "gapless_playback", "compilation",   "track",
    "disc",          "tmpo",          "major_brand",      "minor_version", "compatible_brands",
    "creation_time", "encoder",       "location",         "iTunSMPB",      "handler_name",
    "vendor_id",     "language"};

// Sort names, which iTunes keeps in atoms of their own.
struct native {
  const char *key;
  const char *atom;
};
const native kSortAtoms[] = {{"sort_name", "sonm"},         {"sort_artist", "soar"},
                             {"sort_album_artist", "soaa"}, {"sort_album", "soal"},
                             {"sort_composer", "soco"},     {"sort_show", "sosn"}};

void put32(std::string &s, uint32_t v) {
  s += static_cast<char>(v >> 24);
  s += static_cast<char>(v >> 16);
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v);
}

uint32_t get32(const std::string &s, size_t at) {
  const auto *p = reinterpret_cast<const unsigned char *>(s.data() + at);
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void set32(std::string &s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v >> 24);
  s[at + 1] = static_cast<char>(v >> 16);
  s[at + 2] = static_cast<char>(v >> 8);
  s[at + 3] = static_cast<char>(v);
}

std::string box(const char *type, const std::string &body) {
  std::string out;
  put32(out, static_cast<uint32_t>(body.size() + 8));
  out.append(type, 4);
  return out + body;
}

std::string full_box(const char *type, const std::string &body) {
  return box(type, std::string(4, '\0') + body);
}

// A UTF-8 value as an ilst item's data box.
std::string data_box(const std::string &value) {
  std::string body;
  put32(body, 1); // UTF-8 text
  put32(body, 0); // no locale
  return box("data", body + value);
}

// The child of type within [from, to) of moov, or npos; boxes of 64-bit size are not walked.
size_t child(const std::string &moov, size_t from, size_t to, const char *type) {
  for (size_t at = from; at + 8 <= to;) {
    const uint32_t size = get32(moov, at);
    if (size < 8 || at + size > to) return std::string::npos;
    if (std::memcmp(moov.data() + at + 4, type, 4) == 0) return at;
    at += size;
  }
  return std::string::npos;
}

bool pread_all(int fd, std::string &out, off_t at) {
  for (size_t done = 0; done < out.size();) {
    const ssize_t n = pread(fd, &out[done], out.size() - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool pwrite_all(int fd, const std::string &data, off_t at) {
  for (size_t done = 0; done < data.size();) {
    const ssize_t n =
        pwrite(fd, data.data() + done, data.size() - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

} // namespace

namespace hush {

std::string mp4_extra_items(const AVDictionary *tags) {
  std::string items;
  const AVDictionaryEntry *e = nullptr;
  while ((e = av_dict_get(tags, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    bool written = false;
    for (const char *k : kWritten)
      written = written || av_strcasecmp(k, e->key) == 0;
    if (written || av_strncasecmp(e->key, "CHAPTER", 7) == 0) continue;
    const char *atom = nullptr;
    for (const native &n : kSortAtoms)
      if (av_strcasecmp(n.key, e->key) == 0) atom = n.atom;
    if (atom != nullptr) {
      items += box(atom, data_box(e->value));
      continue;
    }
    items += box("----", full_box("mean", "com.apple.iTunes") + full_box("name", e->key) +
                             data_box(e->value));
  }
  return items;
}

bool add_mp4_items(int fd, const std::string &items) {
  if (items.empty()) return true;
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  const off_t size = st.st_size;
  // The top-level boxes, to the last: it must be the moov box, ending the file.
  off_t at = 0, moov_at = -1;
  std::string head(8, '\0');
  while (at + 8 <= size) {
    if (!pread_all(fd, head, at)) return false;
    const uint32_t n = get32(head, 0);
    if (n < 8) return true; // a 64-bit or open-ended box: left as it is
    if (std::memcmp(head.data() + 4, "moov", 4) == 0) moov_at = at;
    at += n;
  }
  if (moov_at < 0 || at != size) return true;
  std::string moov(static_cast<size_t>(size - moov_at), '\0');
  if (!pread_all(fd, moov, moov_at)) return false;
  // moov > udta > meta (a full box) > ilst, each made where missing; every box around an
  // insertion grows by its size.
  std::vector<size_t> around = {0};
  auto end_of = [&moov](size_t b) { return b + get32(moov, b); };
  auto insert = [&moov, &around](size_t pos, const std::string &data) {
    moov.insert(pos, data);
    for (size_t b : around)
      set32(moov, b, get32(moov, b) + static_cast<uint32_t>(data.size()));
  };
  auto find_or_make = [&](const char *type, size_t skip, const std::string &made) {
    const size_t parent = around.back();
    size_t b = child(moov, parent + 8 + skip, end_of(parent), type);
    if (b == std::string::npos) {
      b = end_of(parent);
      insert(b, made);
    }
    around.push_back(b);
  };
  std::string hdlr;
  put32(hdlr, 0);
  hdlr += "mdirappl";
  hdlr += std::string(9, '\0');
  find_or_make("udta", 0, box("udta", ""));
  find_or_make("meta", 0, full_box("meta", full_box("hdlr", hdlr) + box("ilst", "")));
  find_or_make("ilst", 4, box("ilst", ""));
  insert(end_of(around.back()), items);
  return pwrite_all(fd, moov, moov_at);
}

} // namespace hush
