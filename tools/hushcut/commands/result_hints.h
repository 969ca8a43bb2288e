// Hints for a result that looks wrong: no chapter, one chapter for a long recording, or a
// threshold so near the speech level that quiet words count as pauses. Each says what the library
// measured and which flag to try; a flag is offered only once an analysis with it has found the
// chapters the hint promises. A threshold the library could not measure is always told of.
#ifndef HUSHCUT_TOOL_RESULT_HINTS_H
#define HUSHCUT_TOOL_RESULT_HINTS_H

#include "render/formats.h"

#include <functional>
#include <string>
#include <vector>

namespace hushcut_tool {

// The report of the same recording analysed with other options; false when it cannot be had (an
// input that is read once, a failure, Ctrl-C).
using analysis_trial = std::function<bool(const std::string &options, report &out)>;

// What the hints are about: the report and its text, the options text the analysis ran with, and
// whether --classic was given.
struct hinted_result {
  const report &r;
  const std::string &report_text;
  const std::string &options;
  bool classic = false;
};

// trial may be empty: then no flag is offered that would have to be tried.
std::vector<std::string> result_hints(const hinted_result &result, const analysis_trial &trial);

// Prints the hints as warnings about file on stderr, after what stdout holds so far; input is the
// path the recording can be read again from ("-" when it cannot).
void print_result_hints(const std::string &file, const std::string &input,
                        const hinted_result &result);

} // namespace hushcut_tool

#endif
