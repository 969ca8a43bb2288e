// Ctrl-C, SIGTERM and SIGHUP: a flag set by the signal handler and read by every worker thread,
// so that a batch stops between and inside analyses.
#ifndef HUSHCUT_TOOL_INTERRUPT_H
#define HUSHCUT_TOOL_INTERRUPT_H

#include <string>

namespace hushcut_tool {

void install_signal_handlers();
bool interrupted();
void print_cancelled();
// The one temporary file that a signal ending the process at once removes; "" for none.
void remove_on_signal(const std::string &path);

} // namespace hushcut_tool

#endif
