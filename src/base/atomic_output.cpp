// Temporary files beside their final names, renamed into place together at the end.
#include "base/atomic_output.h"

#include "base/base.h"
#include "base/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The mode that fopen would give a new file: 0666 less the umask, read from the process's status
// rather than with umask(), which would change it for every thread for a moment.
mode_t new_file_mode() {
  unsigned mask = 022;
  if (std::FILE *f = std::fopen("/proc/self/status", "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, f) != nullptr)
      if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    std::fclose(f);
  }
  return static_cast<mode_t>(0666 & ~mask);
}

// The staged files of every call in the process, by temporary path: the writers are handed a
// path and reach the file through the descriptor it was made with.
std::mutex g_staged_lock;
// Looked up by a plain string without making a std::string, which could fail to allocate.
std::map<std::string, int, std::less<>> &staged_by_path() {
  static std::map<std::string, int, std::less<>> all;
  return all;
}

void forget(const std::string &temp_path) {
  std::lock_guard<std::mutex> hold(g_staged_lock);
  staged_by_path().erase(temp_path);
}

// Six letters or digits for a temporary name.
std::string random_tag() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng(std::random_device{}() ^
                                   (static_cast<uint64_t>(getpid()) << 32));
  std::string tag(6, 'X');
  for (char &c : tag)
    c = kChars[rng() % (sizeof kChars - 1)];
  return tag;
}

// The folder's descriptor: readable where it may be, else one that names it for the *at calls.
int open_dir(const std::string &dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
  if (fd < 0 && errno == EACCES) fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  return fd;
}

} // namespace

namespace hush {

staged_files::~staged_files() {
  for (const entry &e : files_) {
    if (!e.renamed) unlinkat(dir_fd_, e.temp_name.c_str(), 0);
    if (e.fd >= 0) close(e.fd);
    forget(e.temp_path);
  }
  if (dir_fd_ >= 0) close(dir_fd_);
}

int32_t staged_files::add(const char *dir, const char *name, std::string *temp_path,
                          const char *message) {
  const char *fail = message != nullptr ? message : msg::cannot_create_media_file;
  try {
    return add_file(dir, name, temp_path, fail);
  } catch (const std::bad_alloc &) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
}

int32_t staged_files::add_file(const std::string &dir, const std::string &name,
                               std::string *temp_path, const char *fail) {
  if (dir_fd_ < 0 && (dir_fd_ = open_dir(dir)) < 0) {
    hush_set_error(fail);
    return -1;
  }
  // The temporary name keeps the extension, which some muxers look at.
  const size_t dot = name.find_last_of('.');
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  const std::string stem = "." + name.substr(0, name.size() - ext.size()) + ".part-";
  // Made fresh, never through a link or over a file already there: a name taken is tried again
  // with other letters. Readable too, for the writers that finish a file from what it holds.
  entry e;
  e.final_name = name;
  for (int attempt = 0; attempt < 100 && e.fd < 0; ++attempt) {
    e.temp_name = stem + random_tag() + ext;
    e.fd = openat(dir_fd_, e.temp_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
    if (e.fd < 0 && errno != EEXIST) break;
  }
  if (e.fd < 0) {
    hush_set_error(fail);
    return -1;
  }
  // A temporary file is private to its owner; the final one gets the mode of the regular file
  // of the user's that it replaces, or that of any new file. A link there lends nothing: its
  // target is not what is replaced.
  struct stat st;
  const bool keep = fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(st.st_mode) && st.st_uid == geteuid();
  const mode_t mode = keep ? (st.st_mode & 0777) : new_file_mode();
  if (fchmod(e.fd, mode) != 0) {
    unlinkat(dir_fd_, e.temp_name.c_str(), 0);
    close(e.fd);
    hush_set_error(fail);
    return -1;
  }
  // Kept in the list first, so that a failed allocation after it still removes the file.
  try {
    files_.push_back(e);
  } catch (const std::bad_alloc &) {
    unlinkat(dir_fd_, e.temp_name.c_str(), 0);
    close(e.fd);
    throw;
  }
  entry &kept = files_.back();
  kept.temp_path = dir + "/" + kept.temp_name;
  {
    std::lock_guard<std::mutex> hold(g_staged_lock);
    staged_by_path()[kept.temp_path] = kept.fd;
  }
  *temp_path = kept.temp_path;
  return 0;
}

int32_t staged_files::commit(const char *message) {
  const char *fail = message != nullptr ? message : msg::cannot_write_media_file;
  // A folder under a final name is the one thing in a writable folder that a rename cannot
  // replace; finding it first keeps the earlier files from taking their names alone.
  struct stat st;
  for (const entry &e : files_) {
    if (!e.renamed && fstatat(dir_fd_, e.final_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      hush_set_error(fail);
      return -1;
    }
  }
  for (entry &e : files_) {
    if (e.renamed) continue;
    if (renameat(dir_fd_, e.temp_name.c_str(), dir_fd_, e.final_name.c_str()) != 0) {
      hush_set_error(fail);
      return -1;
    }
    e.renamed = true;
    close(e.fd);
    e.fd = -1;
    forget(e.temp_path);
  }
  return 0;
}

int staged_descriptor(const char *temp_path) {
  int fd = -1;
  {
    std::lock_guard<std::mutex> hold(g_staged_lock);
    auto it = staged_by_path().find(temp_path);
    if (it == staged_by_path().end()) return -1;
    fd = fcntl(it->second, F_DUPFD_CLOEXEC, 0);
  }
  if (fd < 0) return -2;
  // A file written a second time starts again empty, as one opened for writing would.
  if (fd >= 0 && (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)) {
    close(fd);
    return -2;
  }
  return fd;
}

bool write_staged_text(const std::string &temp_path, const char *text) {
  const int fd = staged_descriptor(temp_path.c_str());
  if (fd < 0) return false;
  const char *p = text;
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return close(fd) == 0 && left == 0;
}

void split_path(const std::string &path, std::string *dir, std::string *name) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *name = path;
  } else {
    *dir = slash == 0 ? std::string("/") : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

} // namespace hush
