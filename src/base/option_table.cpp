// Every option key described once, and the table written out as JSON for hushcut_options_json.
#include "base/option_table.h"

#include "base/messages.h"

#include <cfloat>
#include <cstring>
#include <memory>

namespace hush {
namespace {

using T = option_type;
using P = past_limit;

// Both bounds are exact in a double, so read_row can compare the parsed number with them before
// any cast to int32_t. For sample_rate, 3000000000 lies above the upper one and is stored as
// INT32_MIN, which hushcut_analyze_pcm turns into 16000.
constexpr double int32_lowest = -2147483648.0;
// For chapters this bound is a clamped one: read_row goes on past it and its final step stores
// INT32_MAX, so 3000000000 becomes 2147483647 there instead of INT32_MIN.
constexpr double int32_highest = 2147483647.0;

constexpr option_limit none{false, 0.0, false, P::none};
// The same object as at_most builds; what makes it a lower limit is its place in the row's min,
// where read_row tests n >= value. With at_least(0.0, P::ignored), min_pause_s takes 0 but keeps
// its -1 for -0.1.
constexpr option_limit at_least(double v, past_limit past) { return {true, v, true, past}; }
// Exclusive, for a key where the limit itself means nothing: target_chapter_s given as 0 fails n >
// 0 and is ignored, while 0.001 is stored.
constexpr option_limit above(double v, past_limit past) { return {true, v, false, past}; }
constexpr option_limit at_most(double v, past_limit past) { return {true, v, true, past}; }

// A number any value of which is taken, past the single-precision range as an infinity.
constexpr option_row number(const char *key, float options::*field, double def, const char *unit,
                            const char *help) {
  // The initializers are positional and must follow the member order of option_row. Exactly one of
  // the two field pointers is set, because options_defaults picks the member to write by which
  // pointer is not null.
  return {key, T::number, field, nullptr, def, false, none, none, true, false, unit, help};
}
// The field is an int32_t that read_row sets to 1 or 0. With chapter true, the key alone sets
// given, so {"steady_pauses": false} counts as a chapter option although the field keeps its
// default value.
constexpr option_row boolean(const char *key, int32_t options::*field, bool chapter,
                             const char *help) {
  return {key, T::boolean, nullptr, field, 0.0, false, none, none, false, chapter, "", help};
}

// The limits are those the parser applies; a clamped limit is the one the work applies (at most
// 64 threads are used).
const option_row rows[] = {
    number("threshold_db", &options::threshold_db, -40.0, "dBFS",
           "a 10 ms level below this is quiet; sound starts 6 dB above it"),
    number("min_silence_s", &options::min_silence_s, 0.8, "s",
           "quiet this long beyond the padding ends a chapter; shorter gaps merge"),
    number("min_chapter_s", &options::min_chapter_s, 5.0, "s",
           "shorter stretches of sound are left out (or joined, with keep_short)"),
    number("padding_s", &options::padding_s, 0.25, "s",
           "added before and after each chapter, inside the recording"),
    number("max_chapter_s", &options::max_chapter_s, 0.0, "s",
           "longer chapters are cut into pieces this long; 0 or less never cuts"),
    {"sample_rate", T::integer, nullptr, &options::sample_rate, 16000.0, false,
     at_least(int32_lowest, P::lowest), at_most(int32_highest, P::lowest), false, false, "Hz",
     "rate of the samples given to hushcut_analyze_pcm; below 1 means 16000"},
    boolean("threshold_auto", &options::threshold_auto, true,
            "the threshold from the recording's own levels, between noise floor and speech"),
    boolean("steady_pauses", &options::steady_pauses, true,
            "a pause whose noise flickers around the threshold still ends a run of speech"),
    boolean("keep_short", &options::keep_short, true,
            "speech shorter than min_chapter_s joins its neighbour instead of being dropped"),
    boolean("cut_at_pauses", &options::cut_at_pauses, true,
            "with max_chapter_s, long chapters are cut in their longest quiet stretch"),
    boolean("contiguous", &options::contiguous, true,
            "the chapters tile the recording, each boundary inside its pause"),
    {"chapters", T::count, nullptr, &options::chapters, 0.0, true, at_least(1.0, P::ignored),
     at_most(int32_highest, P::clamped), false, true, "",
     "book-like chapters: boundaries only at the N-1 longest pauses"},
    {"target_chapter_s", T::number, &options::target_chapter_s, nullptr, 0.0, true,
     above(0.0, P::ignored), at_most(static_cast<double>(FLT_MAX), P::ignored), false, true, "s",
     "book-like chapters at the pauses that bring them nearest this length; not with chapters"},
    {"min_pause_s", T::number, &options::min_pause_s, nullptr, -1.0, true,
     at_least(0.0, P::ignored), none, true, true, "s",
     "the shortest pause that splits, whatever the padding; min_silence_s is then not used"},
    {"head_room_s", T::number, &options::head_room_s, nullptr, -1.0, true,
     at_least(0.0, P::ignored), none, true, true, "s",
     "room tone before each chapter's speech in place of padding_s; a boundary lies this far "
     "before the speech after it"},
    {"tail_room_s", T::number, &options::tail_room_s, nullptr, -1.0, true,
     at_least(0.0, P::ignored), none, true, true, "s",
     "room tone after each chapter's speech in place of padding_s, at least; a pause too short "
     "for both is shared in proportion"},
    boolean("longer_pauses_first", &options::longer_pauses_first, true,
            "with target_chapter_s, pauses clearly longer than the rest are boundaries first; the "
            "length only chooses among pauses of similar length"),
    boolean("noise_tracking", &options::noise_tracking, true,
            "speech found against a noise floor that follows the recording, for noise close "
            "under the speech"),
    boolean("pause_auto", &options::pause_auto, true,
            "the shortest pause that splits chosen from the recording's own pauses, when "
            "min_pause_s is not given"),
    boolean("fill_chapters", &options::fill_chapters, true,
            "with max_chapter_s, consecutive chapters join while they fit it, each piece cut in "
            "the deepest pause that leaves it at least two thirds of max_chapter_s"),
    boolean("quiet_cuts", &options::quiet_cuts, true,
            "with fill_chapters and contiguous, each cut goes to the latest place in its pause's "
            "quiet floor that keeps 0.2 s before the next chapter, not to the pause's middle"),
    boolean("noise_entry", &options::noise_entry, true,
            "with threshold_auto, under noise less than 20 dB below the speech, speech starts "
            "(and keeps a pause from closing) nearer the threshold, as near as the noise's own "
            "spread allows"),
    boolean("speech_band", &options::speech_band, true,
            "speech found on the level above 200 Hz, which brown noise and hum barely reach, "
            "when the levels are measured"),
    {"pause_share", T::number, &options::pause_share, nullptr, 0.0, false,
     at_least(0.0, P::ignored), at_most(0.5, P::clamped), false, true, "",
     "each chapter beside a pause is padded into at least this share of it (at most 0.5, where "
     "neighbours meet), so that an end the threshold placed early keeps the speech fading out"},
    {"threads", T::count, nullptr, &options::threads, 1.0, false, at_least(0.0, P::ignored),
     at_most(64.0, P::clamped), false, false, "",
     "threads one call may use, the calling one included; 0 for one per core, at most 64 used"},
    boolean("loudness", &options::loudness, false,
            "the report adds the loudness of the recording and of each chapter"),
    {"chapters_json", T::array, nullptr, nullptr, 0.0, true, none, none, false, false, "",
     "split and mark only: the chapters to apply in place of those found, an array of "
     "{\"t0\": s, \"t1\": s, \"title\": text}"},
    {"titles", T::array, nullptr, nullptr, 0.0, true, none, none, false, false, "",
     "split only: the chapters' titles, an array of strings, for chapters.json and the "
     "chapter files"},
    boolean("drop_streams", &options::drop_streams, false,
            "a marked copy leaves out the streams its container cannot hold, instead of failing"),
    boolean("envelope_band", &options::envelope_band, false,
            "hushcut_analyze_envelope gives the level above 200 Hz when speech_band measured the "
            "levels on it, so that a picture's lines match the envelope drawn"),
};

// The names are literals because yyjson keeps the pointer without copying the text; a name built
// in a local buffer would be gone before the document is written.
const char *type_name(option_type t) {
  switch (t) {
  case T::number: return "number";
  case T::integer: return "integer";
  case T::count: return "count";
  case T::boolean: return "boolean";
  case T::array: return "array";
  }
  return "";
}

// A null result stands for a row side without a limit, and past_value turns it into a JSON null.
// Check for it before handing the name to yyjson.
const char *past_name(past_limit p) {
  switch (p) {
  case P::none: return nullptr;
  case P::ignored: return "ignored";
  case P::clamped: return "clamped";
  case P::lowest: return "lowest";
  }
  return nullptr;
}

// Freeing the document also frees every value made from it, attached or not, so the early returns
// of options_table_json need no cleanup of their own.
struct mut_doc_deleter {
  void operator()(yyjson_mut_doc *d) const { yyjson_mut_doc_free(d); }
};

// A value of the row's own kind: booleans as true or false, counts and integers as whole
// numbers, numbers as reals.
yyjson_mut_val *row_value(yyjson_mut_doc *doc, const option_row &r, double v) {
  switch (r.type) {
  case T::boolean: return yyjson_mut_bool(doc, v != 0.0);
  case T::integer:
  // The table holds every default and limit as a double. The cast makes 16000.0 come out as 16000,
  // and a signed 64-bit value holds both int32 bounds.
  case T::count: return yyjson_mut_sint(doc, static_cast<int64_t>(v));
  case T::number:
  // Array rows do not get here: their default is unset and they have no limits, so add_row writes
  // null for all three.
  case T::array: break;
  }
  // Written as a real even when whole, so the default of threshold_db reads -40.0 and not -40.
  return yyjson_mut_real(doc, v);
}

yyjson_mut_val *limit_value(yyjson_mut_doc *doc, const option_row &r, const option_limit &l) {
  // The row is passed along so that a limit has the same JSON kind as its default: 64 for threads,
  // 0.5 for pause_share. A JSON null says there is no limit, which differs from a limit of 0.
  return l.has ? row_value(doc, r, l.value) : yyjson_mut_null(doc);
}

yyjson_mut_val *past_value(yyjson_mut_doc *doc, past_limit p) {
  const char *name = past_name(p);
  return name != nullptr ? yyjson_mut_str(doc, name) : yyjson_mut_null(doc);
}

// Adds one row to the list as an object. False means an allocation failed; a half-filled object
// may then remain in the list, so the caller has to drop the whole document.
bool add_row(yyjson_mut_doc *doc, yyjson_mut_val *list, const option_row &r) {
  yyjson_mut_val *o = yyjson_mut_obj(doc);
  if (o == nullptr || !yyjson_mut_arr_append(list, o)) return false;
  // An unset default hides the stored marker: min_pause_s holds -1 in its field but shows null
  // here. A failed allocation gives a null pointer, not a JSON null, and yyjson_mut_obj_add_val
  // refuses it below.
  yyjson_mut_val *def = r.default_unset ? yyjson_mut_null(doc) : row_value(doc, r, r.default_value);
  // The chain stops at the first failure, and its order is the order of the members in the text.
  // For chapters it gives default null, min 1, min_inclusive true, below_min "ignored", max
  // 2147483647 and above_max "clamped". Keys, units and help are not copied, which works because
  // the table lives as long as the program.
  return yyjson_mut_obj_add_str(doc, o, "key", r.key) &&
         yyjson_mut_obj_add_str(doc, o, "type", type_name(r.type)) &&
         yyjson_mut_obj_add_val(doc, o, "default", def) &&
         yyjson_mut_obj_add_val(doc, o, "min", limit_value(doc, r, r.min)) &&
         yyjson_mut_obj_add_bool(doc, o, "min_inclusive", r.min.has && r.min.inclusive) &&
         yyjson_mut_obj_add_val(doc, o, "below_min", past_value(doc, r.min.past)) &&
         yyjson_mut_obj_add_val(doc, o, "max", limit_value(doc, r, r.max)) &&
         yyjson_mut_obj_add_bool(doc, o, "max_inclusive", r.max.has && r.max.inclusive) &&
         yyjson_mut_obj_add_val(doc, o, "above_max", past_value(doc, r.max.past)) &&
         yyjson_mut_obj_add_bool(doc, o, "infinite", r.infinite) &&
         yyjson_mut_obj_add_bool(doc, o, "chapter", r.chapter) &&
         yyjson_mut_obj_add_str(doc, o, "unit", r.unit) &&
         yyjson_mut_obj_add_str(doc, o, "help", r.help);
}

} // namespace

// The count is taken here, where rows is still an array; through the returned pointer sizeof would
// give the size of a pointer. The count argument must not be null.
const option_row *option_rows(size_t *count) {
  *count = sizeof rows / sizeof rows[0];
  return rows;
}

// Compares whole keys, case included, so "chapters" does not match "chapters_json". Keys in the
// table must stay distinct, since a second row with the same key would not be found. The result
// points into the table and is not to be freed.
const option_row *find_option(const char *key) {
  for (const option_row &r : rows)
    if (std::strcmp(r.key, key) == 0) return &r;
  return nullptr;
}

// Builds the whole tree in memory, then writes it in one go. The text is a separate allocation
// from alc, so it outlives the document freed on return, and the caller must release it through
// the same allocator.
char *options_table_json(const yyjson_alc *alc) {
  std::unique_ptr<yyjson_mut_doc, mut_doc_deleter> doc(yyjson_mut_doc_new(alc));
  if (!doc) return nullptr;
  yyjson_mut_val *root = yyjson_mut_obj(doc.get());
  yyjson_mut_val *list = yyjson_mut_arr(doc.get());
  if (root == nullptr || list == nullptr) return nullptr;
  // The writer starts from the root, so without this step it would have nothing to write and
  // return null.
  yyjson_mut_doc_set_root(doc.get(), root);
  // The list is attached while still empty; the rows added below appear in the text because the
  // tree holds the list itself, not a copy.
  if (!yyjson_mut_obj_add_val(doc.get(), root, "options", list)) return nullptr;
  for (const option_row &r : rows)
    if (!add_row(doc.get(), list, r)) return nullptr;
  // Flags of 0 give compact text without line breaks. A failure here returns null like the ones
  // above.
  return yyjson_mut_write_opts(doc.get(), 0, alc, nullptr, nullptr);
}

} // namespace hush

// The null allocator makes yyjson use malloc, which is what lets the host release the text with
// hushcut_free_string, a plain free.
extern "C" char *hushcut_options_json(void) {
  char *text = hush::options_table_json(nullptr);
  // The table function sets no message, so it is set here, on the calling thread; any null result
  // is reported as a lack of memory.
  if (text == nullptr) hush_set_error(hush::msg::out_of_memory);
  return text;
}
