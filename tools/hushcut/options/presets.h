// The presets: named sets of library options for a kind of recording, and the tool's own defaults
// that make an untuned run work on noisy and quiet recordings alike.
#ifndef HUSHCUT_TOOL_PRESETS_H
#define HUSHCUT_TOOL_PRESETS_H

#include <string>
#include <vector>

namespace hushcut_tool {

// One library option: a boolean (number 0 or 1), or a number.
struct option_setting {
  const char *key;
  bool is_bool;
  double number;
};

struct preset {
  const char *name, *purpose;
  std::vector<option_setting> settings;
};

// threshold_auto, keep_short, steady_pauses, noise_entry, speech_band, pause_auto and
// pause_share: what every
// run gets unless --classic is given.
const std::vector<option_setting> &tool_defaults();

const std::vector<preset> &presets();
std::vector<std::string> preset_names();
// nullptr for a name that is no preset.
const preset *find_preset(const std::string &name);

// "key=value key=value ..." as the library receives them.
std::string describe_settings(const std::vector<option_setting> &settings);

// The help paragraph on the defaults, --classic and every preset with its exact values.
std::string presets_help();

} // namespace hushcut_tool

#endif
