// Results output: the analysis report and the chapter export.
#include "hush_internal.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <sys/types.h>

#include <yyjson.h>

using hush::heap_ptr;

namespace {

struct mut_doc_deleter {
  void operator()(yyjson_mut_doc *d) const { yyjson_mut_doc_free(d); }
};

// Builds the report into doc; false when any value could not be allocated.
bool build_report(yyjson_mut_doc *doc, int32_t sample_rate, const hush_chapter *chapters,
                  int32_t count, float duration_s, float removed_s) {
  yyjson_mut_val *root = yyjson_mut_obj(doc);
  if (root == nullptr) return false;
  yyjson_mut_doc_set_root(doc, root);
  if (!yyjson_mut_obj_add_sint(doc, root, "sample_rate", sample_rate) ||
      !yyjson_mut_obj_add_real(doc, root, "duration_s", static_cast<double>(duration_s)) ||
      !yyjson_mut_obj_add_real(doc, root, "silences_removed_s", static_cast<double>(removed_s)))
    return false;
  yyjson_mut_val *arr = yyjson_mut_arr(doc);
  if (arr == nullptr) return false;
  for (int32_t k = 0; k < count; ++k) {
    const hush_chapter &c = chapters[k];
    const float dur = c.t1 - c.t0;
    yyjson_mut_val *obj = yyjson_mut_obj(doc);
    if (obj == nullptr || !yyjson_mut_obj_add_sint(doc, obj, "i", static_cast<int64_t>(k) + 1) ||
        !yyjson_mut_obj_add_real(doc, obj, "t0", static_cast<double>(c.t0)) ||
        !yyjson_mut_obj_add_real(doc, obj, "t1", static_cast<double>(c.t1)) ||
        !yyjson_mut_obj_add_real(doc, obj, "dur", static_cast<double>(dur)) ||
        !yyjson_mut_obj_add_real(doc, obj, "peak_db", static_cast<double>(c.peak_db)) ||
        !yyjson_mut_arr_append(arr, obj))
      return false;
  }
  return yyjson_mut_obj_add_val(doc, root, "chapters", arr);
}

// Sample index of a cut position, clamped to [0, n] before conversion so that no time, however
// extreme, converts out of range.
int32_t cut_index(float pos, int32_t n) {
  const double d = static_cast<double>(pos);
  if (!(d > 0.0)) return 0;
  if (d >= static_cast<double>(n)) return n;
  return static_cast<int32_t>(d);
}

// Writes the whole report text; false when it could not be written or closed.
bool write_text(const char *path, const char *text) {
  std::FILE *f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const size_t len = std::strlen(text);
  const bool written = std::fwrite(text, 1, len, f) == len;
  return std::fclose(f) == 0 && written;
}

} // namespace

extern "C" {

char *hush_build_analyze_json(int32_t sample_rate, const hush_chapter *chapters, int32_t count,
                              float duration_s, float removed_s) {
  std::unique_ptr<yyjson_mut_doc, mut_doc_deleter> doc(yyjson_mut_doc_new(nullptr));
  // A report missing a member or a chapter would be a wrong result, so any failed allocation
  // fails the whole report.
  if (!doc || !build_report(doc.get(), sample_rate, chapters, count, duration_s, removed_s)) {
    hush_set_error("json alloc failed");
    return nullptr;
  }
  char *text = yyjson_mut_write_opts(doc.get(), 0, nullptr, nullptr, nullptr);
  if (text == nullptr) {
    hush_set_error("json write failed");
    return nullptr;
  }
  return text;
}

int32_t hush_write_chapters_impl(const char *wav_path, const hush_opts *opts, const char *out_dir) {
  if (opts == nullptr || out_dir == nullptr || wav_path == nullptr) {
    hush_set_error("NULL argument to write_chapters");
    return -1;
  }
  // "chapters.json" is the longest name formed (ch_10000.wav is shorter), so a directory that fits
  // it fits every name; a shortened path could name another file.
  char path[1024];
  const int json_len = std::snprintf(path, sizeof path, "%s/chapters.json", out_dir);
  if (json_len < 0 || json_len >= static_cast<int>(sizeof path)) {
    hush_set_error("out_dir path too long");
    return -1;
  }
  struct stat st;
  if (stat(out_dir, &st) != 0) {
    if (mkdir(out_dir, 0755) != 0 && errno != EEXIST) {
      hush_set_error("cannot create out_dir");
      return -1;
    }
  } else if (!S_ISDIR(st.st_mode)) {
    hush_set_error("out_dir exists but is not a directory");
    return -1;
  }

  hush::wav_owner audio;
  if (hush_wav_read(wav_path, &audio.wav, nullptr) != 0) return -1;
  const hush_wav &w = audio.wav;
  heap_ptr<hush_chapter> chapters;
  int32_t n_chapters = 0;
  float removed_s = 0.0f;
  if (hush::find_chapters(w.samples, w.n_frames, w.sample_rate, opts, nullptr, &chapters,
                          &n_chapters, &removed_s) != 0)
    return -1;

  const float rate = static_cast<float>(w.sample_rate);
  for (int32_t k = 1; k <= n_chapters; ++k) {
    const hush_chapter &c = chapters.get()[k - 1];
    const float start_pos = std::floor(c.t0 * rate);
    const float end_pos = std::ceil(rate * c.t1);
    const int32_t start = cut_index(start_pos, w.n_frames);
    int32_t end = cut_index(end_pos, w.n_frames);
    if (end < start) end = start;
    std::snprintf(path, sizeof path, "%s/ch_%03d.wav", out_dir, static_cast<int>(k));
    if (hush_wav_write_pcm16(path, w.samples + start, end - start, w.sample_rate) != 0) return -1;
  }

  const float duration_s = static_cast<float>(w.n_frames) / rate;
  heap_ptr<char> report(
      hush_build_analyze_json(w.sample_rate, chapters.get(), n_chapters, duration_s, removed_s));
  if (!report) return -1;
  std::snprintf(path, sizeof path, "%s/chapters.json", out_dir);
  if (!write_text(path, report.get())) {
    hush_set_error("cannot write chapters.json");
    return -1;
  }
  return n_chapters;
}

} // extern "C"
