/*
 * Turns a JSON analysis report into a list of chapters and renders that list as a text table, CUE
 * sheet, Audacity labels, FFmpeg metadata, WebVTT, podcast JSON or video description lines.
 * parse_report fills the report; the renderers read it without changing it and keep nothing
 * between calls. Times go through to_ms before they are formatted, and titles come from
 * chapter_title and then pass through the escaping of the target format. report_with_titles and
 * report_with_file work on the report's JSON text instead, so members that parse_report does not
 * read are carried along.
 */
#include "render/formats.h"

#include "render/markup_text.h"
#include "support/console.h"
#include "support/json_owner.h"

#include <yyjson.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace hushcut_tool {
namespace {

// A missing key gives a null value, which yyjson_is_num rejects like a string or a boolean; out
// then keeps what it held. Integers and reals are both accepted and arrive as a double.
bool number(yyjson_val *obj, const char *key, double &out) {
  yyjson_val *v = yyjson_obj_get(obj, key);
  if (!yyjson_is_num(v)) return false;
  out = yyjson_get_num(v);
  return true;
}

// The cast matters where char is signed: bytes of 0x80 and up would be negative, count as below
// 0x20, and break every UTF-8 title.
bool is_control(char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; }

// Control characters as spaces: a tab or line break would start a field or line of its own.
std::string plain_text(std::string text) {
  for (char &ch : text)
    if (is_control(ch)) ch = ' ';
  return text;
}

// WebVTT cue text: & and < start markup and > may form "-->", so all three are references.
std::string vtt_text(const std::string &text) {
  // plain_text runs first, so a line break in a title cannot end the cue or begin another one.
  std::string out;
  for (char ch : plain_text(text))
    out += ch == '&' ? "&amp;" : ch == '<' ? "&lt;" : ch == '>' ? "&gt;" : std::string(1, ch);
  return out;
}

// FFmpeg's metadata file escapes its special characters with a backslash.
std::string ffmetadata_text(const std::string &text) {
  std::string out;
  for (char ch : text) {
    // A line break is kept behind its backslash and so stays part of the value; the other control
    // characters turn into spaces on the next line. "Part 1; A=B" becomes "Part 1\; A\=B".
    if (ch == '=' || ch == ';' || ch == '#' || ch == '\\' || ch == '\n') out += '\\';
    out += ch != '\n' && is_control(ch) ? ' ' : ch;
  }
  return out;
}

// hh:mm:ss.mmm, as WebVTT wants it: hours at least two digits.
std::string vtt_time(int64_t ms) {
  // Only the hours are left without a modulo, so they can grow past two digits. 3723004 ms gives
  // 01:02:03.004.
  return printf_string("%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64, ms / 3600000,
                       ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

// mm:ss:ff in CD frames of 1/75 s, minutes not wrapped into hours.
std::string cue_time(int64_t ms) {
  // Adding 500 before the division rounds to the nearest frame: 1234 ms is 92.55 frames, (92550 +
  // 500) / 1000 gives 93, printed as 00:01:18. A minute is 4500 frames, so one hour prints as
  // 60:00:00.
  int64_t frames = (ms * 75 + 500) / 1000;
  return printf_string("%02" PRId64 ":%02" PRId64 ":%02" PRId64, frames / 4500, frames / 75 % 60,
                       frames % 75);
}

// Seconds with six decimals, from whole milliseconds, so no binary fraction leaks in.
std::string decimal_seconds(int64_t ms) {
  // The last three decimals are literal zeros: 1234 ms gives 1.234000.
  return printf_string("%" PRId64 ".%03" PRId64 "000", ms / 1000, ms % 1000);
}

// The file types a CUE sheet knows, by extension; players take WAVE for any other audio.
const char *cue_file_type(const std::string &name) {
  size_t dot = name.find_last_of('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  // tolower is defined only for unsigned char values and EOF, so a negative char has to be cast
  // first. A name without a dot has an empty extension and ends up as WAVE.
  for (char &ch : ext)
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (ext == "mp3") return "MP3";
  if (ext == "aif" || ext == "aiff" || ext == "aifc") return "AIFF";
  return "WAVE";
}

// A CUE sheet has no escape for a quote inside a quoted name, nor for a line break or other
// control character, which would start lines of its own: they become ' and _.
std::string cue_quoted(std::string text) {
  // The inner quotes are replaced before the outer pair is added, so the result holds exactly two
  // double quotes.
  std::replace(text.begin(), text.end(), '"', '\'');
  for (char &ch : text)
    if (is_control(ch)) ch = '_';
  return "\"" + text + "\"";
}

std::string cue_file_line(const std::string &name) {
  return "FILE " + cue_quoted(name) + " " + cue_file_type(name) + "\n";
}

// With audio_name, one FILE for the whole source and each track at its start in it; without, each
// track in its own chapter file (chapter_files, one a chapter), which starts at that file's zero.
std::string cue_sheet(const report &r, const std::string *audio_name,
                      const std::vector<std::string> &chapter_files) {
  // A null audio_name selects the one-file-per-track layout. chapter_files is read only in that
  // case and must then hold at least as many names as there are chapters.
  std::string out = audio_name ? cue_file_line(*audio_name) : "";
  for (size_t k = 0; k < r.chapters.size(); k++) {
    const chapter &c = r.chapters[k];
    if (!audio_name) out += cue_file_line(chapter_files[k]);
    out += printf_string("  TRACK %02" PRId64 " AUDIO\n", c.index);
    out += "    TITLE " + cue_quoted(chapter_title(r, c)) + "\n";
    // The start goes through to_ms and then to the nearest CD frame, so it can differ from the
    // other formats by up to half a frame, about 7 ms.
    out += "    INDEX 01 " + cue_time(audio_name ? to_ms(c.t0) : 0) + "\n";
  }
  return out;
}

} // namespace

bool parse_report(const std::string &json, report &out, std::string &error) {
  // The message is set before anything is read, so each early return below already carries it; it
  // is cleared only at the end. After a failure out may hold part of the report.
  out = report{};
  error = "unreadable report";
  json_doc doc(yyjson_read(json.data(), json.size(), 0));
  yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
  if (!yyjson_is_obj(root)) return false;
  double rate = 0;
  yyjson_val *list = yyjson_obj_get(root, "chapters");
  if (!number(root, "sample_rate", rate) || !number(root, "duration_s", out.duration_s) ||
      !number(root, "silences_removed_s", out.removed_s) || !yyjson_is_arr(list))
    return false;
  out.sample_rate = static_cast<int64_t>(rate);
  size_t idx, max;
  yyjson_val *item;
  yyjson_arr_foreach(list, idx, max, item) {
    chapter c;
    double i = 0;
    if (!number(item, "i", i) || !number(item, "t0", c.t0) || !number(item, "t1", c.t1) ||
        !number(item, "peak_db", c.level_db))
      return false;
    c.index = static_cast<int64_t>(i);
    out.chapters.push_back(c);
  }
  // All four levels must be present for the report to count as measured. The chain stops at the
  // first one missing, so some fields may be filled while measured is false; check the flag before
  // using them. Their absence does not fail the parse.
  out.measured = number(root, "threshold_db", out.threshold_db) &&
                 number(root, "noise_floor_db", out.noise_floor_db) &&
                 number(root, "speech_db", out.speech_db) &&
                 number(root, "longest_pause_s", out.longest_pause_s);
  error.clear();
  return true;
}

std::string chapter_title(const report &r, const chapter &c) {
  // Titles follow the chapter's own 1-based index, not its position in the list. An index of 0
  // wraps k to a huge value, but the c.index >= 1 test on the next line keeps it from being used.
  const size_t k = static_cast<size_t>(c.index - 1);
  if (r.titled && c.index >= 1 && k < r.titles.size() && !r.titles[k].empty()) return r.titles[k];
  return "Chapter " + std::to_string(static_cast<long long>(c.index));
}

bool report_with_titles(const report &r, const std::string &report_text, std::string &out,
                        std::string &error) {
  error = "unreadable report";
  // Raw numbers are written back digit for digit.
  json_doc doc(yyjson_read(report_text.data(), report_text.size(), YYJSON_READ_NUMBER_AS_RAW));
  // Parsed documents are read-only in yyjson, so the members are added to a mutable copy. A failed
  // parse or copy passes down as null and is caught by the array test.
  json_mut_doc mdoc(doc ? yyjson_doc_mut_copy(doc.get(), nullptr) : nullptr);
  yyjson_mut_val *root = mdoc ? yyjson_mut_doc_get_root(mdoc.get()) : nullptr;
  yyjson_mut_val *list = root ? yyjson_mut_obj_get(root, "chapters") : nullptr;
  // Equal sizes are what keep r.chapters[idx] in range in the loop below, so r must have been
  // parsed from this same text.
  if (!yyjson_mut_is_arr(list) || yyjson_mut_arr_size(list) != r.chapters.size()) return false;
  size_t idx, max;
  yyjson_mut_val *item;
  bool ok = true;
  yyjson_mut_arr_foreach(list, idx, max, item) {
    // The copying variant is needed because chapter_title returns a temporary string that is gone
    // at the end of the statement. After one failure ok skips the remaining additions.
    ok = ok && yyjson_mut_obj_add_strcpy(mdoc.get(), item, "title",
                                         chapter_title(r, r.chapters[idx]).c_str());
  }
  char *text = ok ? yyjson_mut_write(mdoc.get(), 0, nullptr) : nullptr;
  if (!text) {
    error = "out of memory";
    return false;
  }
  out = text;
  // yyjson_mut_write allocates with malloc when no allocator is given, so the text is released
  // with free.
  std::free(text);
  error.clear();
  return true;
}

int64_t to_ms(double seconds) {
  // Written as a negated comparison so that NaN, which fails every comparison, also gives 0 along
  // with zero and negative times.
  if (!(seconds > 0)) return 0;
  return static_cast<int64_t>(std::llround(seconds * 1000.0));
}

std::string clock_time(int64_t ms) {
  // Same split as vtt_time but with unpadded hours: 5250 ms gives 0:00:05.250.
  return printf_string("%" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64, ms / 3600000,
                       ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

std::string render_table(const report &r, const std::vector<std::string> &files) {
  // When names are given, files must hold one for each chapter, as files[k] is read without a
  // check.
  const bool chapter_files = !files.empty();
  struct row {
    std::string number, file, start, end, length, level, title;
  };
  std::vector<row> rows;
  rows.push_back({"#", "file", "start", "end", "length", "level dBFS", "title"});
  for (size_t k = 0; k < r.chapters.size(); k++) {
    const chapter &c = r.chapters[k];
    // The length is taken from the rounded times so that the printed columns add up: 1.2346 s to
    // 2.0004 s shows 1.235, 2.000 and 0.765, where rounding the difference itself would give
    // 0.766. The max keeps the length from going negative when the end precedes the start.
    int64_t a = to_ms(c.t0), b = std::max(a, to_ms(c.t1));
    rows.push_back({std::to_string(static_cast<long long>(c.index)),
                    chapter_files ? visible(files[k]) : "", clock_time(a), clock_time(b),
                    clock_time(b - a), printf_string("%.1f", c.level_db),
                    visible(chapter_title(r, c))});
  }
  // Widths cover the heading row too. The title has none, since it is the last column and needs no
  // padding.
  size_t w[6] = {0, 0, 0, 0, 0, 0};
  for (const row &x : rows) {
    const std::string *cells[6] = {&x.number, &x.file, &x.start, &x.end, &x.length, &x.level};
    for (int k = 0; k < 6; k++)
      w[k] = std::max(w[k], cells[k]->size());
  }
  // n - s.size() is unsigned, so n must not be smaller than the text. The widths guarantee this as
  // long as they are computed from the same rows that are printed.
  auto pad_left = [](const std::string &s, size_t n) { return std::string(n - s.size(), ' ') + s; };
  auto pad_right = [](const std::string &s, size_t n) {
    return s + std::string(n - s.size(), ' ');
  };
  std::string out;
  if (r.measured && !chapter_files)
    out += printf_string("threshold %.1f dBFS (noise floor %.1f dBFS, speech %.1f dBFS)\n",
                         r.threshold_db, r.noise_floor_db, r.speech_db);
  if (r.chapters.empty()) {
    out += "no chapters found\n";
  } else {
    for (const row &x : rows) {
      out += pad_left(x.number, w[0]) + "  ";
      if (chapter_files) out += pad_right(x.file, w[1]) + "  ";
      out += pad_right(x.start, w[2]) + "  " + pad_right(x.end, w[3]) + "  " +
             pad_right(x.length, w[4]) + "  " + pad_left(x.level, w[5]) +
             (r.titled ? "  " + x.title : "") + "\n";
    }
  }
  size_t n = r.chapters.size();
  out += "duration " + clock_time(to_ms(r.duration_s)) + ", silence removed " +
         clock_time(to_ms(r.removed_s)) + ", " + std::to_string(n) +
         (n == 1 ? " chapter\n" : " chapters\n");
  return out;
}

std::string render_audacity(const report &r) {
  std::string out;
  // One line per chapter: start, end and label, separated by tabs.
  for (const chapter &c : r.chapters)
    out += decimal_seconds(to_ms(c.t0)) + "\t" + decimal_seconds(to_ms(c.t1)) + "\t" +
           plain_text(chapter_title(r, c)) + "\n";
  return out;
}

std::string render_ffmetadata(const report &r) {
  std::string out = ";FFMETADATA1\n";
  for (const chapter &c : r.chapters) {
    // The time base of 1/1000 makes START and END plain millisecond counts.
    out += "\n[CHAPTER]\nTIMEBASE=1/1000\n";
    out += "START=" + std::to_string(static_cast<long long>(to_ms(c.t0))) + "\n";
    out += "END=" + std::to_string(static_cast<long long>(to_ms(c.t1))) + "\n";
    out += "title=" + ffmetadata_text(chapter_title(r, c)) + "\n";
  }
  return out;
}

std::string render_vtt(const report &r) {
  std::string out = "WEBVTT\n";
  // The leading line break leaves the blank line that WebVTT requires after the header and between
  // cues.
  for (const chapter &c : r.chapters)
    out += "\n" + vtt_time(to_ms(c.t0)) + " --> " + vtt_time(to_ms(c.t1)) + "\n" +
           vtt_text(chapter_title(r, c)) + "\n";
  return out;
}

bool render_podcast(const report &r, std::string &out, std::string &error) {
  json_mut_doc doc(yyjson_mut_doc_new(nullptr));
  yyjson_mut_val *root = doc ? yyjson_mut_obj(doc.get()) : nullptr;
  yyjson_mut_val *list = root ? yyjson_mut_arr(doc.get()) : nullptr;
  bool ok = list != nullptr;
  if (ok) {
    yyjson_mut_doc_set_root(doc.get(), root);
    ok = yyjson_mut_obj_add_str(doc.get(), root, "version", "1.2.0") &&
         yyjson_mut_obj_add_val(doc.get(), root, "chapters", list);
  }
  // The titles must outlive the document, which refers to them rather than copying.
  std::vector<std::string> titles;
  // yyjson keeps the pointers from c_str, so the strings must not move. Without the reserve, a
  // growing vector would relocate them, and short titles stored inside the string object would
  // leave dangling pointers.
  titles.reserve(r.chapters.size());
  for (size_t i = 0; ok && i < r.chapters.size(); i++) {
    const chapter &c = r.chapters[i];
    titles.push_back(chapter_title(r, c));
    yyjson_mut_val *item = yyjson_mut_arr_add_obj(doc.get(), list);
    // Dividing whole milliseconds keeps the times at three decimals: 1.2346 s is written as 1.235.
    ok = item && yyjson_mut_obj_add_real(doc.get(), item, "startTime", to_ms(c.t0) / 1000.0) &&
         yyjson_mut_obj_add_real(doc.get(), item, "endTime", to_ms(c.t1) / 1000.0) &&
         yyjson_mut_obj_add_str(doc.get(), item, "title", titles.back().c_str());
  }
  char *text = ok ? yyjson_mut_write(doc.get(), YYJSON_WRITE_PRETTY_TWO_SPACES, nullptr) : nullptr;
  if (!text) {
    error = "out of memory";
    return false;
  }
  out = std::string(text) + "\n";
  std::free(text);
  return true;
}

bool render_cue(const report &r, const std::string &audio_name, std::string &out,
                std::string &error) {
  // The check comes before the sheet is built, so out is left untouched on failure.
  if (!cue_fits(r, error)) return false;
  out = cue_sheet(r, &audio_name, {});
  return true;
}

std::string json_string(const std::string &text) {
  std::string out = "\"";
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  const size_t n = text.size();
  // The loop header does not advance i because a step can take several bytes; every branch must
  // move it, or the loop would not end.
  for (size_t i = 0; i < n;) {
    unsigned char c = s[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      i++;
    } else if (c < 0x20) {
      out += printf_string("\\u%04x", c);
      i++;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      i++;
    } else {
      // A well-formed UTF-8 sequence is copied; any other byte (a file name need not be UTF-8)
      // becomes U+FFFD, so the document stays valid JSON.
      size_t len = utf8_sequence(s, i, n);
      if (len > 0) {
        out.append(text, i, len);
        i += len;
      } else {
        out += "\\ufffd";
        i++;
      }
    }
  }
  return out + "\"";
}

std::string report_with_file(const std::string &path, const std::string &report_text) {
  // The report is an object with members, so the name goes in as its first member.
  return "{\"file\":" + json_string(path) + "," + report_text.substr(1);
}

bool cue_fits(const report &r, std::string &error) {
  // Track numbers have two digits.
  if (r.chapters.size() <= 99) return true;
  error = std::to_string(r.chapters.size()) + " chapters do not fit a CUE sheet (99 at most)";
  return false;
}

bool render_chapter_files_cue(const report &r, const std::vector<std::string> &chapter_files,
                              std::string &out, std::string &error) {
  if (!cue_fits(r, error)) return false;
  out = cue_sheet(r, nullptr, chapter_files);
  return true;
}

std::string render_youtube(const report &r, std::vector<std::string> &warnings) {
  const int64_t total = to_ms(r.duration_s) / 1000;
  const bool hours = total >= 3600;
  std::string out;
  int64_t last = 0;
  // Number of the first chapter found to be too short, counted from 1; 0 means none so far.
  size_t short_one = 0;
  for (size_t k = 0; k < r.chapters.size(); k++) {
    const chapter &c = r.chapters[k];
    // The first line must say 0:00; each next one starts in the pause before its chapter, and a
    // second rounded down stays there or before.
    const int64_t s = k == 0 ? 0 : to_ms(c.t0) / 1000;
    // The gap measured here belongs to the previous chapter, whose 1-based number is k. With the
    // second chapter at 6.9 s, s is 6 and last is 0, so chapter 1 is reported.
    if (k > 0 && s - last < 10 && short_one == 0) short_one = k;
    last = s;
    out +=
        hours ? printf_string("%" PRId64 ":%02" PRId64 ":%02" PRId64, s / 3600, s / 60 % 60, s % 60)
              : printf_string("%" PRId64 ":%02" PRId64, s / 60, s % 60);
    out += " " + plain_text(chapter_title(r, c)) + "\n";
  }
  // The last chapter has no successor and is measured against the recording's end, in whole
  // seconds like the starts.
  if (!r.chapters.empty() && total - last < 10 && short_one == 0) short_one = r.chapters.size();
  if (r.chapters.size() < 3)
    warnings.push_back("youtube: " + std::to_string(r.chapters.size()) +
                       (r.chapters.size() == 1 ? " chapter" : " chapters") +
                       "; a video description needs at least 3 for them to show");
  // Only the first short chapter is named. The warnings do not hold back the text, which is
  // returned in full either way.
  if (short_one > 0)
    warnings.push_back("youtube: chapter " + std::to_string(short_one) +
                       " lasts under 10 s, the least a video description takes");
  return out;
}

std::string chapter_file_name(int64_t index, const std::string &ext) {
  return printf_string("ch_%03" PRId64 ".", index) + ext;
}

const std::vector<std::string> &chapter_extensions() {
  // Built once, on the first call, so the returned reference stays valid for later callers.
  static const std::vector<std::string> all = {"wav",  "mp3", "m4a",  "m4b",
                                               "opus", "ogg", "flac", "aiff"};
  return all;
}

} // namespace hushcut_tool
