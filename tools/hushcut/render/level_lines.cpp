#include "render/level_lines.h"

#include "support/json_owner.h"

#include <yyjson.h>

namespace hushcut_tool {
namespace {

// The library's own threshold when none is given.
constexpr double default_threshold_db = -40.0;

// The options text with "key": true as its first member.
std::string with_true(const std::string &options, const char *key) {
  const std::string member = std::string("\"") + key + "\":true";
  size_t open = options.find('{');
  if (open == std::string::npos) return "{" + member + "}";
  size_t next = options.find_first_not_of(" \t\r\n", open + 1);
  bool empty = next != std::string::npos && options[next] == '}';
  // First, so that it stands over one of the user's own.
  return options.substr(0, open + 1) + member + (empty ? "" : ",") + options.substr(open + 1);
}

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

std::string with_loudness(const std::string &options) { return with_true(options, "loudness"); }

std::string with_envelope_band(const std::string &options) {
  return with_true(options, "envelope_band");
}

bool levels_on_band(const std::string &options) {
  json_doc doc(yyjson_read(options.data(), options.size(), 0));
  yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
  auto on = [&](const char *key) { return yyjson_get_bool(yyjson_obj_get(root, key)); };
  return on("speech_band") && (on("threshold_auto") || on("noise_tracking"));
}

} // namespace hushcut_tool
