/*
 * Reads chapters from JSON, a CUE sheet, WebVTT or ffmetadata and passes them on to the library as
 * options. parse_chapters picks the parser by the text's beginning, and the parsers fill one list
 * of file_chapter, each entry with the line it came from. Errors carry their line as text, which
 * load_chapters_file turns into a place in the file. add_given writes the list into the options,
 * and chapter_refusal uses the stored lines to trace a refusal by the library back to the file.
 */
#include "support/chapters_file.h"

#include "support/console.h"
#include "support/json_owner.h"
#include "support/whole_file.h"

#include <yyjson.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace hushcut_tool {
namespace {

// load_chapters_file takes "line N: " apart again, so the two must change together.
std::string at_line(size_t line, const std::string &what) {
  return "line " + std::to_string(line) + ": " + what;
}

// A string shorter than the prefix compares as unequal, so callers need no length check.
bool starts_with(const std::string &s, const char *prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// isspace is undefined for negative values, hence the casts: bytes from 0x80 up may be negative as
// char.
std::string trimmed(const std::string &s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
    a++;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
    b--;
  return s.substr(a, b - a);
}

// The text's lines, without their LF or CR LF.
std::vector<std::string> lines_of(const std::string &text) {
  // Blank lines are kept, so that index i is line i + 1 for the parsers' errors. A final LF adds
  // no empty line: "a", LF, LF, "b", LF gives "a", "" and "b".
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    start = nl + 1;
  }
  return out;
}

// A whole unsigned number of decimal digits.
bool read_digits(const std::string &s, long long &out) {
  // Fifteen digits stay below 10^15, so the sum below cannot overflow, nor can the hours times
  // 3600 in vtt_time. Signs and spaces are refused, which strtoll would let through.
  if (s.empty() || s.size() > 15) return false;
  out = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// ---- JSON: the page's saved chapters, a split's chapters.json, or a bare array of chapters.

size_t line_at(const char *base, const char *at) {
  // Counts from 1 by the LFs before at, starting from base on each call.
  size_t line = 1;
  for (const char *p = base; p < at; ++p)
    line += *p == '\n';
  return line;
}

bool parse_json(const std::string &text, std::vector<file_chapter> &out, std::string &error) {
  // Read in place, so that every string points into the text and gives its line.
  std::vector<char> buf(text.begin(), text.end());
  // Reading in place needs this many zero bytes after the text, while the length given to the
  // reader leaves them out. buf is declared before doc and so outlives it, as it must: the strings
  // of doc lie in buf.
  buf.resize(text.size() + YYJSON_PADDING_SIZE, '\0');
  yyjson_read_err err;
  json_doc doc(yyjson_read_opts(buf.data(), text.size(), YYJSON_READ_INSITU, nullptr, &err));
  if (!doc) {
    // The position is held within the text, so that the count of lines does not run into the
    // padding.
    error = at_line(line_at(buf.data(), buf.data() + std::min(err.pos, text.size())),
                    std::string("not JSON: ") + err.msg);
    return false;
  }
  yyjson_val *root = yyjson_doc_get_root(doc.get());
  // yyjson_obj_get gives null for a root that is no object, and yyjson_is_arr is false for null,
  // so other kinds of root end in the error below.
  yyjson_val *list = yyjson_is_arr(root) ? root : yyjson_obj_get(root, "chapters");
  if (!yyjson_is_arr(list)) {
    error = "no \"chapters\" array";
    return false;
  }
  // The line of the chapter before, used for an element that has no key to take a position from,
  // such as a number or an empty object.
  size_t k, n, last_line = 1;
  yyjson_val *c;
  yyjson_arr_foreach(list, k, n, c) {
    file_chapter ch;
    const std::string which = "chapter " + std::to_string(k + 1);
    yyjson_obj_iter it = yyjson_obj_iter_with(c);
    yyjson_val *first_key = yyjson_is_obj(c) ? yyjson_obj_iter_next(&it) : nullptr;
    // A chapter's line is that of its first key, which may come after the line of its opening
    // brace.
    ch.line = first_key ? line_at(buf.data(), yyjson_get_str(first_key)) : last_line;
    last_line = ch.line;
    if (!yyjson_is_obj(c)) {
      error = at_line(ch.line, which + " is not an object");
      return false;
    }
    yyjson_val *t0 = yyjson_obj_get(c, "t0"), *t1 = yyjson_obj_get(c, "t1");
    yyjson_val *title = yyjson_obj_get(c, "title");
    if (!yyjson_is_num(t0)) {
      error = at_line(ch.line, which + ": t0 is not a number of seconds");
      return false;
    }
    // A missing t1 and a null one both mean that the end is left open; another value that is no
    // number is an error.
    if (t1 != nullptr && !yyjson_is_null(t1) && !yyjson_is_num(t1)) {
      error = at_line(ch.line, which + ": t1 is not a number of seconds");
      return false;
    }
    if (title != nullptr && !yyjson_is_null(title) && !yyjson_is_str(title)) {
      error = at_line(ch.line, which + ": title is not a string");
      return false;
    }
    ch.t0 = yyjson_get_num(t0);
    ch.open_end = !yyjson_is_num(t1);
    // The 0 is a filler: t1 counts only while open_end is false.
    ch.t1 = ch.open_end ? 0 : yyjson_get_num(t1);
    // Taken by its length, since a JSON string may hold an escaped NUL.
    if (yyjson_is_str(title)) ch.title.assign(yyjson_get_str(title), yyjson_get_len(title));
    out.push_back(ch);
  }
  return true;
}

// ---- CUE sheet: TRACK, TITLE and INDEX 01 mm:ss:ff (75 frames a second) of one FILE.

// The rest of a CUE line after its command: a quoted string, or the words as they are.
std::string cue_value(const std::string &rest) {
  std::string v = trimmed(rest);
  // Text after the closing quote is dropped. With no closing quote the value is returned whole,
  // opening quote included.
  if (v.size() >= 2 && v.front() == '"') {
    const size_t close = v.find('"', 1);
    if (close != std::string::npos) return v.substr(1, close - 1);
  }
  return v;
}

// 03:25:30 gives 180 + 25 + 30 / 75 = 205.4 s. Minutes have no upper limit of 59, as the format
// has no hours; a third colon fails because the frames are then not all digits.
bool cue_time(const std::string &s, double &out) {
  const size_t a = s.find(':'), b = s.find(':', a == std::string::npos ? 0 : a + 1);
  long long m, sec, f;
  if (a == std::string::npos || b == std::string::npos || !read_digits(s.substr(0, a), m) ||
      !read_digits(s.substr(a + 1, b - a - 1), sec) || !read_digits(s.substr(b + 1), f) ||
      sec > 59 || f > 74)
    return false;
  out = static_cast<double>(m) * 60.0 + static_cast<double>(sec) + static_cast<double>(f) / 75.0;
  return true;
}

// A TRACK opens a chapter, and the TITLE and INDEX lines after it fill in the last entry of out.
// indexed tells whether that entry has its start yet, which is checked when the next TRACK comes
// and once more at the end. The sheet gives no end times, so the chapters are all left open.
bool parse_cue(const std::vector<std::string> &lines, std::vector<file_chapter> &out,
               std::string &error) {
  static const char *const ignored[] = {"REM",  "PERFORMER", "SONGWRITER", "CATALOG",   "FLAGS",
                                        "ISRC", "PREGAP",    "POSTGAP",    "CDTEXTFILE"};
  int files = 0;
  bool track_open = false, indexed = false;
  std::string title;
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t line = i + 1;
    const std::string l = trimmed(lines[i]);
    if (l.empty()) continue;
    const size_t sp = l.find_first_of(" \t");
    // With no blank in the line, sp is npos and the whole line is the command.
    std::string word = l.substr(0, sp);
    // Commands are compared in capitals, so they may be written in either case.
    for (char &ch : word)
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string rest = sp == std::string::npos ? "" : l.substr(sp + 1);
    if (word == "FILE") {
      if (++files > 1) {
        error = at_line(line, "a second FILE: a CUE sheet of one recording is read");
        return false;
      }
    } else if (word == "TRACK") {
      if (track_open && !indexed) {
        error = at_line(out.empty() ? line : line, "the track before has no INDEX 01");
        return false;
      }
      track_open = true;
      indexed = false;
      file_chapter ch;
      ch.line = line;
      ch.open_end = true;
      out.push_back(ch);
    } else if (word == "TITLE") {
      // A TITLE before the first TRACK names the whole sheet and is passed over.
      if (track_open) out.back().title = cue_value(rest);
    } else if (word == "INDEX") {
      const std::string r = trimmed(rest);
      const size_t gap = r.find_first_of(" \t");
      const std::string number = r.substr(0, gap);
      const std::string time = gap == std::string::npos ? "" : trimmed(r.substr(gap));
      double t = 0;
      long long idx;
      // Other indexes, such as the 00 of a pregap, must be well formed too, though only index 1
      // sets the start.
      if (!track_open || !read_digits(number, idx) || !cue_time(time, t)) {
        error = at_line(line, track_open ? "not INDEX nn mm:ss:ff" : "an INDEX before any TRACK");
        return false;
      }
      if (idx == 1) {
        out.back().t0 = t;
        // From here on, the chapter's line is that of its start time instead of its TRACK line.
        out.back().line = line;
        indexed = true;
      }
    } else {
      bool known = false;
      for (const char *w : ignored)
        known = known || word == w;
      if (!known) {
        error = at_line(line, "not a CUE sheet command: " + visible(word));
        return false;
      }
    }
  }
  // The last track has no TRACK after it to prompt this check. Its line is still the TRACK line,
  // and the number given is its position in the sheet.
  if (track_open && !indexed) {
    error = at_line(out.back().line, "track " + std::to_string(out.size()) + " has no INDEX 01");
    return false;
  }
  return true;
}

// ---- WebVTT: cues "[hh:]mm:ss.mmm --> [hh:]mm:ss.mmm", each with its title on the lines below.

bool vtt_time(const std::string &s, double &out) {
  // Exactly three digits must follow the dot, so that they can be read as milliseconds:
  // 01:02:03.500 gives 3723 + 0.5 s.
  const size_t dot = s.rfind('.');
  if (dot == std::string::npos) return false;
  long long ms;
  if (!read_digits(s.substr(dot + 1), ms) || s.size() - dot - 1 != 3) return false;
  std::vector<long long> parts;
  size_t start = 0;
  const std::string hms = s.substr(0, dot);
  while (true) {
    const size_t colon = hms.find(':', start);
    long long v;
    // On the last part colon is npos, and the oversized count makes substr take all that is left.
    if (!read_digits(hms.substr(start, colon - start), v)) return false;
    parts.push_back(v);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 2 || parts.size() > 3) return false;
  // With two parts the time is mm:ss and the hours are 0. Minutes and seconds stop at 59 in both
  // forms, while the hours may have many digits.
  const long long h = parts.size() == 3 ? parts[0] : 0;
  const long long m = parts[parts.size() - 2], sec = parts.back();
  if (m > 59 || sec > 59) return false;
  out = static_cast<double>(h * 3600 + m * 60 + sec) + static_cast<double>(ms) / 1000.0;
  return true;
}

bool parse_vtt(const std::vector<std::string> &lines, std::vector<file_chapter> &out,
               std::string &error) {
  size_t i = 1;
  // The header runs to the first blank line.
  while (i < lines.size() && !trimmed(lines[i]).empty())
    i++;
  while (i < lines.size()) {
    while (i < lines.size() && trimmed(lines[i]).empty())
      i++;
    if (i >= lines.size()) break;
    const size_t block = i;
    const std::string first = trimmed(lines[i]);
    // These blocks hold no cue and are skipped up to the next blank line.
    if (starts_with(first, "NOTE") || starts_with(first, "STYLE") || starts_with(first, "REGION")) {
      while (i < lines.size() && !trimmed(lines[i]).empty())
        i++;
      continue;
    }
    // An identifier line may come before the timing line.
    if (first.find("-->") == std::string::npos) i++;
    const std::string timing = i < lines.size() ? trimmed(lines[i]) : "";
    const size_t arrow = timing.find("-->");
    file_chapter ch;
    // If the file ends after an identifier there is no timing line to name, so the block's first
    // line is used.
    ch.line = i < lines.size() ? i + 1 : block + 1;
    if (arrow == std::string::npos) {
      error = at_line(block + 1, "a cue without its times (hh:mm:ss.mmm --> hh:mm:ss.mmm)");
      return false;
    }
    const std::string a = trimmed(timing.substr(0, arrow));
    std::string b = trimmed(timing.substr(arrow + 3));
    // "00:05.000 align:start" is cut to "00:05.000"; without settings the text stays whole.
    b = b.substr(0, b.find_first_of(" \t")); // cue settings follow
    if (!vtt_time(a, ch.t0) || !vtt_time(b, ch.t1)) {
      error = at_line(ch.line, "not a cue's times (hh:mm:ss.mmm --> hh:mm:ss.mmm)");
      return false;
    }
    // Starts on the line after the times. Several lines of text are joined with single spaces, and
    // a cue without text gets an empty title.
    for (i++; i < lines.size() && !trimmed(lines[i]).empty(); i++)
      ch.title += (ch.title.empty() ? "" : " ") + trimmed(lines[i]);
    out.push_back(ch);
  }
  return true;
}

// ---- ffmetadata: [CHAPTER] sections of TIMEBASE=num/den, START, END and title.

// A key=value line with its backslash escapes undone; a line ending in a backslash goes on
// with the next one. False for a line without '='.
bool ff_pair(const std::vector<std::string> &lines, size_t &i, std::string &key,
             std::string &value) {
  std::string raw = lines[i];
  while (!raw.empty() && raw.back() == '\\' && i + 1 < lines.size()) {
    size_t slashes = 0;
    for (size_t j = raw.size(); j > 0 && raw[j - 1] == '\\'; --j)
      slashes++;
    // Backslashes pair up from the left, so an even run is made of escaped backslashes and the
    // line ends here. In an odd run the last one escapes the line end.
    if (slashes % 2 == 0) break;
    // The escaped line end becomes an LF in the value. i moves on to the line taken in, so the
    // caller carries on after it.
    raw.back() = '\n';
    raw += lines[++i];
  }
  std::string *into = &key;
  key.clear();
  value.clear();
  bool split = false;
  for (size_t j = 0; j < raw.size(); ++j) {
    // An escaped character is copied without its meaning, so "a\=b=c" splits into the key "a=b"
    // and the value "c". Later equals signs belong to the value.
    if (raw[j] == '\\' && j + 1 < raw.size()) {
      *into += raw[++j];
    } else if (raw[j] == '=' && !split) {
      split = true;
      into = &value;
    } else {
      *into += raw[j];
    }
  }
  return split;
}

bool ff_integer(const std::string &s, long long &out) {
  // strtoll would read an empty string as 0 and leave end at its NUL, which the test below would
  // accept.
  if (s.empty()) return false;
  char *end = nullptr;
  errno = 0;
  out = std::strtoll(s.c_str(), &end, 10);
  // errno reports a number out of range, and the check of end refuses anything after the digits.
  return errno == 0 && end != nullptr && *end == '\0';
}

bool parse_ffmetadata(const std::vector<std::string> &lines, std::vector<file_chapter> &out,
                      std::string &error) {
  bool in_chapter = false, has_start = false;
  // Without a TIMEBASE, START and END count in units of 1/1000000000 s.
  long long num = 1, den = 1000000000, start = 0, end = 0;
  bool has_end = false;
  // Finishes the open section, if there is one. The times are worked out here and not as they are
  // read, because TIMEBASE may come after START or END.
  auto close = [&](size_t line) {
    if (!in_chapter) return true;
    if (!has_start) {
      error = at_line(out.back().line, "the chapter has no START");
      return false;
    }
    file_chapter &ch = out.back();
    // Converted to double first, as the product of two large integers could overflow. With 1/1000,
    // a START of 90500 gives 90.5 s.
    ch.t0 = static_cast<double>(start) * static_cast<double>(num) / static_cast<double>(den);
    ch.open_end = !has_end;
    if (has_end)
      ch.t1 = static_cast<double>(end) * static_cast<double>(num) / static_cast<double>(den);
    (void)line;
    return true;
  };
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t line = i + 1;
    const std::string &l = lines[i];
    if (l.empty() || l[0] == ';' || l[0] == '#') continue;
    if (l[0] == '[') {
      // A new section header ends the one before it, so close must run before in_chapter changes.
      if (!close(line)) return false;
      in_chapter = trimmed(l) == "[CHAPTER]";
      if (in_chapter) {
        file_chapter ch;
        ch.line = line;
        out.push_back(ch);
        num = 1;
        den = 1000000000;
        // start and end keep their old values; the flags ensure that they are not used for this
        // chapter.
        has_start = has_end = false;
      }
      continue;
    }
    std::string key, value;
    // ff_pair may move i over continued lines, and errors should name the line where the pair
    // began.
    const size_t first = i;
    if (!ff_pair(lines, i, key, value)) {
      error = at_line(first + 1, "not key=value");
      return false;
    }
    // Pairs before the first section or in sections of another kind must have the form key=value,
    // but are otherwise dropped.
    if (!in_chapter) continue;
    if (key == "TIMEBASE") {
      const size_t slash = value.find('/');
      // Zero is refused because close divides by den.
      if (slash == std::string::npos || !ff_integer(value.substr(0, slash), num) ||
          !ff_integer(value.substr(slash + 1), den) || num <= 0 || den <= 0) {
        error = at_line(first + 1, "TIMEBASE is not num/den");
        return false;
      }
    } else if (key == "START" || key == "END") {
      long long v;
      if (!ff_integer(value, v)) {
        error = at_line(first + 1, key + " is not a whole number");
        return false;
      }
      (key == "START" ? start : end) = v;
      (key == "START" ? has_start : has_end) = true;
    } else if (key == "title") {
      out.back().title = value;
    }
  }
  // The last section has no header after it, so it is finished here, and a missing START is found
  // here too.
  return close(lines.size());
}

} // namespace

// The list is cleared first; on failure it may hold the chapters read before the error. The byte
// order mark has to go before the format is judged, or no beginning would match.
bool parse_chapters(const std::string &raw, std::vector<file_chapter> &chapters,
                    std::string &error) {
  chapters.clear();
  const std::string text = starts_with(raw, "\xef\xbb\xbf") ? raw.substr(3) : raw;
  if (text.find('\0') != std::string::npos) {
    error = "holds a NUL byte: not a text file";
    return false;
  }
  // JSON is tried first and may have blank space before it. The other formats cannot be mistaken
  // for it, since none of their accepted beginnings is a brace or a bracket.
  const size_t lead = text.find_first_not_of(" \t\r\n");
  if (lead != std::string::npos && (text[lead] == '{' || text[lead] == '['))
    return parse_json(text, chapters, error);
  const std::vector<std::string> lines = lines_of(text);
  const std::string head = lines.empty() ? "" : lines[0];
  // The word must stand alone or be followed by a blank, so WEBVTTX does not count.
  if (starts_with(head, "WEBVTT") && (head.size() == 6 || head[6] == ' ' || head[6] == '\t'))
    return parse_vtt(lines, chapters, error);
  if (starts_with(head, ";FFMETADATA")) return parse_ffmetadata(lines, chapters, error);
  // The first line that is not blank decides whether this is a CUE sheet; the break stops the
  // search there.
  for (const std::string &l : lines) {
    const std::string t = trimmed(l);
    if (t.empty()) continue;
    for (const char *w : {"FILE", "TRACK", "TITLE", "PERFORMER", "REM"})
      if (starts_with(t, w)) return parse_cue(lines, chapters, error);
    break;
  }
  error = "not a chapters file (JSON chapters, a CUE sheet, WebVTT or ffmetadata)";
  return false;
}

bool load_chapters_file(const std::string &path, std::vector<file_chapter> &chapters) {
  std::string text;
  int reason = 0;
  if (!read_whole_file(path, text, &reason)) {
    print_error(path, with_reason("cannot read chapters", std::strerror(reason)));
    return false;
  }
  std::string error;
  if (parse_chapters(text, chapters, error)) return true;
  // "line N: reason" names the place as FILE:N.
  if (starts_with(error, "line ")) {
    const size_t colon = error.find(": ");
    print_error(path + ":" + error.substr(5, colon - 5), error.substr(colon + 2));
  } else {
    print_error(path, error);
  }
  return false;
}

// A null list leaves its member of the options alone, while an empty one sets an empty array.
// options is assigned only at the end, so a failure leaves it as it was.
bool add_given(std::string &options, const std::vector<file_chapter> *chapters,
               const std::vector<std::string> *titles) {
  const std::string source = options.empty() ? "{}" : options;
  json_doc doc(yyjson_read(source.data(), source.size(), 0));
  // A document that was read cannot be changed, so the members are edited in a mutable copy.
  json_mut_doc mdoc(doc ? yyjson_doc_mut_copy(doc.get(), nullptr) : nullptr);
  yyjson_mut_doc *d = mdoc.get();
  yyjson_mut_val *root = d ? yyjson_mut_doc_get_root(d) : nullptr;
  // Options that do not parse, a failed copy and a root that is no object all end here, as the
  // test is false for null.
  if (!yyjson_mut_is_obj(root)) return false;
  if (chapters != nullptr) {
    // Adding does not replace a member of the same name, so an old one is removed first to avoid
    // having the key twice.
    yyjson_mut_obj_remove_key(root, "chapters_json");
    yyjson_mut_val *list = yyjson_mut_arr(d);
    if (!list) return false;
    for (const file_chapter &c : *chapters) {
      yyjson_mut_val *o = yyjson_mut_arr_add_obj(d, list);
      if (!o || !yyjson_mut_obj_add_real(d, o, "t0", c.t0) ||
          (!c.open_end && !yyjson_mut_obj_add_real(d, o, "t1", c.t1)) ||
          (!c.title.empty() &&
           !yyjson_mut_obj_add_strncpy(d, o, "title", c.title.data(), c.title.size())))
        return false;
    }
    if (!yyjson_mut_obj_add_val(d, root, "chapters_json", list)) return false;
  }
  if (titles != nullptr) {
    yyjson_mut_obj_remove_key(root, "titles");
    yyjson_mut_val *list = yyjson_mut_arr(d);
    if (!list) return false;
    for (const std::string &t : *titles)
      if (!yyjson_mut_arr_add_strncpy(d, list, t.data(), t.size())) return false;
    if (!yyjson_mut_obj_add_val(d, root, "titles", list)) return false;
  }
  // Writing fails and gives null for a number that is not finite or a title that is not valid
  // UTF-8. The text returned is the caller's to free.
  char *text = yyjson_mut_write(d, 0, nullptr);
  if (!text) return false;
  options = text;
  std::free(text);
  return true;
}

// Returns false, with subject and message untouched, when the library's message is about something
// else. Otherwise "invalid chapters_json: chapter 3: ..." gives the message "chapter 3: ..." and,
// as subject, the path with the line of chapters[2].
bool chapter_refusal(const std::string &path, const std::vector<file_chapter> &chapters,
                     const std::string &library_message, std::string &subject,
                     std::string &message) {
  static const char prefix[] = "invalid chapters_json: ";
  if (!starts_with(library_message, prefix)) return false;
  // sizeof counts the closing NUL, hence the - 1.
  message = library_message.substr(sizeof prefix - 1);
  subject = path;
  long long k = 0;
  if (starts_with(message, "chapter ")) {
    const size_t colon = message.find(':');
    // The number counts from 1 and is checked against the list before it is used as an index. If
    // it cannot be read or is out of range, the subject stays the path alone.
    if (colon != std::string::npos && read_digits(message.substr(8, colon - 8), k) && k >= 1 &&
        static_cast<size_t>(k) <= chapters.size())
      subject = path + ":" + std::to_string(chapters[static_cast<size_t>(k) - 1].line);
  }
  return true;
}

} // namespace hushcut_tool
