// The level lines a picture of a recording draws: the threshold between silence and sound, and the
// noise floor when the library measured one.
#ifndef HUSHCUT_TOOL_LEVEL_LINES_H
#define HUSHCUT_TOOL_LEVEL_LINES_H

#include "render/formats.h"

#include <string>

namespace hushcut_tool {

struct level_lines {
  double threshold_db = 0;
  bool has_floor = false;
  double floor_db = 0;
};

// A measured report gives both lines; otherwise the threshold is the fixed one of the options
// text (the library's -40 dBFS when it names none) and there is no floor.
level_lines lines_of(const report &r, const std::string &options);

// The options text with "loudness": true, which the chapter table of the page shows.
std::string with_loudness(const std::string &options);

// The options text with "envelope_band": true, under which the library's envelope is that of the
// level the lines were measured on.
std::string with_envelope_band(const std::string &options);

// Whether the library measures the levels of the options text on the speech band (the level above
// 200 Hz): "speech_band" with "threshold_auto" or "noise_tracking", each read as the library reads
// it. The envelope of with_envelope_band is then the band's.
bool levels_on_band(const std::string &options);

} // namespace hushcut_tool

#endif
