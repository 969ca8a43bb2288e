/* A host built against the library's records as they were first published: it declares them
   itself, without the project's headers, and calls every exported hush_ function with each record
   followed by guard bytes. The library must write no byte past a record and must read nothing
   there: two runs whose guard bytes differ give the same results. Each record is also passed in a
   block of its exact size, so that AddressSanitizer stops any access past it. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

typedef int32_t (*progress_cb)(int32_t percent, const char *stage, void *user_data);

typedef struct hush_opts {
  float threshold_db;
  float min_silence_s;
  float min_chapter_s;
  float padding_s;
  float max_chapter_s;
  int32_t sample_rate;
} hush_opts;

typedef struct hush_progress {
  progress_cb callback;
  void *user_data;
  int32_t last_percent;
  int32_t last_stage;
} hush_progress;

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

const char *hushcut_last_error(void);
void hushcut_free_string(char *s);
void hush_set_error(const char *msg);
void hush_clear_error(void);
int32_t hush_progress_report(hush_progress *progress, int32_t percent, int32_t stage);
void hush_opts_defaults(hush_opts *out);
int32_t hush_parse_opts(const char *opts_json, hush_opts *out);
int32_t hush_wav_read(const char *path, hush_wav *out, hush_progress *progress);
void hush_wav_free(hush_wav *w);
int32_t hush_wav_write_pcm16(const char *path, const float *samples, int32_t count, int32_t rate);
int32_t hush_resample_to_16k(const float *src, int32_t n, int32_t rate, float **out, int32_t *out_n,
                             hush_progress *progress);
int32_t hush_detect_chapters(const float *pcm16k, int32_t n_samples, const hush_opts *opts,
                             hush_chapter **out_chapters, int32_t *out_n_chapters,
                             float *out_removed_s, float *out_duration_s, hush_progress *progress);
char *hush_build_analyze_json(int32_t sample_rate, const hush_chapter *chapters, int32_t count,
                              float duration_s, float removed_s);
int32_t hush_write_chapters_impl(const char *wav_path, const hush_opts *opts, const char *out_dir);

enum { kGuard = 64, kRate = 16000, kSeconds = 24 };

static int failures = 0;

static void fail(const char *what) {
  fprintf(stderr, "record_bounds: %s (last error: \"%s\")\n", what, hushcut_last_error());
  ++failures;
}

/* A record of size bytes followed by kGuard bytes of pattern, zeroed itself. */
static void *guarded(size_t size, unsigned char pattern) {
  unsigned char *p = malloc(size + kGuard);
  if (p == NULL) {
    fprintf(stderr, "record_bounds: out of memory\n");
    exit(2);
  }
  memset(p, 0, size);
  memset(p + size, pattern, kGuard);
  return p;
}

static void expect_guard(const void *record, size_t size, unsigned char pattern, const char *what) {
  const unsigned char *g = (const unsigned char *)record + size;
  for (int i = 0; i < kGuard; ++i) {
    if (g[i] != pattern) {
      fail(what);
      return;
    }
  }
}

/* Exactly one record, for AddressSanitizer to bound. */
static void *exact(size_t size) {
  void *p = calloc(1, size);
  if (p == NULL) exit(2);
  return p;
}

/* Speech-like bursts: 6 s of tone, 2 s of silence, three times. */
static float *signal(int32_t *n) {
  const int32_t count = kRate * kSeconds;
  float *x = calloc((size_t)count, sizeof *x);
  if (x == NULL) exit(2);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t second = i / kRate;
    if (second % 8 < 6) x[i] = (i % 40 < 20) ? 0.3f : -0.3f;
  }
  *n = count;
  return x;
}

static char *read_text(const char *path) {
  FILE *f = fopen(path, "rb");
  if (f == NULL) return NULL;
  char *text = calloc(1, 65536);
  if (text != NULL) (void)!fread(text, 1, 65535, f);
  fclose(f);
  return text;
}

/* dir/name into out, which has room for size bytes; the test stops when it does not fit. */
static void join(char *out, size_t size, const char *dir, const char *name) {
  const int n = snprintf(out, size, "%s/%s", dir, name);
  if (n < 0 || (size_t)n >= size) {
    fprintf(stderr, "record_bounds: path too long: %s/%s\n", dir, name);
    exit(2);
  }
}

static int32_t count_progress(int32_t percent, const char *stage, void *user_data) {
  (void)percent;
  (void)stage;
  ++*(int32_t *)user_data;
  return 0;
}

/* The defaults and the parser write the six fields alone, whatever keys the text holds. */
static void options_records(void) {
  const char *texts[] = {NULL, "{}",
                         "{\"threshold_db\":-30,\"threads\":4,\"loudness\":true,"
                         "\"threshold_auto\":true,\"chapters\":3,\"min_pause_s\":1}",
                         "[1]", "{"};
  for (int p = 0; p < 2; ++p) {
    const unsigned char pattern = p == 0 ? 0x00 : 0xff;
    hush_opts *o = guarded(sizeof *o, pattern);
    hush_opts_defaults(o);
    expect_guard(o, sizeof *o, pattern, "hush_opts_defaults wrote past the record");
    if (o->threshold_db != -40.0f || o->sample_rate != 16000)
      fail("hush_opts_defaults gave other defaults");
    for (size_t t = 0; t < sizeof texts / sizeof *texts; ++t) {
      hush_parse_opts(texts[t], o);
      expect_guard(o, sizeof *o, pattern, "hush_parse_opts wrote past the record");
    }
    free(o);
  }
  hush_opts *o = exact(sizeof *o);
  hush_opts_defaults(o);
  if (hush_parse_opts(texts[2], o) != 0 || o->threshold_db != -30.0f)
    fail("hush_parse_opts did not read threshold_db");
  free(o);
  hush_clear_error();
}

/* The relay reads and writes its four fields alone. */
static void progress_records(void) {
  int32_t calls = 0;
  for (int p = 0; p < 2; ++p) {
    const unsigned char pattern = p == 0 ? 0x00 : 0xff;
    hush_progress *r = guarded(sizeof *r, pattern);
    r->callback = count_progress;
    r->user_data = &calls;
    r->last_percent = -1;
    if (hush_progress_report(r, 10, 1) != 0 || hush_progress_report(r, 30, 2) != 0)
      fail("hush_progress_report failed");
    expect_guard(r, sizeof *r, pattern, "hush_progress_report wrote past the record");
    if (r->last_percent != 30 || r->last_stage != 2) fail("hush_progress_report kept other state");
    free(r);
  }
  if (calls != 4) fail("hush_progress_report called the host a different number of times");
  hush_progress *r = exact(sizeof *r);
  r->last_percent = -1;
  if (hush_progress_report(r, 5, 3) != 0) fail("hush_progress_report with no callback failed");
  free(r);
}

/* Chapters of the same samples and options must not depend on the bytes after the options. */
static void detection_records(const float *x, int32_t n) {
  char *reports[2] = {NULL, NULL};
  for (int p = 0; p < 2; ++p) {
    /* 0x01 in every byte would switch on options that a longer record might hold. */
    const unsigned char pattern = p == 0 ? 0x00 : 0x01;
    hush_opts *o = guarded(sizeof *o, pattern);
    hush_opts_defaults(o);
    hush_progress *r = guarded(sizeof *r, pattern);
    r->last_percent = -1;
    float *pcm16k = NULL;
    int32_t n16k = 0;
    if (hush_resample_to_16k(x, n, kRate, &pcm16k, &n16k, r) != 0) fail("resample failed");
    expect_guard(r, sizeof *r, pattern, "hush_resample_to_16k wrote past the progress record");
    hush_chapter *chapters = NULL;
    int32_t n_chapters = 0;
    float removed = 0.0f, duration = 0.0f;
    if (hush_detect_chapters(pcm16k, n16k, o, &chapters, &n_chapters, &removed, &duration, r) != 0)
      fail("hush_detect_chapters failed");
    expect_guard(o, sizeof *o, pattern, "hush_detect_chapters wrote past the options");
    expect_guard(r, sizeof *r, pattern, "hush_detect_chapters wrote past the progress record");
    if (n_chapters != 3) fail("hush_detect_chapters found other chapters");
    /* The chapter array handed to the report builder, followed by guard bytes too. */
    hush_chapter *copy = guarded(sizeof *copy * (size_t)n_chapters, pattern);
    memcpy(copy, chapters, sizeof *copy * (size_t)n_chapters);
    reports[p] = hush_build_analyze_json(kRate, copy, n_chapters, duration, removed);
    if (reports[p] == NULL) fail("hush_build_analyze_json failed");
    free(copy);
    free(chapters);
    free(pcm16k);
    free(o);
    free(r);
  }
  if (reports[0] && reports[1] && strcmp(reports[0], reports[1]) != 0)
    fail("the chapters depend on the bytes after the options");
  hushcut_free_string(reports[0]);
  hushcut_free_string(reports[1]);

  /* Exact-size records for AddressSanitizer. */
  hush_opts *o = exact(sizeof *o);
  hush_opts_defaults(o);
  hush_progress *r = exact(sizeof *r);
  r->last_percent = -1;
  float *pcm16k = NULL;
  int32_t n16k = 0;
  hush_chapter *chapters = NULL;
  int32_t n_chapters = 0;
  float removed = 0.0f, duration = 0.0f;
  if (hush_resample_to_16k(x, n, kRate, &pcm16k, &n16k, r) != 0 ||
      hush_detect_chapters(pcm16k, n16k, o, &chapters, &n_chapters, &removed, &duration, r) != 0)
    fail("detection with exact records failed");
  hush_chapter *one = exact(sizeof *one * (size_t)(n_chapters > 0 ? n_chapters : 1));
  memcpy(one, chapters, sizeof *one * (size_t)n_chapters);
  char *report = hush_build_analyze_json(kRate, one, n_chapters, duration, removed);
  if (report == NULL) fail("hush_build_analyze_json with an exact array failed");
  hushcut_free_string(report);
  free(one);
  free(chapters);
  free(pcm16k);
  free(o);
  free(r);
}

/* The reader fills the four fields of its record and nothing after them; the export takes the six
   options alone. */
static void file_records(const char *dir, const float *x, int32_t n) {
  char wav[1024], out[2][1024], json[1024];
  join(wav, sizeof wav, dir, "in.wav");
  if (hush_wav_write_pcm16(wav, x, n, kRate) != 0) {
    fail("hush_wav_write_pcm16 failed");
    return;
  }
  char *written[2] = {NULL, NULL};
  for (int p = 0; p < 2; ++p) {
    const unsigned char pattern = p == 0 ? 0x00 : 0x01;
    hush_wav *w = guarded(sizeof *w, pattern);
    hush_progress *r = guarded(sizeof *r, pattern);
    r->last_percent = -1;
    if (hush_wav_read(wav, w, r) != 0 || w->n_frames != n || w->sample_rate != kRate)
      fail("hush_wav_read failed");
    expect_guard(w, sizeof *w, pattern, "hush_wav_read wrote past the record");
    expect_guard(r, sizeof *r, pattern, "hush_wav_read wrote past the progress record");
    hush_wav_free(w);
    expect_guard(w, sizeof *w, pattern, "hush_wav_free wrote past the record");
    if (w->samples != NULL || w->n_frames != 0) fail("hush_wav_free left samples");

    hush_opts *o = guarded(sizeof *o, pattern);
    hush_opts_defaults(o);
    join(out[p], sizeof out[p], dir, p == 0 ? "out0" : "out1");
    if (hush_write_chapters_impl(wav, o, out[p]) != 3) fail("hush_write_chapters_impl failed");
    expect_guard(o, sizeof *o, pattern, "hush_write_chapters_impl wrote past the options");
    join(json, sizeof json, out[p], "chapters.json");
    written[p] = read_text(json);
    free(w);
    free(r);
    free(o);
  }
  if (written[0] == NULL || written[1] == NULL || strcmp(written[0], written[1]) != 0)
    fail("the export depends on the bytes after the options");
  free(written[0]);
  free(written[1]);

  hush_wav *w = exact(sizeof *w);
  hush_opts *o = exact(sizeof *o);
  hush_opts_defaults(o);
  char third[1024];
  join(third, sizeof third, dir, "out2");
  if (hush_wav_read(wav, w, NULL) != 0 || hush_write_chapters_impl(wav, o, third) != 3)
    fail("reading or exporting with exact records failed");
  hush_wav_free(w);
  free(w);
  free(o);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: record_bounds SCRATCH_DIR\n");
    return 2;
  }
  /* The folder may be left from an earlier run: its files are all written again. */
  if (mkdir(argv[1], 0755) != 0 && errno != EEXIST) {
    perror(argv[1]);
    return 2;
  }
  hush_set_error("earlier");
  hush_clear_error();
  int32_t n = 0;
  float *x = signal(&n);
  options_records();
  progress_records();
  detection_records(x, n);
  file_records(argv[1], x, n);
  free(x);
  if (failures == 0) printf("record_bounds: every record kept to its bounds\n");
  return failures == 0 ? 0 : 1;
}
