// hushcut check: each recording (or each chapter file of a split folder) held against a set of
// delivery rules.
#ifndef HUSHCUT_TOOL_CHECK_COMMAND_H
#define HUSHCUT_TOOL_CHECK_COMMAND_H

#include "commands/command.h"

#include <string>
#include <vector>

namespace hushcut_tool {

struct check_request {
  std::vector<std::string> paths; // recordings, "-" for standard input, or split folders
  std::string rules;              // a name of rule_set_names()
  std::string format_name = "table";
  bool quiet = false;
};

struct check_command : command {
  void add(CLI::App &app) override;
  // The exit status: 0 when every file passes, 1 otherwise.
  int run() override;

  check_request request;
};

} // namespace hushcut_tool

#endif
