// The analysis of samples that arrive in pieces: behind the exported stream functions and the
// analysis of media files, which feeds it the decoded frames.
#ifndef HUSH_STREAM_ANALYSIS_H
#define HUSH_STREAM_ANALYSIS_H

#include "base/base.h"
#include "loudness/loudness.h"

#include "energy_vad/sample_pass.h"

#include <vector>

namespace hush {

class stream_analysis {
public:
  // The checks of hushcut_stream_new, in its order and with its messages, into *opts; with
  // loudness_elsewhere, "loudness": true is left to the caller, which measures it and passes it
  // to finish. 0 or -1.
  static int32_t check(int32_t sample_rate, int32_t channels, const char *opts_json,
                       bool loudness_elsewhere, options *opts);
  // Starts with checked arguments; -1 with "out of memory".
  int32_t start(const options &opts, int32_t sample_rate, int32_t channels);

  bool finished() const { return finished_; }
  // Takes n_frames (at least 0) interleaved frames of a known format. Every check and the only
  // allocation come first, so that a failed feed changes nothing.
  int32_t feed(const void *frames, int64_t n_frames, int32_t sample_format);
  // Ends the input and makes the report, which also holds the loudness that `loudness` measures
  // (none when null) of the chapters found; the envelope stays for envelope().
  char *finish(chapter_loudness *loudness);
  // The level envelope so far in n_points (at least 1) bins; -1 with "no level frame yet".
  int32_t envelope(int32_t n_points, float *min_db, float *max_db) const;
  // After finish: the envelope in bins that hushcut_analyze_envelope gives, the speech band's
  // where the options draw it (draws_band), else envelope()'s.
  int32_t drawn_envelope(int32_t n_points, float *min_db, float *max_db) const;
  // Every frame's level so far into out; -1 with "no level frame yet".
  int32_t levels(std::vector<float> *out) const;

private:
  options opts_;
  int32_t rate_ = 0;
  uint32_t channels_ = 0;
  bool finished_ = false;
  sample_pass pass_;
};

} // namespace hush

#endif // HUSH_STREAM_ANALYSIS_H
