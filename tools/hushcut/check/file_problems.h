// Why a file could not be used. The library's messages are fixed texts without the system's
// reason, and its codes are coarse; the tool decides by the code and looks at the paths itself to
// name the right one and to say why.
#ifndef HUSHCUT_TOOL_FILE_PROBLEMS_H
#define HUSHCUT_TOOL_FILE_PROBLEMS_H

#include "support/library_failure.h"

#include <ctime>
#include <string>

namespace hushcut_tool {

// A failure line: what it is about and what to say.
struct file_problem {
  std::string subject, message;
};

// An analysis of path failed. An input the system does not let the tool open is named by its
// kind (a WAV file when its name ends in .wav or .wave, else a media file) with the system's
// reason ("No such file or directory", "Is a directory", "Permission denied").
file_problem analysis_problem(const std::string &path, const failure &f);

// The library's export that failed: the WAV export (chapter files written in place, one after
// another) or a media one (every file under a temporary name in out_dir until the end).
enum class export_call { wav16, media };

// An export of input into out_dir by `call`, started at `started` (a CLOCK_REALTIME_COARSE time,
// the clock of file times), failed. Output failures name the folder or the file that failed,
// with the system's reason where it can be found.
file_problem export_problem(const std::string &input, const std::string &out_dir, const failure &f,
                            export_call call, const timespec &started);

// Why path cannot be written as a file ("" when no reason shows): it is a folder, it may not be
// written, or its folder may not be written or is full.
std::string output_file_reason(const std::string &path);

} // namespace hushcut_tool

#endif
