// The loudness meter of a build without libebur128 (the CMake option HUSHCUT_LOUDNESS off): the
// option parser refuses "loudness": true, so no meter is ever started; if one is, it fails.
#include "loudness/loudness_meter.h"

#include "brelvox_silence/messages.h"

#include <cmath>

namespace hush {

bool loudness_built() { return false; }

int32_t loudness_meter::start(uint32_t, int32_t) {
  hush_set_error(msg::no_loudness_support);
  return -1;
}

int32_t loudness_meter::add(const float *, size_t) {
  hush_set_error(msg::no_loudness_support);
  return -1;
}

void loudness_meter::figures(loudness_figures *out) const {
  *out = loudness_figures{-HUGE_VAL, 0.0, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
}

void loudness_meter::reset() {}

} // namespace hush
