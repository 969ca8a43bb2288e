// A one-line progress bar on stderr for a batch of analyses running on several threads, or for
// one split or mark.
#ifndef HUSHCUT_TOOL_PROGRESS_H
#define HUSHCUT_TOOL_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace hushcut_tool {

class progress_bar {
public:
  // A disabled bar draws nothing; update and finish are then cheap no-ops.
  progress_bar(size_t n_files, bool enabled);
  ~progress_bar() { finish(); }
  progress_bar(const progress_bar &) = delete;
  progress_bar &operator=(const progress_bar &) = delete;

  // Called from the library's progress callback on any worker thread.
  void update(size_t file, int percent, const char *stage);
  // Erases the bar; it is not drawn again afterwards.
  void finish();

private:
  using clock = std::chrono::steady_clock;
  void draw_locked(clock::time_point now);

  std::mutex mutex_;
  bool enabled_;
  bool drawn_ = false;
  std::vector<int> percent_;
  std::string stage_;
  clock::time_point start_, last_draw_;
};

// What the library's progress callback draws on: a bar and the file's place in it.
struct progress_target {
  progress_bar *bar;
  size_t file;
  bool reported = false; // whether the library has made a report yet
};

// The library's progress callback, user_data a progress_target: draws, notes that a report came,
// and asks the library to stop once the user has pressed Ctrl-C.
extern "C" int32_t draw_progress(int32_t percent, const char *stage, void *user_data);

} // namespace hushcut_tool

#endif
