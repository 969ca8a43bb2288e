// The analysis options: their defaults and their reading from the host's JSON object text, both
// as the option table describes each key.
#include "base/base.h"

#include "base/messages.h"
#include "base/option_table.h"

#include <cmath>
#include <cstring>

#include <yyjson.h>

namespace {

struct doc_deleter {
  void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
};

// The first top-level member with exactly this key, or NULL.
yyjson_val *first_member(yyjson_val *obj, const char *key) {
  const size_t len = std::strlen(key);
  yyjson_obj_iter it = yyjson_obj_iter_with(obj);
  for (yyjson_val *k; (k = yyjson_obj_iter_next(&it)) != nullptr;) {
    if (yyjson_get_len(k) == len && std::memcmp(yyjson_get_str(k), key, len) == 0)
      return yyjson_obj_iter_get_val(k);
  }
  return nullptr;
}

// Reads one key as its row says. A value of another type, or a number below the row's
// minimum or above a maximum past which it is ignored, leaves the field as it is; a chapter
// key counts as given whatever its value.
void read_row(yyjson_val *obj, const hush::option_row &row, hush::options *o) {
  using hush::option_type;
  using hush::past_limit;
  if (row.type == option_type::array) return;
  yyjson_val *v = first_member(obj, row.key);
  if (v == nullptr) return;
  if (row.chapter) o->given = 1;
  if (row.type == option_type::boolean) {
    if (yyjson_is_bool(v)) o->*row.whole = yyjson_get_bool(v) ? 1 : 0;
    return;
  }
  if (!yyjson_is_num(v)) return;
  double n = yyjson_get_num(v);
  if (row.type == option_type::integer) n = std::trunc(n);
  if (row.type == option_type::count && n != std::floor(n)) return;
  const bool low = row.min.has && !(row.min.inclusive ? n >= row.min.value : n > row.min.value);
  const bool high = row.max.has && !(row.max.inclusive ? n <= row.max.value : n < row.max.value);
  if (low || high) {
    const past_limit past = low ? row.min.past : row.max.past;
    if (past == past_limit::lowest) o->*row.whole = INT32_MIN;
    // A clamped value is kept as given: whoever uses the field applies the limit.
    if (past != past_limit::clamped) return;
  }
  if (row.type == option_type::number)
    o->*row.real = static_cast<float>(n);
  else
    o->*row.whole = n < 2147483647.0 ? static_cast<int32_t>(n) : INT32_MAX;
}

} // namespace

namespace hush {

void options_defaults(options *out) {
  size_t n = 0;
  const option_row *rows = option_rows(&n);
  for (size_t i = 0; i < n; ++i) {
    if (rows[i].real != nullptr)
      out->*rows[i].real = static_cast<float>(rows[i].default_value);
    else if (rows[i].whole != nullptr)
      out->*rows[i].whole = static_cast<int32_t>(rows[i].default_value);
  }
  out->given = 0;
}

options options_from(const hush_opts &base) {
  options o;
  options_defaults(&o);
  static_cast<hush_opts &>(o) = base;
  return o;
}

int32_t parse_options(const char *opts_json, options *out) {
  options_defaults(out);
  if (opts_json == nullptr || opts_json[0] == '\0') return 0;
  if (std::strcmp(opts_json, "{}") == 0) return 0;
  // Without the in-situ flag the reader does not write to its input.
  std::unique_ptr<yyjson_doc, doc_deleter> doc(
      yyjson_read_opts(const_cast<char *>(opts_json), std::strlen(opts_json), 0, nullptr, nullptr));
  if (!doc) {
    hush_set_error(msg::invalid_options_json);
    return -1;
  }
  yyjson_val *root = yyjson_doc_get_root(doc.get());
  if (!yyjson_is_obj(root)) {
    hush_set_error(msg::options_not_object);
    return -1;
  }
  options o = *out;
  size_t n = 0;
  const option_row *rows = option_rows(&n);
  for (size_t i = 0; i < n; ++i)
    read_row(root, rows[i], &o);
  *out = o;
  return 0;
}

} // namespace hush

extern "C" {

// These two see only the six fields of the caller's record: a host's record may be no larger.
void hush_opts_defaults(hush_opts *out) {
  hush::options all;
  hush::options_defaults(&all);
  *out = all;
}

int32_t hush_parse_opts(const char *opts_json, hush_opts *out) {
  hush::options all;
  const int32_t rc = hush::parse_options(opts_json, &all);
  *out = all;
  return rc;
}

} // extern "C"
