/*
 * Copies standard input to a temporary file so it can be read again by path. The spool owns that
 * file: fill registers it for removal by the signal handler, and the destructor removes it
 * otherwise. Inputs other than "-" pass through untouched, and the spool must outlive any use of
 * the path it gave out.
 */
#include "support/stdin_spool.h"

#include "support/interrupt.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace hushcut_tool {

stdin_spool::~stdin_spool() {
  if (path_.empty()) return;
  remove_on_signal("");
  unlink(path_.c_str());
}

bool stdin_spool::fill(std::string &error) {
  const char *dir = std::getenv("TMPDIR");
  std::string name = std::string(dir && *dir ? dir : "/tmp") + "/hushcut-stdin-XXXXXX";
  // mkstemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  if (fd < 0) {
    error = "cannot keep standard input in " + name + ": " + std::strerror(errno);
    return false;
  }
  // Set before copying, so the destructor also removes a partly written file.
  path_ = buf.data();
  remove_on_signal(path_);
  std::vector<char> chunk(1 << 16);
  bool ok = true;
  while (ok && !interrupted()) {
    ssize_t n = read(STDIN_FILENO, chunk.data(), chunk.size());
    if (n == 0) break;
    if (n < 0) {
      // A first Ctrl-C lands here, and the loop condition then ends the copy.
      if (errno == EINTR) continue;
      error = std::string("cannot read standard input: ") + std::strerror(errno);
      ok = false;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(fd, chunk.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        error = "cannot keep standard input in " + path_ + ": " + std::strerror(errno);
        ok = false;
      } else {
        done += w;
      }
    }
  }
  // A write error may surface only at close; an earlier error keeps its message.
  if (close(fd) != 0 && ok) {
    error = "cannot keep standard input in " + path_ + ": " + std::strerror(errno);
    ok = false;
  }
  return ok && !interrupted();
}

bool readable_input(const std::string &path, stdin_spool &spool, std::string &out,
                    std::string &error) {
  error.clear();
  if (path != "-") {
    out = path;
    return true;
  }
  if (!spool.fill(error)) return false;
  out = spool.path();
  return true;
}

} // namespace hushcut_tool
