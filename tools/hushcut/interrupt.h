// Ctrl-C: a flag set by the signal handler and read by every worker thread, so that a batch stops
// between and inside analyses.
#ifndef HUSHCUT_TOOL_INTERRUPT_H
#define HUSHCUT_TOOL_INTERRUPT_H

namespace hushcut_tool {

void install_sigint_handler();
bool interrupted();
void print_cancelled();

} // namespace hushcut_tool

#endif
