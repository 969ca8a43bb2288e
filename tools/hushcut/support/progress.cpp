/*
 * Keeps one percentage per file and redraws a single stderr line from their average. Worker
 * threads reach it through the callback draw_progress, which passes each report to update; update
 * stores it under the mutex and draws only when the interval has passed. Finishing erases the line
 * and disables the bar, so later reports change nothing.
 */
#include "support/progress.h"

#include "support/interrupt.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace hushcut_tool {
namespace {

// Redraws at most five times a second: enough to look alive, little enough not to flicker.
constexpr auto redraw_interval = std::chrono::milliseconds(200);

std::string duration_text(double seconds) {
  // Rounds to the nearest second: 59.6 becomes 60 and prints as "1:00".
  long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

size_t terminal_width() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

} // namespace

progress_bar::progress_bar(size_t n_files, bool enabled)
    : enabled_(enabled && n_files > 0), percent_(n_files, 0), start_(clock::now()) {}

void progress_bar::update(size_t file, int percent, const char *stage) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enabled_ || file >= percent_.size()) return;
  // Clamped to 0..100 and never lowered, so a late or smaller report cannot move the bar back.
  percent_[file] = std::max(percent_[file], std::min(100, std::max(0, percent)));
  stage_ = stage ? stage : "";
  clock::time_point now = clock::now();
  if (!drawn_ || now - last_draw_ >= redraw_interval) draw_locked(now);
}

// The caller holds mutex_. percent_ is not empty here, since a bar for no files is never enabled,
// so the division is sound.
void progress_bar::draw_locked(clock::time_point now) {
  long sum = 0, done = 0;
  for (int p : percent_) {
    sum += p;
    done += p >= 100;
  }
  double fraction = double(sum) / (100.0 * double(percent_.size()));
  double elapsed = std::chrono::duration<double>(now - start_).count();
  std::string text = " " + std::to_string(long(fraction * 100.0)) + "%  " + stage_;
  if (percent_.size() > 1)
    text += "  " + std::to_string(done) + "/" + std::to_string(percent_.size()) + " files";
  text += "  " + duration_text(elapsed) + " elapsed";
  // Too early for a fair estimate: the first fraction of a percent is mostly start-up.
  if (fraction >= 0.02 && elapsed >= 0.5)
    text += ", ~" + duration_text(elapsed * (1.0 - fraction) / fraction) + " left";
  else
    text += ", estimating";

  size_t width = terminal_width();
  // The 3 covers two brackets and one free column: at width 80 with 40 columns of text the bar
  // gets 37, filling 79. Without 13 columns to spare there is text only.
  size_t bar = width > text.size() + 12 ? std::min<size_t>(40, width - text.size() - 3) : 0;
  std::string line = "\r";
  if (bar > 0) {
    size_t filled = static_cast<size_t>(fraction * double(bar));
    line += "[" + std::string(filled, '#') + std::string(bar - filled, '-') + "]";
  }
  line += text.substr(0, width > 1 ? width - 1 : 0);
  // Clears what a longer earlier line left behind.
  line += "\033[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
  last_draw_ = now;
}

void progress_bar::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (enabled_ && drawn_) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
  enabled_ = false;
}

extern "C" int32_t draw_progress(int32_t percent, const char *stage, void *user_data) {
  auto *target = static_cast<progress_target *>(user_data);
  // Noted even when the bar is disabled and draws nothing.
  target->reported = true;
  target->bar->update(target->file, percent, stage);
  return interrupted() ? 1 : 0;
}

} // namespace hushcut_tool
