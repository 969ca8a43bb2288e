#include "support/page_link.h"

#include <filesystem>

namespace hushcut_tool {

std::string percent_encode(const std::string &text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string recording_link(const std::string &recording, const std::string &page_dir) {
  namespace fs = std::filesystem;
  if (recording == "-") return {};
  std::error_code ec;
  // Both sides resolved as far as they exist, so links and ".." lead where the browser goes.
  auto resolved = [&ec](const std::string &p) {
    fs::path abs = fs::absolute(p, ec);
    fs::path real = fs::weakly_canonical(abs, ec);
    fs::path out = (ec ? abs : real).lexically_normal();
    // A folder named with a final "/" would count as one level deeper.
    return out.has_filename() || !out.has_parent_path() ? out : out.parent_path();
  };
  fs::path file = resolved(recording);
  fs::path dir = resolved(page_dir.empty() ? "." : page_dir);
  fs::path rel = file.lexically_relative(dir);
  if (rel.empty()) return "file://" + percent_encode(file.generic_string());
  return percent_encode(rel.generic_string());
}

} // namespace hushcut_tool
