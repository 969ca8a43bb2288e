// Hints for a result that looks wrong: no chapter, one chapter for a long recording, or a
// threshold so near the speech level that quiet words count as pauses. Each says what the library
// measured and which flag to try.
#ifndef HUSHCUT_TOOL_RESULT_HINTS_H
#define HUSHCUT_TOOL_RESULT_HINTS_H

#include "render/formats.h"

#include <string>
#include <vector>

namespace hushcut_tool {

// options: the options text the analysis ran with; classic: --classic was given.
std::vector<std::string> result_hints(const report &r, const std::string &options, bool classic);

// Prints the hints as warnings about file on stderr, after what stdout holds so far.
void print_result_hints(const std::string &file, const report &r, const std::string &options,
                        bool classic);

} // namespace hushcut_tool

#endif
