// The analysis report and the chapter export of a WAV file.
#ifndef HUSH_SPLIT_WRITE_H
#define HUSH_SPLIT_WRITE_H

#include "base/base.h"
#include "energy_vad/energy_vad.h"
#include "loudness/loudness.h"

extern "C" {

/* The analysis report as a malloc'ed JSON text. */
HUSHCUT_API char *hush_build_analyze_json(int32_t sample_rate, const hush_chapter *chapters,
                                          int32_t count, float duration_s, float removed_s);

/* The chapter export behind hushcut_write_chapters; returns the chapter count or -1. */
HUSHCUT_API int32_t hush_write_chapters_impl(const char *wav_path, const hush_opts *opts,
                                             const char *out_dir);

} // extern "C"

struct yyjson_mut_doc;
struct yyjson_mut_val;

namespace hush {

/* A report's chapter members "i" (index + 1, counting from 1), "t0", "t1", "dur" and "peak_db",
   added to obj in that order; false when the document runs out of memory. */
bool add_chapter_members(yyjson_mut_doc *doc, yyjson_mut_val *obj, int64_t index, float t0,
                         float t1, float peak_db);

/* hush_build_analyze_json with what notes and loudness (either may be null) add. */
char *build_report(int32_t sample_rate, const hush_chapter *chapters, int32_t count,
                   float duration_s, float removed_s, const chapter_notes *notes,
                   const loudness_set *loudness = nullptr);

/* hush_write_chapters_impl with every option. */
int32_t write_chapters(const char *wav_path, const options *opts, const char *out_dir);

} // namespace hush

#endif // HUSH_SPLIT_WRITE_H
