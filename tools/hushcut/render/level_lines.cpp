#include "render/level_lines.h"

#include "support/json_owner.h"

#include <yyjson.h>

namespace hushcut_tool {
namespace {

// The library's own threshold when none is given.
constexpr double default_threshold_db = -40.0;

} // namespace

level_lines lines_of(const report &r, const std::string &options) {
  level_lines out;
  if (r.measured) {
    out.threshold_db = r.threshold_db;
    out.has_floor = true;
    out.floor_db = r.noise_floor_db;
    return out;
  }
  out.threshold_db = default_threshold_db;
  json_doc doc(yyjson_read(options.data(), options.size(), 0));
  // The library takes the first member of a name, as yyjson_obj_get finds it.
  yyjson_val *v = doc ? yyjson_obj_get(yyjson_doc_get_root(doc.get()), "threshold_db") : nullptr;
  if (yyjson_is_num(v)) out.threshold_db = yyjson_get_num(v);
  return out;
}

std::string with_loudness(const std::string &options) {
  size_t open = options.find('{');
  if (open == std::string::npos) return "{\"loudness\":true}";
  size_t next = options.find_first_not_of(" \t\r\n", open + 1);
  bool empty = next != std::string::npos && options[next] == '}';
  // First, so that it stands over a "loudness" of the user's own.
  return options.substr(0, open + 1) + "\"loudness\":true" + (empty ? "" : ",") +
         options.substr(open + 1);
}

} // namespace hushcut_tool
