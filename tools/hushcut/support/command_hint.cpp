#include "support/command_hint.h"

#include <algorithm>
#include <cctype>

namespace hushcut_tool {

size_t edit_distance(const std::string &a, const std::string &b) {
  auto same = [&](size_t i, size_t j) {
    return std::tolower(static_cast<unsigned char>(a[i])) ==
           std::tolower(static_cast<unsigned char>(b[j]));
  };
  // d[i][j]: distance between the first i characters of a and the first j of b.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); i++)
    d[i][0] = i;
  for (size_t j = 0; j <= b.size(); j++)
    d[0][j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    for (size_t j = 1; j <= b.size(); j++) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same(i - 1, j - 1) ? 0 : 1)});
      if (i > 1 && j > 1 && same(i - 1, j - 2) && same(i - 2, j - 1))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

std::string unknown_command_message(const std::string &word,
                                    const std::vector<std::string> &commands) {
  if (std::find(commands.begin(), commands.end(), word) != commands.end()) return {};
  const std::string *best = nullptr;
  size_t best_distance = 0;
  for (const std::string &c : commands) {
    size_t d = edit_distance(word, c);
    // Two slips at most, and fewer than half the command: "sp" is not a try at "split".
    if (d <= 2 && 2 * d < c.size() && (!best || d < best_distance)) {
      best = &c;
      best_distance = d;
    }
  }
  std::string message = "unknown command '" + word + "'";
  if (best) return message + "; did you mean '" + *best + "'?";
  message += "; the commands are ";
  for (size_t i = 0; i < commands.size(); i++)
    message += (i == 0 ? "" : i + 1 == commands.size() ? " and " : ", ") + commands[i];
  return message;
}

} // namespace hushcut_tool
