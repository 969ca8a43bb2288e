#include "check_analysis.h"

#include "console.h"
#include "presets.h"

#include <cstring>

namespace hushcut_tool {
namespace {

// Bins enough for every frame of 2.9 hours, more than an audiobook file may last; a longer
// recording gets two frames or more a bin, each at its loudest.
constexpr int32_t n_bins = 1 << 20;

} // namespace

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
  const std::string opts = check_options();
  std::vector<float> lowest(n_bins), highest(n_bins);
  report_text text(hushcut_analyze_envelope(path.c_str(), opts.c_str(), n_bins, lowest.data(),
                                            highest.data(), cb, user_data));
  bins.max_db.clear();
  if (text) {
    bins.max_db = std::move(highest);
    return text;
  }
  // Without the media libraries the envelope is not there; the WAV reader still gives the report.
  if (std::strcmp(hushcut_last_error(), "built without media support") != 0) {
    error = hushcut_last_error();
    return text;
  }
  return analyse_input(path, opts, cb, user_data, error);
}

} // namespace hushcut_tool
