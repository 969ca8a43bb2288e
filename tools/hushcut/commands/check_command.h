// hushcut check: each recording (or each chapter file of a split folder) held against a set of
// delivery rules.
#ifndef HUSHCUT_TOOL_CHECK_COMMAND_H
#define HUSHCUT_TOOL_CHECK_COMMAND_H

#include <string>
#include <vector>

namespace hushcut_tool {

struct check_request {
  std::vector<std::string> paths; // recordings, "-" for standard input, or split folders
  std::string rules;              // a name of rule_set_names()
  std::string format_name = "table";
  bool quiet = false;
};

// A usage message when the request cannot be carried out (before any analysis), else "".
std::string check_usage_problem(const check_request &request);

// The help on what check prints and returns.
std::string check_help();

// Returns the exit status: 0 when every file passes, 1 otherwise.
int run_check(const check_request &request);

} // namespace hushcut_tool

#endif
