#include "commands/envelope_analysis.h"

#include "render/level_lines.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace hushcut_tool {

report_text analyse_with_envelope(const std::string &path, const std::string &options,
                                  const envelope_request &request, level_envelope &envelope,
                                  hushcut_progress_cb cb, void *user_data, failure &error) {
  const auto n = static_cast<size_t>(request.n_points);
  envelope.min_db.assign(n, 0.0f);
  envelope.max_db.assign(n, 0.0f);
  auto analyse = [&](const std::string &opts) {
    report_text text(hushcut_analyze_envelope(path.c_str(), opts.c_str(), request.n_points,
                                              envelope.min_db.data(), envelope.max_db.data(), cb,
                                              user_data));
    error = text ? failure{} : last_failure();
    return text;
  };
  // The loudness is measured on a second reading of the file, which a pipe cannot give.
  struct stat st;
  const bool loudness =
      request.loudness && path != "-" && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const std::string drawn = with_envelope_band(options);
  report_text text = analyse(loudness ? with_loudness(drawn) : drawn);
  // The options are refused before any audio is read, so asking again costs nothing; a library
  // without media support refuses the second call the same way.
  // A recording whose loudness cannot be measured (a rate under the meter's lowest) still gets
  // its picture, without the loudness; any other refusal comes back the same the second time.
  if (!text && loudness &&
      (error.code == HUSHCUT_E_NOT_BUILT || error.code == HUSHCUT_E_UNSUPPORTED))
    text = analyse(drawn);
  if (!text) envelope = level_envelope{};
  envelope.band = text && levels_on_band(options);
  return text;
}

level_envelope merge_bins(const level_envelope &env, size_t n) {
  level_envelope out;
  out.band = env.band;
  const size_t m = env.size();
  if (m == 0 || n == 0) return out;
  out.min_db.resize(n);
  out.max_db.resize(n);
  for (size_t k = 0; k < n; k++) {
    // Rounded up, so that a bin begins where a frame does; every bin gets one source bin or more.
    size_t a = (k * m + n - 1) / n, b = std::max(a + 1, ((k + 1) * m + n - 1) / n);
    out.min_db[k] = *std::min_element(env.min_db.begin() + a, env.min_db.begin() + b);
    out.max_db[k] = *std::max_element(env.max_db.begin() + a, env.max_db.begin() + b);
  }
  return out;
}

int64_t analysis_frames(double duration_s) {
  const int64_t n = std::llround(duration_s * 16000.0);
  return n < 320 ? 1 : (n - 320) / 160 + 1;
}

} // namespace hushcut_tool
