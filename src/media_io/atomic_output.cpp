// Temporary files beside their final names, renamed into place together at the end.
#include "media_io/atomic_output.h"

#include "base/base.h"
#include "base/messages.h"

#include <cstdio>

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

} // namespace

namespace hush {

staged_files::~staged_files() {
  for (const entry &e : files_)
    if (!e.renamed) unlink(e.temp.c_str());
}

int32_t staged_files::add(const std::string &dir, const std::string &name, std::string *temp_path) {
  // The temporary name keeps the extension, which some muxers look at.
  const size_t dot = name.find_last_of('.');
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  std::string tmpl = dir + "/." + name.substr(0, name.size() - ext.size()) + ".part-XXXXXX" + ext;
  const std::string final_path = dir + "/" + name;
  const int fd = mkstemps(&tmpl[0], static_cast<int>(ext.size()));
  if (fd < 0) {
    hush_set_error(msg::cannot_create_media_file);
    return -1;
  }
  // A temporary file is private to its owner; the final one gets the mode of the file it
  // replaces, or that of any new file, as a file written in place would keep or get.
  struct stat st;
  const mode_t mode = stat(final_path.c_str(), &st) == 0 ? (st.st_mode & 07777) : new_file_mode();
  const bool moded = fchmod(fd, mode) == 0;
  close(fd);
  if (!moded) {
    unlink(tmpl.c_str());
    hush_set_error(msg::cannot_create_media_file);
    return -1;
  }
  // The file exists now: an allocation that throws must not leave it behind.
  try {
    files_.push_back(entry{tmpl, final_path});
    *temp_path = tmpl;
  } catch (...) {
    if (!files_.empty() && files_.back().temp == tmpl) files_.pop_back();
    unlink(tmpl.c_str());
    throw;
  }
  return 0;
}

int32_t staged_files::commit() {
  // A folder under a final name is the one thing in a writable folder that a rename cannot
  // replace; finding it first keeps the earlier files from taking their names alone.
  struct stat st;
  for (const entry &e : files_) {
    if (stat(e.final_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      hush_set_error(msg::cannot_write_media_file);
      return -1;
    }
  }
  for (entry &e : files_) {
    if (std::rename(e.temp.c_str(), e.final_path.c_str()) != 0) {
      hush_set_error(msg::cannot_write_media_file);
      return -1;
    }
    e.renamed = true;
  }
  return 0;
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
