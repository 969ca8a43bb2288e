#include "check/file_problems.h"

#include "render/formats.h"
#include "support/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hushcut_tool {
namespace {

std::string parent_of(const std::string &path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  size_t slash = path.find_last_of('/', end);
  if (slash == std::string::npos) return ".";
  size_t keep = path.find_last_not_of('/', slash);
  return keep == std::string::npos ? "/" : path.substr(0, keep + 1);
}

std::string input_reason(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  // Non-blocking, so that a pipe without a writer does not hang the error line.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  close(fd);
  return {};
}

// Why nothing can be created in the folder dir ("" when no reason shows).
std::string folder_reason(const std::string &dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  if (access(dir.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
  // Pseudo file systems (no blocks at all) report nothing free, yet are not full.
  struct statvfs fs;
  if (statvfs(dir.c_str(), &fs) == 0 && fs.f_blocks > 0 && (fs.f_bavail == 0 || fs.f_favail == 0))
    return std::strerror(ENOSPC);
  return {};
}

// Why the folder cannot be made: the same mkdir fails again the same way. Should it succeed now
// (the cause went away), the folder is taken back and no reason is given.
std::string mkdir_reason(const std::string &dir) {
  if (mkdir(dir.c_str(), 0755) == 0) {
    rmdir(dir.c_str());
    return {};
  }
  return std::strerror(errno);
}

// A regular file written since t; a name leading to a device or a pipe never counts, since
// writes to it leave no trace.
bool written_since(const std::string &path, const timespec &t) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return st.st_mtim.tv_sec > t.tv_sec ||
         (st.st_mtim.tv_sec == t.tv_sec && st.st_mtim.tv_nsec >= t.tv_nsec);
}

bool is_other_than_regular(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// The chapter file that failed: the export writes them in order, so it is the first one not
// written during this export, unless it could be opened (a write failed): then it is that one
// when its name leads to something other than a file, else the last one written.
std::string failed_chapter_file(const std::string &out_dir, bool opened, const timespec &t) {
  int64_t k = 1;
  while (written_since(out_dir + "/" + chapter_file_name(k), t))
    k++;
  if (opened && !is_other_than_regular(out_dir + "/" + chapter_file_name(k))) k--;
  return out_dir + "/" + chapter_file_name(k < 1 ? 1 : k);
}

} // namespace

std::string output_file_reason(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (access(path.c_str(), W_OK) != 0) return std::strerror(errno);
  }
  return folder_reason(parent_of(path));
}

file_problem analysis_problem(const std::string &wav, const std::string &message) {
  // Standard input that holds nothing is the usual way to get here with "-".
  if (wav == "-")
    return {"standard input", message == "cannot open media file"
                                  ? "not a recording hushcut can read (or empty)"
                                  : message};
  if (message != "cannot open wav file" && message != "cannot open media file")
    return {wav, message};
  return {wav, with_reason(message, input_reason(wav))};
}

file_problem export_problem(const std::string &wav, const std::string &out_dir,
                            const std::string &message, const timespec &started) {
  if (message == "cannot create out_dir")
    return {out_dir, with_reason(message, mkdir_reason(out_dir))};
  if (message == "out_dir exists but is not a directory" || message == "out_dir path too long")
    return {out_dir, message};
  std::string file;
  if (message == "cannot create output wav" || message == "cannot write output wav")
    file = failed_chapter_file(out_dir, message == "cannot write output wav", started);
  else if (message == "cannot write chapters.json")
    file = out_dir + "/chapters.json";
  else if (message == "cannot create output media file" ||
           message == "cannot write output media file")
    // The media exports write under temporary names in out_dir: the folder is what failed.
    return {out_dir, with_reason(message, folder_reason(out_dir))};
  else
    return analysis_problem(wav, message);
  return {file, with_reason(message, output_file_reason(file))};
}

} // namespace hushcut_tool
