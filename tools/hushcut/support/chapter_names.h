// The names split --name gives the chapter files, from a template such as "{n:03} {title}".
#ifndef HUSHCUT_TOOL_CHAPTER_NAMES_H
#define HUSHCUT_TOOL_CHAPTER_NAMES_H

#include "render/formats.h"

#include <functional>
#include <string>
#include <vector>

namespace hushcut_tool {

// The file the tool keeps in the output folder of a split with --name: the chapter files' names,
// one a line in chapter order, for the next run's guard.
extern const char *const named_files_record;

// "" when the template can name files; else the usage message.
std::string name_template_problem(const std::string &name_template);

// text made fit for a file name: no '/', no control characters, no leading '.' or space, no
// trailing space, at most max_bytes bytes (cut before a UTF-8 character).
std::string file_name_text(const std::string &text, size_t max_bytes);

// The name of each chapter's file (of extension ext): the template filled in, made fit for a file
// name ("ch_NNN" for one that comes out empty), and " (2)", " (3)" ... added to a name that an
// earlier chapter has or that taken(name, chapter number) says is not free for that chapter.
std::vector<std::string>
chapter_names(const std::string &name_template, const report &r, const std::string &ext,
              const std::function<bool(const std::string &, int64_t)> &taken);

} // namespace hushcut_tool

#endif
