/*
 * Turns the verdict on a file into text: an aligned table for people, one JSON line for scripts,
 * and a closing count for a whole run. Both renderers ask fixes_for once for the full result list
 * and then walk results and fixes by the same index, so the two vectors must stay parallel.
 * Figures go through shown_value first, so what is printed is what the limits were held against.
 * The table reads the results alone, while the JSON line and the summary also look at error.
 */
#include "check/check_report.h"

#include "check/check_fixes.h"
#include "render/formats.h"
#include "support/console.h"

#include <algorithm>
#include <cmath>

namespace hushcut_tool {
namespace {

std::string figure_text(const rule_result &r) {
  const double v = r.measured.value;
  if (std::isnan(v)) return "-";
  const std::string unit = *r.of->unit ? std::string(" ") + r.of->unit : "";
  return printf_string("%.*f", r.of->decimals, shown_value(*r.of, v)) + unit;
}

// JSON has no NaN or infinity, so a figure without a finite value is written as null.
std::string json_number(double v, int decimals) {
  return std::isfinite(v) ? printf_string("%.*f", decimals, v) : "null";
}

// {"gain_db":2.3,"limiter":true}: the switches as true or false, the rest to two decimals.
std::string fix_json(const rule_fix &f) {
  std::string out = "{";
  for (const auto &[name, value] : f.figures) {
    // Anything beyond the opening brace means a member is already there and a comma is due. Names
    // go in unescaped, so they must hold no quotes or backslashes.
    out += (out.size() > 1 ? ",\"" : "\"") + name + "\":";
    if (name == "limiter" || name == "replace_silence")
      out += value != 0 ? "true" : "false";
    else
      out += printf_string("%.10g", value);
  }
  return out + "}";
}

size_t failures(const file_verdict &v) {
  return static_cast<size_t>(std::count_if(v.results.begin(), v.results.end(),
                                           [](const rule_result &r) { return !r.pass; }));
}

} // namespace

// The error test is needed because a file with no results has no failures and would otherwise
// count as passed.
bool file_verdict::pass() const { return error.empty() && failures(*this) == 0; }

std::string render_check_table(const file_verdict &v, const std::string &set) {
  const size_t n = v.results.size(), failed = failures(v);
  std::string out =
      v.file + ": " +
      (failed == 0 ? printf_string("passes all %zu %s rules", n, set.c_str())
                   : printf_string("fails %zu of %zu %s rules", failed, n, set.c_str())) +
      "\n";
  std::vector<std::vector<std::string>> rows = {{"rule", "measured", "limit", "result", ""}};
  const std::vector<rule_fix> fixes = fixes_for(v.results);
  for (size_t i = 0; i < n; i++) {
    const rule_result &r = v.results[i];
    std::string note = r.measured.note;
    if (!fixes[i].empty()) note += (note.empty() ? "fix: " : "; fix: ") + fixes[i].words;
    rows.push_back({r.of->name, figure_text(r), limit_text(*r.of), r.pass ? "pass" : "FAIL", note});
  }
  // Only the first four columns are padded; the note comes last and may run to any length. The
  // heading row counts too, so "measured" keeps its column at least 8 wide.
  size_t w[4] = {0, 0, 0, 0};
  for (const auto &row : rows)
    for (size_t k = 0; k < 4; k++)
      w[k] = std::max(w[k], row[k].size());
  for (const auto &row : rows) {
    std::string line = "  ";
    for (size_t k = 0; k < 4; k++) {
      // The figures line up on their right, so their decimals stand under each other.
      const std::string pad(w[k] - row[k].size(), ' ');
      line += (k == 1 ? pad + row[k] : row[k] + pad) + "  ";
    }
    line += row[4];
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  return out;
}

std::string render_check_json(const file_verdict &v, const std::string &set) {
  std::string out = "{\"file\":" + json_string(v.file) + ",\"rules\":" + json_string(set) +
                    ",\"pass\":" + (v.pass() ? "true" : "false");
  // The object ends here without checks; pass is already false, since pass() looks at error too.
  if (!v.error.empty()) return out + ",\"error\":" + json_string(v.error) + "}\n";
  out += ",\"checks\":[";
  const std::vector<rule_fix> fixes = fixes_for(v.results);
  for (size_t i = 0; i < v.results.size(); i++) {
    const rule_result &r = v.results[i];
    const double shown = shown_value(*r.of, r.measured.value);
    out += std::string(i ? "," : "") + "{\"rule\":" + json_string(r.of->id) +
           ",\"value\":" + json_number(shown, r.of->decimals) +
           ",\"unit\":" + json_string(r.of->unit);
    // An open side is infinite and gets no member: a limit of at most -3 gives "max":-3 and no
    // "min".
    if (std::isfinite(r.of->lo)) out += ",\"min\":" + printf_string("%.10g", r.of->lo);
    if (std::isfinite(r.of->hi)) out += ",\"max\":" + printf_string("%.10g", r.of->hi);
    out += std::string(",\"pass\":") + (r.pass ? "true" : "false");
    if (!r.measured.note.empty()) out += ",\"note\":" + json_string(r.measured.note);
    if (!fixes[i].empty()) out += ",\"fix\":" + fix_json(fixes[i]);
    out += "}";
  }
  return out + "]}\n";
}

std::string check_summary(const std::vector<file_verdict> &verdicts, const std::string &set) {
  const size_t n = verdicts.size();
  size_t passed = 0, unread = 0;
  for (const file_verdict &v : verdicts) {
    // An unread file adds to n and unread but not to passed: two passes and one unread file give
    // "2 of 3 files pass".
    passed += v.pass();
    unread += !v.error.empty();
  }
  std::string out = printf_string("%zu of %zu %s the %s rules", passed, n,
                                  n == 1 ? "file passes" : "files pass", set.c_str());
  if (unread) out += printf_string(" (%zu could not be checked)", unread);
  return out + "\n";
}

} // namespace hushcut_tool
