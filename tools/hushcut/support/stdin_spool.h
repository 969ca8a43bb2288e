// Standard input kept in a temporary file, for the commands that must read their input twice
// (the analysis, then the cutting or marking): a pipe can be read only once.
#ifndef HUSHCUT_TOOL_STDIN_SPOOL_H
#define HUSHCUT_TOOL_STDIN_SPOOL_H

#include <string>

namespace hushcut_tool {

class stdin_spool {
public:
  stdin_spool() = default;
  ~stdin_spool();
  stdin_spool(const stdin_spool &) = delete;
  stdin_spool &operator=(const stdin_spool &) = delete;

  // Copies standard input to a new file in $TMPDIR (or /tmp). False with a message in error;
  // false with error empty when Ctrl-C stopped the copy.
  bool fill(std::string &error);
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

// The input to read: path itself, or for "-" standard input spooled into spool.
bool readable_input(const std::string &path, stdin_spool &spool, std::string &out,
                    std::string &error);

} // namespace hushcut_tool

#endif
