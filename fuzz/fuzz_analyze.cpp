// The whole file analysis on arbitrary bytes: it fails exactly when and as the reader or a later
// stage does, a cancelled analysis fails with "cancelled", and a report describes the file.
#include "fuzz_common.h"

#include <cmath>

#include <yyjson.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzz::scratch::get().input_file(data, size);
  // The options and the cancellation point come from the input's size and last byte, so that a
  // WAV file in the corpus runs as it is.
  const char *opts = fuzz::kAnalysisOptions[size % 4];
  const int cancel_at = size > 0 && data[size - 1] % 4 == 0 ? 1 + data[size - 1] / 4 % 6 : 0;

  hush::wav_owner audio;
  const int32_t read_rc = hush_wav_read(path, &audio.wav, nullptr);
  const std::string read_msg = hushcut_last_error();
  if (read_rc != 0) {
    char *r = hushcut_analyze(path, opts);
    fuzz::require(r == nullptr && read_msg == hushcut_last_error(),
                  "the analysis does not fail as the reader does", read_msg.c_str());
    return 0;
  }
  const hush_wav &w = audio.wav;
  if (w.n_frames == 0) {
    char *r = hushcut_analyze(path, opts);
    fuzz::require(r == nullptr && std::strcmp(hushcut_last_error(), "invalid resample args") == 0,
                  "an empty data chunk does not fail in the resampler", hushcut_last_error());
    return 0;
  }
  if (!fuzz::small_enough(w, 1e6)) return 0;

  fuzz::progress_check pc;
  pc.cancel_at = cancel_at;
  char *report = hushcut_analyze_progress(path, opts, fuzz::progress_check::callback, &pc);
  if (pc.cancelled) {
    fuzz::require(report == nullptr && std::strcmp(hushcut_last_error(), "cancelled") == 0,
                  "a cancelled analysis did not fail with \"cancelled\"", hushcut_last_error());
    return 0;
  }
  char *plain = hushcut_analyze(path, opts);
  if (report == nullptr) {
    // Float data may hold infinities, which no JSON number can carry.
    fuzz::require(
        fuzz::one_of(hushcut_last_error(), {"chapter count exceeds 10000", "json write failed"}),
        "unexpected analysis failure", hushcut_last_error());
    fuzz::require(plain == nullptr, "the analysis with progress failed, the one without did not");
    return 0;
  }
  fuzz::require(pc.last == 100, "a successful analysis did not report 100");
  fuzz::require(plain != nullptr && std::strcmp(plain, report) == 0,
                "the analyses with and without progress differ");
  hushcut_free_string(plain);
#if defined(HUSHCUT_HAVE_LOUDNESS)
  // Loudness only adds its members: the report up to the chapters is the same, and a rate or a
  // channel count that libebur128 does not take fails with its message.
  const std::string loud_opts =
      "{\"loudness\":true" + (opts != nullptr ? "," + std::string(opts + 1) : "}");
  char *loud = hushcut_analyze(path, loud_opts.c_str());
  if (loud == nullptr) {
    fuzz::require(std::strcmp(hushcut_last_error(),
                              "loudness cannot be measured at this sample rate or channel count") ==
                      0,
                  "unexpected loudness failure", hushcut_last_error());
  } else {
    const size_t head = std::strstr(report, ",\"chapters\":") - report;
    fuzz::require(std::strncmp(loud, report, head) == 0 &&
                      std::strncmp(loud + head, ",\"loudness\":{\"channels\":", 24) == 0,
                  "loudness changed the report before its members", loud);
    hushcut_free_string(loud);
  }
#endif

  yyjson_doc *doc = yyjson_read(report, std::strlen(report), 0);
  fuzz::require(doc != nullptr, "report is not JSON", report);
  yyjson_val *root = yyjson_doc_get_root(doc);
  fuzz::require(yyjson_get_sint(yyjson_obj_get(root, "sample_rate")) == w.sample_rate,
                "report rate is not the file's", report);
  const float duration = static_cast<float>(w.n_frames) / static_cast<float>(w.sample_rate);
  fuzz::require(yyjson_get_real(yyjson_obj_get(root, "duration_s")) ==
                    static_cast<double>(duration),
                "report duration is not the file's", report);
  const double removed = yyjson_get_real(yyjson_obj_get(root, "silences_removed_s"));
  fuzz::require(removed >= 0.0 && removed <= duration * 1.0001 + 1e-3, "removed out of range",
                report);
  fuzz::check_chapters(root, duration, report);
  yyjson_doc_free(doc);
  hushcut_free_string(report);
  return 0;
}
