// The output directory of a chapter export or a media split: made when missing, refused when the
// name is taken by something else.
#include "base/base.h"

#include "base/messages.h"

#include <cerrno>

#include <sys/stat.h>
#include <sys/types.h>

namespace hush {

int32_t make_out_dir(const char *out_dir) {
  struct stat st;
  if (stat(out_dir, &st) != 0) {
    if (mkdir(out_dir, 0755) != 0 && errno != EEXIST) {
      hush_set_error(msg::cannot_create_out_dir);
      return -1;
    }
  } else if (!S_ISDIR(st.st_mode)) {
    hush_set_error(msg::out_dir_not_directory);
    return -1;
  }
  return 0;
}

} // namespace hush
