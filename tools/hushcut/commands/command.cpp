/*
 * Gives the commands their common path options, and turns parsed values into chapter titles and
 * the library's options text. The add functions belong to the building of the command line and
 * bind each option to a string or list that must outlive the parse. load_titles and
 * library_options come after the parse; both print their own errors, so a caller only has to stop
 * on false.
 */
#include "commands/command.h"

#include "options/analysis_options.h"
#include "support/console.h"
#include "support/titles_file.h"

#include <CLI/CLI.hpp>

#include <vector>

namespace hushcut_tool {
namespace {

// CLI11 takes an empty return as acceptance and any other text as the error to show.
const CLI::Validator &not_empty() {
  static const CLI::Validator check(
      [](std::string &text) -> std::string { return text.empty() ? "an empty path" : ""; }, "");
  return check;
}

} // namespace

CLI::Option *add_path(CLI::App *command, const char *name, std::string &target, const char *help) {
  return command->add_option(name, target, help)->required()->check(not_empty())->type_name(name);
}

CLI::Option *add_path(CLI::App *command, const char *name, std::vector<std::string> &targets,
                      const char *help) {
  // The check runs on each value, so one empty path among several refuses the command line.
  return command->add_option(name, targets, help)->required()->check(not_empty())->type_name(name);
}

CLI::Option *add_path_flag(CLI::App *command, const char *flags, std::string &target,
                           const char *help, const char *type_name) {
  return command->add_option(flags, target, help)->check(not_empty())->type_name(type_name);
}

CLI::Option *add_titles_flag(CLI::App *command, std::string &target) {
  return add_path_flag(command, "--titles", target,
                       "A text file with one chapter title a line (UTF-8, or UTF-16 with its byte "
                       "order mark); chapters without a line, or with an empty one, are called "
                       "Chapter N",
                       "FILE");
}

CLI::Option *add_chapters_file_flag(CLI::App *command, std::string &target) {
  return add_path_flag(command, "--chapters-file", target,
                       "Apply these chapters instead of finding them: a chapters file saved "
                       "from the page or a split's chapters.json, a CUE sheet, WebVTT chapters "
                       "or an ffmetadata file; each cut still moves to a packet boundary inside "
                       "the given time (copy)",
                       "FILE");
}

bool load_titles(const std::string &path, bool &titled, std::vector<std::string> &titles) {
  // titled records that a file was named, not that it held titles: an empty file can still give
  // true with an empty list.
  titled = !path.empty();
  titles.clear();
  if (!titled) return true;
  std::string error;
  if (read_titles_file(path, titles, error)) return true;
  print_error(path, error);
  return false;
}

bool library_options(const analysis_flags &flags, std::string &out) {
  std::string error;
  std::vector<std::string> warnings;
  bool ok = options_text(flags, out, error, warnings);
  // Warnings come out even when the options are then refused, ahead of the error.
  for (const std::string &w : warnings)
    print_warning(w);
  if (!ok) print_error("", error);
  return ok;
}

} // namespace hushcut_tool
