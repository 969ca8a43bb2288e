/* A plain C host: compiles the public header as strict C99 and links only the shared library. */
#include <hushcut.h>

#include <stdio.h>
#include <string.h>

int main(void) {
  static float pcm[48000];
  char *report;
  hushcut_stream *stream;
  float lo[2], hi[2];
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

  /* The same silence fed to a stream in two pieces gives the same report. */
  stream = hushcut_stream_new(48000, 1, NULL);
  if (stream == NULL || hushcut_stream_feed(stream, pcm, 1000, HUSHCUT_F32) != 0 ||
      hushcut_stream_feed(stream, pcm + 1000, 47000, HUSHCUT_F32) != 0)
    return 1;
  report = hushcut_stream_finish(stream);
  /* Its envelope stays after finish: one second of silence is silent in every bin. */
  if (hushcut_stream_envelope(stream, 2, lo, hi) != 0 || lo[0] != -120.0f || hi[1] != -120.0f)
    return 1;
  hushcut_stream_free(stream);
  if (report == NULL || strcmp(report, expected) != 0) {
    fprintf(stderr, "unexpected stream report: %s (%s)\n", report ? report : "NULL",
            hushcut_last_error());
    return 1;
  }
  hushcut_free_string(report);

  /* The media functions link from C in either build; a NULL path always fails. */
  if (hushcut_analyze_media(NULL, NULL, NULL, NULL) != NULL ||
      hushcut_analyze_envelope(NULL, NULL, 2, lo, hi, NULL, NULL) != NULL ||
      hushcut_split_media(NULL, NULL, "out", NULL, NULL, NULL) != -1 ||
      hushcut_mark_media(NULL, NULL, "out.mka", NULL, NULL, NULL) != -1 ||
      hushcut_last_error()[0] == '\0')
    return 1;
  return 0;
}
