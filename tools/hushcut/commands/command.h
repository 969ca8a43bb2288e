// A command of the tool: it adds itself to the app with its arguments, flags and help, and runs
// once the command line has chosen it. Also the pieces of a command line that commands share.
#ifndef HUSHCUT_TOOL_COMMAND_H
#define HUSHCUT_TOOL_COMMAND_H

#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace hushcut_tool {

struct analysis_flags;

struct command {
  virtual ~command() = default;
  // Adds the command to app, its values bound to members of this object.
  virtual void add(CLI::App &app) = 0;
  // After a parse that chose the command: checks what the parser cannot, then carries it out.
  // Returns the exit status.
  virtual int run() = 0;
  CLI::App *app = nullptr; // the command's own, once added
};

// A required path argument: an empty one names no file, and error lines could not say which one
// failed.
CLI::Option *add_path(CLI::App *command, const char *name, std::string &target, const char *help);
CLI::Option *add_path(CLI::App *command, const char *name, std::vector<std::string> &targets,
                      const char *help);
// An optional path of a flag, under the same rule.
CLI::Option *add_path_flag(CLI::App *command, const char *flags, std::string &target,
                           const char *help, const char *type_name);

// --titles FILE, the titles file of the command's chapters.
CLI::Option *add_titles_flag(CLI::App *command, std::string &target);
// --chapters-file FILE of split and mark: the chapters to apply in place of those found.
CLI::Option *add_chapters_file_flag(CLI::App *command, std::string &target);
// The titles of the file that --titles names ("" for none: no titles and true); false after
// printing why.
bool load_titles(const std::string &path, bool &titled, std::vector<std::string> &titles);

// The library's options text of the analysis flags into out, after printing the warnings on them;
// false after printing the usage error.
bool library_options(const analysis_flags &flags, std::string &out);

} // namespace hushcut_tool

#endif
