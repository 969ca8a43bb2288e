/* Records and functions shared between the modules of the library; not part of the public API. */
#ifndef HUSH_INTERNAL_H
#define HUSH_INTERNAL_H

#include "hushcut.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Analysis options; the field names are the JSON keys. */
typedef struct hush_opts {
  float threshold_db;
  float min_silence_s;
  float min_chapter_s;
  float padding_s;
  float max_chapter_s;
  int32_t sample_rate;
} hush_opts;

enum { HUSH_STAGE_READ = 1, HUSH_STAGE_RESAMPLE = 2, HUSH_STAGE_DETECT = 3, HUSH_STAGE_DONE = 4 };

/* Progress relay of one file analysis. */
typedef struct hush_progress {
  hushcut_progress_cb callback; /* NULL turns reporting off */
  void *user_data;
  int32_t last_percent; /* -1 before the first delivered report */
  int32_t last_stage;   /* 0 before the first delivered report */
} hush_progress;

/* Decoded audio: one mono sample per frame, at the file's rate. Released with hush_wav_free. */
typedef struct hush_wav {
  float *samples;
  int32_t n_frames;
  int32_t sample_rate;
  int32_t bits_per_sample;
} hush_wav;

typedef struct hush_chapter {
  float t0;
  float t1;
  float peak_db;
} hush_chapter;

/* Error channel: a per-thread text of at most 511 bytes. */
HUSHCUT_API void hush_set_error(const char *msg);
HUSHCUT_API void hush_clear_error(void);

/* Filters a report and forwards it to the host; -1 (with "cancelled" stored) when cancelled. */
HUSHCUT_API int32_t hush_progress_report(hush_progress *progress, int32_t percent, int32_t stage);

HUSHCUT_API void hush_opts_defaults(hush_opts *out);
HUSHCUT_API int32_t hush_parse_opts(const char *opts_json, hush_opts *out);

/* Reads a WAV file as mono floats at its own rate; release with hush_wav_free. */
HUSHCUT_API int32_t hush_wav_read(const char *path, hush_wav *out, hush_progress *progress);
HUSHCUT_API void hush_wav_free(hush_wav *w);

/* Writes mono samples as a 16-bit PCM WAV file with the 44-byte header. */
HUSHCUT_API int32_t hush_wav_write_pcm16(const char *path, const float *samples, int32_t count,
                                         int32_t rate);

/* Linear interpolation to 16 kHz; the caller frees *out. */
HUSHCUT_API int32_t hush_resample_to_16k(const float *src, int32_t n, int32_t rate, float **out,
                                         int32_t *out_n, hush_progress *progress);

/* Level envelope and chapter segmentation of 16 kHz samples; the caller frees *out_chapters. */
HUSHCUT_API int32_t hush_detect_chapters(const float *pcm16k, int32_t n_samples,
                                         const hush_opts *opts, hush_chapter **out_chapters,
                                         int32_t *out_n_chapters, float *out_removed_s,
                                         float *out_duration_s, hush_progress *progress);

/* The analysis report as a malloc'ed JSON text. */
HUSHCUT_API char *hush_build_analyze_json(int32_t sample_rate, const hush_chapter *chapters,
                                          int32_t count, float duration_s, float removed_s);

/* The chapter export behind hushcut_write_chapters; returns the chapter count or -1. */
HUSHCUT_API int32_t hush_write_chapters_impl(const char *wav_path, const hush_opts *opts,
                                             const char *out_dir);

#ifdef __cplusplus
}

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace hush {

struct free_deleter {
  void operator()(void *p) const { std::free(p); }
};
/* Owner of a malloc'ed block: every exit releases it exactly once. */
template <typename T> using heap_ptr = std::unique_ptr<T, free_deleter>;

struct fclose_deleter {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, fclose_deleter>;

/* Owner of decoded audio: released with hush_wav_free on every exit. */
struct wav_owner {
  hush_wav wav{nullptr, 0, 0, 0};
  wav_owner() = default;
  wav_owner(const wav_owner &) = delete;
  wav_owner &operator=(const wav_owner &) = delete;
  ~wav_owner() { hush_wav_free(&wav); }
};

/* The hot loops, reachable by the tests and the benchmarks. Each has a plain version and may have
   a wider one; every version gives the same bits as the plain one. */
enum class isa { plain, avx2 };
inline bool isa_available(isa set) { return set == isa::plain || __builtin_cpu_supports("avx2"); }
inline isa best_isa() { return isa_available(isa::avx2) ? isa::avx2 : isa::plain; }

/* Sample encodings of WAV data. */
enum class sample_kind { u8, s16, s24, s32, f32 };
inline uint32_t sample_bytes(sample_kind kind) {
  return kind == sample_kind::u8    ? 1
         : kind == sample_kind::s16 ? 2
         : kind == sample_kind::s24 ? 3
                                    : 4;
}

/* Decodes frames of interleaved samples and mixes each frame to one float. */
void decode_mix(sample_kind kind, const unsigned char *raw, size_t frames, uint32_t channels,
                float *out, isa set);

/* Output samples [i0, i1) of the linear interpolation to 16 kHz with r = 16000 / rate. src holds
   the source from index src_base on; last is the final index of the whole source. */
void resample_span(const float *src, int64_t src_base, int64_t last, double r, int64_t i0,
                   int64_t i1, float *out, isa set);

/* Levels in dB of count whole frames of 320 samples, 160 apart, the first starting at x. */
void frame_levels(const float *x, size_t count, float *out, isa set);
/* Level in dB of one frame of n samples. */
float frame_level(const float *x, size_t n);

/* 16-bit codes of n samples for the PCM16 writer. */
void pcm16_encode(const float *x, size_t n, int16_t *out, isa set);

} // namespace hush
#endif

#endif /* HUSH_INTERNAL_H */
