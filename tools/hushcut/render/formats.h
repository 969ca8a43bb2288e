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
  // The user's titles (--titles), chapter k taking line k; none given when titled is false.
  bool titled = false;
  std::vector<std::string> titles;
};

// Chapter c's title: its line of the titles, or "Chapter N" past their end or for an empty line,
// as the library names the marks it writes.
std::string chapter_title(const report &r, const chapter &c);

// The library's report text with a member "title" in each chapter; its numbers kept as they are
// written. False with a message when it cannot be read.
bool report_with_titles(const report &r, const std::string &report_text, std::string &out,
                        std::string &error);

// Reads the library's report text. On failure returns false with a message in error.
bool parse_report(const std::string &json, report &out, std::string &error);

// Seconds to whole milliseconds, rounded to nearest (never below 0). Every rendering starts from
// these milliseconds, so the formats agree with each other to the millisecond.
int64_t to_ms(double seconds);

// h:mm:ss.mmm, hours not padded.
std::string clock_time(int64_t ms);

// The readable table; its level column is the loudest 20 ms (RMS) frame of each chapter, and a
// titled report ends each row with the title. With chapter_files (one name a chapter) the rows
// also name the chapter files that the export wrote; without (empty) a measured report gets a
// first line with the threshold used and the levels.
std::string render_table(const report &r, const std::vector<std::string> &chapter_files);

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

// The CUE sheet that split writes beside the chapter files: one FILE per track, naming its
// chapter file (chapter_files, one name a chapter), each track starting at that file's zero.
bool render_chapter_files_cue(const report &r, const std::vector<std::string> &chapter_files,
                              std::string &out, std::string &error);

// Video description chapters: "0:00 Title" lines, h:mm:ss when the recording lasts an hour or
// more, each start in whole seconds rounded down. Warnings for chapters that break the format's
// own rules (at least three, each at least ten seconds) go to warnings.
std::string render_youtube(const report &r, std::vector<std::string> &warnings);

// The name under which the library's exports write a chapter: ch_001.wav, ..., ch_1000.mp3.
std::string chapter_file_name(int64_t index, const std::string &ext = "wav");

// Every extension the library's exports give chapter files, by codec.
const std::vector<std::string> &chapter_extensions();

} // namespace hushcut_tool

#endif
