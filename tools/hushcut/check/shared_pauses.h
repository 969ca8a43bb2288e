// The split's word on room tone: the pauses too short for both the head's and the tail's room,
// which the library shared between the neighbours in proportion.
#ifndef HUSHCUT_TOOL_SHARED_PAUSES_H
#define HUSHCUT_TOOL_SHARED_PAUSES_H

#include <string>

namespace hushcut_tool {

// "" unless the report's "shared_pauses" counts one or more; options: the options text the
// analysis ran with, whose room tone the words give.
std::string shared_pauses_warning(const std::string &report_text, const std::string &options);

} // namespace hushcut_tool

#endif
