// The analysis options: their defaults and their reading from the host's JSON object text.
#include "base/base.h"

#include "base/messages.h"

#include <cfloat>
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

void read_float(yyjson_val *obj, const char *key, float *field) {
  yyjson_val *v = first_member(obj, key);
  if (v != nullptr && yyjson_is_num(v)) *field = static_cast<float>(yyjson_get_num(v));
}

void read_rate(yyjson_val *obj, const char *key, int32_t *field) {
  yyjson_val *v = first_member(obj, key);
  if (v == nullptr || !yyjson_is_num(v)) return;
  const double t = std::trunc(yyjson_get_num(v));
  // Out of range (NaN included) stores INT32_MIN, which the PCM analysis reads as 16000.
  *field = (t >= -2147483648.0 && t <= 2147483647.0) ? static_cast<int32_t>(t) : INT32_MIN;
}

// The chapter options: each key present counts as given, whatever its value; a value that means
// nothing for the key leaves the field as it is.
void read_switch(yyjson_val *obj, const char *key, hush::options *o, int32_t *field) {
  yyjson_val *v = first_member(obj, key);
  if (v == nullptr) return;
  o->given = 1;
  if (yyjson_is_bool(v)) *field = yyjson_get_bool(v) ? 1 : 0;
}

void read_count(yyjson_val *obj, const char *key, hush::options *o, int32_t *field) {
  yyjson_val *v = first_member(obj, key);
  if (v == nullptr) return;
  o->given = 1;
  if (!yyjson_is_num(v)) return;
  const double n = yyjson_get_num(v);
  if (n >= 1.0 && n == std::floor(n))
    *field = n < 2147483647.0 ? static_cast<int32_t>(n) : INT32_MAX;
}

// A length in seconds; above zero when positive is set, else at least zero. Infinite lengths pass
// only where allowed.
void read_length(yyjson_val *obj, const char *key, hush::options *o, float *field, bool positive,
                 bool infinite) {
  yyjson_val *v = first_member(obj, key);
  if (v == nullptr) return;
  o->given = 1;
  if (!yyjson_is_num(v)) return;
  const double s = yyjson_get_num(v);
  if (!(positive ? s > 0.0 : s >= 0.0)) return;
  if (!infinite && !(s <= static_cast<double>(FLT_MAX))) return;
  *field = static_cast<float>(s);
}

// Options that leave the chapters as they are: their keys do not count as given.
void read_flag(yyjson_val *obj, const char *key, int32_t *field) {
  yyjson_val *v = first_member(obj, key);
  if (v != nullptr && yyjson_is_bool(v)) *field = yyjson_get_bool(v) ? 1 : 0;
}

// A whole number of threads, at least 0 (one per core); other values keep the default.
void read_threads(yyjson_val *obj, const char *key, int32_t *field) {
  yyjson_val *v = first_member(obj, key);
  if (v == nullptr || !yyjson_is_num(v)) return;
  const double n = yyjson_get_num(v);
  if (n >= 0.0 && n == std::floor(n))
    *field = n < 2147483647.0 ? static_cast<int32_t>(n) : INT32_MAX;
}

} // namespace

namespace hush {

void options_defaults(options *out) {
  hush_opts_defaults(out);
  out->given = 0;
  out->threshold_auto = 0;
  out->steady_pauses = 0;
  out->keep_short = 0;
  out->cut_at_pauses = 0;
  out->contiguous = 0;
  out->chapters = 0;
  out->target_chapter_s = 0.0f;
  out->min_pause_s = -1.0f;
  out->threads = 1;
  out->loudness = 0;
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
  read_float(root, "threshold_db", &o.threshold_db);
  read_float(root, "min_silence_s", &o.min_silence_s);
  read_float(root, "min_chapter_s", &o.min_chapter_s);
  read_float(root, "padding_s", &o.padding_s);
  read_float(root, "max_chapter_s", &o.max_chapter_s);
  read_rate(root, "sample_rate", &o.sample_rate);
  read_switch(root, "threshold_auto", &o, &o.threshold_auto);
  read_switch(root, "steady_pauses", &o, &o.steady_pauses);
  read_switch(root, "keep_short", &o, &o.keep_short);
  read_switch(root, "cut_at_pauses", &o, &o.cut_at_pauses);
  read_switch(root, "contiguous", &o, &o.contiguous);
  read_count(root, "chapters", &o, &o.chapters);
  read_length(root, "target_chapter_s", &o, &o.target_chapter_s, true, false);
  read_length(root, "min_pause_s", &o, &o.min_pause_s, false, true);
  read_threads(root, "threads", &o.threads);
  read_flag(root, "loudness", &o.loudness);
  *out = o;
  return 0;
}

} // namespace hush

extern "C" {

// These two see only the six fields of the caller's record: a host's record may be no larger.
void hush_opts_defaults(hush_opts *out) {
  out->threshold_db = -40.0f;
  out->min_silence_s = 0.8f;
  out->min_chapter_s = 5.0f;
  out->padding_s = 0.25f;
  out->max_chapter_s = 0.0f;
  out->sample_rate = 16000;
}

int32_t hush_parse_opts(const char *opts_json, hush_opts *out) {
  hush::options all;
  const int32_t rc = hush::parse_options(opts_json, &all);
  *out = all;
  return rc;
}

} // extern "C"
