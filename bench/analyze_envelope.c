/* Prints the report of hushcut_analyze_envelope for one recording, with the envelope reduced to
   N_POINTS bins (default 2000), and the lowest and highest level of all bins on standard error.
     hushcut_bench_analyze_envelope FILE [OPTIONS_JSON] [N_POINTS] */
#include "driver_output.h"

#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE [OPTIONS_JSON] [N_POINTS]\n", argv[0]);
    return 2;
  }
  const int32_t n = argc > 3 ? (int32_t)atoi(argv[3]) : 2000;
  float *lo = malloc(sizeof(float) * (size_t)(n > 0 ? n : 1));
  float *hi = malloc(sizeof(float) * (size_t)(n > 0 ? n : 1));
  if (lo == NULL || hi == NULL) return 1;
  char *report =
      hushcut_analyze_envelope(argv[1], argc > 2 ? argv[2] : NULL, n, lo, hi, NULL, NULL);
  if (report != NULL) {
    float least = lo[0], most = hi[0];
    for (int32_t i = 1; i < n; ++i) {
      least = lo[i] < least ? lo[i] : least;
      most = hi[i] > most ? hi[i] : most;
    }
    fprintf(stderr, "envelope: %d bins from %.2f to %.2f dB\n", (int)n, least, most);
  }
  free(lo);
  free(hi);
  return print_report(argv[1], report);
}
