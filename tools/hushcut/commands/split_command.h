// hushcut split: one recording's chapters written as files through the library's exports, with
// marker files beside them, guarding the files of an earlier run.
#ifndef HUSHCUT_TOOL_SPLIT_COMMAND_H
#define HUSHCUT_TOOL_SPLIT_COMMAND_H

#include "commands/command.h"
#include "options/analysis_options.h"
#include "support/chapters_file.h"

#include <string>
#include <vector>

namespace hushcut_tool {

struct split_request {
  std::string file, out_dir;
  std::string format = "copy";      // copy, wav, flac, or wav16 (16 kHz mono for speech models)
  bool format_given = false;        // --format on the command line
  std::vector<std::string> markers; // format names
  bool force = false;               // replace an earlier run's files
  bool quiet = false;               // nothing on stdout, no progress bar
  std::string options;              // the library's options text
  bool classic = false;             // --classic: for the hints
  std::string name_template;        // --name: "" for the library's ch_NNN names
  std::string titles_file;          // --titles: "" for none
  bool titled = false;
  std::vector<std::string> titles;
  std::string chapters_file; // --chapters-file: "" for chapters found by the analysis
  std::vector<file_chapter> given;
  std::string manifest; // --manifest: a JSON line per chapter file, or ""
};

struct split_command : command {
  void add(CLI::App &app) override;
  int run() override;

  split_request request;
  analysis_flags flags;
};

} // namespace hushcut_tool

#endif
