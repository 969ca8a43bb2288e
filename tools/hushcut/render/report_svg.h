// The picture of a recording as a static SVG image: its level envelope, the threshold and noise
// floor, the chapters as numbered bands with their times, and the pauses shaded.
#ifndef HUSHCUT_TOOL_REPORT_SVG_H
#define HUSHCUT_TOOL_REPORT_SVG_H

#include "commands/envelope_analysis.h"
#include "render/formats.h"
#include "render/level_lines.h"

#include <cstdint>
#include <string>

namespace hushcut_tool {

// The envelope's bins, one per unit of the plot's width.
constexpr int32_t svg_bins = 1200;

// title names the recording (any bytes; escaped here).
std::string render_svg(const report &r, const level_envelope &env, const level_lines &lines,
                       const std::string &title);

} // namespace hushcut_tool

#endif
