// hushcut analyze: the chapters of each file, analysed on several threads, printed in order.
#ifndef HUSHCUT_TOOL_ANALYZE_COMMAND_H
#define HUSHCUT_TOOL_ANALYZE_COMMAND_H

#include <string>
#include <vector>

namespace hushcut_tool {

struct analyze_request {
  std::vector<std::string> files;
  std::string format_name; // "" for the default of where stdout goes
  unsigned jobs = 1;
  bool quiet = false;
  std::string options;  // the library's options text
  bool classic = false; // --classic: for the hints
  std::string page_dir; // -f html: the folder the page will be saved in ("" the current one)
};

// A usage message when the request cannot be carried out (before any analysis), else "".
std::string analyze_usage_problem(const analyze_request &request);

// Returns the exit status.
int run_analyze(const analyze_request &request);

} // namespace hushcut_tool

#endif
