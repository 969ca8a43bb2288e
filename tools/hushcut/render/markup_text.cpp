/*
 * Turns text of any bytes into markup in one pass. markup_text copies ASCII or replaces it by a
 * reference, and hands bytes from 0x80 up to utf8_sequence, which says how many of them to copy as
 * they are.
 */
#include "render/markup_text.h"

namespace hushcut_tool {

size_t utf8_sequence(const unsigned char *s, size_t i, size_t n) {
  unsigned char c = s[i];
  size_t len = c >= 0xc2 && c <= 0xdf   ? 2
               : c >= 0xe0 && c <= 0xef ? 3
               : c >= 0xf0 && c <= 0xf4 ? 4
                                        : 0;
  // The length is checked before the bytes after c are read, so a sequence cut off at n gives 0
  // without a read past the end.
  bool ok = len > 0 && i + len <= n;
  for (size_t k = 1; ok && k < len; k++)
    ok = (s[i + k] & 0xc0) == 0x80;
  if (ok && len == 3) ok = !(c == 0xe0 && s[i + 1] < 0xa0) && !(c == 0xed && s[i + 1] >= 0xa0);
  if (ok && len == 4) ok = !(c == 0xf0 && s[i + 1] < 0x90) && !(c == 0xf4 && s[i + 1] >= 0x90);
  return ok ? len : 0;
}

std::string markup_text(const std::string &text) {
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  const size_t n = text.size();
  std::string out;
  for (size_t i = 0; i < n;) {
    unsigned char c = s[i];
    if (c >= 0x80) {
      size_t len = utf8_sequence(s, i, n);
      if (len == 0) {
        out += "\xef\xbf\xbd";
        // One byte is skipped, so a bad lead byte does not swallow what follows it: E2 41 gives
        // U+FFFD and then A.
        i++;
      } else {
        out.append(text, i, len);
        i += len;
      }
      continue;
    }
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&#39;"; break;
    default:
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
        out += "\xef\xbf\xbd";
      else
        out += static_cast<char>(c);
    }
    i++;
  }
  return out;
}

} // namespace hushcut_tool
