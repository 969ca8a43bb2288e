#include "support/help_format.h"

#include "support/command_hint.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace hushcut_tool {
namespace {

// Columns on screen: UTF-8 continuation bytes take none.
size_t columns(const std::string &s, size_t from, size_t to) {
  size_t n = 0;
  for (size_t i = from; i < to && i < s.size(); i++)
    n += (static_cast<unsigned char>(s[i]) & 0xc0) != 0x80;
  return n;
}

// Where a broken line goes on: after the first gap of two or more spaces that follows text.
size_t hang_of(const std::string &line) {
  const size_t lead = line.find_first_not_of(' ');
  if (lead == std::string::npos) return 0;
  const size_t gap = line.find("  ", lead);
  if (gap != std::string::npos) {
    const size_t text = line.find_first_not_of(' ', gap);
    if (text != std::string::npos && text < line.size() / 2 + 8) return text;
  }
  return lead;
}

// line broken at spaces into lines within width, each after the first indented by hang.
std::vector<std::string> broken(const std::string &line, size_t width, size_t hang) {
  std::vector<std::string> out;
  std::string rest = line;
  bool first = true;
  while (columns(rest, 0, rest.size()) > width) {
    // The last space that leaves the line within the width, past the indent; else the first one.
    size_t limit = 0, cols = 0;
    while (limit < rest.size() && cols < width + 1) {
      cols += (static_cast<unsigned char>(rest[limit]) & 0xc0) != 0x80;
      limit++;
    }
    const size_t floor = first ? hang_of(rest) : hang;
    size_t cut = rest.rfind(' ', limit - 1), end = cut;
    // A run of text without spaces (a JSON sample) breaks after a comma.
    const size_t comma = rest.rfind(',', limit - 2);
    if ((cut == std::string::npos || cut <= floor) && comma != std::string::npos && comma > floor) {
      cut = end = comma + 1;
    } else {
      if (cut == std::string::npos || cut <= floor) cut = rest.find(' ', limit);
      if (cut == std::string::npos) break;
      end = cut;
    }
    while (end > 0 && rest[end - 1] == ' ')
      end--;
    const size_t next = rest.find_first_not_of(' ', cut);
    if (next == std::string::npos) {
      rest.resize(end);
      break;
    }
    out.push_back(rest.substr(0, end));
    rest = std::string(hang, ' ') + rest.substr(next);
    first = false;
  }
  out.push_back(rest);
  return out;
}

size_t indent_of(const std::string &line) {
  const size_t lead = line.find_first_not_of(' ');
  return lead == std::string::npos ? 0 : lead;
}

// Whether the words a broken line left over read on into the next line, as one paragraph: the
// next line continues at the same indent and starts no item of its own, and the words end no
// sentence and no colon that introduces the next line.
bool reads_on(const std::string &rest, size_t hang, const std::string &next) {
  return !next.empty() && next.find_first_not_of(' ') != std::string::npos &&
         indent_of(next) == hang && hang_of(next) == hang && rest.back() != ':' &&
         rest.back() != '.';
}

} // namespace

size_t help_width() {
  // COLUMNS, as a shell or a build that wants another width sets it.
  const char *env = std::getenv("COLUMNS");
  char *end = nullptr;
  const long asked = env ? std::strtol(env, &end, 10) : 0;
  if (env && end != env && *end == '\0' && asked >= 40 && asked <= 1000)
    return static_cast<size_t>(asked);
  winsize ws{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 40)
    return ws.ws_col;
  return 80;
}

std::string wrap_help(const std::string &text, size_t width) {
  std::vector<std::string> lines;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); i++) {
    const std::string &line = lines[i];
    const size_t hang = std::min(hang_of(line), width / 2);
    std::vector<std::string> pieces = broken(line, width, hang);
    // The last piece of a broken line joins the next line when that one reads on from it.
    if (pieces.size() > 1 && i + 1 < lines.size()) {
      const std::string rest = pieces.back().substr(hang);
      if (reads_on(rest, hang, lines[i + 1])) {
        pieces.pop_back();
        lines[i + 1] = std::string(hang, ' ') + rest + " " + lines[i + 1].substr(hang);
      }
    }
    for (const std::string &p : pieces)
      out += p + "\n";
  }
  out.pop_back(); // the last line had no line end of its own
  return out;
}

wrapping_formatter::wrapping_formatter(size_t width) : width_(width) {
  column_width(width >= 72 ? 30 : width / 3);
}

std::string wrapping_formatter::make_help(const CLI::App *app, std::string name,
                                          CLI::AppFormatMode mode) const {
  return wrap_help(CLI::Formatter::make_help(app, std::move(name), mode), width_);
}

std::string unknown_flag_message(const CLI::App &app, int argc, const char *const *argv,
                                 int first) {
  std::vector<std::string> known;
  for (const CLI::Option *o : app.get_options())
    for (const std::string &n : o->get_lnames())
      known.push_back(n);
  for (int i = first; i < argc; i++) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) continue;
    const std::string name = arg.substr(2, arg.find('=') - 2);
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    const std::string *best = nullptr;
    size_t best_distance = 0;
    for (const std::string &k : known) {
      const size_t d = edit_distance(name, k);
      // Two slips at most, and fewer than half the flag.
      if (d <= 2 && 2 * d < k.size() && (!best || d < best_distance)) {
        best = &k;
        best_distance = d;
      }
    }
    if (best) return "unknown flag '--" + name + "'; did you mean '--" + *best + "'?";
  }
  return {};
}

} // namespace hushcut_tool
