// The exported stream functions: an analysis whose samples the host feeds in pieces, with the
// report of hushcut_analyze on the same data.
#include "base/base.h"

#include "base/messages.h"
#include "brelvox_silence/c_boundary.h"
#include "brelvox_silence/stream_analysis.h"

#include <new>

// Puts a C handle around one stream_analysis, which holds all the state between calls. The
// exported functions other than hushcut_stream_free go through c_boundary to a helper that clears
// the last error, checks the arguments and then calls the analysis. A host creates a stream, feeds
// it any number of times, finishes it once and frees it; the envelope can be asked for before or
// after the finish. Finishing does not free the handle.
struct hushcut_stream {
  hush::stream_analysis analysis;
};

namespace {

// A plain range test, so it relies on the format constants having no gaps from HUSHCUT_U8 to
// HUSHCUT_F32.
bool known_format(int32_t f) { return f >= HUSHCUT_U8 && f <= HUSHCUT_F32; }

hushcut_stream *stream_new(int32_t sample_rate, int32_t channels, const char *opts_json) {
  hush_clear_error();
  hush::options opts;
  // With false, options that ask for loudness are refused here, because stream_finish has no
  // measurer to pass on.
  if (hush::stream_analysis::check(sample_rate, channels, opts_json, false, &opts) != 0)
    return nullptr;
  // malloc with placement new pairs with the explicit destructor call and free in
  // hushcut_stream_free; a plain delete would not match.
  void *mem = std::malloc(sizeof(hushcut_stream));
  if (mem == nullptr) {
    hush_set_error(hush::msg::out_of_memory);
    return nullptr;
  }
  hushcut_stream *s = new (mem) hushcut_stream{};
  if (s->analysis.start(opts, sample_rate, channels) != 0) {
    hushcut_stream_free(s);
    return nullptr;
  }
  return s;
}

int32_t stream_feed(hushcut_stream *s, const void *frames, int64_t n_frames,
                    int32_t sample_format) {
  hush_clear_error();
  // The order matters: the null test must precede finished(), which reads the stream. Null frames
  // pass when n_frames is 0, but the format is checked even then.
  const char *bad = s == nullptr                        ? hush::msg::null_stream
                    : s->analysis.finished()            ? hush::msg::stream_finished
                    : n_frames < 0                      ? hush::msg::negative_n_frames
                    : frames == nullptr && n_frames > 0 ? hush::msg::null_frames
                    : !known_format(sample_format)      ? hush::msg::unknown_sample_format
                                                        : nullptr;
  if (bad != nullptr) {
    hush_set_error(bad);
    return -1;
  }
  return s->analysis.feed(frames, n_frames, sample_format);
}

char *stream_finish(hushcut_stream *s) {
  hush_clear_error();
  if (s == nullptr) {
    hush_set_error(hush::msg::null_stream);
    return nullptr;
  }
  // A second finish is refused inside the analysis, even if the first one failed.
  return s->analysis.finish(nullptr);
}

int32_t stream_envelope(const hushcut_stream *s, int32_t n_points, float *min_db, float *max_db) {
  hush_clear_error();
  const char *bad = s == nullptr                             ? hush::msg::null_stream
                    : n_points < 1                           ? hush::msg::invalid_n_points
                    : min_db == nullptr || max_db == nullptr ? hush::msg::null_bins
                                                             : nullptr;
  if (bad != nullptr) {
    hush_set_error(bad);
    return -1;
  }
  return s->analysis.envelope(n_points, min_db, max_db);
}

} // namespace

extern "C" {

hushcut_stream *hushcut_stream_new(int32_t sample_rate, int32_t channels, const char *opts_json) {
  return hush::c_boundary<hushcut_stream *>(
      nullptr, [&] { return stream_new(sample_rate, channels, opts_json); });
}

int32_t hushcut_stream_feed(hushcut_stream *s, const void *frames, int64_t n_frames,
                            int32_t sample_format) {
  return hush::c_boundary<int32_t>(-1,
                                   [&] { return stream_feed(s, frames, n_frames, sample_format); });
}

char *hushcut_stream_finish(hushcut_stream *s) {
  return hush::c_boundary<char *>(nullptr, [&] { return stream_finish(s); });
}

int32_t hushcut_stream_envelope(const hushcut_stream *s, int32_t n_points, float *min_db,
                                float *max_db) {
  return hush::c_boundary<int32_t>(-1,
                                   [&] { return stream_envelope(s, n_points, min_db, max_db); });
}

void hushcut_stream_free(hushcut_stream *s) {
  if (s == nullptr) return;
  s->~hushcut_stream();
  std::free(s);
}

} // extern "C"
