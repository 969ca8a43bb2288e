/* Writes a copy of one media file with its chapters as marks, with hushcut_mark_media: what
   bench/media_run.sh times, as the command-line tool would run it.
     hushcut_bench_mark_media FILE OUT [OPTIONS_JSON]
   Prints the number of marks. */
#include "hushcut.h"

#include <stdio.h>

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s FILE OUT [OPTIONS_JSON]\n", argv[0]);
    return 2;
  }
  const int32_t n =
      hushcut_mark_media(argv[1], argc > 3 ? argv[3] : NULL, argv[2], NULL, NULL, NULL);
  if (n < 0) {
    fprintf(stderr, "%s: %s\n", argv[1], hushcut_last_error());
    return 1;
  }
  printf("%d\n", (int)n);
  return 0;
}
