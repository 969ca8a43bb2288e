// hushcut split: one file's chapters written as files through the library's export, with marker
// files beside them, guarding the files of an earlier run.
#ifndef HUSHCUT_TOOL_SPLIT_COMMAND_H
#define HUSHCUT_TOOL_SPLIT_COMMAND_H

#include <string>
#include <vector>

namespace hushcut_tool {

struct split_request {
  std::string file, out_dir;
  std::vector<std::string> markers; // format names
  bool force = false;               // replace an earlier run's files
  bool quiet = false;               // nothing on stdout
  std::string options;              // the library's options text
  bool classic = false;             // --classic: for the hints
};

// Returns the exit status.
int run_split(const split_request &request);

} // namespace hushcut_tool

#endif
