// Marker files written beside the chapters without ever writing through a link: each is made
// fresh under a temporary name in the output folder and renamed over its final name.
#ifndef HUSHCUT_TOOL_FRESH_FILE_H
#define HUSHCUT_TOOL_FRESH_FILE_H

#include <string>

namespace hushcut_tool {

/* The output folder, held open so that every file lands in the folder first opened, wherever it
   is moved meanwhile. */
class out_folder {
public:
  explicit out_folder(const std::string &path);
  out_folder(const out_folder &) = delete;
  out_folder &operator=(const out_folder &) = delete;
  ~out_folder();

  /* Writes text as name in the folder, replacing a file or link of that name (a link's target is
     never touched). The file gets the mode of the user's own regular file it replaces, or that
     of any new file. Returns "" or the system's reason. */
  std::string replace(const std::string &name, const std::string &text) const;

  /* Whether the folder holds an entry of this name (a link counts, whatever it points to). */
  bool holds(const std::string &name) const;
  /* Renames a file of the folder, replacing one of the new name. Returns "" or the reason. */
  std::string rename(const std::string &from, const std::string &to) const;

private:
  int fd_ = -1;
  int open_errno_ = 0;
};

} // namespace hushcut_tool

#endif // HUSHCUT_TOOL_FRESH_FILE_H
