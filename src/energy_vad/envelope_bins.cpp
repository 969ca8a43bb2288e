// The level envelope reduced to a number of bins for display, each keeping its lowest and highest
// frame so that short peaks and dips stay visible at any width.
#include "energy_vad/energy_vad.h"

namespace {

// The lowest and highest of frames [a, b) of the envelope that is head followed by tail.
void bin_range(const hush::level_frames &f, int64_t a, int64_t b, float *lo, float *hi) {
  float mn = f.frame(a), mx = mn;
  for (int64_t k = a + 1; k < b; ++k) {
    const float v = f.frame(k);
    mn = v < mn ? v : mn;
    mx = v > mx ? v : mx;
  }
  *lo = mn;
  *hi = mx;
}

} // namespace

namespace hush {

void envelope_bins(const level_frames &frames, int32_t n_points, float *min_db, float *max_db) {
  const int64_t total = frames.count();
  const int64_t n = n_points;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t a = i * total / n;
    int64_t b = (i + 1) * total / n;
    if (b < a + 1) b = a + 1; // more bins than frames: a frame shows in several bins
    bin_range(frames, a, b, min_db + i, max_db + i);
  }
}

} // namespace hush
