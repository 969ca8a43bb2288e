// A failure as the library reports it: its message for people, its code for the tool's decisions.
#ifndef HUSHCUT_TOOL_LIBRARY_FAILURE_H
#define HUSHCUT_TOOL_LIBRARY_FAILURE_H

#include <hushcut.h>

#include <cstdint>
#include <string>

namespace hushcut_tool {

// code HUSHCUT_OK with a message: a failure the tool found itself (a report it cannot read).
struct failure {
  std::string message;
  int32_t code = HUSHCUT_OK;
  bool empty() const { return message.empty(); }
};

// The calling thread's last library failure.
inline failure last_failure() { return {hushcut_last_error(), hushcut_last_error_code()}; }

} // namespace hushcut_tool

#endif
