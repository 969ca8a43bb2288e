// The files an earlier split left in an output folder: chapter files and marker files under the
// names that hushcut writes, and nothing else.
#ifndef HUSHCUT_TOOL_EARLIER_RUN_H
#define HUSHCUT_TOOL_EARLIER_RUN_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hushcut_tool {

struct earlier_run {
  std::vector<std::string> chapters; // ch_NNN.<ext>, by index and then by name
  std::vector<std::string> markers;  // chapters.json and the marker files, in the order of --help
  // The chapter files a split with --name left (the record's names that exist), with their
  // chapter numbers, and whether its record is there.
  std::vector<std::pair<int64_t, std::string>> named;
  bool record = false;
  bool empty() const { return chapters.empty() && markers.empty() && named.empty(); }
};

// The index of a chapter file name as the exports write it (ch_001.wav, ch_1000.mp3), else 0.
int64_t chapter_file_index(const std::string &name);

// What out_dir holds from an earlier run; nothing when it does not exist or is not a folder.
earlier_run find_earlier_run(const std::string &out_dir);

// "ch_001.wav ... ch_012.wav, chapters.json and chapters.cue"
std::string describe(const earlier_run &run);

// Removes what run found that this run did not write again (the names in written), but never
// the file keep (the input) under any of its names. Counts the files removed in removed; returns
// the paths that could not be removed, with the reason.
std::vector<std::string> remove_leftovers(const std::string &out_dir, const earlier_run &run,
                                          const std::vector<std::string> &written,
                                          const std::string &keep, size_t &removed);

} // namespace hushcut_tool

#endif
