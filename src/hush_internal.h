/* Records and functions shared between the modules of the library; not part of the public API. */
#ifndef HUSH_INTERNAL_H
#define HUSH_INTERNAL_H

#include "hushcut.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Analysis options; the field names are the JSON keys. This record's layout is part of the
   library's contract with its hosts: the options added since live in hush::options. */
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

/* The published layout of the shared records, which hosts compiled long ago still pass in. */
static_assert(sizeof(hush_opts) == 24 && alignof(hush_opts) == 4, "hush_opts layout");
static_assert(sizeof(hush_chapter) == 12, "hush_chapter layout");
static_assert(sizeof(hush_wav) == sizeof(void *) + 12 + (sizeof(void *) == 8 ? 4 : 0),
              "hush_wav layout");
static_assert(sizeof(hush_progress) == 2 * sizeof(void *) + 8, "hush_progress layout");

/* Every option of a call: the six of hush_opts and those added since, which only functions that
   are not exported see. */
struct options : hush_opts {
  /* The chapter options, all off by default. given is 1 once any of their keys is present, and
     then the report carries the measured levels. */
  int32_t given;
  int32_t threshold_auto;
  int32_t steady_pauses;
  int32_t keep_short;
  int32_t cut_at_pauses;
  int32_t contiguous;
  int32_t chapters;       /* 0: not asked */
  float target_chapter_s; /* 0: not asked */
  float min_pause_s;      /* negative: not asked */
  /* Options that change how the work is done or what else is measured, never the chapters; they
     do not count as given. */
  int32_t threads;  /* 1: the calling thread only; 0: one per core */
  int32_t loudness; /* 1: the report adds the loudness of the recording and of each chapter */
};
/* The defaults of every option. */
void options_defaults(options *out);
/* The six options of base with the others at their defaults. */
options options_from(const hush_opts &base);
/* hush_parse_opts over every option key: out always receives the defaults first. */
int32_t parse_options(const char *opts_json, options *out);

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
/* The wide versions exist on x86-64 only; elsewhere only the plain one is available. */
inline bool isa_available(isa set) {
#if defined(__x86_64__)
  return set == isa::plain || __builtin_cpu_supports("avx2");
#else
  return set == isa::plain;
#endif
}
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
/* Sums of squares of count whole frames, each in sample order in double. */
void frame_sums(const float *x, size_t count, double *out, isa set);
/* Level in dB of one frame of n samples. */
float frame_level(const float *x, size_t n);

/* Frames in the level envelope of n_samples (at least 1) samples at 16 kHz. */
int32_t frame_count(int32_t n_samples);

/* A level envelope held in two pieces, head then tail (a stream's measured frames and the few
   still waiting in its window). */
struct level_frames {
  const float *head = nullptr;
  int64_t n_head = 0;
  const float *tail = nullptr;
  int64_t n_tail = 0;
  int64_t count() const { return n_head + n_tail; }
  float frame(int64_t k) const { return k < n_head ? head[k] : tail[k - n_head]; }
};
/* Reduces frames (at least one) to n_points bins (at least one): bin i holds frames
   floor(i*F/n) .. max(floor(i*F/n) + 1, floor((i+1)*F/n)) - 1 of the F frames, and min_db[i] and
   max_db[i] receive their lowest and highest level. */
void envelope_bins(const level_frames &frames, int32_t n_points, float *min_db, float *max_db);
/* Where an analysis also delivers its envelope in bins (hushcut_analyze_envelope). */
struct envelope_request {
  int32_t n_points;
  float *min_db;
  float *max_db;
};

/* What the chapter options add to a report: the levels measured and the chapters whose cut fell
   in speech. Empty (levels false, no flags) when none of those options is given. */
struct chapter_notes {
  bool levels = false;
  float threshold_db = 0.0f; /* the one the chapters were found with */
  float noise_floor_db = 0.0f;
  float speech_db = 0.0f;
  float longest_pause_s = 0.0f;
  const char *fallback = nullptr; /* why threshold_auto kept the fixed threshold */
  heap_ptr<unsigned char> forced; /* one flag a chapter, or null when none is forced */
};
/* The chapters of a level envelope of n_frames frames of a 16 kHz signal lasting duration
   seconds, and the seconds of silence they leave out; the caller frees *out. notes, when given,
   receives what the report adds for the chapter options. */
int32_t chapters_from_envelope(const float *env, int32_t n_frames, float duration,
                               const options *opts, hush_chapter **out, int32_t *out_n,
                               float *out_removed, chapter_notes *notes = nullptr);
/* hush_detect_chapters that also fills notes (which may be null). */
int32_t detect_chapters(const float *pcm16k, int32_t n_samples, const options *opts,
                        hush_chapter **out_chapters, int32_t *out_n_chapters, float *out_removed_s,
                        float *out_duration_s, hush_progress *progress, chapter_notes *notes);
/* The loudness of a recording or a chapter, as libebur128 measures it; a figure that is not finite
   (silence, nothing to measure) is written as null. */
struct loudness_figures {
  double integrated_lufs;
  double range_lu;
  double true_peak_dbtp;
  double sample_peak_db;
  double rms_db;
};
/* What "loudness": true adds to a report: the whole recording's and each chapter's figures. */
struct loudness_set {
  uint32_t channels = 0;
  loudness_figures whole{};
  heap_ptr<loudness_figures> chapters; /* one a chapter of the report */
};
/* Whether the library was built with libebur128 (the CMake option HUSHCUT_LOUDNESS). */
bool loudness_built();
/* 0, or -1 with "built without loudness support" when opts ask for loudness and the library was
   built without it. */
int32_t loudness_available(const options &opts);
/* Measures the loudness of a recording and of its chapters once they are known. */
struct chapter_loudness {
  virtual int32_t measure(const hush_chapter *chapters, int32_t n_chapters, loudness_set *out) = 0;

protected:
  ~chapter_loudness() = default;
};
/* hush_build_analyze_json with what notes and loudness (either may be null) add. */
char *build_report(int32_t sample_rate, const hush_chapter *chapters, int32_t count,
                   float duration_s, float removed_s, const chapter_notes *notes,
                   const loudness_set *loudness = nullptr);

/* 16-bit codes of n samples for the PCM16 writer. */
void pcm16_encode(const float *x, size_t n, int16_t *out, isa set);

/* Supplies the samples of a PCM16 file in order as codes, n at a time: written into block, which
   has room for n, or held in a block of the source's own that stays as it is until the next call.
   Null, with the error text set, stops the writing. */
struct pcm16_source {
  virtual const int16_t *fill(int16_t *block, size_t n) = 0;

protected:
  ~pcm16_source() = default;
};
/* hush_wav_write_pcm16 with the samples from a source: the same file, checks and messages. The
   codes pass through block, block_len of them at a time (a larger block means fewer, larger
   writes, which file systems take faster). */
int32_t write_pcm16(const char *path, int32_t count, int32_t rate, pcm16_source &source,
                    int16_t *block, size_t block_len);

/* The resampler's output count for n samples at rate; -1 with the message when it would not fit
   a signed 32-bit count. n may pass 32 bits (a stream), up to 2^53. */
int32_t resample_count(int64_t n, int32_t rate, int32_t *m);

/* A WAV file whose frames are read in pieces, for the passes over files that keep neither the
   data chunk nor its decoded samples in memory. */
struct wav_source {
  file_ptr file;
  sample_kind kind = sample_kind::s16;
  uint32_t channels = 0;
  int32_t sample_rate = 0;
  int32_t bits_per_sample = 0;
  uint32_t frames = 0;
  int64_t data_offset = 0; /* of the data chunk's body in the file */
  int64_t next_frame = -1; /* where the stream stands, or -1 */
  size_t frame_bytes() const { return static_cast<size_t>(channels) * sample_bytes(kind); }
};
/* Opens and checks a WAV file as hush_wav_read does, with the same messages in the same order,
   but without reading the data chunk. */
int32_t wav_open(const char *path, wav_source *out);
/* Reads count frames from frame first on as stored; "data read fail" when they do not arrive. */
int32_t wav_read_frames(wav_source &src, uint32_t first, size_t count, unsigned char *raw);
/* Reads count frames from frame first on as stored, by positioned reads that leave the stream
   and the error text alone, so that several threads may read one source at once. Returns how many
   frames arrived whole (count when all did). */
size_t wav_pread_frames(const wav_source &src, int64_t first, size_t count, unsigned char *raw);

/* Frames per read when a file is taken in pieces: about 128 KiB, at least one frame, at most
   `most`. */
inline size_t block_frames(size_t frame_bytes, size_t most) {
  const size_t n = (size_t{1} << 17) / frame_bytes;
  return n < 1 ? 1 : (n > most ? most : n);
}

/* 0 when path can be read again from its start; -1 with stdin_message set for standard input
   ("-") or other_message for a pipe, a device or anything else but a regular file or a folder. */
int32_t check_rereadable(const char *path, const char *stdin_message, const char *other_message);

/* The threads one call may use: the "threads" option, with 0 as one per core, from 1 to 64. */
int32_t worker_count(const options *opts);

/* Makes the output directory of a chapter export if it is missing (its parent must exist); fails
   with "cannot create out_dir" or "out_dir exists but is not a directory" set. */
int32_t make_out_dir(const char *out_dir);

/* hush_write_chapters_impl with every option. */
int32_t write_chapters(const char *wav_path, const options *opts, const char *out_dir);

/* The chapters of a WAV file and the seconds of silence they leave out. */
struct file_analysis {
  heap_ptr<hush_chapter> chapters;
  int32_t n_chapters = 0;
  float removed_s = 0.0f;
  chapter_notes notes;
  bool keep_envelope = false; /* set by the caller: the pass hands over its level envelope */
  heap_ptr<float> envelope;   /* then: n_frames levels */
  int32_t n_frames = 0;
};
/* Finds the chapters of an opened file in one pass that decodes, resamples and measures it block
   by block, so that neither the data chunk nor the decoded or resampled samples are ever held
   whole. The results, the messages and the progress reports are exactly those of
   hush_wav_read, hush_resample_to_16k and hush_detect_chapters run one after another. */
int32_t analyze_source(wav_source &src, const options *opts, hush_progress *progress,
                       file_analysis *out);
/* The sample encoding of a stream format (HUSHCUT_U8 ... HUSHCUT_F32). */
sample_kind kind_of_format(int32_t sample_format);
/* hushcut_analyze_progress, which also fills env's bins when env is given. */
char *analyze_wav(const char *wav_path, const char *opts_json, hushcut_progress_cb cb,
                  void *user_data, const envelope_request *env);

} // namespace hush
#endif

#endif /* HUSH_INTERNAL_H */
