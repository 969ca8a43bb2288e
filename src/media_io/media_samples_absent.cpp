// A reader's source in a build without FFmpeg's libraries: no recording but a WAV file can be read.
#include "media_io/media_io.h"

#include "base/messages.h"

#include <cstring>

namespace hush {

// Only a WAV file can be read: a file that is no WAV at all fails for want of the media
// libraries, one that is a WAV file the reader refuses keeps the reader's message.
int32_t open_media_samples(const char *, const char *wav_message, source_ptr *, source_info *) {
  const bool no_wav = std::strcmp(wav_message, msg::not_riff_wave) == 0 ||
                      std::strcmp(wav_message, msg::file_too_small) == 0;
  hush_set_error(no_wav ? msg::no_media_support : wav_message);
  return -1;
}

} // namespace hush
