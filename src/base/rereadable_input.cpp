// Whether an input can be read a second time from its start, as the calls that read a recording
// again after its analysis need.
#include "base/base.h"

#include <cstring>

#include <sys/stat.h>

namespace hush {

int32_t check_rereadable(const char *path, const char *stdin_message, const char *other_message) {
  if (std::strcmp(path, "-") == 0) {
    hush_set_error(stdin_message);
    return -1;
  }
  // A pipe or a device cannot be read again (a second open of a pipe blocks); a directory is left
  // to fail as the open reports it.
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    hush_set_error(other_message);
    return -1;
  }
  return 0;
}

} // namespace hush
