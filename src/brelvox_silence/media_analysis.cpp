// The analysis of a media input: decoded frames go to the stream analysis as they come, so memory
// stays bounded whatever the input's length; progress follows the position in the input.
#include "brelvox_silence/media_analysis.h"

#include "base/messages.h"
#include "base/progress_schedule.h"
#include "brelvox_silence/stream_analysis.h"
#include "media_io/media_decoder.h"
#include "media_io/media_loudness.h"
#include "media_io/segmented_decoder.h"

#include <cinttypes>
#include <cstring>

namespace {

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

// The one decoder on the calling thread, with the input's position after each frame.
class one_piece_source {
public:
  explicit one_piece_source(hush::media_input &in) : in_(in) {}
  int32_t open() { return decoder_.open(in_); }
  int32_t next(hush::decoded_audio *out, int64_t *position) {
    const int32_t got = decoder_.next(out);
    AVIOContext *pb = in_.format->pb;
    if (got == 1 && pb != nullptr) *position = avio_tell(pb);
    return got;
  }
  int64_t decode_errors() const { return decoder_.decode_errors(); }

private:
  hush::media_input &in_;
  hush::media_decoder decoder_;
};

// Segments decoded on worker threads; they refuse nothing, or the recording is decoded again.
class segment_source {
public:
  int32_t next(hush::decoded_audio *out, int64_t *position) { return decoder_.next(out, position); }
  int64_t decode_errors() const { return 0; }
  hush::segmented_decoder &decoder() { return decoder_; }

private:
  hush::segmented_decoder decoder_;
};

// Feeds the frames of source to the stream analysis and makes the report: null with the message
// set, or with *again set when the source gives way to a decode in one piece. Whatever was reported
// by then, that decode reports again, and the relay holds progress where it stood. env, when given,
// receives the level envelope in bins (the speech band's where the options draw it); loudness,
// when given, measures what "loudness": true asks for.
template <typename Source>
char *analyze_frames(Source &source, int64_t size, const char *opts_json, hush_progress *progress,
                     const hush::envelope_request *env, hush::media_loudness *loudness,
                     bool *again) {
  hush::stream_analysis stream;
  bool started = false;
  int32_t rate = 0;
  int32_t channels = 0;
  hush::decoded_audio audio;
  int64_t position = 0;
  for (;;) {
    const int32_t got = source.next(&audio, &position);
    if (got == hush::segmented_decoder::one_piece) {
      *again = true;
      return nullptr;
    }
    if (got < 0) return nullptr;
    if (got == 0) break;
    if (!started) {
      rate = audio.sample_rate;
      channels = audio.channels;
      hush::options opts;
      if (hush::stream_analysis::check(rate, channels, opts_json, loudness != nullptr, &opts) != 0)
        return nullptr;
      if (stream.start(opts, rate, channels) != 0 ||
          (loudness != nullptr && loudness->start(rate, channels) != 0))
        return nullptr;
      started = true;
    } else if (audio.sample_rate != rate || audio.channels != channels) {
      hush_set_error(hush::msg::audio_layout_changed);
      return nullptr;
    }
    // A message that a step left behind on success does not outlive it.
    hush_clear_error();
    if (stream.feed(audio.data, audio.n_frames, audio.sample_format) != 0) return nullptr;
    if (loudness != nullptr) loudness->add(audio, position);
    if (size > 0) {
      const int64_t share = position <= 0      ? 0
                            : position >= size ? kReadShare
                                               : kReadShare * position / size;
      if (hush_progress_report(progress, static_cast<int32_t>(share), HUSH_STAGE_READ) != 0)
        return nullptr;
    }
  }
  if (!started) {
    hush_set_error(hush::msg::no_audio_decoded);
    return nullptr;
  }
  if (hush::report(progress, kReadEnd) != 0 ||
      hush::report(progress, hush::schedule::detect_done) != 0)
    return nullptr;
  hush::heap_ptr<char> text(stream.finish(loudness));
  if (!text) return nullptr;
  if (source.decode_errors() > 0) {
    text.reset(with_decode_errors(text.release(), source.decode_errors()));
    if (!text) return nullptr;
  }
  if (hush::report(progress, hush::schedule::finished) != 0) return nullptr;
  // The caller's bins are written once nothing else can fail the call: a finished analysis that
  // made a report has its frames.
  if (env != nullptr) {
    hush_clear_error();
    if (env->frames != nullptr
            ? stream.levels(env->frames) != 0
            : stream.drawn_envelope(env->n_points, env->min_db, env->max_db) != 0)
      return nullptr;
  }
  return text.release();
}

int64_t input_size(const hush::media_input &in) {
  AVIOContext *pb = in.format->pb;
  return pb != nullptr ? avio_size(pb) : -1;
}

} // namespace

namespace hush {

char *analyze_media_input(media_input &in, const char *opts_json, hush_progress *progress,
                          const envelope_request *env, media_loudness *loudness) {
  one_piece_source source(in);
  if (source.open() != 0) return nullptr;
  bool again = false;
  return analyze_frames(source, input_size(in), opts_json, progress, env, loudness, &again);
}

char *analyze_media_file(const char *path, media_input &in, const char *opts_json, int32_t workers,
                         hush_progress *progress, const envelope_request *env,
                         media_loudness *loudness) {
  segment_layout layout;
  if (!plan_segments(path, in, workers, &layout))
    return analyze_media_input(in, opts_json, progress, env, loudness);
  {
    // The decoder must open here as it does on one thread, so that its failure is the same.
    codec_context probe;
    if (open_audio_codec(in.stream(), &probe) != 0) return nullptr;
  }
  const int64_t size = input_size(in);
  // Decoded cleanly in segments, the file can be decoded again from its marks after the same
  // pre-roll; decoded again in one piece, it is decoded from the start.
  if (loudness != nullptr) loudness->set_preroll(layout.preroll);
  {
    segment_source source;
    bool again = false;
    if (source.decoder().start(in, layout) == 0) {
      heap_ptr<char> text(analyze_frames(source, size, opts_json, progress, env, loudness, &again));
      if (!again) return text.release();
    }
  } // every thread has stopped here
  // A segment refused data or changed format, or the threads did not start: the recording is
  // decoded from the start on this thread, and its progress goes on from where it stood.
  hush_clear_error();
  if (loudness != nullptr) loudness->set_preroll(-1);
  media_input fresh;
  if (media_open(path, &fresh, progress) != 0) return nullptr;
  return analyze_media_input(fresh, opts_json, progress, env, loudness);
}

} // namespace hush
