// The hint for a mistyped command: the closest command by edit distance, or the list of them.
#ifndef HUSHCUT_TOOL_COMMAND_HINT_H
#define HUSHCUT_TOOL_COMMAND_HINT_H

#include <string>
#include <vector>

namespace hushcut_tool {

// Edits (insert, delete, replace, swap of neighbours) that turn a into b; case is ignored.
size_t edit_distance(const std::string &a, const std::string &b);

// "" when word is one of commands; otherwise the message for an unknown command.
std::string unknown_command_message(const std::string &word,
                                    const std::vector<std::string> &commands);

} // namespace hushcut_tool

#endif
