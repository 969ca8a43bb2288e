// Arbitrary bytes analysed as media through a reader over memory, with the containers of the
// file path and no protocol at all: the analysis fails with a message or returns a report that
// describes a recording, the same with and without progress, and a cancellation fails so.
#include "fuzz_common.h"

#include "brelvox_silence/media_analysis.h"
#include "media_io/media_open.h"

#include <yyjson.h>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

// The fuzz input as the bytes of a seekable file.
struct memory_file {
  const uint8_t *data;
  int64_t size;
  int64_t pos = 0;

  static int read(void *opaque, uint8_t *buf, int n) {
    auto *m = static_cast<memory_file *>(opaque);
    const int64_t left = m->size - m->pos;
    if (left <= 0) return AVERROR_EOF;
    const int take = left < n ? static_cast<int>(left) : n;
    std::memcpy(buf, m->data + m->pos, static_cast<size_t>(take));
    m->pos += take;
    return take;
  }
  static int64_t seek(void *opaque, int64_t offset, int whence) {
    auto *m = static_cast<memory_file *>(opaque);
    if (whence & AVSEEK_SIZE) return m->size;
    const int64_t base = (whence & 3) == SEEK_CUR ? m->pos : (whence & 3) == SEEK_END ? m->size : 0;
    if (offset > INT64_MAX - base || base + offset < 0) return -1;
    m->pos = base + offset;
    return m->pos;
  }
};

// The analysis of the input, or null with the message set.
char *analyze(const uint8_t *data, size_t size, const char *opts, hush_progress *progress) {
  memory_file file{data, static_cast<int64_t>(size)};
  constexpr int kBuffer = 4096;
  auto *buffer = static_cast<unsigned char *>(av_malloc(kBuffer));
  fuzz::require(buffer != nullptr, "no memory for the reader");
  hush::io_context io(
      avio_alloc_context(buffer, kBuffer, 0, &file, memory_file::read, nullptr, memory_file::seek));
  fuzz::require(io != nullptr, "no memory for the reader");
  hush_clear_error();
  hush::media_input in;
  if (hush::media_open_io(std::move(io), &in) != 0) return nullptr;
  // The work grows with 16000 / rate: very low rates are opened but not analysed.
  const int rate = in.stream()->codecpar->sample_rate;
  if (rate > 0 && rate < 4000) {
    hush_set_error("rate too low to analyse here");
    return nullptr;
  }
  return hush::analyze_media_input(in, opts, progress);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
  (void)quiet;
  const char *opts = fuzz::kAnalysisOptions[size % 4];
  const int cancel_at = size > 0 && data[size - 1] % 4 == 0 ? 1 + data[size - 1] / 4 % 8 : 0;

  char *plain = analyze(data, size, opts, nullptr);
  const std::string plain_msg = hushcut_last_error();
  fuzz::progress_check pc;
  pc.cancel_at = cancel_at;
  hush_progress progress{fuzz::progress_check::callback, &pc, -1, 0};
  char *report = hush_progress_report(&progress, 0, HUSH_STAGE_READ) == 0
                     ? analyze(data, size, opts, &progress)
                     : nullptr;
  if (pc.cancelled) {
    fuzz::require(report == nullptr && std::strcmp(hushcut_last_error(), "cancelled") == 0,
                  "a cancelled analysis did not fail with \"cancelled\"", hushcut_last_error());
    hushcut_free_string(plain);
    return 0;
  }
  if (plain == nullptr) {
    fuzz::require(report == nullptr && plain_msg == hushcut_last_error() && !plain_msg.empty(),
                  "the analyses fail differently", plain_msg.c_str());
    return 0;
  }
  fuzz::require(report != nullptr && std::strcmp(plain, report) == 0,
                "the analyses with and without progress differ", plain);
  fuzz::require(pc.last == 100, "a successful analysis did not report 100");
  hushcut_free_string(plain);

  yyjson_doc *doc = yyjson_read(report, std::strlen(report), 0);
  fuzz::require(doc != nullptr, "report is not JSON", report);
  yyjson_val *root = yyjson_doc_get_root(doc);
  fuzz::require(yyjson_get_sint(yyjson_obj_get(root, "sample_rate")) > 0, "report rate", report);
  const double duration = yyjson_get_real(yyjson_obj_get(root, "duration_s"));
  fuzz::require(duration > 0.0, "report duration", report);
  const double removed = yyjson_get_real(yyjson_obj_get(root, "silences_removed_s"));
  fuzz::require(removed >= 0.0 && removed <= duration * 1.0001 + 1e-3, "removed out of range",
                report);
  yyjson_val *errors = yyjson_obj_get(root, "decode_errors");
  fuzz::require(errors == nullptr || yyjson_get_sint(errors) > 0, "decode_errors", report);
  fuzz::check_chapters(root, duration, report);
  yyjson_doc_free(doc);
  hushcut_free_string(report);
  return 0;
}
