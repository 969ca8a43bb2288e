// A chapters file given to split or mark: the page's saved chapters or a split's chapters.json
// (JSON), a CUE sheet, WebVTT chapters or an ffmetadata file, told apart by their first bytes.
// Its chapters go to the library as "chapters_json", which checks them against each other and
// the recording; a refusal of the library's is named by the file's line.
#ifndef HUSHCUT_TOOL_CHAPTERS_FILE_H
#define HUSHCUT_TOOL_CHAPTERS_FILE_H

#include <string>
#include <vector>

namespace hushcut_tool {

struct file_chapter {
  double t0 = 0;
  double t1 = 0;
  bool open_end = false; // no end in the file: the next chapter's start, or the recording's end
  std::string title;
  size_t line = 0; // where the chapter is, for messages
};

// The chapters of a file's text; false with error "line N: ..." (or the reason alone when no
// line is to blame) when the text is none of the formats or a line cannot be read.
bool parse_chapters(const std::string &text, std::vector<file_chapter> &chapters,
                    std::string &error);

// The chapters of the file at path; false after saying why, with the file (and line) named.
bool load_chapters_file(const std::string &path, std::vector<file_chapter> &chapters);

// The options text with "chapters_json" (when chapters is given) and "titles" (when titles is
// given) set, over members of those names; false when options is no JSON object.
bool add_given(std::string &options, const std::vector<file_chapter> *chapters,
               const std::vector<std::string> *titles);

// The library's refusal of the given chapters as the file's: "FILE:LINE: chapter N: ..." into
// subject and message; false for a message that is no such refusal.
bool chapter_refusal(const std::string &path, const std::vector<file_chapter> &chapters,
                     const std::string &library_message, std::string &subject,
                     std::string &message);

} // namespace hushcut_tool

#endif
