#include "check_analysis.h"

#include "console.h"
#include "presets.h"

namespace hushcut_tool {

std::string check_options() {
  std::string out = "{";
  for (const option_setting &s : tool_defaults())
    out += "\"" + std::string(s.key) + "\":" +
           (s.is_bool ? std::string(s.number != 0 ? "true" : "false")
                      : printf_string("%.17g", s.number)) +
           ",";
  return out + "\"padding_s\":0,\"loudness\":true}";
}

report_text analyse_for_check(const std::string &path, hushcut_progress_cb cb, void *user_data,
                              frame_bins &bins, std::string &error) {
  bins.max_db.clear();
  return analyse_input(path, check_options(), cb, user_data, error);
}

} // namespace hushcut_tool
