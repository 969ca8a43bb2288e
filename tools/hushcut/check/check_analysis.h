// The one analysis that hushcut check measures a recording by: the tool's defaults without
// padding, with loudness, and the level envelope of the analysis's frames.
#ifndef HUSHCUT_TOOL_CHECK_ANALYSIS_H
#define HUSHCUT_TOOL_CHECK_ANALYSIS_H

#include "check/check_measures.h"
#include "commands/input_analysis.h"

#include <string>

namespace hushcut_tool {

// The options text: the tool's defaults, so the levels are those analyze measures; no padding,
// so the chapters end where the speech does; every core; and loudness unless without_loudness.
std::string check_options(bool without_loudness = false);

// The report, with the frames' levels in bins; or null with the library's failure in error. A
// library that measures no loudness gives the report without it, and its reason in
// no_loudness ("" otherwise).
report_text analyse_for_check(const std::string &path, hushcut_progress_cb cb, void *user_data,
                              frame_bins &bins, std::string &no_loudness, failure &error);

} // namespace hushcut_tool

#endif
