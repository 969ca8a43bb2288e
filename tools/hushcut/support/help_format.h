// The help as people read it: wrapped to the terminal's width (80 columns when standard output is
// no terminal, COLUMNS when it is set), each wrapped line indented under the text it continues.
#ifndef HUSHCUT_TOOL_HELP_FORMAT_H
#define HUSHCUT_TOOL_HELP_FORMAT_H

#include <CLI/CLI.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace hushcut_tool {

// The width the help is wrapped to: COLUMNS when it is set (40 or more), else the terminal's
// columns on standard output, else 80.
size_t help_width();

// text with each line longer than width broken at spaces. A broken line goes on under the
// text after its first gap of two spaces or more ("  --flag N    help ..."), else under its
// own indent.
std::string wrap_help(const std::string &text, size_t width);

// CLI11's help, wrapped to width.
class wrapping_formatter : public CLI::Formatter {
public:
  explicit wrapping_formatter(size_t width);
  std::string make_help(const CLI::App *app, std::string name,
                        CLI::AppFormatMode mode) const override;

private:
  size_t width_;
};

// The near flag of a command line's flags: "" when every flag of app's command line is known or
// none is near, else the message for the first mistyped one.
std::string unknown_flag_message(const CLI::App &app, int argc, const char *const *argv, int first);

} // namespace hushcut_tool

#endif
