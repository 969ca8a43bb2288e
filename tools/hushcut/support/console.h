// What the tool says to its user: exit codes, error and warning lines, and standard output whose
// failures are reported rather than lost.
#ifndef HUSHCUT_TOOL_CONSOLE_H
#define HUSHCUT_TOOL_CONSOLE_H

#include <string>

namespace hushcut_tool {

constexpr int exit_ok = 0, exit_failed = 1, exit_usage = 2, exit_cancelled = 130;

// "hushcut: <subject>: <message>", or "hushcut: <message>" with no subject.
// text with each control character shown as \\xNN.
std::string visible(const std::string &text);
void print_error(const std::string &subject, const std::string &message);
void print_warning(const std::string &message);

// Appends ": <reason>" when there is one.
std::string with_reason(const std::string &message, const std::string &reason);

// Writes to standard output; a failure is remembered and reported by finish_stdout.
void write_stdout(const std::string &text);
// Flushes standard output. On a failure prints why and returns false.
bool finish_stdout();

std::string base_name(const std::string &path);

// printf into a string.
std::string printf_string(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace hushcut_tool

#endif
