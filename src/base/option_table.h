/* Every option key, once: its type, default, limits and help. The parser, the defaults and
   hushcut_options_json are all read from this table, and the tool's flags, the Python keywords
   and the fuzz dictionary are checked against it. */
#ifndef HUSH_OPTION_TABLE_H
#define HUSH_OPTION_TABLE_H

#include "base/base.h"

#include <cstddef>

#include <yyjson.h>

namespace hush {

/* How a key's value is read. A value of another JSON type is ignored (the field keeps its
   default); a chapter key still counts as given. */
enum class option_type {
  number,  /* any JSON number, stored in single precision */
  integer, /* any JSON number, its fraction dropped toward zero */
  count,   /* whole numbers only; others are ignored */
  boolean, /* true or false */
  array,   /* a JSON array that the split and mark functions read themselves; no field, and the
              analyses ignore it */
};

/* What a number past a limit does. */
enum class past_limit {
  none,    /* the row has no such limit */
  ignored, /* the field keeps its default */
  clamped, /* acts as the limit: stored as given (up to the field's range), the work that uses
              the field applies the limit */
  lowest,  /* stored as INT32_MIN, which the analysis reads as the default */
};

/* A lower or upper limit of a number. */
struct option_limit {
  bool has; /* false: no such limit */
  double value;
  bool inclusive; /* the limit itself is allowed */
  past_limit past;
};

struct option_row {
  const char *key;
  option_type type;
  /* The field the key sets: real for number rows, whole for the others but array rows, which
     have none. */
  float options::*real;
  int32_t options::*whole;
  double default_value; /* as stored in the field */
  bool default_unset;   /* the default means "not asked" (null in the JSON text) */
  /* The lowest value read; the highest that takes effect. */
  option_limit min, max;
  /* A number past the single-precision range is stored as an infinity. */
  bool infinite;
  /* A chapter option: its key's presence alone makes the options "given". */
  bool chapter;
  const char *unit; /* "" for none */
  const char *help;
};

/* The rows, in the order the options are documented. */
const option_row *option_rows(size_t *count);

/* The row of key, or NULL. */
const option_row *find_option(const char *key);

/* The table as the JSON text of hushcut_options_json, allocated with alc (NULL: malloc).
   NULL when an allocation fails; sets no message. */
char *options_table_json(const yyjson_alc *alc);

} // namespace hush

#endif
