// hushcut analyze: the chapters of each file, analysed on several threads, printed in order.
#ifndef HUSHCUT_TOOL_ANALYZE_COMMAND_H
#define HUSHCUT_TOOL_ANALYZE_COMMAND_H

#include "commands/command.h"
#include "options/analysis_options.h"

#include <string>
#include <vector>

namespace hushcut_tool {

struct analyze_request {
  std::vector<std::string> files;
  std::string format_name; // "" for the default of where stdout goes
  unsigned jobs = 1;
  bool quiet = false;
  std::string options;     // the library's options text
  bool classic = false;    // --classic: for the hints
  std::string page_dir;    // -f html: the folder the page will be saved in ("" the current one)
  std::string titles_file; // --titles: "" for none
  bool titled = false;
  std::vector<std::string> titles;
};

struct analyze_command : command {
  void add(CLI::App &app) override;
  int run() override;

  analyze_request request;
  analysis_flags flags;
};

} // namespace hushcut_tool

#endif
