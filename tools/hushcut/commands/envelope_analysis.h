// The analysis of one input together with its level envelope, for the pictures of a recording.
#ifndef HUSHCUT_TOOL_ENVELOPE_ANALYSIS_H
#define HUSHCUT_TOOL_ENVELOPE_ANALYSIS_H

#include "commands/input_analysis.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hushcut_tool {

// Per bin, the lowest and highest level (dBFS) of the analysis's 20 ms frames in it; the bins
// divide the recording's duration evenly.
struct level_envelope {
  std::vector<float> min_db, max_db;
  bool band = false; // the level above 200 Hz, which the options measured the levels on
  size_t size() const { return max_db.size(); }
};

// What a picture asks of the analysis.
struct envelope_request {
  int32_t n_points = 0; // the envelope's bins; 0 for no envelope
  // Loudness in the report too, for a regular file and where the library measures it; otherwise
  // the report comes without.
  bool loudness = false;
};

// The library's report for any input (a WAV file exactly, other media decoded, "-" standard
// input) with its envelope, or null with the library's failure in error. The envelope is that of
// the level the report's threshold and noise floor were measured on.
report_text analyse_with_envelope(const std::string &path, const std::string &options,
                                  const envelope_request &request, level_envelope &envelope,
                                  hushcut_progress_cb cb, void *user_data, failure &error);

// The envelope in n bins (1 <= n <= env.size()), each the lowest and highest of the bins of env
// it covers: bin k those from ceil(k*m/n) on. With env a bin a frame (m above the F frames) and
// n = F, bin k is frame k alone, as the library puts frame k first in bin ceil(k*m/F).
level_envelope merge_bins(const level_envelope &env, size_t n);

// The analysis's frame count for a report's duration: its samples at 16 kHz in 20 ms frames
// 10 ms apart, at least one.
int64_t analysis_frames(double duration_s);

} // namespace hushcut_tool

#endif
