// The loudness meter of a build without libebur128 (the CMake option HUSHCUT_LOUDNESS off): every
// analysis refuses "loudness": true before it starts, so no meter is ever started; one that is
// fails.
#include "loudness/loudness_meter.h"

#include "base/messages.h"

namespace hush {

bool loudness_built() { return false; }

int32_t loudness_meter::start(uint32_t, int32_t, int64_t) {
  hush_set_error(msg::no_loudness_support);
  return -1;
}

int32_t loudness_meter::add(const float *, size_t) {
  hush_set_error(msg::no_loudness_support);
  return -1;
}

void loudness_meter::finish(piece_result *out) { *out = piece_result(); }

void loudness_meter::reset() {}

} // namespace hush
