// Shared by the fuzz targets: a per-process scratch directory for the input file and the export,
// the library's messages, and a check that stops the run (as a crash libFuzzer records) when a
// property does not hold.
#ifndef HUSHCUT_FUZZ_COMMON_H
#define HUSHCUT_FUZZ_COMMON_H

#include "wav_io/wav_io.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <yyjson.h>

namespace fuzz {

[[noreturn]] inline void fail(const char *what, const char *detail) {
  std::fprintf(stderr, "fuzz check failed: %s [%s]\n", what, detail != nullptr ? detail : "");
  std::abort();
}

inline void require(bool ok, const char *what, const char *detail = nullptr) {
  if (!ok) fail(what, detail);
}

inline bool one_of(const char *msg, std::initializer_list<const char *> set) {
  for (const char *m : set)
    if (std::strcmp(msg, m) == 0) return true;
  return false;
}

// Option sets of the analysis targets, from the defaults to short chapters cut short.
inline const char *const kAnalysisOptions[4] = {
    nullptr,
    R"({"min_chapter_s": 0.05, "min_silence_s": 0.05, "padding_s": 0.01})",
    R"({"threshold_db": -70, "min_chapter_s": 0.02, "min_silence_s": 0.02, "max_chapter_s": 0.05})",
    R"({"threshold_db": -20, "padding_s": 0, "min_chapter_s": 0})",
};

// Every message of the WAV reader.
#define HUSHCUT_FUZZ_READER_MESSAGES                                                               \
  "cannot open wav file", "seek failed", "file too small for WAV", "wav exceeds 2GB limit",        \
      "not a RIFF/WAVE file", "bad fmt chunk", "fmt read fail", "fmt skip fail",                   \
      "data chunk too large", "data read fail", "missing fmt or data chunk",                       \
      "invalid channel/sample rate", "unsupported WAV format", "unsupported bit depth",            \
      "invalid frame size", "out of memory"

inline int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  return ::remove(path);
}

// The scratch directory of this process, made on first use and removed at exit.
class scratch {
public:
  static scratch &get() {
    static scratch s;
    return s;
  }
  const std::string &dir() const { return dir_; }
  std::string path(const char *name) const { return dir_ + "/" + name; }

  // Writes the input to the scratch file and returns its path.
  const char *input_file(const uint8_t *data, size_t size) {
    std::FILE *f = std::fopen(input_.c_str(), "wb");
    require(f != nullptr, "scratch file cannot be created", input_.c_str());
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    require(std::fclose(f) == 0 && ok, "scratch file cannot be written", input_.c_str());
    return input_.c_str();
  }

private:
  scratch() {
    const char *base = std::getenv("TMPDIR");
    std::string b = base != nullptr && base[0] != '\0' ? base : "";
    struct stat st;
    if (b.empty()) b = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    std::string tmpl = b + "/hushcut-fuzz-XXXXXX";
    require(mkdtemp(&tmpl[0]) != nullptr, "mkdtemp failed", tmpl.c_str());
    dir_ = tmpl;
    input_ = dir_ + "/input.wav";
    std::atexit([] { nftw(get().dir_.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS); });
  }
  std::string dir_;
  std::string input_;
};

// Removes every file of dir (it holds no subdirectories) and, when remove_dir, dir itself.
inline void empty_dir(const std::string &dir, bool remove_dir) {
  if (DIR *d = opendir(dir.c_str())) {
    for (dirent *e; (e = readdir(d)) != nullptr;) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      ::remove((dir + "/" + e->d_name).c_str());
    }
    closedir(d);
  }
  if (remove_dir) rmdir(dir.c_str());
}

// Checks the progress reports of one analysis as they arrive.
struct progress_check {
  int calls = 0;
  int32_t last = -1;
  int cancel_at = 0; // cancel on this call, counting from 1; 0 never
  bool cancelled = false;

  static int32_t callback(int32_t percent, const char *stage, void *user) {
    auto *p = static_cast<progress_check *>(user);
    ++p->calls;
    require(p->calls <= 104, "more than 104 progress reports");
    require(percent >= p->last && percent <= 100, "progress out of order");
    require(one_of(stage, {"read", "resample", "detect", "done"}), "unknown stage", stage);
    require(std::strcmp(stage, "done") != 0 || percent == 100, "done below 100");
    p->last = percent;
    if (p->calls == p->cancel_at) {
      p->cancelled = true;
      return 1;
    }
    return 0;
  }
};

// Work bound for the analyses: the resampled signal grows with 16000 / rate, so a tiny file with a
// very low rate can legitimately ask for gigabytes; such inputs are read but not analysed.
inline bool small_enough(const hush_wav &w, double max_16k_samples) {
  return static_cast<double>(w.n_frames) * 16000.0 / static_cast<double>(w.sample_rate) <=
         max_16k_samples;
}

// The chapter list of a report on a recording of `duration` seconds: at most 10000, numbered
// from 1, in order, and, as padding is not negative in any option the targets use, inside the
// recording.
inline void check_chapters(yyjson_val *root, double duration, const char *report) {
  yyjson_val *chapters = yyjson_obj_get(root, "chapters");
  require(yyjson_is_arr(chapters) && yyjson_arr_size(chapters) <= 10000, "chapter list");
  size_t i = 0, max = 0;
  yyjson_val *c;
  double prev_t0 = 0.0;
  yyjson_arr_foreach(chapters, i, max, c) {
    const double t0 = yyjson_get_num(yyjson_obj_get(c, "t0"));
    const double t1 = yyjson_get_num(yyjson_obj_get(c, "t1"));
    require(yyjson_get_sint(yyjson_obj_get(c, "i")) == static_cast<int64_t>(i) + 1,
            "chapter numbering", report);
    require(t0 >= 0.0 && t0 <= t1 && t1 <= duration * 1.0001 + 1e-3, "chapter bounds", report);
    require(t0 >= prev_t0, "chapters out of order", report);
    prev_t0 = t0;
  }
}

} // namespace fuzz

#endif
