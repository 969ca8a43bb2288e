#include "support/earlier_run.h"

#include "render/format_table.h"
#include "render/formats.h"
#include "support/chapter_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

namespace hushcut_tool {
namespace {

// chapters.json first, then the marker files in the order --markers lists them.
std::vector<std::string> marker_names() {
  std::vector<std::string> names;
  for (const output_format &f : output_formats())
    if (f.marker_file) names.push_back(f.marker_file);
  return names;
}

struct dir_close {
  void operator()(DIR *d) const { closedir(d); }
};

bool regular_file(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The record's names, line k naming chapter k, that are files in out_dir now. Only a plain name
// with a chapter file's extension counts, so that a record written by hand cannot have --force
// remove any other file.
void read_record(const std::string &out_dir, earlier_run &run) {
  const std::string path = out_dir + "/" + named_files_record;
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f || !regular_file(path)) return;
  run.record = true;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
    text.append(buf, n);
  const auto &exts = chapter_extensions();
  int64_t k = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(at, end - at);
    at = end + 1;
    k++;
    const size_t dot = name.find_last_of('.');
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos ||
        dot == std::string::npos ||
        std::find(exts.begin(), exts.end(), name.substr(dot + 1)) == exts.end() ||
        chapter_file_index(name) > 0 || !regular_file(out_dir + "/" + name))
      continue;
    run.named.emplace_back(k, name);
  }
}

} // namespace

int64_t chapter_file_index(const std::string &name) {
  const size_t prefix = 3; // "ch_"
  size_t dot = name.find('.');
  if (dot == std::string::npos || name.compare(0, prefix, "ch_") != 0) return 0;
  const std::string ext = name.substr(dot + 1);
  const auto &exts = chapter_extensions();
  // The exports number their files from ch_001 to ch_10000.
  if (dot < prefix + 3 || dot > prefix + 5 ||
      std::find(exts.begin(), exts.end(), ext) == exts.end())
    return 0;
  int64_t k = 0;
  for (size_t i = prefix; i < dot; i++) {
    if (name[i] < '0' || name[i] > '9') return 0;
    k = k * 10 + (name[i] - '0');
  }
  // ch_000.wav and ch_0001.wav are not names the exports form.
  return k >= 1 && k <= 10000 && chapter_file_name(k, ext) == name ? k : 0;
}

earlier_run find_earlier_run(const std::string &out_dir) {
  earlier_run run;
  std::unique_ptr<DIR, dir_close> dir(opendir(out_dir.c_str()));
  if (!dir) return run;
  const std::vector<std::string> markers = marker_names();
  std::vector<bool> seen(markers.size(), false);
  std::vector<std::pair<int64_t, std::string>> found;
  while (const dirent *e = readdir(dir.get())) {
    std::string name = e->d_name;
    int64_t k = chapter_file_index(name);
    auto m = std::find(markers.begin(), markers.end(), name);
    if (k == 0 && m == markers.end()) continue;
    // A folder of such a name is not a file from a run (and the export fails on it).
    struct stat st;
    if (lstat((out_dir + "/" + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (k > 0)
      found.emplace_back(k, name);
    else
      seen[m - markers.begin()] = true;
  }
  std::sort(found.begin(), found.end());
  for (const auto &f : found)
    run.chapters.push_back(f.second);
  for (size_t i = 0; i < markers.size(); i++)
    if (seen[i]) run.markers.push_back(markers[i]);
  read_record(out_dir, run);
  return run;
}

std::string describe(const earlier_run &run) {
  std::vector<std::string> parts, chapters = run.chapters;
  for (const auto &named : run.named)
    chapters.push_back(named.second);
  if (chapters.size() <= 2)
    parts = chapters;
  else
    parts.push_back(chapters.front() + " ... " + chapters.back());
  parts.insert(parts.end(), run.markers.begin(), run.markers.end());
  std::string out;
  for (size_t i = 0; i < parts.size(); i++)
    out += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return out;
}

std::vector<std::string> remove_leftovers(const std::string &out_dir, const earlier_run &run,
                                          const std::vector<std::string> &written,
                                          const std::string &keep, size_t &removed) {
  std::vector<std::string> names, failures;
  removed = 0;
  const std::set<std::string> again(written.begin(), written.end());
  for (const auto *found : {&run.chapters, &run.markers})
    for (const std::string &name : *found)
      if (again.count(name) == 0) names.push_back(name);
  for (const auto &named : run.named)
    if (again.count(named.second) == 0) names.push_back(named.second);
  // The record goes with the files it names; it is not counted as one of them.
  if (run.record && again.count(named_files_record) == 0)
    unlink((out_dir + "/" + named_files_record).c_str());
  // The input may itself be a chapter file of the earlier run, split again into its folder.
  struct stat kept;
  const bool have_kept = stat(keep.c_str(), &kept) == 0;
  for (const std::string &name : names) {
    std::string path = out_dir + "/" + name;
    struct stat st;
    if (have_kept && stat(path.c_str(), &st) == 0 && st.st_dev == kept.st_dev &&
        st.st_ino == kept.st_ino)
      continue;
    if (unlink(path.c_str()) == 0)
      removed++;
    else if (errno != ENOENT)
      failures.push_back(path + ": cannot remove: " + std::strerror(errno));
  }
  return failures;
}

} // namespace hushcut_tool
