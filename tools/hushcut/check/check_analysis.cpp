#include "check/check_analysis.h"

#include "options/presets.h"
#include "support/console.h"

namespace hushcut_tool {
namespace {

// Bins enough for every frame of 2.9 hours, more than an audiobook file may last; a longer
// recording gets two frames or more a bin, each at its loudest.
constexpr int32_t n_bins = 1 << 20;

} // namespace

std::string check_options(bool without_loudness) {
  std::string out = "{";
  for (const option_setting &s : tool_defaults())
    out += "\"" + std::string(s.key) + "\":" +
           (s.is_bool ? std::string(s.number != 0 ? "true" : "false")
                      : printf_string("%.17g", s.number)) +
           ",";
  // One file at a time, so every core goes to it, as analyze gives one file.
  return out + "\"padding_s\":0,\"threads\":0" + (without_loudness ? "}" : ",\"loudness\":true}");
}

report_text analyse_for_check(const std::string &path, hushcut_progress_cb cb, void *user_data,
                              frame_bins &bins, std::string &no_loudness, failure &error) {
  bins.max_db.clear();
  no_loudness.clear();
  std::vector<float> lowest(n_bins), highest(n_bins);
  for (bool without_loudness : {false, true}) {
    const std::string opts = check_options(without_loudness);
    report_text text(hushcut_analyze_envelope(path.c_str(), opts.c_str(), n_bins, lowest.data(),
                                              highest.data(), cb, user_data));
    if (text) {
      bins.max_db = std::move(highest);
      return text;
    }
    error = last_failure();
    // Without the media libraries the envelope is not there; the WAV reader still gives the
    // report. A library without loudness support refuses either call before any reading; what
    // is not built shows when the second round, without loudness, is refused too.
    if (error.code == HUSHCUT_E_NOT_BUILT) text = analyse_input(path, opts, cb, user_data, error);
    if (text || error.code != HUSHCUT_E_NOT_BUILT || without_loudness) return text;
    no_loudness = error.message;
  }
  return nullptr;
}

} // namespace hushcut_tool
