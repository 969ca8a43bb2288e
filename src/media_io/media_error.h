// The message of a failed call into FFmpeg's libraries: memory that ran out is told apart from
// the call's own failure, so that it never reads as a damaged input or a refused request.
#ifndef HUSH_MEDIA_ERROR_H
#define HUSH_MEDIA_ERROR_H

#include "base/messages.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>

namespace hush {

/* "out of memory" when rc is AVERROR(ENOMEM), else `otherwise`. */
inline const char *media_failure(int rc, const char *otherwise) {
  return rc == AVERROR(ENOMEM) ? msg::out_of_memory : otherwise;
}

} // namespace hush

#endif // HUSH_MEDIA_ERROR_H
