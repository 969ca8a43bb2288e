/*
 * Turns the bytes of a titles file into a list of UTF-8 titles and back into one text. The byte
 * order mark picks the decoding; UTF-16 is converted first, so a single loop then splits lines and
 * checks the UTF-8 for both encodings. Errors name the line they fall in, and parsing stops at the
 * first one.
 */
#include "support/titles_file.h"

#include "render/markup_text.h"
#include "support/console.h"
#include "support/whole_file.h"

#include <cstring>

namespace hushcut_tool {
namespace {

// The lead byte carries the top bits and each following byte six more: 0xe9 becomes c3 a9.
// Surrogates must be ruled out by the caller.
void append_utf8(std::string &out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

std::string line_message(size_t line, const char *what) {
  return "line " + std::to_string(line) + " " + what;
}

// UTF-16 after its byte order mark, as UTF-8; a lone surrogate or an odd last byte is refused on
// the line it falls in.
bool from_utf16(const std::string &text, bool big_endian, std::string &out, std::string &error) {
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  // Reads two bytes, so i + 1 must be inside the text.
  auto unit = [&](size_t i) {
    return big_endian ? (unsigned(s[i]) << 8 | s[i + 1]) : (unsigned(s[i + 1]) << 8 | s[i]);
  };
  size_t line = 1;
  for (size_t i = 2; i < text.size(); i += 2) {
    if (i + 1 >= text.size()) {
      error = line_message(line, "is not UTF-16 text (an odd byte at the end)");
      return false;
    }
    unsigned long cp = unit(i);
    // A high surrogate followed by a low one makes one character: d83d de00 gives 0x10000 + (0x3d
    // << 10) + 0x200 = 0x1f600. The extra step of i skips the second unit.
    if (cp >= 0xd800 && cp < 0xdc00 && i + 3 < text.size() && unit(i + 2) >= 0xdc00 &&
        unit(i + 2) < 0xe000) {
      cp = 0x10000 + ((cp - 0xd800) << 10) + (unit(i + 2) - 0xdc00);
      i += 2;
    } else if (cp >= 0xd800 && cp < 0xe000) {
      error = line_message(line, "is not UTF-16 text");
      return false;
    }
    if (cp == '\n') line++;
    append_utf8(out, cp);
  }
  return true;
}

} // namespace

// On failure titles may still hold the lines read before the bad one.
bool parse_titles(const std::string &raw, std::vector<std::string> &titles, std::string &error) {
  titles.clear();
  std::string text;
  const auto *head = reinterpret_cast<const unsigned char *>(raw.data());
  if (raw.size() >= 2 &&
      ((head[0] == 0xff && head[1] == 0xfe) || (head[0] == 0xfe && head[1] == 0xff))) {
    if (!from_utf16(raw, head[0] == 0xfe, text, error)) return false;
  } else if (raw.size() >= 3 && head[0] == 0xef && head[1] == 0xbb && head[2] == 0xbf) {
    text = raw.substr(3);
  } else {
    text = raw;
  }
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  const size_t n = text.size();
  std::string title;
  for (size_t i = 0; i < n;) {
    // Each line end adds one title, blank lines included, so the count gives the current line
    // number.
    const size_t line = titles.size() + 1;
    if (s[i] == '\n') {
      if (!title.empty() && title.back() == '\r') title.pop_back();
      titles.push_back(title);
      title.clear();
      i++;
      continue;
    }
    // The library takes the titles as one C string: a NUL would end every title after it.
    if (s[i] == 0) {
      error = line_message(line, "holds a NUL byte");
      return false;
    }
    // A length of 0 marks an invalid sequence; otherwise the whole character is copied at once.
    size_t len = s[i] < 0x80 ? 1 : utf8_sequence(s, i, n);
    if (len == 0) {
      error = line_message(line, "is not UTF-8 text");
      return false;
    }
    title.append(text, i, len);
    i += len;
  }
  // A last line without a line end still counts, while a final line end adds no empty title:
  // "a\n\nb\n" gives "a", "" and "b".
  if (!title.empty()) {
    if (title.back() == '\r') title.pop_back();
    titles.push_back(title);
  }
  return true;
}

bool read_titles_file(const std::string &path, std::vector<std::string> &titles,
                      std::string &error) {
  std::string text;
  int reason = 0;
  if (!read_whole_file(path, text, &reason)) {
    error = with_reason("cannot read titles", std::strerror(reason));
    return false;
  }
  return parse_titles(text, titles, error);
}

// A blank title stays as an empty line, so later titles keep their places.
std::string titles_text(const std::vector<std::string> &titles) {
  std::string out;
  for (const std::string &t : titles)
    out += t + "\n";
  return out;
}

} // namespace hushcut_tool
