/* Prints the report of hushcut_analyze for one WAV file. bench/media_run.sh builds it against
   the current library and against an earlier build's, to time both on the same file; it uses
   only what every build exports.
     hushcut_bench_analyze_wav FILE [OPTIONS_JSON] */
#include "driver_output.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE [OPTIONS_JSON]\n", argv[0]);
    return 2;
  }
  return print_report(argv[1], hushcut_analyze(argv[1], argc > 2 ? argv[2] : NULL));
}
