// Library interface: the per-thread error text, the progress relay, the options and the exported
// entry points.
#include "hush_internal.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <yyjson.h>

using hush::heap_ptr;

namespace {

thread_local char g_err[512];

const char *stage_name(int32_t stage) {
  switch (stage) {
  case HUSH_STAGE_RESAMPLE: return "resample";
  case HUSH_STAGE_DETECT: return "detect";
  case HUSH_STAGE_DONE: return "done";
  default: return "read";
  }
}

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

} // namespace

extern "C" {

void hush_set_error(const char *msg) {
  if (msg == nullptr) {
    g_err[0] = '\0';
    return;
  }
  std::snprintf(g_err, sizeof g_err, "%s", msg);
}

void hush_clear_error(void) { g_err[0] = '\0'; }

const char *hushcut_last_error(void) { return g_err; }

int32_t hush_progress_report(hush_progress *progress, int32_t percent, int32_t stage) {
  if (progress == nullptr || progress->callback == nullptr) return 0;
  if (percent > 100) percent = 100;
  if (percent < 0) percent = 0;
  if (progress->last_percent >= percent && stage == progress->last_stage) return 0;
  const int32_t deliver = progress->last_percent > percent ? progress->last_percent : percent;
  progress->last_percent = deliver;
  progress->last_stage = stage;
  if (progress->callback(deliver, stage_name(stage), progress->user_data) != 0) {
    hush_set_error("cancelled");
    return -1;
  }
  return 0;
}

void hush_opts_defaults(hush_opts *out) {
  out->threshold_db = -40.0f;
  out->min_silence_s = 0.8f;
  out->min_chapter_s = 5.0f;
  out->padding_s = 0.25f;
  out->max_chapter_s = 0.0f;
  out->sample_rate = 16000;
}

int32_t hush_parse_opts(const char *opts_json, hush_opts *out) {
  hush_opts_defaults(out);
  if (opts_json == nullptr || opts_json[0] == '\0') return 0;
  if (std::strcmp(opts_json, "{}") == 0) return 0;
  // Without the in-situ flag the reader does not write to its input.
  std::unique_ptr<yyjson_doc, doc_deleter> doc(
      yyjson_read_opts(const_cast<char *>(opts_json), std::strlen(opts_json), 0, nullptr, nullptr));
  if (!doc) {
    hush_set_error("invalid options JSON");
    return -1;
  }
  yyjson_val *root = yyjson_doc_get_root(doc.get());
  if (!yyjson_is_obj(root)) {
    hush_set_error("options must be a JSON object");
    return -1;
  }
  hush_opts o = *out;
  read_float(root, "threshold_db", &o.threshold_db);
  read_float(root, "min_silence_s", &o.min_silence_s);
  read_float(root, "min_chapter_s", &o.min_chapter_s);
  read_float(root, "padding_s", &o.padding_s);
  read_float(root, "max_chapter_s", &o.max_chapter_s);
  read_rate(root, "sample_rate", &o.sample_rate);
  *out = o;
  return 0;
}

const char *hushcut_version(void) { return "1.1.0"; }

void hushcut_free_string(char *s) { std::free(s); }

char *hushcut_analyze_pcm(const float *pcm, int32_t n_samples, const char *opts_json) {
  hush_clear_error();
  if (pcm == nullptr && n_samples > 0) {
    hush_set_error("NULL pcm");
    return nullptr;
  }
  if (n_samples < 0) {
    hush_set_error("negative n_samples");
    return nullptr;
  }
  hush_opts opts;
  if (hush_parse_opts(opts_json, &opts) != 0) return nullptr;
  const int32_t rate = opts.sample_rate >= 1 ? opts.sample_rate : 16000;

  heap_ptr<hush_chapter> chapters;
  int32_t n_chapters = 0;
  float removed_s = 0.0f;
  float duration_s = 0.0f;
  if (n_samples == 0) {
    hush_chapter *none = nullptr;
    if (hush_detect_chapters(nullptr, 0, &opts, &none, &n_chapters, &removed_s, &duration_s,
                             nullptr) != 0)
      return nullptr;
    chapters.reset(none);
  } else {
    if (hush::find_chapters(pcm, n_samples, rate, &opts, nullptr, &chapters, &n_chapters,
                            &removed_s) != 0)
      return nullptr;
    duration_s = static_cast<float>(n_samples) / static_cast<float>(rate);
  }
  return hush_build_analyze_json(rate, chapters.get(), n_chapters, duration_s, removed_s);
}

char *hushcut_analyze_progress(const char *wav_path, const char *opts_json, hushcut_progress_cb cb,
                               void *user_data) {
  hush_clear_error();
  if (wav_path == nullptr) {
    hush_set_error("NULL wav path");
    return nullptr;
  }
  hush_opts opts;
  if (hush_parse_opts(opts_json, &opts) != 0) return nullptr;
  hush_progress progress{cb, user_data, -1, 0};
  if (hush_progress_report(&progress, 0, HUSH_STAGE_READ) != 0) return nullptr;

  hush::wav_owner audio;
  if (hush_wav_read(wav_path, &audio.wav, &progress) != 0) return nullptr;
  const hush_wav &w = audio.wav;
  heap_ptr<hush_chapter> chapters;
  int32_t n_chapters = 0;
  float removed_s = 0.0f;
  if (hush::find_chapters(w.samples, w.n_frames, w.sample_rate, &opts, &progress, &chapters,
                          &n_chapters, &removed_s) != 0)
    return nullptr;
  const float duration_s = static_cast<float>(w.n_frames) / static_cast<float>(w.sample_rate);
  heap_ptr<char> report(
      hush_build_analyze_json(w.sample_rate, chapters.get(), n_chapters, duration_s, removed_s));
  chapters.reset();
  hush_wav_free(&audio.wav); // the audio goes before the final report, as the chapters did
  if (!report) return nullptr;
  if (hush_progress_report(&progress, 100, HUSH_STAGE_DONE) != 0) return nullptr;
  return report.release();
}

char *hushcut_analyze(const char *wav_path, const char *opts_json) {
  return hushcut_analyze_progress(wav_path, opts_json, nullptr, nullptr);
}

int32_t hushcut_write_chapters(const char *wav_path, const char *opts_json, const char *out_dir) {
  hush_clear_error();
  if (wav_path == nullptr) {
    hush_set_error("NULL wav path");
    return -1;
  }
  if (out_dir == nullptr) {
    hush_set_error("NULL out_dir");
    return -1;
  }
  hush_opts opts;
  if (hush_parse_opts(opts_json, &opts) != 0) return -1;
  return hush_write_chapters_impl(wav_path, &opts, out_dir);
}

} // extern "C"
