// A small text file read whole: a chapters file, a titles file, a folder's report.
#ifndef HUSHCUT_TOOL_WHOLE_FILE_H
#define HUSHCUT_TOOL_WHOLE_FILE_H

#include <string>

namespace hushcut_tool {

// The bytes of the file at path into out; false when it cannot be opened or read, with the
// system's reason in *reason (EIO where the system gave none).
bool read_whole_file(const std::string &path, std::string &out, int *reason);

} // namespace hushcut_tool

#endif
