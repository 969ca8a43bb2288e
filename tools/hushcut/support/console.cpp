/*
 * Sends errors and warnings to standard error with control characters made visible, and tracks
 * failures of standard output in one errno shared by the whole process. write_stdout only records
 * the first failure, so the caller learns of it from finish_stdout, which has to run after the
 * last write.
 */
#include "support/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace hushcut_tool {
namespace {

// The first errno of a failed write to standard output; 0 while every write has gone through.
int g_stdout_errno = 0;

} // namespace

std::string visible(const std::string &text) {
  std::string out;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // The unsigned value lets bytes from 0x80 up, such as UTF-8 text, through as they are; a
    // newline becomes the four characters \x0a.
    if (c < 0x20 || c == 0x7f)
      out += printf_string("\\x%02x", c);
    else
      out += ch;
  }
  return out;
}

// Names come from strangers: a control character in one is shown, never sent to the terminal.
void print_error(const std::string &subject, const std::string &message) {
  if (subject.empty())
    std::fprintf(stderr, "hushcut: %s\n", visible(message).c_str());
  else
    std::fprintf(stderr, "hushcut: %s: %s\n", visible(subject).c_str(), visible(message).c_str());
}

void print_warning(const std::string &message) {
  std::fprintf(stderr, "hushcut: warning: %s\n", visible(message).c_str());
}

std::string with_reason(const std::string &message, const std::string &reason) {
  return reason.empty() ? message : message + ": " + reason;
}

void write_stdout(const std::string &text) {
  // Cleared first so that a stale errno is not taken for this write's; EIO stands in when none is
  // set.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && g_stdout_errno == 0)
    g_stdout_errno = errno != 0 ? errno : EIO;
}

bool finish_stdout() {
  errno = 0;
  if (std::fflush(stdout) != 0 && g_stdout_errno == 0) g_stdout_errno = errno != 0 ? errno : EIO;
  if (g_stdout_errno == 0 && std::ferror(stdout)) g_stdout_errno = EIO;
  if (g_stdout_errno == 0) return true;
  print_error("", with_reason("cannot write to standard output", std::strerror(g_stdout_errno)));
  return false;
}

std::string base_name(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string printf_string(const char *fmt, ...) {
  va_list ap, again;
  va_start(ap, fmt);
  // The measuring pass uses up ap, so the pass that writes needs its own copy.
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) std::vsnprintf(&out[0], out.size() + 1, fmt, again);
  va_end(again);
  return out;
}

} // namespace hushcut_tool
