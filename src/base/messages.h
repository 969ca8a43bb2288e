// Every text the library can leave in a thread's last-error text, named once. The texts are part
// of the interface (include/hushcut.h lists them per function): change none of them.
#ifndef HUSH_MESSAGES_H
#define HUSH_MESSAGES_H

namespace hush::msg {

// Arguments of the entry points.
inline constexpr char null_wav_path[] = "NULL wav path";
inline constexpr char null_out_dir[] = "NULL out_dir";
inline constexpr char null_pcm[] = "NULL pcm";
inline constexpr char negative_n_samples[] = "negative n_samples";
inline constexpr char invalid_options_json[] = "invalid options JSON";
inline constexpr char options_not_object[] = "options must be a JSON object";

// Streams.
inline constexpr char invalid_sample_rate[] = "sample_rate must be at least 1";
inline constexpr char invalid_channels[] = "channels must be at least 1";
inline constexpr char null_stream[] = "NULL stream";
inline constexpr char null_frames[] = "NULL frames";
inline constexpr char negative_n_frames[] = "negative n_frames";
inline constexpr char unknown_sample_format[] = "unknown sample_format";
inline constexpr char stream_finished[] = "stream already finished";

// Sample readers.
inline constexpr char null_reader[] = "NULL reader";
inline constexpr char null_out[] = "NULL out";
inline constexpr char negative_n[] = "negative n";
inline constexpr char negative_sample[] = "negative sample";
inline constexpr char stdin_not_readable_source[] = "standard input cannot be read by a reader";
inline constexpr char not_regular_reader_source[] = "only a regular file can be read by a reader";

// The level envelope in bins.
inline constexpr char invalid_n_points[] = "n_points must be at least 1";
inline constexpr char null_bins[] = "NULL min_db or max_db";
inline constexpr char no_level_frame[] = "no level frame yet";

// The host's progress callback asked to stop.
inline constexpr char cancelled[] = "cancelled";
inline constexpr char out_of_memory[] = "out of memory";

// Reading a WAV file, in the order of the checks.
inline constexpr char cannot_open_wav[] = "cannot open wav file";
inline constexpr char seek_failed[] = "seek failed";
inline constexpr char file_too_small[] = "file too small for WAV";
inline constexpr char wav_too_large[] = "wav exceeds 2GB limit";
inline constexpr char not_riff_wave[] = "not a RIFF/WAVE file";
inline constexpr char bad_fmt_chunk[] = "bad fmt chunk";
inline constexpr char fmt_read_fail[] = "fmt read fail";
inline constexpr char fmt_skip_fail[] = "fmt skip fail";
inline constexpr char data_chunk_too_large[] = "data chunk too large";
inline constexpr char data_read_fail[] = "data read fail";
inline constexpr char missing_chunk[] = "missing fmt or data chunk";
inline constexpr char invalid_channels_rate[] = "invalid channel/sample rate";
inline constexpr char unsupported_format[] = "unsupported WAV format";
inline constexpr char unsupported_bit_depth[] = "unsupported bit depth";
inline constexpr char invalid_frame_size[] = "invalid frame size";

// Resampling and detection. A WAV file without frames fails with invalid_resample_args.
inline constexpr char invalid_resample_args[] = "invalid resample args";
inline constexpr char resampled_too_long[] = "resampled length exceeds 2147483647 samples";
inline constexpr char invalid_detect_args[] = "invalid detect args";
inline constexpr char too_many_chapters[] = "chapter count exceeds 10000";

// The report.
inline constexpr char json_alloc_failed[] = "json alloc failed";
inline constexpr char json_write_failed[] = "json write failed";

// Writing WAV files and the chapter export.
inline constexpr char invalid_wav_write_args[] = "invalid wav write args";
inline constexpr char cannot_create_wav[] = "cannot create output wav";
inline constexpr char cannot_write_wav[] = "cannot write output wav";
inline constexpr char null_export_argument[] = "NULL argument to write_chapters";
inline constexpr char out_dir_too_long[] = "out_dir path too long";
inline constexpr char cannot_create_out_dir[] = "cannot create out_dir";
inline constexpr char out_dir_not_directory[] = "out_dir exists but is not a directory";
inline constexpr char cannot_write_report[] = "cannot write chapters.json";

// Loudness ("loudness": true).
inline constexpr char no_loudness_support[] = "built without loudness support";
inline constexpr char loudness_unmeasurable[] =
    "loudness cannot be measured at this sample rate or channel count";
inline constexpr char loudness_of_stream[] =
    "loudness needs the recording itself: a stream cannot measure its chapters";
inline constexpr char loudness_of_stdin[] =
    "loudness needs a file: standard input cannot be read again for its chapters";

// Media files.
inline constexpr char no_media_support[] = "built without media support";
inline constexpr char null_media_path[] = "NULL media path";
inline constexpr char cannot_open_media[] = "cannot open media file";
inline constexpr char no_audio_stream[] = "no audio stream";
inline constexpr char not_a_recording[] = "not a recording";
inline constexpr char unsupported_codec[] = "unsupported codec";
inline constexpr char no_audio_decoded[] = "no audio decoded";
inline constexpr char audio_layout_changed[] = "sample rate or channel count changed mid-stream";

// Chapter files and marked copies of media files.
inline constexpr char null_out_path[] = "NULL out_path";
inline constexpr char unknown_output_format[] = "unknown output format";

// Chapters and titles given to a split or a mark in the options text; a reason naming the chapter
// or title follows at run time ("invalid chapters_json: chapter 3: starts before chapter 2 ends").
inline constexpr char invalid_given_chapters[] = "invalid chapters_json";
inline constexpr char invalid_given_titles[] = "invalid titles";
inline constexpr char codec_not_copyable[] = "codec cannot be copied";
inline constexpr char chained_not_copyable[] =
    "chained stream (recordings one after another) cannot be copied: use format \"wav\" or "
    "\"flac\"";
inline constexpr char chained_not_markable[] =
    "chained stream (recordings one after another) cannot be marked: split it with format "
    "\"wav\" or \"flac\"";
inline constexpr char unsupported_sample_format[] = "unsupported sample format";
inline constexpr char unsupported_container[] = "unsupported output container";
inline constexpr char container_cannot_hold_codec[] = "output container cannot hold the codec";
inline constexpr char container_cannot_hold_stream[] =
    "output container cannot hold a stream of the recording";
inline constexpr char stdin_not_writable_source[] = "standard input cannot be split or marked";
inline constexpr char not_regular_source[] = "only a regular file can be split or marked";
inline constexpr char cannot_encode_media[] = "cannot encode media";
inline constexpr char cannot_create_media_file[] = "cannot create output media file";
inline constexpr char cannot_write_media_file[] = "cannot write output media file";
inline constexpr char bad_analysis_report[] = "analysis report unreadable";

} // namespace hush::msg

#endif // HUSH_MESSAGES_H
