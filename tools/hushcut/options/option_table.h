// The library's own table of its option keys (hushcut_options_json), read once: the tool's
// checks of --options and of its flags' limits come from it.
#ifndef HUSHCUT_TOOL_OPTION_TABLE_H
#define HUSHCUT_TOOL_OPTION_TABLE_H

#include <string>
#include <vector>

namespace hushcut_tool {

struct library_option {
  std::string key, type; // type: "number", "integer", "count" or "boolean"
  bool has_max = false;
  double max = 0;
};

// Every key the library reads, in the table's order; empty when the table could not be had
// (memory ran out).
const std::vector<library_option> &library_options();

// nullptr for a key the library does not read.
const library_option *find_library_option(const std::string &key);

} // namespace hushcut_tool

#endif
