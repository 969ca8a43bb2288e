// Scratch files for tests: a temporary directory that its owner removes, and whole files written,
// read and listed.
#ifndef HUSHCUT_TESTS_SCRATCH_FILES_H
#define HUSHCUT_TESTS_SCRATCH_FILES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace scratch {

using bytes = std::vector<uint8_t>;

// A fresh directory under the test temp dir, removed with all it holds when the owner goes
// (symbolic links themselves, never their targets).
class temp_dir {
public:
  temp_dir() {
    std::string tmpl = testing::TempDir() + "hushcut_XXXXXX";
    if (mkdtemp(&tmpl[0]) != nullptr)
      path_ = tmpl;
    else
      ADD_FAILURE() << "mkdtemp failed under " << testing::TempDir();
  }
  ~temp_dir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;

  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

inline bool write_file(const std::string &path, const void *data, size_t size) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // An empty vector's data() may be null, which fwrite must not be given.
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

inline bool write_file(const std::string &path, const bytes &b) {
  return write_file(path, b.data(), b.size());
}

inline bool write_text(const std::string &path, const std::string &s) {
  return write_file(path, s.data(), s.size());
}

// The whole file, or nothing when it cannot be read.
inline bytes read_file(const std::string &path) {
  bytes b;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return b;
  uint8_t buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
    b.insert(b.end(), buf, buf + n);
  std::fclose(f);
  return b;
}

inline std::string read_text(const std::string &path) {
  const bytes b = read_file(path);
  return std::string(b.begin(), b.end());
}

// Whether the name is there, a symbolic link whose target is gone included.
inline bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Every file of a directory with its contents, by name.
inline std::map<std::string, bytes> dir_files(const std::string &dir) {
  std::map<std::string, bytes> files;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec))
    files[e.path().filename().string()] = read_file(e.path().string());
  return files;
}

} // namespace scratch

#endif // HUSHCUT_TESTS_SCRATCH_FILES_H
