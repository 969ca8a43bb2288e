// hushcut mark: a copy of one recording with its chapters embedded as marks, through the
// library's marking, guarding the input and an existing output.
#ifndef HUSHCUT_TOOL_MARK_COMMAND_H
#define HUSHCUT_TOOL_MARK_COMMAND_H

#include "commands/command.h"
#include "options/analysis_options.h"
#include "support/chapters_file.h"

#include <string>
#include <vector>

namespace hushcut_tool {

struct mark_request {
  std::string file, out_path;
  std::string titles_file;       // "" for the library's "Chapter N" titles
  bool force = false;            // replace an existing output
  bool quiet = false;            // nothing on stdout, no progress bar
  bool drop_unsupported = false; // leave out the streams the output's container cannot hold
  std::string options;           // the library's options text
  bool titled = false;
  std::vector<std::string> titles;
  std::string chapters_file; // --chapters-file: "" for chapters found by the analysis
  std::vector<file_chapter> given;
};

struct mark_command : command {
  void add(CLI::App &app) override;
  int run() override;

  mark_request request;
  analysis_flags flags;
};

} // namespace hushcut_tool

#endif
