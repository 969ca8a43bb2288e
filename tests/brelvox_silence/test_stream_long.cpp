// A stream of 25 hours at 48 kHz, past 2^32 frames; it takes a few seconds natively, much longer
// under an emulator, so it carries the CTest label "long" (ctest -L long runs it).
#include "stream_bursts.h"

#include <gtest/gtest.h>

namespace {

TEST(LongStream, TwentyFiveHoursAt48kHz) {
  // 4.32 billion frames, past 2^32: a burst after 2^31 or 2^32 would land elsewhere if a count
  // wrapped.
  const int64_t frames = int64_t{25} * 3600 * 48000;
  const std::vector<int64_t> bursts = {48000 * 10, (int64_t{1} << 31) + 48000,
                                       (int64_t{1} << 32) + 48000, frames - 48000 * 3};
  tone_bursts::expect(tone_bursts::stream(48000, frames, bursts), 48000, frames, bursts);
}

} // namespace
