/* Writes a copy of one media file with its chapters as marks, with hushcut_mark_media: what
   bench/media_run.sh times, as the command-line tool would run it. Prints the number of marks.
     hushcut_bench_mark_media FILE OUT [OPTIONS_JSON] */
#include "driver_output.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s FILE OUT [OPTIONS_JSON]\n", argv[0]);
    return 2;
  }
  const char *opts = argc > 3 ? argv[3] : NULL;
  return print_count(argv[1], hushcut_mark_media(argv[1], opts, argv[2], NULL, NULL, NULL));
}
