/*
 * Builds the report page by filling an HTML template with the title, a style sheet, a script and
 * one JSON object of data. render_page puts that object together as text, with the envelope's
 * levels packed to a byte each and written in base64. The title goes in twice, once escaped as
 * markup and once as a JSON string, because the two places read escapes differently.
 */
#include "render/report_page.h"

#include "page_assets.h"
#include "render/markup_text.h"
#include "support/console.h"

#include <algorithm>
#include <cmath>

namespace hushcut_tool {
namespace {

// Levels travel as bytes: 0.5 dB steps from the library's floor of -120 dBFS up to 0.
constexpr double low_db = -120.0, step_db = 0.5;

// A NaN fails the comparison and gives 0, like a level at or below the floor, so lround gets a
// number in range. Levels above 0 dB count as 0 dB, which gives 240; -60 dB gives 120. Both fit a
// byte.
unsigned char quantised(float db) {
  if (!(db > low_db)) return 0;
  return static_cast<unsigned char>(std::lround((std::min(0.0, double(db)) - low_db) / step_db));
}

std::string base64(const std::string &bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four digits for each group of three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += digits[v >> 18 & 63];
    out += digits[v >> 12 & 63];
    // A last group of one byte ends in "==", one of two bytes in "=".
    out += i + 1 < bytes.size() ? digits[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? digits[v & 63] : '=';
  }
  return out;
}

// The envelope member: the highest levels, and the lowest unless every bin holds one level.
std::string envelope_json(const level_envelope &env) {
  std::string hi(env.size(), '\0'), lo(env.size(), '\0');
  for (size_t i = 0; i < env.size(); i++) {
    hi[i] = static_cast<char>(quantised(env.max_db[i]));
    lo[i] = static_cast<char>(quantised(env.min_db[i]));
  }
  // The packed levels are compared, not the floats, so levels less than a step apart can count as
  // the same and min is then null.
  return printf_string("{\"low_db\":%.1f,\"step_db\":%.1f,\"max\":\"", low_db, step_db) +
         base64(hi) + "\",\"min\":" + (lo == hi ? "null" : "\"" + base64(lo) + "\"") + "}";
}

// JSON inside a script element: no "<" or ">" may close it and no "&" start a reference there.
std::string script_safe(const std::string &json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else
      out += c;
  }
  return out;
}

// The template with each {{name}} replaced; a value is never searched for names itself.
std::string fill(const std::string &templ,
                 const std::vector<std::pair<std::string, std::string>> &values) {
  std::string out;
  size_t at = 0;
  while (true) {
    size_t open = templ.find("{{", at);
    size_t close = open == std::string::npos ? open : templ.find("}}", open);
    // A "{{" with no "}}" after it ends the search, and the text from at onwards is copied as it
    // stands.
    if (close == std::string::npos) break;
    out.append(templ, at, open - at);
    const std::string name = templ.substr(open + 2, close - open - 2);
    auto v =
        std::find_if(values.begin(), values.end(), [&](const auto &p) { return p.first == name; });
    // A name that is not among the values stays in the output with its braces.
    out += v == values.end() ? templ.substr(open, close + 2 - open) : v->second;
    at = close + 2;
  }
  return out + templ.substr(at);
}

} // namespace

size_t page_points(double duration_s) {
  return static_cast<size_t>(std::min<int64_t>(analysis_frames(duration_s), page_bins));
}

std::string render_page(const page_content &c) {
  std::string data = "{\"file\":" + json_string(c.title) +
                     ",\"audio\":" + (c.audio_link.empty() ? "null" : json_string(c.audio_link)) +
                     printf_string(",\"threshold_db\":%.3f,\"floor_db\":", c.lines.threshold_db) +
                     (c.lines.has_floor ? printf_string("%.3f", c.lines.floor_db) : "null") +
                     ",\"envelope\":" + envelope_json(c.envelope) +
                     ",\"band\":" + (c.envelope.band ? "true" : "false") +
                     ",\"report\":" + *c.report_text + "}";
  return fill(page_page_html, {{"title", markup_text(c.title)},
                               {"style", page_report_css},
                               {"data", script_safe(data)},
                               {"script", page_report_js}});
}

} // namespace hushcut_tool
