// Files written under temporary names in their own folder and given their final names only once
// all of them are whole, so that a failed or cancelled write leaves no partial file behind.
#ifndef HUSH_ATOMIC_OUTPUT_H
#define HUSH_ATOMIC_OUTPUT_H

#include <stdint.h>

#include <string>
#include <vector>

namespace hush {

class staged_files {
public:
  staged_files() = default;
  staged_files(const staged_files &) = delete;
  staged_files &operator=(const staged_files &) = delete;
  /* Removes every temporary file not yet renamed. */
  ~staged_files();

  /* Makes an empty file dir/.STEM.part-XXXXXX.EXT for the final name dir/STEM.EXT and gives its
     path.
     Fails with "cannot create output media file" set. */
  int32_t add(const std::string &dir, const std::string &name, std::string *temp_path);
  /* Renames the files to their final names in the order they were added (replacing files of
     those names). Fails with "cannot write output media file" set, before any rename when a
     final name is a folder. */
  int32_t commit();

private:
  struct entry {
    std::string temp;
    std::string final_path;
    bool renamed = false;
  };
  std::vector<entry> files_;
};

/* The folder holding path ("." for a bare name) and the name in it. */
void split_path(const std::string &path, std::string *dir, std::string *name);

} // namespace hush

#endif // HUSH_ATOMIC_OUTPUT_H
