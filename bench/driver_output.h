/* What the bench drivers print: a report or a count on standard output, or the library's message
   on standard error; each returns the driver's exit status (0, or 1 on failure). */
#ifndef HUSHCUT_BENCH_DRIVER_OUTPUT_H
#define HUSHCUT_BENCH_DRIVER_OUTPUT_H

#include "hushcut.h"

#include <stdio.h>

/* Takes the report (NULL on failure) and releases it. */
static inline int print_report(const char *path, char *report) {
  if (report == NULL) {
    fprintf(stderr, "%s: %s\n", path, hushcut_last_error());
    return 1;
  }
  puts(report);
  hushcut_free_string(report);
  return 0;
}

/* n is a chapter or mark count, or -1 on failure. */
static inline int print_count(const char *path, int32_t n) {
  if (n < 0) {
    fprintf(stderr, "%s: %s\n", path, hushcut_last_error());
    return 1;
  }
  printf("%d\n", (int)n);
  return 0;
}

#endif
