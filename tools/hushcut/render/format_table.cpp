/*
 * One static table drives the output formats: each row ties a format's id and name to its uses,
 * its marker file, its help and the function that writes it. The lookups and the help texts scan
 * that table, so they follow its contents and order. The write functions give the renderers a
 * common signature: they fill out from the format_input and return false when rendering fails,
 * which only the CUE and podcast writers pass on.
 */
#include "render/format_table.h"

#include "render/level_lines.h"
#include "render/report_page.h"
#include "render/report_svg.h"
#include "support/command_hint.h"
#include "support/console.h"
#include "support/page_link.h"

#include <algorithm>

namespace hushcut_tool {
namespace {

bool write_table(const format_input &in, std::string &out, std::string &) {
  out = render_table(*in.r, {});
  return true;
}

// Needs report_text to be set. The text goes out as it stands with one newline added, so each
// report ends its own line.
bool write_json(const format_input &in, std::string &out, std::string &) {
  out = *in.report_text + "\n";
  return true;
}

// Beside split's chapter files the sheet names them, each track at its file's zero.
bool write_cue(const format_input &in, std::string &out, std::string &error) {
  if (!in.chapter_files.empty())
    return render_chapter_files_cue(*in.r, in.chapter_files, out, error);
  // Without chapter files the sheet refers to the one recording the chapters were found in.
  return render_cue(*in.r, base_name(in.recording), out, error);
}

bool write_audacity(const format_input &in, std::string &out, std::string &) {
  out = render_audacity(*in.r);
  return true;
}

bool write_ffmetadata(const format_input &in, std::string &out, std::string &) {
  out = render_ffmetadata(*in.r);
  return true;
}

bool write_vtt(const format_input &in, std::string &out, std::string &) {
  out = render_vtt(*in.r);
  return true;
}

bool write_podcast(const format_input &in, std::string &out, std::string &error) {
  return render_podcast(*in.r, out, error);
}

// The chapters stand as written; what a video description would refuse is said on stderr.
bool write_youtube(const format_input &in, std::string &out, std::string &) {
  std::vector<std::string> warnings;
  out = render_youtube(*in.r, warnings);
  for (const std::string &w : warnings)
    print_warning(w);
  // Warnings do not make the write fail; the text is complete either way.
  return true;
}

// A recording given as "-" has no file name to show, so the picture gets words instead.
std::string picture_title(const std::string &recording) {
  return recording == "-" ? "standard input" : base_name(recording);
}

// Needs both report_text and envelope. The envelope's bins are first merged to a number of points
// that depends on the recording's duration, while the SVG writer passes them on unmerged.
bool write_html(const format_input &in, std::string &out, std::string &) {
  page_content content{in.report_text, merge_bins(*in.envelope, page_points(in.r->duration_s)),
                       lines_of(*in.r, in.options), picture_title(in.recording),
                       recording_link(in.recording, in.page_dir)};
  out = render_page(content);
  return true;
}

bool write_svg(const format_input &in, std::string &out, std::string &) {
  out = render_svg(*in.r, *in.envelope, lines_of(*in.r, in.options), picture_title(in.recording));
  return true;
}

// The uses are bit flags, so a row marked with both passes the filter of either command.
constexpr unsigned both = analyze_format | split_marker;

// "a, b and c"
std::string listed(const std::vector<std::string> &items, const char *last_joint) {
  // The first item gets no joint, even when it is also the last: with " and " as last_joint, one
  // item stays "a" and two become "a and b".
  std::string out;
  for (size_t i = 0; i < items.size(); i++)
    out += (i == 0 ? "" : i + 1 == items.size() ? last_joint : ", ") + items[i];
  return out;
}

} // namespace

// Row order matters: names and help are listed in it, and the first row is the fallback of
// format_of. A row with split_marker needs a marker file name, because markers_option_help appends
// it without a null check. The rows with a nonzero bin count, html and svg, are those whose
// writers read the envelope.
const std::vector<output_format> &output_formats() {
  static const std::vector<output_format> all = {
      {format::table, "table", analyze_format, true, nullptr, "", 0, false, write_table,
       "readable table: number, start, end, length (h:mm:ss.mmm), level dBFS\n"
       "(level: the loudest 20 ms (RMS) of the chapter, dBFS)"},
      // chapters.json is written by the library's exports themselves, whatever --markers says.
      {format::json, "json", analyze_format, true, "chapters.json", "", 0, false, write_json,
       "the library's report, unchanged; with several files one line per file,\n"
       "the report with a first member \"file\" naming it as given"},
      {format::cue, "cue", both, false, "chapters.cue", ", one FILE per chapter file", 0, false,
       write_cue,
       "CUE sheet: one TRACK per chapter, INDEX 01 at its start in mm:ss:ff\n"
       "(75 frames a second), 99 chapters at most"},
      {format::audacity, "audacity", both, false, "chapters.labels.txt", "", 0, false,
       write_audacity, "Audacity label track: start<TAB>end<TAB>label, seconds with 6 decimals"},
      {format::ffmetadata, "ffmetadata", both, false, "chapters.ffmetadata", "", 0, false,
       write_ffmetadata,
       "FFmpeg chapter metadata (;FFMETADATA1, TIMEBASE=1/1000), for muxing\n"
       "M4B, MP4 or MKV"},
      {format::vtt, "vtt", both, false, "chapters.vtt", "", 0, false, write_vtt,
       "WebVTT chapters, hh:mm:ss.mmm --> hh:mm:ss.mmm"},
      {format::podcast, "podcast", both, false, "chapters.podcast.json", "", 0, false,
       write_podcast, "Podcasting 2.0 chapters JSON, version 1.2.0 (startTime, endTime, title)"},
      {format::youtube, "youtube", both, false, "chapters.youtube.txt", "", 0, false, write_youtube,
       "video description chapters: \"0:00 Title\" lines, whole seconds rounded down,\n"
       "h:mm:ss from an hour on; video sites show them for 3 chapters or more, each\n"
       "at least 10 s long (a warning otherwise)"},
      // The page's table shows the loudness, which the library measures only when asked.
      {format::html, "html", analyze_format, false, nullptr, "", page_bins, true, write_html,
       "one self-contained page: the levels, zoomable, the threshold and\n"
       "noise floor, the chapters as bands and a table with their loudness, and a\n"
       "player that plays the recording from the page's folder (--page-dir)"},
      {format::svg, "svg", analyze_format, false, nullptr, "", svg_bins, false, write_svg,
       "the same picture as a static SVG image"},
  };
  return all;
}

// An id without a row gets the first one, table, so the reference is always valid.
const output_format &format_of(format id) {
  for (const output_format &f : output_formats())
    if (f.id == id) return f;
  return output_formats().front();
}

// The length must match as well as the distance being 0, so a name of another length is never
// accepted. The pointer stays valid, as the table is static.
const output_format *find_format(const std::string &name) {
  for (const output_format &f : output_formats())
    if (edit_distance(name, f.name) == 0 && name.size() == std::string(f.name).size()) return &f;
  return nullptr;
}

// A known name comes back in the table's spelling, an unknown one unchanged, so a result does not
// prove that the format exists.
std::string format_name_of(const std::string &name) {
  const output_format *f = find_format(name);
  return f ? f->name : name;
}

// For split_marker this gives cue, audacity, ffmetadata, vtt, podcast and youtube.
std::vector<std::string> format_names(unsigned use) {
  std::vector<std::string> names;
  for (const output_format &f : output_formats())
    if (f.uses & use) names.push_back(f.name);
  return names;
}

// The formats that take one file are collected from the table: those for analyze without
// per_input, which is every row but table and json.
std::string format_option_help() {
  std::vector<std::string> single;
  for (const output_format &f : output_formats())
    if ((f.uses & analyze_format) && !f.per_input) single.push_back(f.name);
  return "Output format (default: table on a terminal, json otherwise); " +
         listed(single, " and ") + " take one file";
}

// An entry reads "cue (chapters.cue, one FILE per chapter file)"; the note brings its own comma,
// so an empty one leaves just the file name.
std::string markers_option_help() {
  std::vector<std::string> entries;
  for (const output_format &f : output_formats())
    if (f.uses & split_marker)
      entries.push_back(std::string(f.name) + " (" + f.marker_file + f.marker_note + ")");
  return "Also write a marker file beside the chapters: " + listed(entries, ", ") +
         "; repeat or separate with commas for several";
}

std::string formats_help(unsigned use) {
  size_t width = 0;
  for (const output_format &f : output_formats())
    if (f.uses & use) width = std::max(width, std::string(f.name).size());
  // The help column starts two spaces after the longest name listed. With ffmetadata, 10 letters,
  // that is column 14: "cue" is written after 2 spaces and followed by 10 - 3 + 2 = 9 more.
  const std::string indent(2 + width + 2, ' ');
  std::string out = "Formats:\n";
  for (const output_format &f : output_formats()) {
    if (!(f.uses & use)) continue;
    std::string name = f.name;
    out += "  " + name + std::string(width - name.size() + 2, ' ');
    // Each newline inside a help text is followed by the indent, so continuation lines stay in the
    // help column.
    for (const char *c = f.help; *c; c++)
      out += *c == '\n' ? "\n" + indent : std::string(1, *c);
    out += "\n";
  }
  return out + "Times: the report's seconds are rounded to the nearest millisecond, and every "
               "format is\nwritten from those milliseconds (CUE frames rounded to the nearest "
               "1/75 s of them); a\nlength is end minus start.";
}

} // namespace hushcut_tool
