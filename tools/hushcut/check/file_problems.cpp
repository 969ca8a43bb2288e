#include "check/file_problems.h"

#include "render/formats.h"
#include "support/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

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

// A WAV chapter file holding less than its header announces: its write failed. The WAV export
// writes the header, with the final size, first.
bool cut_short(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  unsigned char head[8];
  if (!f || std::fread(head, 1, sizeof head, f.get()) != sizeof head) return true;
  const uint64_t riff = uint64_t(head[4]) | uint64_t(head[5]) << 8 | uint64_t(head[6]) << 16 |
                        uint64_t(head[7]) << 24;
  return uint64_t(st.st_size) < riff + 8;
}

// The file the WAV export failed on. It writes the chapter files in order, then chapters.json:
// the last one written when it was cut short, else the first one not written when its name
// leads to something other than a file or it cannot be written, else chapters.json.
std::string failed_export_file(const std::string &out_dir, const timespec &t) {
  int64_t k = 1;
  while (written_since(out_dir + "/" + chapter_file_name(k), t))
    k++;
  const std::string last = out_dir + "/" + chapter_file_name(k - 1);
  if (k > 1 && cut_short(last)) return last;
  const std::string next = out_dir + "/" + chapter_file_name(k);
  if (is_other_than_regular(next) || !output_file_reason(next).empty()) return next;
  return out_dir + "/chapters.json";
}

bool named_as_wav(const std::string &path) {
  size_t dot = path.find_last_of("./");
  if (dot == std::string::npos || path[dot] != '.') return false;
  std::string ext = path.substr(dot + 1);
  for (char &ch : ext)
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext == "wav" || ext == "wave";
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

file_problem analysis_problem(const std::string &path, const failure &f) {
  if (f.code != HUSHCUT_E_OPEN) return {path == "-" ? "standard input" : path, f.message};
  // Standard input that holds nothing is the usual way to get here with "-".
  if (path == "-") return {"standard input", "not a recording hushcut can read (or empty)"};
  // The library tried any reader it has; the system's reason, when there is one, is the point.
  const std::string reason = input_reason(path);
  if (reason.empty()) return {path, f.message};
  const char *kind = named_as_wav(path) ? "wav file" : "media file";
  return {path, with_reason(std::string("cannot open ") + kind, reason)};
}

file_problem export_problem(const std::string &input, const std::string &out_dir, const failure &f,
                            export_call call, const timespec &started) {
  // The folder's name is checked before anything else: its chapters.json path must fit in 1023
  // bytes. Every other limit is the recording's.
  if (f.code == HUSHCUT_E_LIMIT && out_dir.size() + sizeof "/chapters.json" > 1024)
    return {out_dir, f.message};
  if (f.code != HUSHCUT_E_IO) return analysis_problem(input, f);
  struct stat st;
  if (stat(out_dir.c_str(), &st) != 0)
    return {out_dir, with_reason(f.message, mkdir_reason(out_dir))};
  if (!S_ISDIR(st.st_mode)) return {out_dir, f.message};
  // The media exports write under temporary names in out_dir: the folder is what failed.
  if (call == export_call::media) return {out_dir, with_reason(f.message, folder_reason(out_dir))};
  const std::string file = failed_export_file(out_dir, started);
  return {file, with_reason(f.message, output_file_reason(file))};
}

} // namespace hushcut_tool
