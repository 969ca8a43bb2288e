// What hushcut check prints for a file: a table of its rules, or a JSON line for scripts, and
// the summary of a run.
#ifndef HUSHCUT_TOOL_CHECK_REPORT_H
#define HUSHCUT_TOOL_CHECK_REPORT_H

#include "check/check_rules.h"

#include <string>
#include <vector>

namespace hushcut_tool {

struct file_verdict {
  std::string file; // as given, or the folder and the chapter file's name
  std::vector<rule_result> results;
  std::string error; // why the file could not be checked; "" when it was
  bool pass() const;
};

// "FILE: passes all 7 audiobook rules" and a row per rule: the rule, the measured figure, the
// limit, pass or FAIL, and a note where there is one.
std::string render_check_table(const file_verdict &v, const std::string &set);

// One line: {"file":...,"rules":...,"pass":...,"checks":[{"rule":...,"value":...,"unit":...,
// "min":...,"max":...,"pass":...,"note":...}, ...]}, or with "error" in place of "checks".
std::string render_check_json(const file_verdict &v, const std::string &set);

// "2 of 3 files pass the audiobook rules", and how many could not be checked.
std::string check_summary(const std::vector<file_verdict> &verdicts, const std::string &set);

} // namespace hushcut_tool

#endif
