// Library interface: the per-thread error text, the progress relay, the options and the exported
// entry points.
#include "hush_internal.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <yyjson.h>

using hush::heap_ptr;

namespace {

thread_local char g_err[512];

const char *stage_name(int32_t stage) {
  switch (stage) {
  case HUSH_STAGE_RESAMPLE: return "resample";
  case HUSH_STAGE_DETECT: return "detect";
  case HUSH_STAGE_DONE: return "done";
  default: return "read";
  }
}

struct doc_deleter {
  void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
};

// The first top-level member with exactly this key, or NULL.
yyjson_val *first_member(yyjson_val *obj, const char *key) {
  const size_t len = std::strlen(key);
  yyjson_obj_iter it = yyjson_obj_iter_with(obj);
  for (yyjson_val *k; (k = yyjson_obj_iter_next(&it)) != nullptr;) {
    if (yyjson_get_len(k) == len && std::memcmp(yyjson_get_str(k), key, len) == 0)
      return yyjson_obj_iter_get_val(k);
  }
  return nullptr;
}

void read_float(yyjson_val *obj, const char *key, float *field) {
  yyjson_val *v = first_member(obj, key);
  if (v != nullptr && yyjson_is_num(v)) *field = static_cast<float>(yyjson_get_num(v));
}

void read_rate(yyjson_val *obj, const char *key, int32_t *field) {
  yyjson_val *v = first_member(obj, key);
  if (v == nullptr || !yyjson_is_num(v)) return;
  const double t = std::trunc(yyjson_get_num(v));
  // Out of range (NaN included) stores INT32_MIN, which the PCM analysis reads as 16000.
  *field = (t >= -2147483648.0 && t <= 2147483647.0) ? static_cast<int32_t>(t) : INT32_MIN;
}

// The reports that the reader, the resampler and the detector make when they run one after
// another over whole buffers, in their order. The single pass over a file makes these same
// reports, spread over its work, so the host sees the same calls.
class report_plan {
public:
  enum phase {
    read_blocks,     // the reader, every 65536 frames
    read_done,       // the reader hands over to the resampler
    resample_start,  // the resampler opens its stage
    resample_blocks, // every 65536 output samples, unless the rate is already 16000
    resample_done,   // the resampler hands over to the detector
    detect_start,    // the detector opens its stage
    detect_frames,   // every 1024 frames of the envelope
    detect_done,     // the envelope is done
    finished
  };

  report_plan(hush_progress *progress, int64_t frames, int32_t rate, int64_t m)
      : progress_(progress != nullptr && progress->callback != nullptr ? progress : nullptr),
        frames_(frames), passthrough_(rate == 16000), m_(m),
        envelope_(m > 0 ? hush::frame_count(static_cast<int32_t>(m)) : 0) {}

  // Makes the pending reports whose percent is at most `percent`; -1 when the host cancelled.
  int32_t upto(int32_t percent) {
    int32_t pct, stage;
    while (progress_ != nullptr && current(&pct, &stage) && pct <= percent) {
      if (hush_progress_report(progress_, pct, stage) != 0) return -1;
      step();
    }
    return 0;
  }

  // Makes every pending report up to the end of phase `last`; -1 when the host cancelled.
  int32_t through(phase last) {
    int32_t pct, stage;
    while (progress_ != nullptr && current(&pct, &stage) && phase_ <= last) {
      if (hush_progress_report(progress_, pct, stage) != 0) return -1;
      step();
    }
    return 0;
  }

private:
  static int32_t share(int64_t i, int64_t n, double span) {
    return static_cast<int32_t>(static_cast<double>(i) / static_cast<double>(n) * span);
  }

  // The next report, after skipping finished loops; false when none is left.
  bool current(int32_t *pct, int32_t *stage) {
    for (;;) {
      switch (phase_) {
      case read_blocks:
        if (index_ < frames_) {
          *pct = share(index_, frames_, 20.0);
          *stage = HUSH_STAGE_READ;
          return true;
        }
        break;
      case read_done:
      case resample_start:
        *pct = 20;
        *stage = HUSH_STAGE_RESAMPLE;
        return true;
      case resample_blocks:
        if (!passthrough_ && index_ < m_) {
          *pct = 20 + share(index_, m_, 20.0);
          *stage = HUSH_STAGE_RESAMPLE;
          return true;
        }
        break;
      case resample_done:
      case detect_start:
        *pct = 40;
        *stage = HUSH_STAGE_DETECT;
        return true;
      case detect_frames:
        if (index_ < envelope_) {
          *pct = 40 + share(index_, envelope_, 55.0);
          *stage = HUSH_STAGE_DETECT;
          return true;
        }
        break;
      case detect_done:
        *pct = 95;
        *stage = HUSH_STAGE_DETECT;
        return true;
      case finished: return false;
      }
      phase_ = static_cast<phase>(phase_ + 1); // an empty or finished loop
      index_ = 0;
    }
  }

  void step() {
    if (phase_ == read_blocks || phase_ == resample_blocks) {
      index_ += 65536;
    } else if (phase_ == detect_frames) {
      index_ += 1024;
    } else {
      phase_ = static_cast<phase>(phase_ + 1);
      index_ = 0;
    }
  }

  hush_progress *progress_;
  int64_t frames_;
  bool passthrough_;
  int64_t m_;
  int64_t envelope_;
  phase phase_ = read_blocks;
  int64_t index_ = 0;
};

// Collects 16 kHz samples and turns every whole frame among them into its level; keeps only the
// samples that a later frame still needs.
class level_sink {
public:
  static constexpr size_t kCapacity = 320 + 16384;

  level_sink(float *window, float *envelope, int32_t frames, hush::isa set)
      : win_(window), env_(envelope), total_(frames), set_(set) {}

  float *tail() { return win_ + len_; }
  size_t room() const { return kCapacity - len_; }
  size_t held() const { return len_; }
  const float *held_samples() const { return win_; }

  // Takes the n samples just written at tail(). Frames go to the level loop in multiples of 8
  // (its widest step) until the last ones. Once all frames are done, the 0 to 159 samples after
  // the last one (fewer than 320 in all) only gather, as they belong to no frame.
  void commit(size_t n) {
    len_ += n;
    if (len_ < 320 || next_ >= total_) return;
    size_t count = (len_ - 320) / 160 + 1;
    const size_t left = static_cast<size_t>(total_ - next_);
    if (count >= left) {
      count = left;
    } else if (count > 8) {
      count -= count % 8;
    }
    hush::frame_levels(win_, count, env_ + next_, set_);
    next_ += static_cast<int32_t>(count);
    const size_t used = 160 * count;
    std::memmove(win_, win_ + used, (len_ - used) * sizeof(float));
    len_ -= used;
  }

  void push(const float *x, size_t n) {
    while (n > 0) {
      const size_t take = n < room() ? n : room();
      std::memcpy(tail(), x, take * sizeof(float));
      commit(take);
      x += take;
      n -= take;
    }
  }

private:
  float *win_;
  float *env_;
  int32_t total_;
  hush::isa set_;
  size_t len_ = 0;
  int32_t next_ = 0;
};

// The first output index from lo on whose left source index floor(i / r) is at least hi, that
// is the first output that needs a source sample beyond hi.
int64_t first_output_past(int64_t hi, double r, int64_t lo, int64_t m) {
  auto left = [r](int64_t i) {
    return static_cast<int64_t>(std::floor(static_cast<double>(i) / r));
  };
  int64_t i = static_cast<int64_t>(std::ceil(static_cast<double>(hi) * r));
  if (i < lo) i = lo;
  if (i > m) i = m;
  while (i > lo && left(i - 1) >= hi)
    --i;
  while (i < m && left(i) < hi)
    ++i;
  return i;
}

// Resamples the host's samples to 16 kHz and detects their chapters; the 16 kHz copy lives only
// inside the call. On success *chapters owns the list (null when empty).
int32_t find_chapters(const float *samples, int32_t n, int32_t rate, const hush_opts *opts,
                      hush_progress *progress, heap_ptr<hush_chapter> *chapters,
                      int32_t *n_chapters, float *removed_s) {
  float *raw16k = nullptr;
  int32_t n16k = 0;
  if (hush_resample_to_16k(samples, n, rate, &raw16k, &n16k, progress) != 0) return -1;
  heap_ptr<float> pcm16k(raw16k);
  hush_chapter *list = nullptr;
  float duration_s = 0.0f;
  if (hush_detect_chapters(pcm16k.get(), n16k, opts, &list, n_chapters, removed_s, &duration_s,
                           progress) != 0)
    return -1;
  chapters->reset(list);
  return 0;
}

} // namespace

namespace hush {

int32_t analyze_source(wav_source &src, const hush_opts *opts, hush_progress *progress,
                       file_analysis *out) {
  const int64_t frames = src.frames;
  const int32_t rate = src.sample_rate;
  if (frames == 0) {
    // The reader succeeds with no frames and the resampler refuses them.
    report_plan plan(progress, 0, rate, 0);
    if (plan.through(report_plan::read_done) != 0) return -1;
    hush_set_error("invalid resample args");
    return -1;
  }
  int32_t m = 0;
  if (resample_count(static_cast<int32_t>(frames), rate, &m) != 0) {
    // The message is set; the reports before it may still turn it into a cancellation.
    report_plan(progress, frames, rate, 0).through(report_plan::resample_start);
    return -1;
  }
  report_plan plan(progress, frames, rate, m);
  const int32_t n_frames = frame_count(m);
  const size_t frame_bytes = src.frame_bytes();
  const size_t block = block_frames(frame_bytes, 32768);
  heap_ptr<float> env(
      static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(n_frames))));
  heap_ptr<unsigned char> raw(static_cast<unsigned char *>(std::malloc(block * frame_bytes)));
  heap_ptr<float> dec(static_cast<float *>(std::malloc(sizeof(float) * (block + 1))));
  heap_ptr<float> win(static_cast<float *>(std::malloc(sizeof(float) * level_sink::kCapacity)));
  if (!env || !raw || !dec || !win) {
    hush_set_error("out of memory");
    plan.through(report_plan::detect_start);
    return -1;
  }

  const isa set = best_isa();
  level_sink sink(win.get(), env.get(), n_frames, set);
  const double r = 16000.0 / static_cast<double>(rate);
  const int64_t last = frames - 1;
  float *d = dec.get(); // d[0] carries the last sample of the block before
  int64_t next_out = 0;
  for (int64_t pos = 0; pos < frames;) {
    const size_t nb =
        static_cast<size_t>(frames - pos) < block ? static_cast<size_t>(frames - pos) : block;
    if (wav_read_frames(src, static_cast<uint32_t>(pos), nb, raw.get()) != 0) return -1;
    decode_mix(src.kind, raw.get(), nb, src.channels, d + 1, set);
    if (rate == 16000) {
      sink.push(d + 1, nb);
    } else {
      // The outputs whose two source samples are all here; the rest wait for the next block.
      const float *window = pos > 0 ? d : d + 1;
      const int64_t window_base = pos > 0 ? pos - 1 : 0;
      const int64_t hi = pos + static_cast<int64_t>(nb) - 1;
      const int64_t end = hi == last ? m : first_output_past(hi, r, next_out, m);
      while (next_out < end) {
        const int64_t room = static_cast<int64_t>(sink.room());
        const int64_t n = end - next_out < room ? end - next_out : room;
        resample_span(window, window_base, last, r, next_out, next_out + n, sink.tail(), set);
        sink.commit(static_cast<size_t>(n));
        next_out += n;
      }
    }
    d[0] = d[nb];
    pos += static_cast<int64_t>(nb);
    if (plan.upto(static_cast<int32_t>(94 * pos / frames)) != 0) return -1;
  }
  // A signal shorter than one frame is measured over all its samples.
  if (m < 320) env.get()[0] = frame_level(sink.held_samples(), sink.held());
  if (plan.through(report_plan::detect_done) != 0) return -1;

  hush_chapter *chapters = nullptr;
  const float duration = static_cast<float>(m) / 16000.0f;
  if (chapters_from_envelope(env.get(), n_frames, duration, opts, &chapters, &out->n_chapters,
                             &out->removed_s) != 0)
    return -1;
  out->chapters.reset(chapters);
  return 0;
}

} // namespace hush

extern "C" {

void hush_set_error(const char *msg) {
  if (msg == nullptr) {
    g_err[0] = '\0';
    return;
  }
  std::snprintf(g_err, sizeof g_err, "%s", msg);
}

void hush_clear_error(void) { g_err[0] = '\0'; }

const char *hushcut_last_error(void) { return g_err; }

int32_t hush_progress_report(hush_progress *progress, int32_t percent, int32_t stage) {
  if (progress == nullptr || progress->callback == nullptr) return 0;
  if (percent > 100) percent = 100;
  if (percent < 0) percent = 0;
  if (progress->last_percent >= percent && stage == progress->last_stage) return 0;
  const int32_t deliver = progress->last_percent > percent ? progress->last_percent : percent;
  progress->last_percent = deliver;
  progress->last_stage = stage;
  if (progress->callback(deliver, stage_name(stage), progress->user_data) != 0) {
    hush_set_error("cancelled");
    return -1;
  }
  return 0;
}

void hush_opts_defaults(hush_opts *out) {
  out->threshold_db = -40.0f;
  out->min_silence_s = 0.8f;
  out->min_chapter_s = 5.0f;
  out->padding_s = 0.25f;
  out->max_chapter_s = 0.0f;
  out->sample_rate = 16000;
}

int32_t hush_parse_opts(const char *opts_json, hush_opts *out) {
  hush_opts_defaults(out);
  if (opts_json == nullptr || opts_json[0] == '\0') return 0;
  if (std::strcmp(opts_json, "{}") == 0) return 0;
  // Without the in-situ flag the reader does not write to its input.
  std::unique_ptr<yyjson_doc, doc_deleter> doc(
      yyjson_read_opts(const_cast<char *>(opts_json), std::strlen(opts_json), 0, nullptr, nullptr));
  if (!doc) {
    hush_set_error("invalid options JSON");
    return -1;
  }
  yyjson_val *root = yyjson_doc_get_root(doc.get());
  if (!yyjson_is_obj(root)) {
    hush_set_error("options must be a JSON object");
    return -1;
  }
  hush_opts o = *out;
  read_float(root, "threshold_db", &o.threshold_db);
  read_float(root, "min_silence_s", &o.min_silence_s);
  read_float(root, "min_chapter_s", &o.min_chapter_s);
  read_float(root, "padding_s", &o.padding_s);
  read_float(root, "max_chapter_s", &o.max_chapter_s);
  read_rate(root, "sample_rate", &o.sample_rate);
  *out = o;
  return 0;
}

const char *hushcut_version(void) { return "1.1.0"; }

void hushcut_free_string(char *s) { std::free(s); }

char *hushcut_analyze_pcm(const float *pcm, int32_t n_samples, const char *opts_json) {
  hush_clear_error();
  if (pcm == nullptr && n_samples > 0) {
    hush_set_error("NULL pcm");
    return nullptr;
  }
  if (n_samples < 0) {
    hush_set_error("negative n_samples");
    return nullptr;
  }
  hush_opts opts;
  if (hush_parse_opts(opts_json, &opts) != 0) return nullptr;
  const int32_t rate = opts.sample_rate >= 1 ? opts.sample_rate : 16000;

  heap_ptr<hush_chapter> chapters;
  int32_t n_chapters = 0;
  float removed_s = 0.0f;
  float duration_s = 0.0f;
  if (n_samples == 0) {
    hush_chapter *none = nullptr;
    if (hush_detect_chapters(nullptr, 0, &opts, &none, &n_chapters, &removed_s, &duration_s,
                             nullptr) != 0)
      return nullptr;
    chapters.reset(none);
  } else {
    if (find_chapters(pcm, n_samples, rate, &opts, nullptr, &chapters, &n_chapters, &removed_s) !=
        0)
      return nullptr;
    duration_s = static_cast<float>(n_samples) / static_cast<float>(rate);
  }
  return hush_build_analyze_json(rate, chapters.get(), n_chapters, duration_s, removed_s);
}

char *hushcut_analyze_progress(const char *wav_path, const char *opts_json, hushcut_progress_cb cb,
                               void *user_data) {
  hush_clear_error();
  if (wav_path == nullptr) {
    hush_set_error("NULL wav path");
    return nullptr;
  }
  hush_opts opts;
  if (hush_parse_opts(opts_json, &opts) != 0) return nullptr;
  hush_progress progress{cb, user_data, -1, 0};
  if (hush_progress_report(&progress, 0, HUSH_STAGE_READ) != 0) return nullptr;

  hush::wav_source src;
  if (hush::wav_open(wav_path, &src) != 0) return nullptr;
  hush::file_analysis found;
  if (hush::analyze_source(src, &opts, &progress, &found) != 0) return nullptr;
  src.file.reset();
  const float duration_s = static_cast<float>(src.frames) / static_cast<float>(src.sample_rate);
  heap_ptr<char> report(hush_build_analyze_json(src.sample_rate, found.chapters.get(),
                                                found.n_chapters, duration_s, found.removed_s));
  found.chapters.reset(); // the chapters go before the final report
  if (!report) return nullptr;
  if (hush_progress_report(&progress, 100, HUSH_STAGE_DONE) != 0) return nullptr;
  return report.release();
}

char *hushcut_analyze(const char *wav_path, const char *opts_json) {
  return hushcut_analyze_progress(wav_path, opts_json, nullptr, nullptr);
}

int32_t hushcut_write_chapters(const char *wav_path, const char *opts_json, const char *out_dir) {
  hush_clear_error();
  if (wav_path == nullptr) {
    hush_set_error("NULL wav path");
    return -1;
  }
  if (out_dir == nullptr) {
    hush_set_error("NULL out_dir");
    return -1;
  }
  hush_opts opts;
  if (hush_parse_opts(opts_json, &opts) != 0) return -1;
  return hush_write_chapters_impl(wav_path, &opts, out_dir);
}

} // extern "C"
