// Chapter files for speech models: 16 kHz mono 16-bit WAV holding the very samples the analysis
// measures, and a manifest with one JSON line per chapter file, as speech toolkits read them.
#ifndef HUSHCUT_TOOL_SPEECH_FILES_H
#define HUSHCUT_TOOL_SPEECH_FILES_H

#include <hushcut.h>

#include <stdint.h>

#include <string>

namespace hushcut_tool {

/* Analyses input as hushcut_analyze_media does and writes OUTDIR/ch_NNN.wav, frames
   floor(t0 * 16000) to ceil(t1 * 16000) of the library's 16 kHz reader each (single precision, as
   the WAV export cuts), at 16 bits as the export codes them, and OUTDIR/chapters.json, the report
   as the analysis gave it. Every file is written under a temporary name and all are renamed at the
   end, the report last; a failure or Ctrl-C leaves none under a final name. Returns the number of
   chapters, or -1: with the library's failure pending when library_failed, else with the file in
   subject and the problem in error, worded as the library's WAV export words its own. */
int32_t write_speech_chapters(const std::string &input, const std::string &options,
                              const std::string &out_dir, hushcut_progress_cb progress,
                              void *user_data, bool &library_failed, std::string &subject,
                              std::string &error);

/* The manifest of a split: for each chapter of the report, the line
   {"path":"/abs/OUTDIR/ch_001.EXT","start":t0,"end":t1,"duration":dur,"forced":false}, the times
   as the report has them. False with the reason in error. */
bool manifest_text(const std::string &report_json, const std::string &out_dir,
                   const std::string &ext, std::string &out, std::string &error);

/* Writes text to path under a temporary name beside it, then renames it over path. "" or the
   system's reason. */
std::string replace_file(const std::string &path, const std::string &text);

} // namespace hushcut_tool

#endif // HUSHCUT_TOOL_SPEECH_FILES_H
