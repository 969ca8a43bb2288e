// The catalogue of messages and their codes. Looked up by text, so that every place that sets a
// message (a worker's message passed on to the calling thread included) gets its code with it.
#include "base/error_codes.h"

#include "base/messages.h"
#include "hushcut.h"

#include <cstring>

namespace hush {

namespace {

constexpr message_code catalogue[] = {
    // The caller's arguments.
    {msg::null_wav_path, HUSHCUT_E_ARGUMENT},
    {msg::null_out_dir, HUSHCUT_E_ARGUMENT},
    {msg::null_pcm, HUSHCUT_E_ARGUMENT},
    {msg::negative_n_samples, HUSHCUT_E_ARGUMENT},
    {msg::invalid_sample_rate, HUSHCUT_E_ARGUMENT},
    {msg::invalid_channels, HUSHCUT_E_ARGUMENT},
    {msg::null_stream, HUSHCUT_E_ARGUMENT},
    {msg::null_frames, HUSHCUT_E_ARGUMENT},
    {msg::negative_n_frames, HUSHCUT_E_ARGUMENT},
    {msg::unknown_sample_format, HUSHCUT_E_ARGUMENT},
    {msg::null_reader, HUSHCUT_E_ARGUMENT},
    {msg::null_out, HUSHCUT_E_ARGUMENT},
    {msg::negative_n, HUSHCUT_E_ARGUMENT},
    {msg::negative_sample, HUSHCUT_E_ARGUMENT},
    {msg::invalid_n_points, HUSHCUT_E_ARGUMENT},
    {msg::null_bins, HUSHCUT_E_ARGUMENT},
    {msg::invalid_wav_write_args, HUSHCUT_E_ARGUMENT},
    {msg::invalid_detect_args, HUSHCUT_E_ARGUMENT},
    {msg::null_export_argument, HUSHCUT_E_ARGUMENT},
    {msg::null_media_path, HUSHCUT_E_ARGUMENT},
    {msg::null_out_path, HUSHCUT_E_ARGUMENT},
    {msg::unknown_output_format, HUSHCUT_E_ARGUMENT},

    // The options text.
    {msg::invalid_options_json, HUSHCUT_E_OPTIONS},
    {msg::options_not_object, HUSHCUT_E_OPTIONS},
    {msg::invalid_given_chapters, HUSHCUT_E_OPTIONS},
    {msg::invalid_given_titles, HUSHCUT_E_OPTIONS},

    // A call made at the wrong point of a stream's life.
    {msg::stream_finished, HUSHCUT_E_STATE},
    {msg::no_level_frame, HUSHCUT_E_STATE},

    // The input could not be opened.
    {msg::cannot_open_wav, HUSHCUT_E_OPEN},
    {msg::cannot_open_media, HUSHCUT_E_OPEN},

    // The input is no recording, or a malformed one.
    {msg::file_too_small, HUSHCUT_E_FORMAT},
    {msg::not_riff_wave, HUSHCUT_E_FORMAT},
    {msg::bad_fmt_chunk, HUSHCUT_E_FORMAT},
    {msg::fmt_read_fail, HUSHCUT_E_FORMAT},
    {msg::fmt_skip_fail, HUSHCUT_E_FORMAT},
    {msg::data_read_fail, HUSHCUT_E_FORMAT},
    {msg::missing_chunk, HUSHCUT_E_FORMAT},
    {msg::invalid_channels_rate, HUSHCUT_E_FORMAT},
    {msg::invalid_resample_args, HUSHCUT_E_FORMAT},
    {msg::json_write_failed, HUSHCUT_E_FORMAT},
    {msg::no_audio_stream, HUSHCUT_E_FORMAT},
    {msg::not_a_recording, HUSHCUT_E_FORMAT},
    {msg::no_audio_decoded, HUSHCUT_E_FORMAT},

    // A well-formed request the library does not serve.
    {msg::unsupported_format, HUSHCUT_E_UNSUPPORTED},
    {msg::unsupported_bit_depth, HUSHCUT_E_UNSUPPORTED},
    {msg::stdin_not_readable_source, HUSHCUT_E_UNSUPPORTED},
    {msg::not_regular_reader_source, HUSHCUT_E_UNSUPPORTED},
    {msg::loudness_unmeasurable, HUSHCUT_E_UNSUPPORTED},
    {msg::loudness_of_stream, HUSHCUT_E_UNSUPPORTED},
    {msg::loudness_of_stdin, HUSHCUT_E_UNSUPPORTED},
    {msg::unsupported_codec, HUSHCUT_E_UNSUPPORTED},
    {msg::audio_layout_changed, HUSHCUT_E_UNSUPPORTED},
    {msg::codec_not_copyable, HUSHCUT_E_UNSUPPORTED},
    {msg::chained_not_copyable, HUSHCUT_E_UNSUPPORTED},
    {msg::chained_not_markable, HUSHCUT_E_UNSUPPORTED},
    {msg::unsupported_sample_format, HUSHCUT_E_UNSUPPORTED},
    {msg::unsupported_container, HUSHCUT_E_UNSUPPORTED},
    {msg::container_cannot_hold_codec, HUSHCUT_E_UNSUPPORTED},
    {msg::container_cannot_hold_stream, HUSHCUT_E_UNSUPPORTED},
    {msg::stdin_not_writable_source, HUSHCUT_E_UNSUPPORTED},
    {msg::not_regular_source, HUSHCUT_E_UNSUPPORTED},
    {msg::cannot_encode_media, HUSHCUT_E_UNSUPPORTED},

    // Reading or writing failed.
    {msg::seek_failed, HUSHCUT_E_IO},
    {msg::cannot_create_wav, HUSHCUT_E_IO},
    {msg::cannot_write_wav, HUSHCUT_E_IO},
    {msg::cannot_create_out_dir, HUSHCUT_E_IO},
    {msg::out_dir_not_directory, HUSHCUT_E_IO},
    {msg::cannot_write_report, HUSHCUT_E_IO},
    {msg::cannot_create_media_file, HUSHCUT_E_IO},
    {msg::cannot_write_media_file, HUSHCUT_E_IO},

    // A size past what the library handles.
    {msg::wav_too_large, HUSHCUT_E_LIMIT},
    {msg::data_chunk_too_large, HUSHCUT_E_LIMIT},
    {msg::invalid_frame_size, HUSHCUT_E_LIMIT},
    {msg::resampled_too_long, HUSHCUT_E_LIMIT},
    {msg::too_many_chapters, HUSHCUT_E_LIMIT},
    {msg::out_dir_too_long, HUSHCUT_E_LIMIT},

    // Memory ran out.
    {msg::out_of_memory, HUSHCUT_E_MEMORY},
    {msg::json_alloc_failed, HUSHCUT_E_MEMORY},
    {msg::bad_analysis_report, HUSHCUT_E_MEMORY},

    {msg::cancelled, HUSHCUT_E_CANCELLED},

    // The library was built without a part.
    {msg::no_loudness_support, HUSHCUT_E_NOT_BUILT},
    {msg::no_media_support, HUSHCUT_E_NOT_BUILT},
};

// message is text itself, or text followed by ": " and a reason.
bool names(const char *message, const char *text) {
  const size_t n = std::strlen(text);
  if (std::strncmp(message, text, n) != 0) return false;
  return message[n] == '\0' || (message[n] == ':' && message[n + 1] == ' ');
}

} // namespace

const message_code *error_catalogue(size_t *count) {
  *count = sizeof catalogue / sizeof catalogue[0];
  return catalogue;
}

int32_t error_code_of(const char *message) {
  if (message == nullptr || message[0] == '\0') return HUSHCUT_OK;
  for (const message_code &m : catalogue)
    if (names(message, m.text)) return m.code;
  return HUSHCUT_E_FAILED;
}

} // namespace hush
