// What would make a failing rule pass: the gain to the loudness target and whether the peaks
// then need a limiter, the room tone to add or cut, and so on, as figures and as words.
#ifndef HUSHCUT_TOOL_CHECK_FIXES_H
#define HUSHCUT_TOOL_CHECK_FIXES_H

#include "check/check_rules.h"

#include <string>
#include <utility>
#include <vector>

namespace hushcut_tool {

// The fix of one failing rule. figures: the JSON members, in order (the fix object's), each a
// number or, where the name says so, a switch (limiter: 1 or 0); words: the same for the table.
struct rule_fix {
  std::vector<std::pair<std::string, double>> figures;
  std::string words;
  bool empty() const { return figures.empty(); }
};

// The fix of each result, in order; empty for a rule that passes or whose figure is unknown.
// The loudness fix looks at the set's peak rule, the peak fix at the set's loudness rule.
std::vector<rule_fix> fixes_for(const std::vector<rule_result> &results);

} // namespace hushcut_tool

#endif
