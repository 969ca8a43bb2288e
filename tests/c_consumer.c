/* A plain C host: compiles the public header as strict C99 and links only the shared library. */
#include <hushcut.h>

#include <stdio.h>
#include <string.h>

int main(void) {
  static float pcm[48000];
  char *report;
  const char *expected = "{\"sample_rate\":48000,\"duration_s\":1.0,\"silences_removed_s\":1.0,"
                         "\"chapters\":[]}";
  if (strcmp(hushcut_version(), HUSHCUT_EXPECTED_VERSION) != 0) return 1;
  report = hushcut_analyze_pcm(pcm, 48000, "{\"sample_rate\": 48000}");
  if (report == NULL || strcmp(report, expected) != 0) {
    fprintf(stderr, "unexpected report: %s (%s)\n", report ? report : "NULL", hushcut_last_error());
    return 1;
  }
  hushcut_free_string(report);
  if (hushcut_analyze_pcm(NULL, 5, NULL) != NULL || strcmp(hushcut_last_error(), "NULL pcm") != 0)
    return 1;
  return 0;
}
