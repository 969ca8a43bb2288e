/*
 * Draws the report as SVG text, appended to one string from back to front, since later elements
 * cover earlier ones: pauses, chapters, grid, envelope, level lines and time axis. Two mappings
 * inside render_svg place everything on the plot, x_of for seconds and y_of for dBFS. The range of
 * levels comes from the threshold and noise floor rather than from the envelope, so levels below
 * it are drawn at the bottom edge.
 */
#include "render/report_svg.h"

#include "render/markup_text.h"
#include "support/console.h"

#include <algorithm>
#include <cmath>

namespace hushcut_tool {
namespace {

// The layout, in SVG units: a title line, the band strip, the plot and the time axis.
constexpr double left = 48, right = 16, strip_top = 26, strip_h = 30, plot_top = 60, plot_h = 220,
                 axis_h = 22;
// Both colours are put into attributes without escaping, so they must stay plain colour values.
constexpr const char *band_colour = "#2f6fb8", *pause_colour = "#8a8f98";

// One decimal keeps the long envelope paths short; a tenth of a unit is the finest position drawn.
std::string num(double v) { return printf_string("%.1f", v); }

// The lowest level drawn: room below the floor or the threshold, in whole 10 dB.
double bottom_db(const level_lines &lines) {
  // A floor of -57 under a threshold of -45 gives -69, rounded down to -70. The clamp keeps at
  // least 60 dB in view: a threshold of -30 alone gives -50, which becomes -60.
  double low = lines.has_floor ? std::min(lines.floor_db, lines.threshold_db) : lines.threshold_db;
  return std::clamp(std::floor((low - 12.0) / 10.0) * 10.0, -120.0, -60.0);
}

// m:ss or h:mm:ss of whole seconds.
std::string tick_label(int64_t s) {
  if (s >= 3600)
    return printf_string("%lld:%02lld:%02lld", (long long)(s / 3600), (long long)(s / 60 % 60),
                         (long long)(s % 60));
  return printf_string("%lld:%02lld", (long long)(s / 60), (long long)(s % 60));
}

// Seconds between time ticks: the smallest step that gives at most ten.
int64_t tick_step(double duration) {
  // The steps must stay in rising order, as the first that fits is taken: for 95 s, 5 gives 19
  // intervals and 10 gives 9.5, so the step is 10.
  static const int64_t steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200};
  for (int64_t s : steps)
    if (duration / static_cast<double>(s) <= 10.0) return s;
  // Past 72000 s the step is a whole number of hours: 100000 s gives ceil(2.78) = 3 hours, or 9.3
  // intervals.
  return static_cast<int64_t>(std::ceil(duration / 36000.0)) * 3600;
}

} // namespace

std::string render_svg(const report &r, const level_envelope &env, const level_lines &lines,
                       const std::string &title) {
  const double width = svg_bins, total_w = left + width + right,
               total_h = plot_top + plot_h + axis_h;
  // x_of divides by the duration, so a recording of no length is drawn as if it lasted one second.
  const double duration = r.duration_s > 0 ? r.duration_s : 1.0;
  const double low = bottom_db(lines);
  // Times outside the recording land on the plot's edge instead of outside it.
  auto x_of = [&](double t) { return left + std::clamp(t / duration, 0.0, 1.0) * width; };
  auto y_of = [&](double db) {
    // Silence can come as minus infinity, and clamp has no use for a NaN, so a level that is not
    // finite goes to the bottom edge. With low at -70, a level of -35 lies halfway down, at 60 +
    // 0.5 * 220 = 170.
    double v = std::isfinite(db) ? std::clamp(db, low, 0.0) : low;
    return plot_top + (0.0 - v) / (0.0 - low) * plot_h;
  };

  std::string out = printf_string(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 "
      "%.0f %.0f\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"11\">\n",
      total_w, total_h, total_w, total_h);
  // Escaped once here for both places it appears in, the image's title element and the heading.
  const std::string name = markup_text(title);
  out += "<title>" + name + "</title>\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  size_t n = r.chapters.size();
  out += "<text x=\"" + num(left) + "\" y=\"17\" font-size=\"13\" font-weight=\"bold\">" + name +
         "</text>\n";
  out += "<text x=\"" + num(left + width) + "\" y=\"17\" text-anchor=\"end\">" +
         clock_time(to_ms(r.duration_s)) + ", " + std::to_string(n) +
         (n == 1 ? " chapter" : " chapters") + "</text>\n";

  // Pauses: everything outside the chapters.
  out += "<g id=\"pauses\" fill=\"" + std::string(pause_colour) + "\" fill-opacity=\"0.18\">\n";
  // The end of the furthest chapter so far; the next pause starts there.
  double from = 0;
  auto pause = [&](double a, double b) {
    if (b > a)
      out += "<rect x=\"" + num(x_of(a)) + "\" y=\"" + num(plot_top) + "\" width=\"" +
             num(x_of(b) - x_of(a)) + "\" height=\"" + num(plot_h) + "\"/>\n";
  };
  for (const chapter &c : r.chapters) {
    pause(from, c.t0);
    // A chapter that ends inside an earlier one must not move from back: after 10 to 20 s and then
    // 15 to 18 s it stays at 20, so no pause is drawn over the first chapter.
    from = std::max(from, c.t1);
  }
  // The rest after the last chapter, or the whole recording when there are no chapters. pause
  // draws nothing if no time is left.
  pause(from, r.duration_s);
  out += "</g>\n";

  // Chapters: a solid band with the number and start above the plot, a tint within it.
  out += "<g id=\"chapters\">\n";
  for (const chapter &c : r.chapters) {
    // The end shown is held at or after the start, and both are in whole milliseconds for the
    // labels and the data attributes.
    int64_t a = to_ms(c.t0), b = std::max(a, to_ms(c.t1));
    // A very short chapter still gets half a unit of width, so that it stays visible.
    double x0 = x_of(c.t0), w = std::max(x_of(c.t1) - x0, 0.5);
    out += printf_string("<g class=\"chapter\" data-i=\"%lld\" data-t0=\"%s\" data-t1=\"%s\">",
                         static_cast<long long>(c.index), clock_time(a).c_str(),
                         clock_time(b).c_str());
    out += "<title>" + markup_text(chapter_title(r, c)) + ": " + clock_time(a) + " - " +
           clock_time(b) + "</title>";
    out += "<rect class=\"band\" x=\"" + num(x0) + "\" y=\"" + num(strip_top) + "\" width=\"" +
           num(w) + "\" height=\"" + num(strip_h) + "\" fill=\"" + band_colour + "\"/>";
    out += "<rect x=\"" + num(x0) + "\" y=\"" + num(plot_top) + "\" width=\"" + num(w) +
           "\" height=\"" + num(plot_h) + "\" fill=\"" + band_colour + "\" fill-opacity=\"0.1\"/>";
    // The labels only where they fit.
    if (w >= 16)
      out += "<text x=\"" + num(x0 + 4) + "\" y=\"" + num(strip_top + 12) +
             "\" fill=\"#ffffff\" font-weight=\"bold\">" +
             std::to_string(static_cast<long long>(c.index)) + "</text>";
    if (w >= 84)
      out += "<text x=\"" + num(x0 + 4) + "\" y=\"" + num(strip_top + 25) +
             "\" fill=\"#ffffff\" font-size=\"10\">" + clock_time(a) + "</text>";
    out += "</g>\n";
  }
  out += "</g>\n";

  // Level grid and labels every 20 dB.
  out += "<g id=\"grid\" stroke=\"#d8dbe0\" stroke-width=\"1\">\n";
  // The lines start from 0, so the lowest may lie above the bottom edge: with low at -70 they are
  // at 0, -20, -40 and -60.
  for (double db = 0; db >= low; db -= 20)
    out += "<line x1=\"" + num(left) + "\" x2=\"" + num(left + width) + "\" y1=\"" + num(y_of(db)) +
           "\" y2=\"" + num(y_of(db)) + "\"/>\n";
  out += "</g>\n<g id=\"level-axis\" fill=\"#555b66\" font-size=\"10\" text-anchor=\"end\">\n";
  for (double db = 0; db >= low; db -= 20)
    out += "<text x=\"" + num(left - 4) + "\" y=\"" + num(y_of(db) + 3) + "\">" +
           printf_string("%.0f", db) + "</text>\n";
  // The rotation turns the point (x, y) into (y, -x), so x = -170 and y = 12 put the text's middle
  // at 12 across and 170 down, the middle of the plot's height.
  out += "<text x=\"" + num(-(plot_top + plot_h / 2)) +
         "\" y=\"12\" transform=\"rotate(-90)\" text-anchor=\"middle\">" +
         (env.band ? "level above 200 Hz, dBFS" : "level dBFS") + "</text>\n";
  out += "</g>\n";

  // The envelope: the highest levels left to right, then the lowest back.
  if (env.size() > 0) {
    const size_t m = env.size();
    // The bins are spread over the full width whatever their number, with each point at the middle
    // of its bin: 1200 bins give a step of 1 and a first point at 48.5.
    const double step = width / static_cast<double>(m);
    std::string top, d;
    for (size_t i = 0; i < m; i++)
      top += " L" + num(left + (i + 0.5) * step) + "," + num(y_of(env.max_db[i]));
    // The first " L" is dropped because a path has to start with M. top itself keeps it, for use
    // in the middle of the fill's path below.
    d = "M" + top.substr(2);
    // The index is unsigned, so it is tested before it is lowered; the loop ends after bin 0
    // without wrapping round.
    for (size_t i = m; i-- > 0;)
      d += " L" + num(left + (i + 0.5) * step) + "," + num(y_of(env.min_db[i]));
    // A light fill from the highest levels down, under the span of levels in dark.
    const std::string base = num(y_of(low));
    out += "<path id=\"envelope-fill\" d=\"M" + num(left + 0.5 * step) + "," + base + top + " L" +
           num(left + (m - 0.5) * step) + "," + base + " Z\" fill=\"#b9c0ca\"/>\n";
    out += "<path id=\"envelope\" d=\"" + d +
           " Z\" fill=\"#30343b\" stroke=\"#30343b\" stroke-width=\"0.6\"/>\n";
  }

  // A line's label stands on a white ground over the envelope, a little wider than the text (DejaVu
  // Sans at 10 units is at most 6.4 units a character for these labels).
  auto level_line = [&](const char *id, double db, const char *colour, const char *label) {
    const std::string text = label + printf_string(" %.1f dBFS", db);
    // "threshold -45.0 dBFS" has 20 characters, which gives a ground 6.4 * 20 + 6 = 134 units
    // wide. size() counts bytes, so the labels should stay ASCII; they are not escaped either.
    const double text_w = 6.4 * static_cast<double>(text.size()) + 6;
    out += "<g id=\"" + std::string(id) + "\" data-db=\"" + printf_string("%.2f", db) +
           "\"><line x1=\"" + num(left) + "\" x2=\"" + num(left + width) + "\" y1=\"" +
           num(y_of(db)) + "\" y2=\"" + num(y_of(db)) + "\" stroke=\"" + colour +
           "\" stroke-width=\"1.2\" stroke-dasharray=\"6 3\"/><rect x=\"" +
           num(left + width - 1 - text_w) + "\" y=\"" + num(y_of(db) - 14) + "\" width=\"" +
           num(text_w) +
           "\" height=\"13\" rx=\"2\" fill=\"#ffffff\" fill-opacity=\"0.9\" stroke=\"" + colour +
           "\" stroke-width=\"0.6\"/><text x=\"" + num(left + width - 4) + "\" y=\"" +
           num(y_of(db) - 4) + "\" text-anchor=\"end\" fill=\"" + colour + "\" font-size=\"10\">" +
           text + "</text></g>\n";
  };
  // Drawn after the envelope so that the lines and their labels stay readable over it.
  level_line("threshold", lines.threshold_db, "#c0392b", "threshold");
  if (lines.has_floor) level_line("noise-floor", lines.floor_db, "#1e8449", "noise floor");

  // The time axis.
  out += "<g id=\"axis\" fill=\"#555b66\" font-size=\"10\" text-anchor=\"middle\">\n";
  // Ticks stand at whole seconds from 0, and the same duration serves x_of, so a label cannot fall
  // outside the plot.
  const int64_t tick = tick_step(duration);
  for (int64_t s = 0; static_cast<double>(s) <= duration; s += tick)
    out += "<text x=\"" + num(x_of(static_cast<double>(s))) + "\" y=\"" +
           num(plot_top + plot_h + 14) + "\">" + tick_label(s) + "</text>\n";
  out += "</g>\n</svg>\n";
  return out;
}

} // namespace hushcut_tool
