// The exported analysis and export functions of the C interface, and the version.
#include "base/base.h"
#include "brelvox_silence/c_boundary.h"
#include "brelvox_silence/entry.h"
#include "energy_vad/energy_vad.h"
#include "loudness/loudness.h"
#include "split_write/split_write.h"
#include "wav_io/wav_io.h"

#include "base/messages.h"
#include "base/progress_schedule.h"
#include "hush_version.h"
#include "loudness/span_loudness.h"

using hush::heap_ptr;

namespace {

// Resamples the host's samples to 16 kHz and detects their chapters; the 16 kHz copy lives only
// inside the call. On success *chapters owns the list (null when empty).
int32_t find_chapters(const float *samples, int32_t n, int32_t rate, const hush::options *opts,
                      hush_progress *progress, heap_ptr<hush_chapter> *chapters,
                      int32_t *n_chapters, float *removed_s, hush::chapter_notes *notes) {
  float *raw16k = nullptr;
  int32_t n16k = 0;
  if (hush_resample_to_16k(samples, n, rate, &raw16k, &n16k, progress) != 0) return -1;
  // Taking ownership straight after the resampler succeeds means the failure return below frees
  // the buffer too.
  heap_ptr<float> pcm16k(raw16k);
  hush_chapter *list = nullptr;
  float duration_s = 0.0f;
  // The duration detect_chapters gives for the 16 kHz copy is dropped; analyze_pcm works it out
  // from the host's own sample count and rate.
  if (hush::detect_chapters(pcm16k.get(), n16k, opts, &list, n_chapters, removed_s, &duration_s,
                            progress, notes) != 0)
    return -1;
  chapters->reset(list);
  return 0;
}

} // namespace

namespace hush {

// Analyses first, then measures loudness over the chapters found, then builds the report text.
// Every failure returns null, and a non-zero result from a progress report ends the call the same
// way.
char *analyze_wav(const char *wav_path, const char *opts_json, hushcut_progress_cb cb,
                  void *user_data, const envelope_request *env) {
  hush_clear_error();
  if (wav_path == nullptr) {
    hush_set_error(hush::msg::null_wav_path);
    return nullptr;
  }
  hush::options opts;
  // Options are checked before the first progress report and before the file is opened, so a bad
  // option costs no file access.
  if (hush::parse_options(opts_json, &opts) != 0 || hush::loudness_available(opts) != 0)
    return nullptr;
  hush_progress progress{cb, user_data, -1, 0};
  if (hush::report(&progress, hush::schedule::start) != 0) return nullptr;

  hush::wav_source src;
  if (hush::wav_open(wav_path, &src) != 0) return nullptr;
  hush::file_analysis found;
  // Has to be set before analyze_source runs, because the envelope is read at the very end to fill
  // the caller's frames or bins.
  found.keep_envelope = env != nullptr;
  if (hush::analyze_source(src, &opts, &progress, &found) != 0) return nullptr;
  // The bins show the band the levels were measured on only when asked; otherwise it goes now,
  // before the loudness reads the file again.
  const bool band = env != nullptr && env->frames == nullptr && hush::draws_band(&opts);
  if (!band) found.band.reset();
  hush::loudness_set loudness;
  // Needs both the chapters found above and the file still open in src, so it sits between the
  // analysis and the reset of src.file.
  if (opts.loudness != 0 &&
      hush::wav_loudness(src, found.chapters.get(), found.n_chapters, hush::worker_count(&opts),
                         &progress, &loudness) != 0)
    return nullptr;
  // Only the file goes here; the frame count and sample rate in src are still read below. For
  // example, 441000 frames at 44100 Hz give 10 s.
  src.file.reset();
  const float duration_s = static_cast<float>(src.frames) / static_cast<float>(src.sample_rate);
  // Held by an owner rather than a bare pointer, since a cancellation at the final progress report
  // must still free the text.
  heap_ptr<char> text(hush::build_report(src.sample_rate, found.chapters.get(), found.n_chapters,
                                         duration_s, found.removed_s, &found.notes,
                                         opts.loudness != 0 ? &loudness : nullptr));
  found.chapters.reset(); // the chapters go before the final report
  if (!text) return nullptr;
  if (hush::report(&progress, hush::schedule::finished) != 0) return nullptr;
  // The caller's bins are written once nothing can fail the call any more.
  if (env != nullptr && env->frames != nullptr)
    env->frames->assign(found.envelope.get(), found.envelope.get() + found.n_frames);
  else if (env != nullptr)
    hush::envelope_bins(
        hush::level_frames{band ? found.band.get() : found.envelope.get(), found.n_frames},
        env->n_points, env->min_db, env->max_db);
  // Ownership passes to the caller; the host gives the text back through hushcut_free_string.
  return text.release();
}

} // namespace hush

namespace {

// The same analysis for samples in memory, without progress reports. A null pcm is accepted when
// n_samples is 0 and then gives the report of an empty recording.
char *analyze_pcm(const float *pcm, int32_t n_samples, const char *opts_json) {
  hush_clear_error();
  if (pcm == nullptr && n_samples > 0) {
    hush_set_error(hush::msg::null_pcm);
    return nullptr;
  }
  if (n_samples < 0) {
    hush_set_error(hush::msg::negative_n_samples);
    return nullptr;
  }
  hush::options opts;
  if (hush::parse_options(opts_json, &opts) != 0 || hush::loudness_available(opts) != 0)
    return nullptr;
  // A sample rate below 1 in the options counts as 16000 Hz.
  const int32_t rate = opts.sample_rate >= 1 ? opts.sample_rate : 16000;

  heap_ptr<hush_chapter> chapters;
  int32_t n_chapters = 0;
  float removed_s = 0.0f;
  float duration_s = 0.0f;
  hush::chapter_notes notes;
  // No samples means nothing to resample, and the resampler refuses an empty input, so the
  // detector is called directly and supplies the duration as well.
  if (n_samples == 0) {
    hush_chapter *none = nullptr;
    if (hush::detect_chapters(nullptr, 0, &opts, &none, &n_chapters, &removed_s, &duration_s,
                              nullptr, &notes) != 0)
      return nullptr;
    chapters.reset(none);
  } else {
    if (find_chapters(pcm, n_samples, rate, &opts, nullptr, &chapters, &n_chapters, &removed_s,
                      &notes) != 0)
      return nullptr;
    // Taken from the host's samples, not the resampled copy: 48000 samples at 32000 Hz are 1.5 s.
    duration_s = static_cast<float>(n_samples) / static_cast<float>(rate);
  }
  hush::loudness_set loudness;
  // Loudness is measured on the host's samples at their own rate; the 16 kHz copy is already gone
  // by now.
  if (opts.loudness != 0 && hush::samples_loudness(pcm, n_samples, rate, chapters.get(), n_chapters,
                                                   hush::worker_count(&opts), &loudness) != 0)
    return nullptr;
  return hush::build_report(rate, chapters.get(), n_chapters, duration_s, removed_s, &notes,
                            opts.loudness != 0 ? &loudness : nullptr);
}

// Checks the arguments in order, so when both paths are null the message names the WAV path.
// Returns -1 for a bad argument or option, otherwise whatever the library's writer returns.
int32_t write_chapters(const char *wav_path, const char *opts_json, const char *out_dir) {
  hush_clear_error();
  if (wav_path == nullptr) {
    hush_set_error(hush::msg::null_wav_path);
    return -1;
  }
  if (out_dir == nullptr) {
    hush_set_error(hush::msg::null_out_dir);
    return -1;
  }
  hush::options opts;
  if (hush::parse_options(opts_json, &opts) != 0) return -1;
  return hush::write_chapters(wav_path, &opts, out_dir);
}

} // namespace

extern "C" {

const char *hushcut_version(void) { return HUSH_VERSION_TEXT; }

// The report texts come from the C heap, so the host releases them here rather than with its own
// runtime's free. Null is allowed and does nothing.
void hushcut_free_string(char *s) { std::free(s); }

char *hushcut_analyze_pcm(const float *pcm, int32_t n_samples, const char *opts_json) {
  // The result type is spelled out because a bare nullptr would make the template deduce nullptr_t
  // instead of char *.
  return hush::c_boundary<char *>(nullptr, [&] { return analyze_pcm(pcm, n_samples, opts_json); });
}

char *hushcut_analyze_progress(const char *wav_path, const char *opts_json, hushcut_progress_cb cb,
                               void *user_data) {
  return hush::c_boundary<char *>(
      nullptr, [&] { return hush::analyze_wav(wav_path, opts_json, cb, user_data, nullptr); });
}

char *hushcut_analyze(const char *wav_path, const char *opts_json) {
  // Needs no boundary of its own, as the function it calls already has one.
  return hushcut_analyze_progress(wav_path, opts_json, nullptr, nullptr);
}

int32_t hushcut_write_chapters(const char *wav_path, const char *opts_json, const char *out_dir) {
  // An exception gives the same -1 as a refused argument, so the host has one failure value to
  // test.
  return hush::c_boundary<int32_t>(-1,
                                   [&] { return write_chapters(wav_path, opts_json, out_dir); });
}

} // extern "C"
