/*
 * Replaces files inside a folder held open by descriptor, so relative names keep meaning that
 * folder even if its path is renamed. replace writes a temporary file there and renames it over
 * the target, so a failure before the rename leaves the old file untouched. A failed open is kept
 * in open_errno_ and reported by replace and rename.
 */
#include "support/fresh_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace hushcut_tool {
namespace {

// 0666 less the umask, read without changing it.
mode_t new_file_mode() {
  // Stays in force when the file cannot be opened or has no Umask line, giving 0644.
  unsigned mask = 022;
  if (std::FILE *f = std::fopen("/proc/self/status", "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, f) != nullptr)
      if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    std::fclose(f);
  }
  return static_cast<mode_t>(0666 & ~mask);
}

std::string random_tag() {
  static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937_64 rng(std::random_device{}());
  std::string tag(6, 'X');
  for (char &c : tag)
    c = chars[rng() % (sizeof chars - 1)];
  return tag;
}

bool write_all(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

} // namespace

out_folder::out_folder(const std::string &path) {
  fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) open_errno_ = errno;
}

out_folder::~out_folder() {
  if (fd_ >= 0) close(fd_);
}

std::string out_folder::replace(const std::string &name, const std::string &text) const {
  if (fd_ < 0) return std::strerror(open_errno_ != 0 ? open_errno_ : EIO);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    temp = "." + name + ".part-" + random_tag();
    // O_EXCL refuses a name already taken, so EEXIST draws another tag; any other error ends the
    // attempts.
    fd = openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::strerror(errno);
  struct stat st;
  // Only a regular file owned by the effective user hands on its mode, so 0640 stays 0640; a
  // symbolic link or another user's file gets the default.
  const bool keep = fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(st.st_mode) && st.st_uid == geteuid();
  bool ok = fchmod(fd, keep ? (st.st_mode & 0777) : new_file_mode()) == 0 && write_all(fd, text);
  // Saved before close can overwrite the errno of a failed fchmod or write.
  int saved = errno;
  ok = close(fd) == 0 && ok;
  if (ok && renameat(fd_, temp.c_str(), fd_, name.c_str()) == 0) return {};
  if (saved == 0 || ok) saved = errno;
  unlinkat(fd_, temp.c_str(), 0);
  return std::strerror(saved != 0 ? saved : EIO);
}

bool out_folder::holds(const std::string &name) const {
  struct stat st;
  return fd_ >= 0 && fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string out_folder::rename(const std::string &from, const std::string &to) const {
  if (fd_ < 0) return std::strerror(open_errno_ != 0 ? open_errno_ : EIO);
  // An existing file at to is replaced without notice; holds can tell beforehand.
  if (renameat(fd_, from.c_str(), fd_, to.c_str()) == 0) return {};
  return std::strerror(errno);
}

} // namespace hushcut_tool
