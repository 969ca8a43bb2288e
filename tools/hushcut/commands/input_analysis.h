// The analysis of one input of any kind: a WAV file through the library's exact reader, anything
// else (and standard input, "-") through its media decoding.
#ifndef HUSHCUT_TOOL_INPUT_ANALYSIS_H
#define HUSHCUT_TOOL_INPUT_ANALYSIS_H

#include "support/library_failure.h"

#include <hushcut.h>

#include <memory>
#include <string>

namespace hushcut_tool {

struct report_text_free {
  void operator()(char *s) const { hushcut_free_string(s); }
};
using report_text = std::unique_ptr<char, report_text_free>;

// The library's report, or null with its failure in error.
report_text analyse_input(const std::string &path, const std::string &options,
                          hushcut_progress_cb cb, void *user_data, failure &error);

} // namespace hushcut_tool

#endif
