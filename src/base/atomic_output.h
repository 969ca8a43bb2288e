// Files written under temporary names in their own folder and given their final names only once
// all of them are whole, so that a failed or cancelled write leaves no partial file behind.
// Recordings and their marks come from strangers, so no output follows a link: each temporary is
// made anew (never opened by name again), written through its descriptor, and renamed over its
// final name, which replaces a link there rather than writing through it. The folder is held
// open, so that a folder moved or replaced meanwhile still gets its temporaries renamed or
// removed, wherever it went.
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

  /* Makes an empty file .STEM.part-XXXXXX.EXT in dir for the final name STEM.EXT and gives its
     path, which open_output and write_staged_text know (the file is reached through its
     descriptor, not its name). Every file of one staged_files lies in the folder of its first.
     Fails with message set ("cannot create output media file" by default). */
  int32_t add(const char *dir, const char *name, std::string *temp_path,
              const char *message = nullptr);
  /* Renames the files not yet renamed to their final names in the order they were added
     (replacing files or links of those names). Fails with message set ("cannot write output
     media file" by default), before any rename when a final name is a folder. */
  int32_t commit(const char *message = nullptr);

private:
  struct entry {
    std::string temp_name, final_name, temp_path;
    int fd = -1;
    bool renamed = false;
  };
  int32_t add_file(const std::string &dir, const std::string &name, std::string *temp_path,
                   const char *fail);

  int dir_fd_ = -1;
  std::vector<entry> files_;
};

/* A new descriptor of the staged temporary file at temp_path, emptied and at its start (the
   caller closes it); -1 when no staged file has that path, -2 when one has but no descriptor
   could be had. */
int staged_descriptor(const char *temp_path);

/* Writes text whole into the staged file at temp_path; false when it could not be written. */
bool write_staged_text(const std::string &temp_path, const char *text);

/* The folder holding path ("." for a bare name) and the name in it. */
void split_path(const std::string &path, std::string *dir, std::string *name);

} // namespace hush

#endif // HUSH_ATOMIC_OUTPUT_H
