/* Splits one media file into chapter files with hushcut_split_media: what bench/media_run.sh
   times, as the command-line tool would run it. Prints the number of chapters.
     hushcut_bench_split_media FILE OUT_DIR [FORMAT [OPTIONS_JSON]]
   FORMAT defaults to "copy". */
#include "driver_output.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s FILE OUT_DIR [FORMAT [OPTIONS_JSON]]\n", argv[0]);
    return 2;
  }
  const char *format = argc > 3 ? argv[3] : "copy";
  const char *opts = argc > 4 ? argv[4] : NULL;
  return print_count(argv[1], hushcut_split_media(argv[1], opts, argv[2], format, NULL, NULL));
}
