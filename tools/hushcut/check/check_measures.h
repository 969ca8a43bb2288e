// The figures that hushcut check holds against its rules, read from the library's report with
// loudness and from the level envelope of the analysis's frames.
#ifndef HUSHCUT_TOOL_CHECK_MEASURES_H
#define HUSHCUT_TOOL_CHECK_MEASURES_H

#include "check/check_rules.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hushcut_tool {

// The loudest frame of each of n bins that the analysis's frames were reduced to (bin i holds
// frames floor(i*F/n) up to floor((i+1)*F/n), at least one); empty when there is none.
struct frame_bins {
  std::vector<float> max_db;
};

// The measures of one recording. report_text: the library's report, analysed with "loudness"
// and without padding, so that the chapters' ends are where the speech ends; no_loudness: why
// the report has no loudness, when it has none. Returns false with a message in error when the
// report cannot be read.
bool measure_recording(const std::string &report_text, const frame_bins &bins,
                       const std::string &no_loudness, recording_measures &out, std::string &error);

} // namespace hushcut_tool

#endif
