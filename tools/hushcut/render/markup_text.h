// Text from outside (file names, titles) made safe for HTML and XML documents.
#ifndef HUSHCUT_TOOL_MARKUP_TEXT_H
#define HUSHCUT_TOOL_MARKUP_TEXT_H

#include <cstddef>
#include <string>

namespace hushcut_tool {

// The length (2 to 4) of the well-formed UTF-8 sequence of more than one byte at s[i], or 0:
// no overlong forms, surrogates or code points above U+10FFFF.
size_t utf8_sequence(const unsigned char *s, size_t i, size_t n);

// text for an element's content or a quoted attribute: & < > " ' as references, and every byte
// that is not well-formed UTF-8 or a control character XML forbids as U+FFFD.
std::string markup_text(const std::string &text);

} // namespace hushcut_tool

#endif
