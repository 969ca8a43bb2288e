// The chapter list of an analysis report, and its renderings: the human table and the marker
// formats that players, editors and muxers read.
#ifndef HUSHCUT_TOOL_FORMATS_H
#define HUSHCUT_TOOL_FORMATS_H

#include <cstdint>
#include <string>
#include <vector>

namespace hushcut_tool {

struct chapter {
  int64_t index = 0;
  // level_db: the report's peak_db, the loudest 20 ms frame (RMS), not a sample peak.
  double t0 = 0, t1 = 0, level_db = 0;
};

struct report {
  int64_t sample_rate = 0;
  double duration_s = 0, removed_s = 0;
  std::vector<chapter> chapters;
  // The levels the library measured and the threshold it used; in the report whenever an option
  // beyond the plain ones was given.
  bool measured = false;
  double threshold_db = 0, noise_floor_db = 0, speech_db = 0, longest_pause_s = 0;
};

// Reads the library's report text. On failure returns false with a message in error.
bool parse_report(const std::string &json, report &out, std::string &error);

// Seconds to whole milliseconds, rounded to nearest (never below 0). Every rendering starts from
// these milliseconds, so the formats agree with each other to the millisecond.
int64_t to_ms(double seconds);

// h:mm:ss.mmm, hours not padded.
std::string clock_time(int64_t ms);

// The readable table; its level column is the loudest 20 ms (RMS) frame of each chapter. With a
// chapter_ext the rows also name the chapter files that the export wrote; without ("") a measured
// report gets a first line with the threshold used and the levels.
std::string render_table(const report &r, const std::string &chapter_ext);

// The report's machine formats (see format_table.h for which command writes which). A CUE sheet
// names audio_name, the recording, as one FILE; false with a message in error when the chapters
// are too many for its track numbers.
bool render_cue(const report &r, const std::string &audio_name, std::string &out,
                std::string &error);
std::string render_audacity(const report &r);
std::string render_ffmetadata(const report &r);
std::string render_vtt(const report &r);
// False with a message in error when memory runs out.
bool render_podcast(const report &r, std::string &out, std::string &error);

// text as a JSON string, quoted and escaped; bytes that are not UTF-8 become U+FFFD.
std::string json_string(const std::string &text);

// The library's report with a first member "file": path, for a line among several files.
std::string report_with_file(const std::string &path, const std::string &report_text);

// False with a message when the chapters are too many for the track numbers of a CUE sheet.
bool cue_fits(const report &r, std::string &error);

// The CUE sheet that split writes beside the chapter files: one FILE per track, naming the
// chapter file (ch_001.<chapter_ext>), each track starting at that file's zero.
bool render_chapter_files_cue(const report &r, const std::string &chapter_ext, std::string &out,
                              std::string &error);

// The name under which the library's exports write a chapter: ch_001.wav, ..., ch_1000.mp3.
std::string chapter_file_name(int64_t index, const std::string &ext = "wav");

// Every extension the library's exports give chapter files, by codec.
const std::vector<std::string> &chapter_extensions();

} // namespace hushcut_tool

#endif
