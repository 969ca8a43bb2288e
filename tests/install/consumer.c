/* A program built against an installed hushcut: two tones with a pause between them make two
 * chapters. */
#include <hushcut.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
  const int rate = 16000, n = rate * 16;
  float *pcm = calloc((size_t)n, sizeof *pcm);
  char *report;
  int i, ok;
  if (pcm == NULL) return 1;
  for (i = 0; i < n; i++) {
    double t = (double)i / rate;
    if ((t >= 1.0 && t < 7.0) || (t >= 9.0 && t < 15.0))
      pcm[i] = (float)(0.5 * sin(6.2831853 * 440.0 * t));
  }
  report = hushcut_analyze_pcm(pcm, n, NULL);
  free(pcm);
  if (report == NULL) {
    fprintf(stderr, "consumer: %s\n", hushcut_last_error());
    return 1;
  }
  ok = strstr(report, "\"i\":2,") != NULL && strstr(report, "\"i\":3,") == NULL;
  printf("hushcut %s: %s\n", hushcut_version(), report);
  hushcut_free_string(report);
  return ok ? 0 : 1;
}
