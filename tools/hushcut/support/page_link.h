// How a saved page refers to the recording it shows.
#ifndef HUSHCUT_TOOL_PAGE_LINK_H
#define HUSHCUT_TOOL_PAGE_LINK_H

#include <string>

namespace hushcut_tool {

// The recording's path relative to page_dir (the folder the page will be saved in; "" for the
// current one), each byte outside the URL's unreserved characters and "/" percent-encoded, so it
// can stand as a relative URL. "" for standard input ("-"), which has no file to play.
std::string recording_link(const std::string &recording, const std::string &page_dir);

// text with every byte but A-Z a-z 0-9 - . _ ~ and / as %XX.
std::string percent_encode(const std::string &text);

} // namespace hushcut_tool

#endif
