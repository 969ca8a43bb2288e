/*
 * Runs the library's analysis while collecting a per-bin minimum and maximum level curve, and
 * reduces such a curve to another number of bins.
 */
#include "envelope_analysis.h"

#include <algorithm>

namespace hushcut_tool {

report_text analyse_with_envelope(const std::string &path, const std::string &options,
                                  int32_t n_points, level_envelope &envelope,
                                  hushcut_progress_cb cb, void *user_data, std::string &error) {
  // The library fills these buffers through raw pointers, so both need n_points elements before
  // the call; n_points must not be negative, as the cast would make it huge.
  envelope.min_db.assign(static_cast<size_t>(n_points), 0.0f);
  envelope.max_db.assign(static_cast<size_t>(n_points), 0.0f);
  report_text text(hushcut_analyze_envelope(path.c_str(), options.c_str(), n_points,
                                            envelope.min_db.data(), envelope.max_db.data(), cb,
                                            user_data));
  error = text ? "" : hushcut_last_error();
  // A failed analysis hands back an empty envelope, not zeros or half-filled bins.
  if (!text) envelope = level_envelope{};
  return text;
}

level_envelope merge_bins(const level_envelope &env, size_t n) {
  level_envelope out;
  const size_t m = env.size();
  if (m == 0 || n == 0) return out;
  out.min_db.resize(n);
  out.max_db.resize(n);
  // With m = 10 and n = 4 the ranges are [0,2), [2,5), [5,7), [7,10); with n above m, source bins
  // repeat.
  for (size_t k = 0; k < n; k++) {
    // The same division as the library's: every bin gets at least one source bin.
    size_t a = k * m / n, b = std::max(a + 1, (k + 1) * m / n);
    out.min_db[k] = *std::min_element(env.min_db.begin() + a, env.min_db.begin() + b);
    out.max_db[k] = *std::max_element(env.max_db.begin() + a, env.max_db.begin() + b);
  }
  return out;
}

} // namespace hushcut_tool
