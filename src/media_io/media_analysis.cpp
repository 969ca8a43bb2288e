// The analysis of a media input: decoded frames go to a stream analysis as they come, so memory
// stays bounded whatever the input's length; progress follows the position in the input.
#include "media_io/media_analysis.h"

#include "brelvox_silence/messages.h"
#include "brelvox_silence/progress_schedule.h"
#include "media_io/media_decoder.h"
#include "media_io/media_loudness.h"

#include <cinttypes>
#include <cstring>

namespace {

struct stream_freer {
  void operator()(hushcut_stream *s) const { hushcut_stream_free(s); }
};
using stream_ptr = std::unique_ptr<hushcut_stream, stream_freer>;

// Reading takes the first 94 percent; the segmentation and the report the rest.
constexpr int32_t kReadShare = 94;
constexpr hush::progress_mark kReadEnd{kReadShare, HUSH_STAGE_READ};

// The report with the count of skipped packets as its last member.
char *with_decode_errors(char *report, int64_t errors) {
  hush::heap_ptr<char> text(report);
  char extra[48];
  const int n = std::snprintf(extra, sizeof extra, ",\"decode_errors\":%" PRId64 "}", errors);
  const size_t len = std::strlen(report); // ends with the closing brace, which extra replaces
  char *out = static_cast<char *>(std::malloc(len + static_cast<size_t>(n)));
  if (out == nullptr) {
    hush_set_error(hush::msg::json_alloc_failed);
    return nullptr;
  }
  std::memcpy(out, report, len - 1);
  std::memcpy(out + len - 1, extra, static_cast<size_t>(n) + 1);
  return out;
}

} // namespace

namespace hush {

char *analyze_media_input(media_input &in, const char *opts_json, hush_progress *progress,
                          const envelope_request *env, media_loudness *loudness) {
  media_decoder decoder;
  if (decoder.open(in) != 0) return nullptr;
  AVIOContext *pb = in.format->pb;
  const int64_t size = pb != nullptr ? avio_size(pb) : -1;

  stream_ptr stream;
  int32_t rate = 0;
  int32_t channels = 0;
  decoded_audio audio;
  for (;;) {
    const int32_t got = decoder.next(&audio);
    if (got < 0) return nullptr;
    if (got == 0) break;
    if (!stream) {
      rate = audio.sample_rate;
      channels = audio.channels;
      stream.reset(stream_new(rate, channels, opts_json, loudness != nullptr));
      if (!stream || (loudness != nullptr && loudness->start(rate, channels) != 0)) return nullptr;
    } else if (audio.sample_rate != rate || audio.channels != channels) {
      hush_set_error(msg::audio_layout_changed);
      return nullptr;
    }
    if (hushcut_stream_feed(stream.get(), audio.data, audio.n_frames, audio.sample_format) != 0)
      return nullptr;
    if (loudness != nullptr) loudness->add(audio);
    if (size > 0) {
      const int64_t pos = avio_tell(pb);
      const int64_t share = pos <= 0 ? 0 : pos >= size ? kReadShare : kReadShare * pos / size;
      if (hush_progress_report(progress, static_cast<int32_t>(share), HUSH_STAGE_READ) != 0)
        return nullptr;
    }
  }
  if (!stream) {
    hush_set_error(msg::no_audio_decoded);
    return nullptr;
  }
  if (report(progress, kReadEnd) != 0 || report(progress, schedule::detect_done) != 0)
    return nullptr;
  heap_ptr<char> text(finish_stream(stream.get(), loudness));
  if (!text) return nullptr;
  if (env != nullptr &&
      hushcut_stream_envelope(stream.get(), env->n_points, env->min_db, env->max_db) != 0)
    return nullptr;
  stream.reset();
  if (decoder.decode_errors() > 0) {
    text.reset(with_decode_errors(text.release(), decoder.decode_errors()));
    if (!text) return nullptr;
  }
  if (report(progress, schedule::finished) != 0) return nullptr;
  return text.release();
}

} // namespace hush
