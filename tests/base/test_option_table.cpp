// The option table against the parser, the defaults and hushcut_options_json: each key must be
// read exactly as its row describes it, and the JSON text must describe exactly the rows.
#include "base/base.h"
#include "base/option_table.h"

#include <gtest/gtest.h>

#include <yyjson.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

const hush::option_row *all_rows(size_t *n) { return hush::option_rows(n); }

// Reads a row's field through whichever member pointer the row sets. A float and an int32_t both
// fit a double exactly, so callers can compare with EXPECT_EQ and need no tolerance.
double field_value(const hush::option_row &r, const hush::options &o) {
  if (r.type == hush::option_type::array) return 0.0; // read by the split and mark alone
  return r.real != nullptr ? static_cast<double>(o.*r.real) : static_cast<double>(o.*r.whole);
}

// What the work makes of a field: "threads" is limited where the workers are counted.
double effective_value(const hush::option_row &r, const hush::options &o) {
  if (std::strcmp(r.key, "threads") == 0) return hush::worker_count(&o);
  // The share is also stored as given and limited on use: 0.9 stays in the field, and
  // pause_share_of returns the row's maximum.
  if (std::strcmp(r.key, "pause_share") == 0) return hush::pause_share_of(&o);
  return field_value(r, o);
}

TEST(OptionTable, RowsCoverEveryFieldOnceAndGiveTheDefaults) {
  size_t n = 0;
  const hush::option_row *rows = all_rows(&n);
  // Every field but "given" belongs to exactly one row, so a field added without a row (or two
  // rows on one field) shows here.
  hush::options marks;
  // Zero means "no row has claimed this field yet". The loop sets each claimed field to 1, so a
  // second row that points at the same field finds it non-zero.
  std::memset(&marks, 0, sizeof marks);
  std::set<std::string> keys;
  size_t fields = 0;
  for (size_t i = 0; i < n; ++i) {
    const hush::option_row &r = rows[i];
    SCOPED_TRACE(r.key);
    EXPECT_TRUE(keys.insert(r.key).second) << "key twice";
    if (r.type == hush::option_type::array) {
      // No field: the options record holds none of the split's own keys.
      EXPECT_TRUE(r.real == nullptr && r.whole == nullptr);
      EXPECT_TRUE(r.default_unset);
      EXPECT_FALSE(r.chapter);
      continue;
    }
    ++fields;
    // Exactly one of the two pointers may be null. This has to be an ASSERT, because the code
    // below goes through the other pointer without a further check.
    ASSERT_NE(r.real == nullptr, r.whole == nullptr) << "one field a row";
    EXPECT_EQ(r.real != nullptr, r.type == hush::option_type::number);
    if (r.real != nullptr) {
      EXPECT_EQ(marks.*r.real, 0.0f) << "field of two rows";
      marks.*r.real = 1.0f;
    } else {
      EXPECT_EQ(marks.*r.whole, 0) << "field of two rows";
      marks.*r.whole = 1;
    }
  }
  // Size stands in for a list of fields: each one takes 4 bytes, and "given" is added apart. A new
  // 4-byte field without a row makes the record 4 bytes larger than the left side.
  EXPECT_EQ(fields * 4 + sizeof marks.given, sizeof(hush::options));

  hush::options d;
  // The filler bytes make a field that options_defaults forgets to write differ from its row's
  // default.
  std::memset(&d, 0x5a, sizeof d);
  hush::options_defaults(&d);
  EXPECT_EQ(d.given, 0);
  for (size_t i = 0; i < n; ++i) {
    const hush::option_row &r = rows[i];
    SCOPED_TRACE(r.key);
    if (r.type == hush::option_type::array) continue;
    // The row holds its default as a double, so it is narrowed to the field's type first. A
    // default of 0.1 would otherwise never equal the stored 0.1f.
    EXPECT_EQ(field_value(r, d), r.real != nullptr ? static_cast<float>(r.default_value)
                                                   : static_cast<int32_t>(r.default_value));
    // A default that means "not asked" is one the parser would never store.
    if (r.default_unset) {
      // A default equal to the minimum is out of reach only if the minimum is exclusive: with a
      // minimum of 0, a default of 0 passes when 0 itself is refused. A row without a minimum
      // cannot have an unset default at all.
      const bool outside = r.min.has && (r.default_value < r.min.value ||
                                         (r.default_value == r.min.value && !r.min.inclusive));
      EXPECT_TRUE(outside) << "an unset default the key could also give";
    }
  }
  // The exported record gets the same six.
  hush_opts base;
  std::memset(&base, 0x5a, sizeof base);
  hush_opts_defaults(&base);
  // hush::options derives from hush_opts, so the cast picks out the exported part of d. Both
  // records began with the same filler, so bytes that neither function writes still match.
  EXPECT_EQ(std::memcmp(&base, static_cast<const hush_opts *>(&d), sizeof base), 0);
}

// What a value does, written down from the library's documented behaviour.
enum class want { took, kept, lowest, clamped };

// One key with one value and what must come of it. For "clamped", stored is again the field's
// value, since the field keeps more than the limit allows; for "kept" and "lowest" it is not read.
// A case with typed false is checked against the parser but not against the row's limits.
struct value_case {
  const char *key;
  const char *value; // JSON text
  want outcome;
  double stored; // took: the field's value
  bool typed;    // false: the value's type (or fraction, for a count) is not the row's
};

// A few strong values of each kind: the limits, both sides of them, other types.
const value_case cases[] = {
    {"threshold_db", "-30", want::took, -30.0, true},
    {"threshold_db", "1e39", want::took, HUGE_VAL, true},
    {"threshold_db", "\"-30\"", want::kept, 0, false},
    {"min_silence_s", "-1", want::took, -1.0, true},
    {"min_silence_s", "0.1", want::took, static_cast<double>(0.1f), true},
    {"min_chapter_s", "true", want::kept, 0, false},
    {"padding_s", "-1e39", want::took, -HUGE_VAL, true},
    {"max_chapter_s", "600", want::took, 600.0, true},
    {"sample_rate", "44100.9", want::took, 44100.0, true},
    {"sample_rate", "-8000.9", want::took, -8000.0, true},
    {"sample_rate", "2147483647.9", want::took, 2147483647.0, true},
    {"sample_rate", "2147483648", want::lowest, 0, true},
    {"sample_rate", "-2147483649", want::lowest, 0, true},
    {"sample_rate", "true", want::kept, 0, false},
    {"threshold_auto", "true", want::took, 1, true},
    {"steady_pauses", "false", want::took, 0, true},
    {"keep_short", "1", want::kept, 0, false},
    {"cut_at_pauses", "null", want::kept, 0, false},
    {"contiguous", "true", want::took, 1, true},
    {"noise_tracking", "true", want::took, 1, true},
    {"pause_auto", "false", want::took, 0, true},
    {"fill_chapters", "true", want::took, 1, true},
    {"quiet_cuts", "true", want::took, 1, true},
    {"speech_band", "true", want::took, 1, true},
    {"noise_entry", "true", want::took, 1, true},
    {"pause_share", "0.3", want::took, static_cast<double>(0.3f), true},
    {"pause_share", "0.9", want::clamped, static_cast<double>(0.9f), true},
    {"pause_share", "-0.1", want::kept, 0, true},
    {"chapters", "1", want::took, 1, true},
    {"chapters", "3.0", want::took, 3, true},
    {"chapters", "0", want::kept, 0, true},
    {"chapters", "2.5", want::kept, 0, false},
    {"chapters", "1e12", want::clamped, INT32_MAX, true},
    {"chapters", "\"3\"", want::kept, 0, false},
    {"target_chapter_s", "0", want::kept, 0, true},
    {"target_chapter_s", "1e-45", want::took, static_cast<double>(1e-45f), true},
    {"target_chapter_s", "3.4028234663852886e38", want::took, FLT_MAX, true},
    {"target_chapter_s", "3.40282357e38", want::kept, 0, true},
    {"min_pause_s", "0", want::took, 0, true},
    {"min_pause_s", "-0.5", want::kept, 0, true},
    {"min_pause_s", "1e39", want::took, HUGE_VAL, true},
    {"head_room_s", "0.75", want::took, 0.75, true},
    {"head_room_s", "-0.1", want::kept, 0, true},
    {"tail_room_s", "0", want::took, 0, true},
    {"tail_room_s", "1e39", want::took, HUGE_VAL, true},
    {"longer_pauses_first", "true", want::took, 1, true},
    {"longer_pauses_first", "1", want::kept, 0, false},
    {"threads", "0", want::took, 0, true},
    {"threads", "64", want::took, 64, true},
    {"threads", "65", want::clamped, 65, true},
    {"threads", "1e12", want::clamped, INT32_MAX, true},
    {"threads", "-1", want::kept, 0, true},
    {"threads", "2.5", want::kept, 0, false},
    {"loudness", "true", want::took, 1, true},
    {"loudness", "1", want::kept, 0, false},
    {"chapters_json", "[{\"t0\":0,\"t1\":1}]", want::kept, 0, false},
    {"titles", "[\"Intro\"]", want::kept, 0, false},
    {"drop_streams", "true", want::took, 1, true},
    {"drop_streams", "\"yes\"", want::kept, 0, false},
    {"envelope_band", "true", want::took, 1, true},
    {"envelope_band", "1", want::kept, 0, false},
};

// The outcome the row's limits give a number of the row's own type.
want row_says(const hush::option_row &r, double v) {
  auto past = [](hush::past_limit p) {
    return p == hush::past_limit::clamped  ? want::clamped
           : p == hush::past_limit::lowest ? want::lowest
                                           : want::kept;
  };
  // An integer loses its fraction toward zero before the limits see it, so 2147483647.9 is judged
  // as 2147483647 and taken, while 2147483648 is past the maximum. A count with a fraction never
  // gets here, as its case has typed false.
  if (r.type == hush::option_type::integer) v = std::trunc(v);
  // A value equal to the limit is past it only when the limit is exclusive. The row itself says
  // what then happens, and the two ends may differ.
  if (r.min.has && (v < r.min.value || (v == r.min.value && !r.min.inclusive)))
    return past(r.min.past);
  if (r.max.has && (v > r.max.value || (v == r.max.value && !r.max.inclusive)))
    return past(r.max.past);
  return want::took;
}

TEST(OptionTable, EveryKeyIsReadAsItsRowSays) {
  std::set<std::string> tried;
  for (const value_case &c : cases) {
    // The value goes in as raw JSON, so a string case brings its own quotes: "threads" with 65
    // gives {"threads":65}.
    const std::string json = std::string("{\"") + c.key + "\":" + c.value + "}";
    SCOPED_TRACE(json);
    const hush::option_row *r = hush::find_option(c.key);
    ASSERT_NE(r, nullptr);
    tried.insert(c.key);
    // d is the untouched reference. It shows both what "kept" means for the tested key and what
    // all other fields must still hold.
    hush::options d, o;
    hush::options_defaults(&d);
    ASSERT_EQ(hush::parse_options(json.c_str(), &o), 0);
    // Only a row marked as a chapter option may set "given", and it does so even when the value is
    // refused and the default stays.
    EXPECT_EQ(o.given, r->chapter ? 1 : 0);
    switch (c.outcome) {
    // Exact comparison works because the cases store the rounded float, such as 0.1f widened to
    // double, and because equal infinities compare equal.
    case want::took: EXPECT_EQ(field_value(*r, o), c.stored); break;
    case want::kept: EXPECT_EQ(field_value(*r, o), field_value(*r, d)); break;
    case want::lowest: EXPECT_EQ(field_value(*r, o), INT32_MIN); break;
    case want::clamped:
      // Clamping is checked in two steps. For "threads" with 65 the field still holds 65, and
      // worker_count then gives the row's maximum. For "chapters" with 1e12 effective_value is the
      // field itself, so INT32_MAX must be both the stored value and the row's maximum.
      EXPECT_EQ(field_value(*r, o), c.stored);
      EXPECT_EQ(effective_value(*r, o), r->max.value);
      break;
    }
    // The other fields keep their defaults.
    size_t n = 0;
    const hush::option_row *rows = all_rows(&n);
    for (size_t i = 0; i < n; ++i) {
      // Rows are told apart by address, so find_option must return a pointer into the same table
      // that option_rows returns, not a copy.
      if (&rows[i] != r) {
        EXPECT_EQ(field_value(rows[i], o), field_value(rows[i], d)) << rows[i].key;
      }
    }
    // The limits can only judge a number of the right type. Booleans are left out too, since
    // strtod would read "true" as 0.
    if (!c.typed || r->type == hush::option_type::boolean) continue;
    // The row's own limits must predict the same.
    const double v = std::strtod(c.value, nullptr);
    // The casts let a failure print plain numbers, as a scoped enum does not convert by itself.
    EXPECT_EQ(static_cast<int>(row_says(*r, v)), static_cast<int>(c.outcome));
    // A text such as 1e39 is finite as a double but becomes infinite in a float field. A row that
    // takes such a value has to announce it through "infinite".
    if (c.outcome == want::took && std::isinf(c.stored)) {
      EXPECT_TRUE(r->infinite);
    }
  }
  size_t n = 0;
  const hush::option_row *rows = all_rows(&n);
  // A new row therefore needs at least one entry in cases, or this fails with its key.
  for (size_t i = 0; i < n; ++i)
    EXPECT_EQ(tried.count(rows[i].key), 1u) << rows[i].key << " has no case";
}

// Lets unique_ptr release the parsed document, also when a failed ASSERT leaves the test early.
struct doc_deleter {
  void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
};

// Gives a double whether yyjson stored the number as signed, unsigned or real, so whole and
// fractional limits share one comparison. A value that is no number gives 0.
double number_of(yyjson_val *v) { return yyjson_get_num(v); }

TEST(OptionTable, JsonTextDescribesEveryRow) {
  hush_set_error("earlier");
  char *text = hushcut_options_json();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(hushcut_last_error(), "earlier") << "success touched the error text";
  hush_clear_error();
  // Without the in-situ flag yyjson parses its own copy of the text, which is why the text can be
  // freed on the next line while doc stays in use.
  std::unique_ptr<yyjson_doc, doc_deleter> doc(yyjson_read(text, std::strlen(text), 0));
  hushcut_free_string(text);
  ASSERT_TRUE(doc);
  yyjson_val *root = yyjson_doc_get_root(doc.get());
  ASSERT_EQ(yyjson_obj_size(root), 1u);
  yyjson_val *list = yyjson_obj_get(root, "options");
  size_t n = 0;
  const hush::option_row *rows = all_rows(&n);
  // Checked before the loop, which pairs list entry i with row i and so also requires the table's
  // order.
  ASSERT_EQ(yyjson_arr_size(list), n);
  const char *members[] = {"key",       "type", "default",       "min",       "min_inclusive",
                           "below_min", "max",  "max_inclusive", "above_max", "infinite",
                           "chapter",   "unit", "help"};
  // Indexed by the numeric value of option_type, so the order must follow the enum; a type added
  // or moved there needs the same change here. The next array does the same for past_limit, where
  // the first entry, null, belongs to a limit that does nothing.
  const char *types[] = {"number", "integer", "count", "boolean", "array"};
  const char *pasts[] = {nullptr, "ignored", "clamped", "lowest"};
  for (size_t i = 0; i < n; ++i) {
    const hush::option_row &r = rows[i];
    SCOPED_TRACE(r.key);
    yyjson_val *o = yyjson_arr_get(list, i);
    // Exactly 13 members, with each of the 13 names found below, leaves no room for an extra or
    // repeated one.
    ASSERT_EQ(yyjson_obj_size(o), sizeof members / sizeof members[0]);
    for (const char *m : members)
      EXPECT_NE(yyjson_obj_get(o, m), nullptr) << m;
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(o, "key")), r.key);
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(o, "type")), types[static_cast<int>(r.type)]);
    yyjson_val *def = yyjson_obj_get(o, "default");
    // An unset default is written as null, so a reader of the JSON never sees the internal number
    // that marks "not asked".
    if (r.default_unset) {
      EXPECT_TRUE(yyjson_is_null(def));
    } else if (r.type == hush::option_type::boolean) {
      ASSERT_TRUE(yyjson_is_bool(def));
      EXPECT_EQ(yyjson_get_bool(def), r.default_value != 0);
    } else {
      // The spelling has to show the type: a number row writes a whole default with a fraction, as
      // -40.0, because yyjson reads -40 as an integer. Integer and count rows must not have one.
      EXPECT_EQ(yyjson_is_real(def), r.type == hush::option_type::number);
      EXPECT_EQ(number_of(def), r.default_value);
    }
    // Both ends follow the same rules, so one loop checks them. The limit is held by reference to
    // the row, which outlives the loop.
    const struct {
      const char *value, *inclusive, *past;
      const hush::option_limit &limit;
    } limits[] = {{"min", "min_inclusive", "below_min", r.min},
                  {"max", "max_inclusive", "above_max", r.max}};
    for (const auto &l : limits) {
      yyjson_val *v = yyjson_obj_get(o, l.value);
      yyjson_val *p = yyjson_obj_get(o, l.past);
      EXPECT_EQ(yyjson_is_null(v), !l.limit.has) << l.value;
      if (l.limit.has) {
        EXPECT_EQ(number_of(v), l.limit.value) << l.value;
      }
      // Without a limit the flag must be false, whatever the row holds in its inclusive member.
      EXPECT_EQ(yyjson_get_bool(yyjson_obj_get(o, l.inclusive)), l.limit.has && l.limit.inclusive);
      const char *want_past = pasts[static_cast<int>(l.limit.past)];
      if (want_past == nullptr)
        EXPECT_TRUE(yyjson_is_null(p)) << l.past;
      else
        EXPECT_STREQ(yyjson_get_str(p), want_past) << l.past;
    }
    EXPECT_EQ(yyjson_get_bool(yyjson_obj_get(o, "infinite")), r.infinite);
    EXPECT_EQ(yyjson_get_bool(yyjson_obj_get(o, "chapter")), r.chapter);
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(o, "unit")), r.unit);
    EXPECT_GT(std::strlen(r.help), 10u);
    EXPECT_EQ(std::strchr(r.help, '\n'), nullptr) << "help is one line";
  }
}

// An allocator that refuses its n-th allocation and counts the blocks still held.
struct failing_alloc {
  // fail_at counts from 1, as count is raised before it is compared. The initial 0 therefore never
  // matches and the allocator refuses nothing.
  long fail_at = 0, count = 0, live = 0;
  static void *take(void *ctx, size_t size) {
    auto *a = static_cast<failing_alloc *>(ctx);
    if (++a->count == a->fail_at) return nullptr;
    void *p = std::malloc(size);
    // Adds 1 only if malloc succeeded, so a real shortage does not upset the balance.
    a->live += p != nullptr;
    return p;
  }
  // The unnamed parameter is the old size, which realloc does not need. A refused call leaves ptr
  // valid and still counted in live, so the caller has to release it.
  static void *grow(void *ctx, void *ptr, size_t, size_t size) {
    auto *a = static_cast<failing_alloc *>(ctx);
    if (++a->count == a->fail_at) return nullptr;
    void *p = std::realloc(ptr, size);
    // Resizing keeps the number of blocks; only a call with a null ptr, which realloc treats as
    // malloc, adds one.
    a->live += ptr == nullptr && p != nullptr;
    return p;
  }
  static void give(void *ctx, void *ptr) {
    auto *a = static_cast<failing_alloc *>(ctx);
    // Freeing null is allowed and must not lower the count.
    a->live -= ptr != nullptr;
    std::free(ptr);
  }
};

TEST(OptionTable, JsonTextFailsWholeWhenMemoryRunsOut) {
  failing_alloc a;
  // alc keeps the address of a, so the loop below can reset a by assignment and go on using the
  // same alc.
  const yyjson_alc alc{failing_alloc::take, failing_alloc::grow, failing_alloc::give, &a};
  char *whole = hush::options_table_json(&alc);
  ASSERT_NE(whole, nullptr);
  const std::string expected = whole;
  // The block came from this allocator and must go back through it; hushcut_free_string is kept
  // for text from hushcut_options_json.
  failing_alloc::give(&a, whole);
  // The number of requests in a run that succeeds. Failing each one from 1 to total in turn
  // reaches every point where memory can run out, including any growth of the output buffer.
  const long total = a.count;
  ASSERT_GT(total, 0);
  EXPECT_EQ(a.live, 0);
  for (long k = 1; k <= total; ++k) {
    SCOPED_TRACE(k);
    // Clears count and live as well as fail_at, so each round starts from nothing.
    a = failing_alloc{};
    a.fail_at = k;
    char *text = hush::options_table_json(&alc);
    EXPECT_EQ(text, nullptr);
    // Text returned in spite of the refusal is released here, so that the next check reports only
    // blocks the function itself left behind.
    if (text != nullptr) failing_alloc::give(&a, text);
    EXPECT_EQ(a.live, 0) << "a block outlives the failure";
  }
  char *plain = hushcut_options_json();
  ASSERT_NE(plain, nullptr);
  // The exported function must give the same text as the run with the custom allocator, byte for
  // byte.
  EXPECT_EQ(expected, plain);
  hushcut_free_string(plain);
}

} // namespace
