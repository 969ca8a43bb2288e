/* Prints the report of hushcut_analyze for one WAV file. bench/media_run.sh builds it against
   the current library and against an earlier release's, to time both on the same file; it uses
   only what every release exports.
     hushcut_bench_analyze_wav FILE [OPTIONS_JSON] */
#include "hushcut.h"

#include <stdio.h>

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE [OPTIONS_JSON]\n", argv[0]);
    return 2;
  }
  char *report = hushcut_analyze(argv[1], argc > 2 ? argv[2] : NULL);
  if (report == NULL) {
    fprintf(stderr, "%s: %s\n", argv[1], hushcut_last_error());
    return 1;
  }
  puts(report);
  hushcut_free_string(report);
  return 0;
}
