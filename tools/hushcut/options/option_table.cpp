/*
 * Turns the library's JSON list of options into a vector that the first call builds and later
 * calls share, so the pointers handed out by the lookup stay valid.
 */
#include "options/option_table.h"

#include "support/json_owner.h"

#include <hushcut.h>

#include <cstring>

namespace hushcut_tool {
namespace {

std::vector<library_option> read_table() {
  std::vector<library_option> out;
  char *text = hushcut_options_json();
  if (!text) return out;
  json_doc doc(yyjson_read(text, std::strlen(text), 0));
  // The parsed document holds its own copy of the text, so the text can go before the entries are
  // read.
  hushcut_free_string(text);
  yyjson_val *list = doc ? yyjson_obj_get(yyjson_doc_get_root(doc.get()), "options") : nullptr;
  size_t i, n;
  yyjson_val *entry;
  // A null or non-array list counts as empty, so unreadable JSON gives an empty table.
  yyjson_arr_foreach(list, i, n, entry) {
    const char *key = yyjson_get_str(yyjson_obj_get(entry, "key"));
    const char *type = yyjson_get_str(yyjson_obj_get(entry, "type"));
    if (!key || !type) continue;
    library_option o{key, type};
    yyjson_val *max = yyjson_obj_get(entry, "max");
    o.has_max = yyjson_is_num(max);
    o.max = o.has_max ? yyjson_get_num(max) : 0;
    out.push_back(o);
  }
  return out;
}

} // namespace

const std::vector<library_option> &library_options() {
  static const std::vector<library_option> table = read_table();
  return table;
}

const library_option *find_library_option(const std::string &key) {
  for (const library_option &o : library_options())
    if (o.key == key) return &o;
  return nullptr;
}

} // namespace hushcut_tool
