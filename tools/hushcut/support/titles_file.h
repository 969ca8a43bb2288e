// A titles file: one chapter title a line, as a user's editor saved it. UTF-8 (a byte order
// mark dropped) or UTF-16 with its byte order mark; LF or CR LF line ends.
#ifndef HUSHCUT_TOOL_TITLES_FILE_H
#define HUSHCUT_TOOL_TITLES_FILE_H

#include <string>
#include <vector>

namespace hushcut_tool {

// The titles of text, in UTF-8, one a line; false with a message in error ("line 3 is not UTF-8
// text") for text that is not one of the encodings above or holds a NUL byte.
bool parse_titles(const std::string &text, std::vector<std::string> &titles, std::string &error);

// The titles of the file at path; false with a message in error when it cannot be read or
// parse_titles refuses it.
bool read_titles_file(const std::string &path, std::vector<std::string> &titles,
                      std::string &error);

// The titles as the library takes them: one a line.
std::string titles_text(const std::vector<std::string> &titles);

} // namespace hushcut_tool

#endif
