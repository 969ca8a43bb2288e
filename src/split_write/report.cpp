// The analysis report: the sample rate, durations and chapters as a compact JSON text.
#include "base/base.h"
#include "energy_vad/energy_vad.h"
#include "loudness/loudness.h"
#include "split_write/split_write.h"

#include "base/messages.h"

#include <cfloat>
#include <cmath>

#include <yyjson.h>

namespace {

struct mut_doc_deleter {
  void operator()(yyjson_mut_doc *d) const { yyjson_mut_doc_free(d); }
};

// A level or length as the report can hold it: a threshold given as infinite stays at the largest
// finite value, so the levels never break the report.
double finite(float v) {
  if (std::isnan(v)) return 0.0;
  if (std::isinf(v)) return v > 0.0f ? static_cast<double>(FLT_MAX) : -static_cast<double>(FLT_MAX);
  return static_cast<double>(v);
}

// The levels the chapter options measured, after the durations.
bool add_levels(yyjson_mut_doc *doc, yyjson_mut_val *root, const hush::chapter_notes &n) {
  return yyjson_mut_obj_add_real(doc, root, "threshold_db", finite(n.threshold_db)) &&
         yyjson_mut_obj_add_real(doc, root, "noise_floor_db", finite(n.noise_floor_db)) &&
         yyjson_mut_obj_add_real(doc, root, "speech_db", finite(n.speech_db)) &&
         yyjson_mut_obj_add_real(doc, root, "longest_pause_s", finite(n.longest_pause_s)) &&
         (!(n.pause_s >= 0.0f) ||
          yyjson_mut_obj_add_real(doc, root, "pause_s", static_cast<double>(n.pause_s))) &&
         (n.fallback == nullptr ||
          yyjson_mut_obj_add_str(doc, root, "threshold_fallback", n.fallback)) &&
         (n.shared_pauses < 0 ||
          yyjson_mut_obj_add_sint(doc, root, "shared_pauses", n.shared_pauses));
}

// A loudness figure to two decimals, or null when it is not finite.
bool add_figure(yyjson_mut_doc *doc, yyjson_mut_val *obj, const char *key, double v) {
  if (!std::isfinite(v)) return yyjson_mut_obj_add_null(doc, obj, key);
  return yyjson_mut_obj_add_real(doc, obj, key, std::round(v * 100.0) / 100.0 + 0.0); // no -0
}

// The "loudness" object as the last member of obj; channels only for the whole recording.
bool add_loudness(yyjson_mut_doc *doc, yyjson_mut_val *obj, const hush::loudness_figures &f,
                  uint32_t channels) {
  yyjson_mut_val *l = yyjson_mut_obj(doc);
  return l != nullptr && (channels == 0 || yyjson_mut_obj_add_uint(doc, l, "channels", channels)) &&
         add_figure(doc, l, "integrated_lufs", f.integrated_lufs) &&
         add_figure(doc, l, "range_lu", f.range_lu) &&
         add_figure(doc, l, "true_peak_dbtp", f.true_peak_dbtp) &&
         add_figure(doc, l, "sample_peak_db", f.sample_peak_db) &&
         add_figure(doc, l, "rms_db", f.rms_db) && yyjson_mut_obj_add_val(doc, obj, "loudness", l);
}

// Builds the report into doc; false when any value could not be allocated.
bool fill_report(yyjson_mut_doc *doc, int32_t sample_rate, const hush_chapter *chapters,
                 int32_t count, float duration_s, float removed_s, const hush::chapter_notes *notes,
                 const hush::loudness_set *loudness) {
  yyjson_mut_val *root = yyjson_mut_obj(doc);
  if (root == nullptr) return false;
  yyjson_mut_doc_set_root(doc, root);
  if (!yyjson_mut_obj_add_sint(doc, root, "sample_rate", sample_rate) ||
      !yyjson_mut_obj_add_real(doc, root, "duration_s", static_cast<double>(duration_s)) ||
      !yyjson_mut_obj_add_real(doc, root, "silences_removed_s", static_cast<double>(removed_s)))
    return false;
  const bool levels = notes != nullptr && notes->levels;
  if (levels && !add_levels(doc, root, *notes)) return false;
  if (loudness != nullptr && !add_loudness(doc, root, loudness->whole, loudness->channels))
    return false;
  const unsigned char *forced = levels ? notes->forced.get() : nullptr;
  yyjson_mut_val *arr = yyjson_mut_arr(doc);
  if (arr == nullptr) return false;
  for (int32_t k = 0; k < count; ++k) {
    const hush_chapter &c = chapters[k];
    yyjson_mut_val *obj = yyjson_mut_obj(doc);
    if (obj == nullptr || !hush::add_chapter_members(doc, obj, k, c.t0, c.t1, c.peak_db) ||
        (forced != nullptr && forced[k] != 0 && !yyjson_mut_obj_add_true(doc, obj, "forced")) ||
        (loudness != nullptr && !add_loudness(doc, obj, loudness->chapters.get()[k], 0)) ||
        !yyjson_mut_arr_append(arr, obj))
      return false;
  }
  return yyjson_mut_obj_add_val(doc, root, "chapters", arr);
}

} // namespace

namespace hush {

bool add_chapter_members(yyjson_mut_doc *doc, yyjson_mut_val *obj, int64_t index, float t0,
                         float t1, float peak_db) {
  const float dur = t1 - t0;
  return yyjson_mut_obj_add_sint(doc, obj, "i", index + 1) &&
         yyjson_mut_obj_add_real(doc, obj, "t0", static_cast<double>(t0)) &&
         yyjson_mut_obj_add_real(doc, obj, "t1", static_cast<double>(t1)) &&
         yyjson_mut_obj_add_real(doc, obj, "dur", static_cast<double>(dur)) &&
         yyjson_mut_obj_add_real(doc, obj, "peak_db", static_cast<double>(peak_db));
}

char *build_report(int32_t sample_rate, const hush_chapter *chapters, int32_t count,
                   float duration_s, float removed_s, const chapter_notes *notes,
                   const loudness_set *loudness) {
  std::unique_ptr<yyjson_mut_doc, mut_doc_deleter> doc(yyjson_mut_doc_new(nullptr));
  // A report missing a member or a chapter would be a wrong result, so any failed allocation
  // fails the whole report.
  if (!doc || !fill_report(doc.get(), sample_rate, chapters, count, duration_s, removed_s, notes,
                           loudness)) {
    hush_set_error(hush::msg::json_alloc_failed);
    return nullptr;
  }
  char *text = yyjson_mut_write_opts(doc.get(), 0, nullptr, nullptr, nullptr);
  if (text == nullptr) {
    hush_set_error(hush::msg::json_write_failed);
    return nullptr;
  }
  return text;
}

} // namespace hush

extern "C" {

char *hush_build_analyze_json(int32_t sample_rate, const hush_chapter *chapters, int32_t count,
                              float duration_s, float removed_s) {
  return hush::build_report(sample_rate, chapters, count, duration_s, removed_s, nullptr);
}

} // extern "C"
