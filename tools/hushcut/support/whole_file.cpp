/*
 * Reads a file in blocks into a string, reporting failure through a result and an errno value.
 */
#include "support/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace hushcut_tool {

bool read_whole_file(const std::string &path, std::string &out, int *reason) {
  errno = 0;
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  out.clear();
  char buf[65536];
  size_t n;
  while (f && (n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
    out.append(buf, n);
  // fread returns 0 at the end and on error alike; ferror tells them apart.
  if (f && !std::ferror(f.get())) return true;
  *reason = errno != 0 ? errno : EIO;
  return false;
}

} // namespace hushcut_tool
