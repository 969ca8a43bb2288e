// Whole reads at an offset of a descriptor, and its owner: tags are read from the recording's file
// this way, since a stream whose buffer could not be allocated would read as a file without them.
#ifndef HUSH_FILE_READS_H
#define HUSH_FILE_READS_H

#include <cerrno>
#include <cstddef>

#include <sys/types.h>
#include <unistd.h>

namespace hush {

/* Reads n bytes at offset at; false at the end of the file or on an error. */
inline bool pread_all(int fd, void *buf, size_t n, off_t at) {
  auto *p = static_cast<char *>(buf);
  for (size_t done = 0; done < n;) {
    const ssize_t r = pread(fd, p + done, n - done, at + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

/* Closes its descriptor, if any, on every exit. */
struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0) close(fd);
  }
};

} // namespace hush

#endif // HUSH_FILE_READS_H
