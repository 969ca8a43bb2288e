// The analysis of an opened media input: its audio decoded and fed to the stream analysis.
#ifndef HUSH_MEDIA_ANALYSIS_H
#define HUSH_MEDIA_ANALYSIS_H

#include "base/base.h"
#include "energy_vad/energy_vad.h"
#include "media_io/media_open.h"

namespace hush {

/* Decodes in's audio stream into a stream analysis with the options text opts_json (already
   checked) and returns its report, with "decode_errors" added when packets were skipped, or
   null with the message set. Reports progress from "read" at the input's position to "done";
   the caller has made the first report. env, when given, receives the level envelope in bins;
   loudness, when given, measures the loudness that "loudness": true asks for. */
class media_loudness;
char *analyze_media_input(media_input &in, const char *opts_json, hush_progress *progress,
                          const envelope_request *env = nullptr,
                          media_loudness *loudness = nullptr);

/* analyze_media_input for the recording at path, opened as in, on up to `workers` decoding
   threads where its codec allows (segment_policy.h). The report, the messages and the progress
   are those of one thread; progress is reported on the calling thread alone. */
char *analyze_media_file(const char *path, media_input &in, const char *opts_json, int32_t workers,
                         hush_progress *progress, const envelope_request *env = nullptr,
                         media_loudness *loudness = nullptr);

} // namespace hush

#endif // HUSH_MEDIA_ANALYSIS_H
