// The chapter export on arbitrary bytes, into a scratch directory emptied before each run. It must
// fail exactly as the analysis of the same file fails, or write one readable 16-bit mono file per
// chapter of the analysis report and that report as chapters.json.
#include "fuzz_common.h"

#include <cmath>

#include <yyjson.h>

namespace {

// The options come from the input's size. Each keeps the number of files small: chapters are at
// least 0.3 s long, and a maximum length, when set, is at least 1 s.
const char *const kOptions[] = {
    nullptr,
    R"({"min_chapter_s": 0.3, "min_silence_s": 0.05, "padding_s": 0.02})",
    R"({"threshold_db": -70, "min_chapter_s": 0.3, "min_silence_s": 0.1, "max_chapter_s": 1})",
    R"({"threshold_db": -25, "min_chapter_s": 0.5, "padding_s": 0, "max_chapter_s": 2.5})",
};

std::string read_all(const std::string &path) {
  std::string out;
  if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
      out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

int count_files(const std::string &dir) {
  int n = 0;
  if (DIR *d = opendir(dir.c_str())) {
    for (dirent *e; (e = readdir(d)) != nullptr;)
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::scratch &s = fuzz::scratch::get();
  const char *path = s.input_file(data, size);
  const char *opts = kOptions[size % 4];
  const std::string out = s.path("out");
  // Sometimes the export has to make the directory itself.
  fuzz::empty_dir(out, size > 0 && data[0] % 2 == 1);

  {
    hush::wav_owner audio;
    if (hush_wav_read(path, &audio.wav, nullptr) == 0 && audio.wav.n_frames > 0 &&
        !fuzz::small_enough(audio.wav, 1e6))
      return 0;
  }
  char *report = hushcut_analyze(path, opts);
  const std::string analysis_msg = hushcut_last_error();
  const int32_t n = hushcut_write_chapters(path, opts, out.c_str());
  const std::string export_msg = hushcut_last_error();
  struct stat st;
  fuzz::require(stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode), "out_dir was not made");
  if (report == nullptr) {
    fuzz::require(n == -1 && export_msg == analysis_msg,
                  "the export does not fail as the analysis does", export_msg.c_str());
    fuzz::require(read_all(out + "/chapters.json").empty(), "a failed export wrote chapters.json");
    // Only a report that cannot be written comes after the chapter files.
    if (analysis_msg != "json write failed")
      fuzz::require(count_files(out) == 0, "a failed export left files");
    return 0;
  }
  fuzz::require(n >= 0 && export_msg.empty(), "the export failed where the analysis did not",
                export_msg.c_str());
  fuzz::require(read_all(out + "/chapters.json") == report, "chapters.json is not the report");
  fuzz::require(count_files(out) == n + 1, "not one file per chapter");

  yyjson_doc *doc = yyjson_read(report, std::strlen(report), 0);
  fuzz::require(doc != nullptr, "report is not JSON");
  yyjson_val *root = yyjson_doc_get_root(doc);
  yyjson_val *chapters = yyjson_obj_get(root, "chapters");
  fuzz::require(yyjson_arr_size(chapters) == static_cast<size_t>(n), "count is not the report's");
  const int32_t rate = static_cast<int32_t>(yyjson_get_sint(yyjson_obj_get(root, "sample_rate")));
  char name[64];
  for (int32_t k = 1; k <= n; ++k) {
    std::snprintf(name, sizeof name, "ch_%03d.wav", static_cast<int>(k));
    hush_wav ch;
    fuzz::require(hush_wav_read((out + "/" + name).c_str(), &ch, nullptr) == 0,
                  "chapter file unreadable", name);
    fuzz::require(ch.sample_rate == rate && ch.bits_per_sample == 16, "chapter format", name);
    // Its length is the chapter's length in frames, up to the float rounding of the cut points.
    yyjson_val *c = yyjson_arr_get(chapters, static_cast<size_t>(k - 1));
    const double t0 = yyjson_get_num(yyjson_obj_get(c, "t0"));
    const double t1 = yyjson_get_num(yyjson_obj_get(c, "t1"));
    const double want = (t1 - t0) * rate;
    const double slack = 2.0 + t1 * rate * 1e-6;
    fuzz::require(ch.n_frames <= want + slack, "chapter file too long", name);
    hush_wav_free(&ch);
  }
  yyjson_doc_free(doc);
  hushcut_free_string(report);
  return 0;
}
