// A media file as a reader's source (media_samples.cpp, or media_samples_absent.cpp in a build
// without the media libraries).
#ifndef HUSH_MEDIA_SAMPLES_H
#define HUSH_MEDIA_SAMPLES_H

#include "wav_io/mono_source.h"

namespace hush {

// Any other recording, decoded as hushcut_analyze_media decodes it, its frames mixed as a stream
// mixes them. wav_message is why open_wav_samples refused the file; a build without the media
// libraries fails with it or with "built without media support".
int32_t open_media_samples(const char *path, const char *wav_message, source_ptr *out,
                           source_info *info);

} // namespace hush

#endif // HUSH_MEDIA_SAMPLES_H
