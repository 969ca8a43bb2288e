// The shared base of every module: the error channel, the progress relay, the options and their
// parsing, owners of C resources, the instruction sets, the worker count and the output folder.
#ifndef HUSH_BASE_H
#define HUSH_BASE_H

#include "hushcut.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

extern "C" {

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

/* Error channel: a per-thread text of at most 511 bytes. */
HUSHCUT_API void hush_set_error(const char *msg);
HUSHCUT_API void hush_clear_error(void);

/* Filters a report and forwards it to the host; -1 (with "cancelled" stored) when cancelled. */
HUSHCUT_API int32_t hush_progress_report(hush_progress *progress, int32_t percent, int32_t stage);

HUSHCUT_API void hush_opts_defaults(hush_opts *out);
HUSHCUT_API int32_t hush_parse_opts(const char *opts_json, hush_opts *out);

} // extern "C"

namespace hush {

/* The published layout of the shared records, which hosts compiled long ago still pass in. */
static_assert(sizeof(hush_opts) == 24 && alignof(hush_opts) == 4, "hush_opts layout");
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
  float head_room_s;      /* negative: not asked (padding_s then) */
  float tail_room_s;      /* negative: not asked (padding_s then) */
  int32_t longer_pauses_first;
  int32_t noise_tracking; /* speech against a floor that follows the noise */
  int32_t pause_auto;     /* the shortest pause that splits, from the recording's own pauses */
  int32_t fill_chapters;  /* with max_chapter_s, chapters joined into pieces filled towards it */
  int32_t speech_band;    /* with noise_tracking: the level of the band above 200 Hz */
  float pause_share;      /* 0: padding_s alone; else the least share of a pause each side takes */
  int32_t quiet_cuts;  /* with fill_chapters and contiguous: cuts late in a pause's quiet floor */
  int32_t noise_entry; /* under a loud bed, speech enters nearer the threshold */
  /* Options that change how the work is done or what else is measured, never the chapters; they
     do not count as given. */
  int32_t threads;       /* 1: the calling thread only; 0: one per core */
  int32_t loudness;      /* 1: the report adds the loudness of the recording and of each chapter */
  int32_t drop_streams;  /* 1: a marked copy leaves out the streams its container cannot hold */
  int32_t envelope_band; /* 1: hushcut_analyze_envelope gives the band the levels came from */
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

/* 0 when path can be read again from its start; -1 with stdin_message set for standard input
   ("-") or other_message for a pipe, a device or anything else but a regular file or a folder. */
int32_t check_rereadable(const char *path, const char *stdin_message, const char *other_message);

/* The threads one call may use: the "threads" option, with 0 as one per core, from 1 to 64. */
int32_t worker_count(const options *opts);
/* The share of a pause each chapter beside it is padded into: "pause_share", at most 0.5. */
inline float pause_share_of(const options *opts) {
  return opts->pause_share > 0.5f ? 0.5f : opts->pause_share;
}

/* Makes the output directory of a chapter export if it is missing (its parent must exist); fails
   with "cannot create out_dir" or "out_dir exists but is not a directory" set. */
int32_t make_out_dir(const char *out_dir);

} // namespace hush

#endif // HUSH_BASE_H
