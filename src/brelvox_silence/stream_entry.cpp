// The exported stream functions: an analysis whose samples the host feeds in pieces, with the
// report of hushcut_analyze on the same data.
#include "hush_internal.h"

#include "brelvox_silence/messages.h"
#include "brelvox_silence/sample_pass.h"

#include <new>

using hush::heap_ptr;

struct hushcut_stream {
  hush::options opts;
  int32_t rate;
  uint32_t channels;
  bool finished;
  hush::sample_pass pass;
};

namespace {

// Source samples decoded per step: 64 KiB of floats.
constexpr size_t kBlock = 16384;
// Envelope frames to begin with (about 10 s); the envelope doubles from there.
constexpr int64_t kFirstFrames = 1024;

bool known_format(int32_t f) { return f >= HUSHCUT_U8 && f <= HUSHCUT_F32; }

// Whether a stream of received + n frames would still fit the analysis' 32-bit 16 kHz count;
// sets the message when not.
bool fits(int64_t received, int64_t n, int32_t rate) {
  int32_t m = 0;
  if (n > INT64_MAX - received) {
    hush_set_error(hush::msg::resampled_too_long);
    return false;
  }
  return hush::resample_count(received + n, rate, &m) == 0;
}

} // namespace

namespace hush {

sample_kind kind_of_format(int32_t f) {
  switch (f) {
  case HUSHCUT_U8: return sample_kind::u8;
  case HUSHCUT_S16: return sample_kind::s16;
  case HUSHCUT_S24: return sample_kind::s24;
  case HUSHCUT_S32: return sample_kind::s32;
  default: return sample_kind::f32;
  }
}

hushcut_stream *stream_new(int32_t sample_rate, int32_t channels, const char *opts_json,
                           bool loudness_elsewhere) {
  if (sample_rate < 1) {
    hush_set_error(msg::invalid_sample_rate);
    return nullptr;
  }
  if (channels < 1) {
    hush_set_error(msg::invalid_channels);
    return nullptr;
  }
  hush::options opts;
  if (hush::parse_options(opts_json, &opts) != 0 || loudness_available(opts) != 0) return nullptr;
  if (opts.loudness != 0 && !loudness_elsewhere) {
    hush_set_error(msg::loudness_of_stream);
    return nullptr;
  }
  void *mem = std::malloc(sizeof(hushcut_stream));
  if (mem == nullptr) {
    hush_set_error(msg::out_of_memory);
    return nullptr;
  }
  hushcut_stream *s =
      new (mem) hushcut_stream{opts, sample_rate, static_cast<uint32_t>(channels), false, {}};
  if (s->pass.init(sample_rate, kBlock, kFirstFrames) != 0) {
    hushcut_stream_free(s);
    return nullptr;
  }
  return s;
}

char *finish_stream(hushcut_stream *s, chapter_loudness *loudness) {
  if (s == nullptr) {
    hush_set_error(msg::null_stream);
    return nullptr;
  }
  if (s->finished) {
    hush_set_error(msg::stream_finished);
    return nullptr;
  }
  s->finished = true;
  sample_pass &pass = s->pass;
  if (pass.received() == 0) {
    // As a WAV file without frames: nothing to resample.
    pass.release();
    hush_set_error(msg::invalid_resample_args);
    return nullptr;
  }
  pass.finish();
  const int32_t m = pass.resampled();
  hush_chapter *list = nullptr;
  int32_t n_chapters = 0;
  float removed_s = 0.0f;
  chapter_notes notes;
  const int32_t status =
      chapters_from_envelope(pass.envelope(), frame_count(m), static_cast<float>(m) / 16000.0f,
                             &s->opts, &list, &n_chapters, &removed_s, &notes);
  heap_ptr<hush_chapter> chapters(list);
  const float duration_s = static_cast<float>(pass.received()) / static_cast<float>(s->rate);
  pass.release_work(); // the envelope stays for hushcut_stream_envelope
  if (status != 0) return nullptr;
  loudness_set measured;
  if (loudness != nullptr && loudness->measure(chapters.get(), n_chapters, &measured) != 0)
    return nullptr;
  return build_report(s->rate, chapters.get(), n_chapters, duration_s, removed_s, &notes,
                      loudness != nullptr ? &measured : nullptr);
}

} // namespace hush

extern "C" {

hushcut_stream *hushcut_stream_new(int32_t sample_rate, int32_t channels, const char *opts_json) {
  hush_clear_error();
  return hush::stream_new(sample_rate, channels, opts_json, false);
}

int32_t hushcut_stream_feed(hushcut_stream *s, const void *frames, int64_t n_frames,
                            int32_t sample_format) {
  hush_clear_error();
  const char *bad = s == nullptr                        ? hush::msg::null_stream
                    : s->finished                       ? hush::msg::stream_finished
                    : n_frames < 0                      ? hush::msg::negative_n_frames
                    : frames == nullptr && n_frames > 0 ? hush::msg::null_frames
                    : !known_format(sample_format)      ? hush::msg::unknown_sample_format
                                                        : nullptr;
  if (bad != nullptr) {
    hush_set_error(bad);
    return -1;
  }
  if (n_frames == 0) return 0;
  hush::sample_pass &pass = s->pass;
  // Every check and the only allocation come first, so that a failed feed changes nothing.
  if (!fits(pass.received(), n_frames, s->rate)) return -1;
  if (pass.reserve(pass.received() + n_frames) != 0) return -1;

  const hush::sample_kind kind = hush::kind_of_format(sample_format);
  const size_t frame_bytes = static_cast<size_t>(s->channels) * hush::sample_bytes(kind);
  const hush::isa set = hush::best_isa();
  const unsigned char *p = static_cast<const unsigned char *>(frames);
  for (int64_t left = n_frames; left > 0;) {
    const size_t n =
        static_cast<uint64_t>(left) < pass.block() ? static_cast<size_t>(left) : pass.block();
    hush::decode_mix(kind, p, n, s->channels, pass.input(), set);
    pass.take(n);
    p += n * frame_bytes;
    left -= static_cast<int64_t>(n);
  }
  return 0;
}

char *hushcut_stream_finish(hushcut_stream *s) {
  hush_clear_error();
  return hush::finish_stream(s, nullptr);
}

int32_t hushcut_stream_envelope(const hushcut_stream *s, int32_t n_points, float *min_db,
                                float *max_db) {
  hush_clear_error();
  const char *bad = s == nullptr                             ? hush::msg::null_stream
                    : n_points < 1                           ? hush::msg::invalid_n_points
                    : min_db == nullptr || max_db == nullptr ? hush::msg::null_bins
                                                             : nullptr;
  if (bad != nullptr) {
    hush_set_error(bad);
    return -1;
  }
  const hush::sample_pass &pass = s->pass;
  float pending[hush::sample_pass::kPendingMost];
  const hush::level_frames frames{pass.envelope(), pass.measured(), pending,
                                  static_cast<int64_t>(pass.pending_levels(pending))};
  if (pass.envelope() == nullptr || frames.count() == 0) {
    hush_set_error(hush::msg::no_level_frame);
    return -1;
  }
  hush::envelope_bins(frames, n_points, min_db, max_db);
  return 0;
}

void hushcut_stream_free(hushcut_stream *s) {
  if (s == nullptr) return;
  s->~hushcut_stream();
  std::free(s);
}

} // extern "C"
