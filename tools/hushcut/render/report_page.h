// The report of a recording as one self-contained HTML page: its level envelope (zoomable), the
// threshold and noise floor, the chapters as numbered bands and as a table with their levels and
// loudness, and a player for the chapters.
#ifndef HUSHCUT_TOOL_REPORT_PAGE_H
#define HUSHCUT_TOOL_REPORT_PAGE_H

#include "commands/envelope_analysis.h"
#include "render/level_lines.h"

#include <cstdint>
#include <string>

namespace hushcut_tool {

// The envelope's bins asked of the library: every 10 ms frame of an hour; a longer recording
// gets bins of several frames, so the page stays the same size.
constexpr int32_t page_bins = 360000;

// The bins the page carries for a recording: one a frame, at most page_bins.
size_t page_points(double duration_s);

struct page_content {
  const std::string *report_text; // the library's text, with its loudness members
  level_envelope envelope;        // page_points bins
  level_lines lines;
  std::string title;      // the recording's name (any bytes; escaped here)
  std::string audio_link; // the recording relative to the page, percent-encoded; "" for none
};

std::string render_page(const page_content &content);

} // namespace hushcut_tool

#endif
