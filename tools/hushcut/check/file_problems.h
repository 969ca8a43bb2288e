// Why a file could not be used. The library's messages are fixed texts without the system's
// reason, and its export messages are about the output side; the tool looks at the paths itself
// to name the right one and to say why.
#ifndef HUSHCUT_TOOL_FILE_PROBLEMS_H
#define HUSHCUT_TOOL_FILE_PROBLEMS_H

#include <ctime>
#include <string>

namespace hushcut_tool {

// A failure line: what it is about and what to say.
struct file_problem {
  std::string subject, message;
};

// An analysis of wav failed with the library's message: for an input that cannot be opened the
// system's reason is added ("No such file or directory", "Is a directory", "Permission denied").
file_problem analysis_problem(const std::string &wav, const std::string &message);

// An export of wav into out_dir, started at `started` (a CLOCK_REALTIME_COARSE time, the clock of
// file times), failed with the library's message. Output failures name the folder or the file
// that failed, with the system's reason where it can be found.
file_problem export_problem(const std::string &wav, const std::string &out_dir,
                            const std::string &message, const timespec &started);

// Why path cannot be written as a file ("" when no reason shows): it is a folder, it may not be
// written, or its folder may not be written or is full.
std::string output_file_reason(const std::string &path);

} // namespace hushcut_tool

#endif
