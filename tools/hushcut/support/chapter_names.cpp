/*
 * Makes chapter file names from a template. fill walks the template and asks field for each value;
 * name_template_problem runs the same walk without a chapter to check a template, and
 * chapter_names runs it for each chapter. Results pass through file_name_text and then get a
 * number if the name is not free.
 */
#include "support/chapter_names.h"

#include "support/console.h"

#include <cinttypes>
#include <set>

namespace hushcut_tool {

// The leading dot keeps this name apart from the templated ones, since file_name_text strips
// leading dots.
const char *const named_files_record = ".hushcut-files";

namespace {

// Room under the 255 bytes of a file name for " (NNNNN)" and the extension.
constexpr size_t max_stem_bytes = 200;

// Shown in the usage message; it has to be kept in step with the names that field accepts.
const char *fields_list = "the fields are {n}, {n:03} (zero-padded to 3), {title} and {start}";

// One field of the template filled in for chapter c; false for a field that is none.
bool field(const std::string &name, const report *r, const chapter *c, std::string &out) {
  // Without a chapter this is a trial run for the template check, and 1 stands in for the number.
  const int64_t n = c ? c->index : 1;
  if (name == "n") {
    out = std::to_string(static_cast<long long>(n));
  } else if (name.size() >= 4 && name.compare(0, 3, "n:0") == 0 && name.size() == 4 &&
             name[3] >= '1' && name[3] <= '9') {
    // The digit is a least width: {n:03} gives 007 for 7 and 1234 for 1234.
    out = printf_string("%0*" PRId64, name[3] - '0', n);
  } else if (name == "title") {
    // Made fit on its own, so that the template's text around it stays as written.
    out = r && c ? file_name_text(chapter_title(*r, *c), max_stem_bytes) : "";
    // A title with nothing left after the clean-up becomes, say, "Chapter 7".
    if (c && out.empty()) out = "Chapter " + std::to_string(static_cast<long long>(n));
  } else if (name == "start") {
    // Part seconds are dropped: 3725.9 s gives 1-02-05.
    const int64_t s = c ? to_ms(c->t0) / 1000 : 0;
    out = printf_string("%" PRId64 "-%02" PRId64 "-%02" PRId64, s / 3600, s / 60 % 60, s % 60);
  } else {
    return false;
  }
  return true;
}

// The template filled in; false with the unknown field or unclosed brace in bad.
bool fill(const std::string &t, const report *r, const chapter *c, std::string &out,
          std::string &bad) {
  out.clear();
  for (size_t i = 0; i < t.size(); i++) {
    // A doubled brace stands for one, and is tested before the single braces so that {{n}} comes
    // out as {n}.
    if ((t[i] == '{' || t[i] == '}') && i + 1 < t.size() && t[i + 1] == t[i]) {
      out += t[i++];
      continue;
    }
    if (t[i] == '}') {
      bad = "}";
      return false;
    }
    if (t[i] != '{') {
      out += t[i];
      continue;
    }
    const size_t end = t.find('}', i);
    if (end == std::string::npos) {
      bad = t.substr(i);
      return false;
    }
    std::string value;
    if (!field(t.substr(i + 1, end - i - 1), r, c, value)) {
      bad = t.substr(i, end - i + 1);
      return false;
    }
    out += value;
    // The loop's own step then moves past the closing brace. The value is not scanned, so braces
    // in a title stay as they are.
    i = end;
  }
  return true;
}

} // namespace

// The slash is refused here because file_name_text would quietly turn it into '-', as it does for
// one in a title.
std::string name_template_problem(const std::string &name_template) {
  if (name_template.find('/') != std::string::npos)
    return "--name: a chapter file name cannot hold '/'";
  std::string out, bad;
  if (!fill(name_template, nullptr, nullptr, out, bad))
    return "--name: " + bad + " is no field; " + fields_list + " ({{ and }} for braces)";
  return {};
}

std::string file_name_text(const std::string &text, size_t max_bytes) {
  std::string out;
  for (char ch : text) {
    const unsigned char u = static_cast<unsigned char>(ch);
    out += ch == '/' ? '-' : u < 0x20 || u == 0x7f ? ' ' : ch;
  }
  // Control characters are spaces by now, so those at the start go too.
  size_t a = out.find_first_not_of(". ");
  out = a == std::string::npos ? "" : out.substr(a);
  if (out.size() > max_bytes) {
    size_t cut = max_bytes;
    // out[cut] is the first byte left out; while it continues a character, the cut moves back to
    // that character's start. With max_bytes 4, "abc" and a two-byte letter are cut to "abc".
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80)
      --cut;
    out.resize(cut);
  }
  // Trimmed after the cut, which may have left a space at the end.
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

std::vector<std::string>
chapter_names(const std::string &name_template, const report &r, const std::string &ext,
              const std::function<bool(const std::string &, int64_t)> &taken) {
  std::vector<std::string> names;
  std::set<std::string> given;
  for (const chapter &c : r.chapters) {
    std::string filled, bad;
    // The result is not looked at, so the template must have passed name_template_problem before.
    fill(name_template, &r, &c, filled, bad);
    std::string stem = file_name_text(filled, max_stem_bytes);
    if (stem.empty()) {
      const std::string plain = chapter_file_name(c.index, ext);
      stem = plain.substr(0, plain.size() - ext.size() - 1);
    }
    std::string name = stem + "." + ext;
    // Each new candidate is tested against both: three chapters named Intro get "Intro", "Intro
    // (2)" and "Intro (3)" when taken objects to none.
    for (int k = 2; given.count(name) > 0 || taken(name, c.index); k++)
      name = stem + " (" + std::to_string(k) + ")." + ext;
    given.insert(name);
    names.push_back(name);
  }
  return names;
}

} // namespace hushcut_tool
