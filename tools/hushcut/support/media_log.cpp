// The tool owns its process, so it may set the media libraries' process-wide log level, which the
// library itself leaves to its host.
#include "support/media_log.h"

#if defined(HUSHCUT_TOOL_MEDIA)
extern "C" {
#include <libavutil/log.h>
}
#endif

void silence_media_log() {
#if defined(HUSHCUT_TOOL_MEDIA)
  av_log_set_level(AV_LOG_QUIET);
#endif
}
