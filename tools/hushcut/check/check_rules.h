// The delivery rules that hushcut check applies: one table of every rule of every set, and the
// verdict of a recording's measures against the rules of one set.
#ifndef HUSHCUT_TOOL_CHECK_RULES_H
#define HUSHCUT_TOOL_CHECK_RULES_H

#include <limits>
#include <string>
#include <vector>

namespace hushcut_tool {

// What a rule looks at, and the index of its measurement in recording_measures.
enum class measure {
  rms,
  sample_peak,
  noise_floor,
  head_tone,
  tail_tone,
  sample_rate,
  channels,
  integrated,
  true_peak,
  count
};

// One measured figure. A figure that could not be measured is NaN, with the reason in note.
struct measurement {
  double value = std::numeric_limits<double>::quiet_NaN();
  std::string note;     // what the reader should know about the figure; "" for nothing
  bool refused = false; // fails whatever the value: digital silence where room tone belongs
};

struct recording_measures {
  measurement of[static_cast<int>(measure::count)];
  measurement &operator[](measure m) { return of[static_cast<int>(m)]; }
  const measurement &operator[](measure m) const { return of[static_cast<int>(m)]; }
};

struct rule {
  const char *set;  // "audiobook" or "podcast"
  const char *id;   // the rule's name in -f json
  const char *name; // its name in the table
  measure what;
  double lo, hi;     // the limits, both included; infinite on an open side
  int channels;      // the recordings it applies to: 0 all, 1 mono, 2 two channels or more
  const char *unit;  // "" for a plain count
  int decimals;      // of the figure, as shown and as compared
  const char *limit; // the limit as shown, when the numbers say it badly; else nullptr
  const char *words; // the rule in its source's words, for --help
};

struct rule_result {
  const rule *of;
  measurement measured;
  bool pass;
};

const std::vector<std::string> &rule_set_names();

// The verdict on every rule of the set that applies to the recording, in the table's order.
std::vector<rule_result> apply_rules(const std::string &set, const recording_measures &m);

// The figure rounded as the table shows it: what the limits are held against.
double shown_value(const rule &r, double value);

// "-23 to -18 dB", "-3 dBFS at most", "44100 Hz", ...
std::string limit_text(const rule &r);

// Every rule set with its rules in their sources' words, and how each figure is measured.
std::string rules_help();

} // namespace hushcut_tool

#endif
