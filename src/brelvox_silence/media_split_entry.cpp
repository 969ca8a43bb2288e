// The exported split and mark functions for media files: check the arguments and the output
// before any work, analyse, then write every file under a temporary name and rename them all at
// the end, chapters.json last.
#include "base/base.h"

#include "base/atomic_output.h"
#include "base/messages.h"
#include "brelvox_silence/c_boundary.h"
#include "brelvox_silence/entry.h"
#include "brelvox_silence/given_chapters.h"
#include "media_io/media_write.h"
#include "media_io/output_progress.h"

#include <yyjson.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using hush::chapter_span;
using hush::heap_ptr;

struct doc_freer {
  void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
};

// The chapters and duration of an analysis report.
int32_t read_report(const char *text, std::vector<chapter_span> *chapters, double *duration) {
  std::unique_ptr<yyjson_doc, doc_freer> doc(yyjson_read(text, std::strlen(text), 0));
  yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
  yyjson_val *list = yyjson_obj_get(root, "chapters");
  yyjson_val *dur = yyjson_obj_get(root, "duration_s");
  if (!yyjson_is_arr(list) || !yyjson_is_num(dur)) {
    hush_set_error(hush::msg::bad_analysis_report);
    return -1;
  }
  *duration = yyjson_get_num(dur);
  size_t i, n;
  yyjson_val *c;
  yyjson_arr_foreach(list, i, n, c) {
    yyjson_val *t0 = yyjson_obj_get(c, "t0");
    yyjson_val *t1 = yyjson_obj_get(c, "t1");
    if (!yyjson_is_num(t0) || !yyjson_is_num(t1)) {
      hush_set_error(hush::msg::bad_analysis_report);
      return -1;
    }
    // The report's times are single-precision values written exactly.
    chapters->push_back(chapter_span{static_cast<float>(yyjson_get_num(t0)),
                                     static_cast<float>(yyjson_get_num(t1))});
  }
  return 0;
}

// Opens the recording for writing from it. Standard input, a pipe or a device cannot be read a
// second time after its analysis (a pipe would block the second open), so they are refused.
int32_t open_source(const char *path, hush::media_input *in) {
  if (hush::check_rereadable(path, hush::msg::stdin_not_writable_source,
                             hush::msg::not_regular_source) != 0)
    return -1;
  return hush::media_open(path, in);
}

// Sets the message when an argument is NULL.
bool missing(const void *arg, const char *message) {
  if (arg != nullptr) return false;
  hush_set_error(message);
  return true;
}

// The recording, opened for writing from it, and its analysis. Chapters given in the options
// text ("chapters_json") take the place of those found, their peaks measured on the analysis's
// level frames; titles given ("titles", or the chapters' own) go into the report.
struct analysed {
  hush::media_input in;
  heap_ptr<char> report;
  std::vector<chapter_span> chapters;
  double duration = 0.0;
  hush::given_input given;
  // One title per chapter when the options give any ("titles", or the titles of
  // "chapters_json"; "" for a chapter without one), else empty: for the writers to tag the
  // chapter files with.
  std::vector<std::string> titles;

  // Reads what the options give before any work.
  int32_t read_given(const char *opts_json) { return hush::read_given(opts_json, &given); }

  int32_t run(const char *path, const char *opts_json, hush::output_progress &progress) {
    std::vector<float> frames;
    const hush::envelope_request levels{1, nullptr, nullptr, &frames};
    report.reset(hush::analyze_recording(path, opts_json, progress.analysis_callback(),
                                         progress.analysis_user_data(),
                                         given.has_chapters ? &levels : nullptr));
    if (!report || read_report(report.get(), &chapters, &duration) != 0) return -1;
    if (given.has_chapters && hush::fit_given(&given, duration, &chapters) != 0) return -1;
    titles = hush::given_titles(given, chapters.size());
    if (given.has_chapters || !titles.empty()) {
      report.reset(hush::given_report(report.get(), given.has_chapters ? &chapters : nullptr,
                                      frames, titles));
      if (!report) return -1;
    }
    // The analysis leaves its own text on success; the call's outcome is what follows.
    hush_clear_error();
    return 0;
  }
};

int32_t split_media(const char *path, const char *opts_json, const char *out_dir,
                    const char *format, hushcut_progress_cb cb, void *user_data) {
  hush_clear_error();
  if (missing(path, hush::msg::null_media_path) || missing(out_dir, hush::msg::null_out_dir))
    return -1;
  if (format != nullptr && std::strcmp(format, "copy") != 0 && std::strcmp(format, "wav") != 0 &&
      std::strcmp(format, "flac") != 0) {
    hush_set_error(hush::msg::unknown_output_format);
    return -1;
  }
  if (std::strlen(out_dir) + sizeof "/chapters.json" > 1024) {
    hush_set_error(hush::msg::out_dir_too_long);
    return -1;
  }
  analysed src;
  hush::split_plan plan;
  if (open_source(path, &src.in) != 0 || hush::plan_split(src.in, format, path, &plan) != 0 ||
      src.read_given(opts_json) != 0)
    return -1;
  hush::output_progress progress(cb, user_data);
  if (src.run(path, opts_json, progress) != 0 || hush::make_out_dir(out_dir) != 0) return -1;
  const std::vector<chapter_span> &chapters = src.chapters;

  hush::staged_files staged;
  std::vector<std::string> paths(chapters.size());
  char name[64];
  for (size_t k = 0; k < chapters.size(); ++k) {
    std::snprintf(name, sizeof name, "ch_%03d.%s", static_cast<int>(k + 1), plan.extension);
    if (staged.add(out_dir, name, &paths[k]) != 0) return -1;
  }
  std::string report_path;
  if (staged.add(out_dir, "chapters.json", &report_path) != 0) return -1;
  // Every file gets the recording's tags and pictures, and its own title and track number.
  hush::chapter_extras extras;
  extras.in = &src.in;
  extras.paths = &paths;
  // ID3v2.3 where the recording's frames allow it, as a marked copy has it.
  if (std::strcmp(plan.muxer, "mp3") == 0 && hush::read_id3_tag(src.in, &extras.id3))
    hush::id3_to_v23(&extras.id3);
  if (std::strcmp(plan.muxer, "flac") == 0) hush::read_flac_comments(src.in, &extras.flac_comments);
  // The titles given ("titles", or the given chapters' own), else "Chapter N".
  for (const hush::chapter_mark &m : hush::marks_for(chapters, src.duration, nullptr)) {
    const size_t k = extras.titles.size();
    extras.titles.push_back(k < src.titles.size() && !src.titles[k].empty() ? src.titles[k]
                                                                            : m.title);
  }
  plan.extras = &extras;
  using method = hush::split_plan::method;
  const int32_t written = plan.how == method::packets
                              ? hush::copy_chapter_packets(src.in, chapters, plan, paths, progress)
                          : plan.how == method::pcm
                              ? hush::slice_chapter_pcm(src.in, chapters, plan, paths, progress)
                              : hush::cut_chapter_samples(src.in, chapters, plan, paths, progress);
  if (written != 0) return -1;
  if (!hush::write_staged_text(report_path, src.report.get())) {
    hush_set_error(hush::msg::cannot_write_report);
    return -1;
  }
  if (progress.done() != 0 || staged.commit() != 0) return -1;
  return static_cast<int32_t>(chapters.size());
}

int32_t mark_media(const char *path, const char *opts_json, const char *out_path,
                   const char *titles, hushcut_progress_cb cb, void *user_data) {
  hush_clear_error();
  if (missing(path, hush::msg::null_media_path) || missing(out_path, hush::msg::null_out_path))
    return -1;
  analysed src;
  const char *muxer = nullptr;
  // Options the analysis would refuse are left to it to report, in its place among the steps.
  hush::options opts;
  const bool drop = hush::parse_options(opts_json, &opts) == 0 && opts.drop_streams != 0;
  hush_clear_error();
  std::vector<int> keep;
  if (open_source(path, &src.in) != 0 || hush::plan_marks(src.in, out_path, &muxer) != 0 ||
      hush::plan_mark_streams(src.in, muxer, drop, &keep) != 0 || src.read_given(opts_json) != 0)
    return -1;
  hush::output_progress progress(cb, user_data);
  if (src.run(path, opts_json, progress) != 0) return -1;

  std::string dir, name, temp;
  hush::split_path(out_path, &dir, &name);
  hush::staged_files staged;
  if (staged.add(dir.c_str(), name.c_str(), &temp) != 0) return -1;
  const std::vector<hush::chapter_mark> marks =
      src.given.has_chapters ? hush::given_marks(src.given, src.chapters, titles)
                             : hush::marks_for(src.chapters, src.duration, titles);
  if (hush::write_marked_copy(src.in, muxer, keep, marks, temp, progress) != 0) return -1;
  if (progress.done() != 0 || staged.commit() != 0) return -1;
  return static_cast<int32_t>(src.chapters.size());
}

} // namespace

extern "C" {

int32_t hushcut_split_media(const char *path, const char *opts_json, const char *out_dir,
                            const char *format, hushcut_progress_cb cb, void *user_data) {
  return hush::c_boundary<int32_t>(
      -1, [&] { return split_media(path, opts_json, out_dir, format, cb, user_data); });
}

int32_t hushcut_mark_media(const char *path, const char *opts_json, const char *out_path,
                           const char *titles, hushcut_progress_cb cb, void *user_data) {
  return hush::c_boundary<int32_t>(
      -1, [&] { return mark_media(path, opts_json, out_path, titles, cb, user_data); });
}

} // extern "C"
