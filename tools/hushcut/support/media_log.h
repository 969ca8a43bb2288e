// The media libraries' own log lines, which a user of the tool has no use for.
#ifndef HUSHCUT_TOOL_MEDIA_LOG_H
#define HUSHCUT_TOOL_MEDIA_LOG_H

// Silences the media libraries' logging for this process: what goes wrong reaches the user through
// the library's messages and the report's decode error count instead.
void silence_media_log();

#endif
