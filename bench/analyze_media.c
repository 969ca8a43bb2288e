/* Prints the report of hushcut_analyze_media for one file ("-" is standard input): what
   bench/media_run.sh times, as the command-line tool would run it.
     hushcut_bench_analyze_media FILE [OPTIONS_JSON] */
#include "driver_output.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE [OPTIONS_JSON]\n", argv[0]);
    return 2;
  }
  return print_report(argv[1],
                      hushcut_analyze_media(argv[1], argc > 2 ? argv[2] : NULL, NULL, NULL));
}
