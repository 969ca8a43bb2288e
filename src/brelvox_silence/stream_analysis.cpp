// The analysis of samples fed in pieces: decoded and mixed block by block into the sample pass,
// and at the end segmented into the report of hushcut_analyze on the same data.
#include "brelvox_silence/stream_analysis.h"

#include "base/messages.h"
#include "energy_vad/energy_vad.h"
#include "split_write/split_write.h"
#include "wav_io/wav_io.h"

namespace {

// Source samples decoded per step: 64 KiB of floats.
constexpr size_t kBlock = 16384;
// Envelope frames to begin with (about 10 s); the envelope doubles from there.
constexpr int64_t kFirstFrames = 1024;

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

int32_t stream_analysis::check(int32_t sample_rate, int32_t channels, const char *opts_json,
                               bool loudness_elsewhere, options *opts) {
  if (sample_rate < 1) {
    hush_set_error(msg::invalid_sample_rate);
    return -1;
  }
  if (channels < 1) {
    hush_set_error(msg::invalid_channels);
    return -1;
  }
  if (parse_options(opts_json, opts) != 0 || loudness_available(*opts) != 0) return -1;
  if (opts->loudness != 0 && !loudness_elsewhere) {
    hush_set_error(msg::loudness_of_stream);
    return -1;
  }
  return 0;
}

int32_t stream_analysis::start(const options &opts, int32_t sample_rate, int32_t channels) {
  opts_ = opts;
  rate_ = sample_rate;
  channels_ = static_cast<uint32_t>(channels);
  return pass_.init(sample_rate, kBlock, kFirstFrames, wants_band(&opts));
}

int32_t stream_analysis::feed(const void *frames, int64_t n_frames, int32_t sample_format) {
  if (n_frames == 0) return 0;
  if (!fits(pass_.received(), n_frames, rate_)) return -1;
  if (pass_.reserve(pass_.received() + n_frames) != 0) return -1;

  const sample_kind kind = kind_of_format(sample_format);
  const size_t frame_bytes = static_cast<size_t>(channels_) * sample_bytes(kind);
  const isa set = best_isa();
  const unsigned char *p = static_cast<const unsigned char *>(frames);
  for (int64_t left = n_frames; left > 0;) {
    const size_t n =
        static_cast<uint64_t>(left) < pass_.block() ? static_cast<size_t>(left) : pass_.block();
    decode_mix(kind, p, n, channels_, pass_.input(), set);
    pass_.take(n);
    p += n * frame_bytes;
    left -= static_cast<int64_t>(n);
  }
  return 0;
}

char *stream_analysis::finish(chapter_loudness *loudness) {
  if (finished_) {
    hush_set_error(msg::stream_finished);
    return nullptr;
  }
  finished_ = true;
  if (pass_.received() == 0) {
    // As a WAV file without frames: nothing to resample.
    pass_.release();
    hush_set_error(msg::invalid_resample_args);
    return nullptr;
  }
  pass_.finish();
  const int32_t m = pass_.resampled();
  hush_chapter *list = nullptr;
  int32_t n_chapters = 0;
  float removed_s = 0.0f;
  chapter_notes notes;
  const int32_t status =
      chapters_from_envelope(pass_.envelope(), frame_count(m), static_cast<float>(m) / 16000.0f,
                             &opts_, &list, &n_chapters, &removed_s, &notes, pass_.band());
  heap_ptr<hush_chapter> chapters(list);
  const float duration_s = static_cast<float>(pass_.received()) / static_cast<float>(rate_);
  pass_.release_work();                               // the envelope stays for envelope()
  if (!draws_band(&opts_)) pass_.take_band().reset(); // and the band for drawn_envelope()
  if (status != 0) return nullptr;
  loudness_set measured;
  if (loudness != nullptr && loudness->measure(chapters.get(), n_chapters, &measured) != 0)
    return nullptr;
  return build_report(rate_, chapters.get(), n_chapters, duration_s, removed_s, &notes,
                      loudness != nullptr ? &measured : nullptr);
}

int32_t stream_analysis::envelope(int32_t n_points, float *min_db, float *max_db) const {
  float pending[sample_pass::kPendingMost];
  const level_frames frames{pass_.envelope(), pass_.measured(), pending,
                            static_cast<int64_t>(pass_.pending_levels(pending))};
  if (pass_.envelope() == nullptr || frames.count() == 0) {
    hush_set_error(msg::no_level_frame);
    return -1;
  }
  envelope_bins(frames, n_points, min_db, max_db);
  return 0;
}

int32_t stream_analysis::drawn_envelope(int32_t n_points, float *min_db, float *max_db) const {
  if (pass_.band() == nullptr) return envelope(n_points, min_db, max_db);
  envelope_bins(level_frames{pass_.band(), pass_.measured()}, n_points, min_db, max_db);
  return 0;
}

int32_t stream_analysis::levels(std::vector<float> *out) const {
  float pending[sample_pass::kPendingMost];
  const size_t n_pending = pass_.pending_levels(pending);
  if (pass_.envelope() == nullptr || pass_.measured() + static_cast<int64_t>(n_pending) == 0) {
    hush_set_error(msg::no_level_frame);
    return -1;
  }
  out->assign(pass_.envelope(), pass_.envelope() + pass_.measured());
  out->insert(out->end(), pending, pending + n_pending);
  return 0;
}

} // namespace hush
