// Short stretches of speech (a heading, a name read out) kept by joining them to the nearer
// neighbouring run instead of dropping them.
#include "base/base.h"
#include "energy_vad/energy_vad.h"

#include "base/messages.h"
#include "energy_vad/chapter_steps.h"

namespace hush {

// Each pass joins every short run to the neighbour across the shorter gap (the earlier one on a
// tie); two short runs joined may still be short and join on in the next pass. Every pass joins
// something until no short run is left or one run is, which stays as it is.
int32_t join_short(growing<run> &runs, int32_t n_frames, float duration, float min_chapter_s) {
  growing<unsigned char> join_next; // join_next[i]: run i and run i + 1 become one
  for (;;) {
    const size_t k = runs.size;
    if (k < 2) return 0;
    join_next.size = 0;
    for (size_t i = 0; i < k; ++i)
      if (!join_next.push(0)) {
        hush_set_error(msg::out_of_memory);
        return -1;
      }
    bool any = false;
    for (size_t i = 0; i < k; ++i) {
      const run r = runs[i];
      if (!(min_chapter_s > run_end(r, n_frames, duration) - run_start(r))) continue;
      const int64_t left = i > 0 ? int64_t{r.first} - runs[i - 1].end : INT64_MAX;
      const int64_t right = i + 1 < k ? int64_t{runs[i + 1].first} - r.end : INT64_MAX;
      if (left <= right) {
        join_next[i - 1] = 1;
      } else {
        join_next[i] = 1;
      }
      any = true;
    }
    if (!any) return 0;
    size_t out = 0;
    for (size_t i = 0; i < k; ++i) {
      if (i > 0 && join_next[i - 1]) {
        runs[out - 1].end = runs[i].end;
      } else {
        runs[out++] = runs[i];
      }
    }
    runs.size = out;
  }
}

} // namespace hush
