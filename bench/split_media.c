/* Splits one media file into chapter files with hushcut_split_media: what bench/media_run.sh
   times, as the command-line tool would run it.
     hushcut_bench_split_media FILE OUT_DIR [FORMAT [OPTIONS_JSON]]
   FORMAT defaults to "copy". Prints the number of chapters. */
#include "hushcut.h"

#include <stdio.h>

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s FILE OUT_DIR [FORMAT [OPTIONS_JSON]]\n", argv[0]);
    return 2;
  }
  const char *format = argc > 3 ? argv[3] : "copy";
  const int32_t n =
      hushcut_split_media(argv[1], argc > 4 ? argv[4] : NULL, argv[2], format, NULL, NULL);
  if (n < 0) {
    fprintf(stderr, "%s: %s\n", argv[1], hushcut_last_error());
    return 1;
  }
  printf("%d\n", (int)n);
  return 0;
}
