// Every output format of the tool in one table: its name, the commands that take it, whether it
// gives one result per input or one document for one input, the file split writes it to, its
// writer and its entry in --help. The help text, the option checks and the writing all read it.
#ifndef HUSHCUT_TOOL_FORMAT_TABLE_H
#define HUSHCUT_TOOL_FORMAT_TABLE_H

#include "commands/envelope_analysis.h"
#include "render/formats.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hushcut_tool {

enum class format { table, json, cue, audacity, ffmetadata, vtt, podcast, youtube, html, svg };

// What a writer renders: one analysed recording.
struct format_input {
  const report *r = nullptr;
  const std::string *report_text = nullptr; // the library's text, unchanged
  std::string recording;                    // the path as given; "-" for standard input
  // For split's marker files: the chapter files' names, one a chapter, which a CUE sheet names
  // rather than the recording. Empty otherwise.
  std::vector<std::string> chapter_files;
  // For the pictures: the options text they were analysed with, their level envelope, and the
  // folder the page will be saved in ("" for the current one).
  std::string options;
  const level_envelope *envelope = nullptr;
  std::string page_dir;
};

// Returns false with a message in error when the chapters cannot be expressed in the format.
using format_writer = bool (*)(const format_input &in, std::string &out, std::string &error);

// The commands that take a format, as bits.
enum format_use : unsigned {
  analyze_format = 1, // analyze -f
  split_marker = 2,   // split --markers
};

struct output_format {
  format id;
  const char *name;
  unsigned uses;           // format_use bits
  bool per_input;          // several inputs give one result each; else one document, one input
  const char *marker_file; // the file split writes it to beside the chapters; nullptr for none
  const char *marker_note; // what --markers says of it beyond its file name ("" for nothing)
  int32_t envelope_bins;   // a picture: the level envelope's bins it needs; 0 for none
  bool loudness;           // needs the report's loudness
  format_writer write;
  const char *help; // its entry under "Formats:"; each line after the first is indented there
};

// In the order --help lists them.
const std::vector<output_format> &output_formats();
const output_format &format_of(format id);
// nullptr for a name that is no format.
const output_format *find_format(const std::string &name);
// The names of the formats a command takes (format_use bits), in table order.
std::vector<std::string> format_names(unsigned use);

// The help of analyze -f and of split --markers.
std::string format_option_help();
std::string markers_option_help();
// The "Formats:" section of the help of a command (format_use bits): the formats it takes, with
// how times are rounded.
std::string formats_help(unsigned use);
// A format name as the table has it, whatever its case; the name unchanged when it is none.
std::string format_name_of(const std::string &name);

} // namespace hushcut_tool

#endif
