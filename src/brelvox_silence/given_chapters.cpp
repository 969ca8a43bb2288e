// Given chapters and titles: read from the options text, checked against each other and the
// recording, and written into the split's report in place of the chapters found.
#include "brelvox_silence/given_chapters.h"

#include "base/messages.h"
#include "split_write/split_write.h"

#include <yyjson.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace hush {
namespace {

// The most chapters a split writes.
constexpr size_t kMostChapters = 10000;
// The level of a silent frame, as the detector counts it.
constexpr float kSilentDb = -120.0f;
// How far past the recording's end a chapter may end: times written to the millisecond.
constexpr double kEndSlack = 0.001;

// One deleter with two overloads, so the same type serves the parsed document and the editable
// one.
struct doc_freer {
  void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
  void operator()(yyjson_mut_doc *d) const { yyjson_mut_doc_free(d); }
};

// Sets the message as "fixed: reason" and returns -1 in every case, which lets callers refuse with
// a single return statement.
int32_t refuse(const char *fixed, const std::string &reason) {
  hush_set_error((std::string(fixed) + ": " + reason).c_str());
  return -1;
}

// k counts from 0 and the message from 1, so k = 0 is reported as "chapter 1".
int32_t refuse_chapter(size_t k, const std::string &reason) {
  return refuse(msg::invalid_given_chapters, "chapter " + std::to_string(k + 1) + ": " + reason);
}

// A time as the writers take it: seconds in single precision.
bool read_time(yyjson_val *v, float *out) {
  // A missing member arrives as a null value, which yyjson reports as no number, so it is refused
  // here as well.
  if (!yyjson_is_num(v)) return false;
  *out = static_cast<float>(yyjson_get_num(v));
  // Tested after the narrowing: 1e39 is a valid JSON number but too large for single precision,
  // and is refused.
  return std::isfinite(*out);
}

// Appends to out, which must be empty on entry, since the order checks take its last element as
// the chapter before. On a refusal out keeps the chapters read so far.
int32_t read_chapters(yyjson_val *list, std::vector<given_chapter> *out) {
  if (!yyjson_is_arr(list)) return refuse(msg::invalid_given_chapters, "not an array of chapters");
  if (yyjson_arr_size(list) == 0) return refuse(msg::invalid_given_chapters, "no chapter");
  if (yyjson_arr_size(list) > kMostChapters)
    return refuse(msg::invalid_given_chapters,
                  "more than " + std::to_string(kMostChapters) + " chapters");
  size_t k, n;
  yyjson_val *c;
  yyjson_arr_foreach(list, k, n, c) {
    if (!yyjson_is_obj(c)) return refuse_chapter(k, "not an object");
    given_chapter g;
    if (!read_time(yyjson_obj_get(c, "t0"), &g.t0))
      return refuse_chapter(k, "t0 is not a number of seconds");
    if (g.t0 < 0.0f) return refuse_chapter(k, "starts before 0");
    yyjson_val *t1 = yyjson_obj_get(c, "t1");
    // A missing t1 and an explicit null mean the same: the end is left open until fit_given fills
    // it in.
    g.open_end = t1 == nullptr || yyjson_is_null(t1);
    if (!g.open_end && !read_time(t1, &g.t1))
      return refuse_chapter(k, "t1 is not a number of seconds");
    // Compared in single precision, so times closer than a float can tell apart count as equal:
    // 100000 and 100000.001 both become 100000 and are refused.
    if (!g.open_end && !(g.t1 > g.t0)) return refuse_chapter(k, "ends at or before its start");
    yyjson_val *title = yyjson_obj_get(c, "title");
    if (title != nullptr && !yyjson_is_null(title)) {
      if (!yyjson_is_str(title)) return refuse_chapter(k, "title is not a string");
      // Copied by length, so a zero byte escaped inside the JSON string does not cut the title
      // short.
      g.title.assign(yyjson_get_str(title), yyjson_get_len(title));
    }
    if (k > 0) {
      // This reference is valid only until the push_back below, which may move the vector's
      // storage.
      const given_chapter &prev = out->back();
      const std::string other = "chapter " + std::to_string(k);
      if (g.t0 < prev.t0) return refuse_chapter(k, "starts before " + other + " starts");
      // An open end will become this chapter's start, so an equal start would leave the previous
      // chapter empty. After a closed end, touching is fine: with 2 to 5 before it, a start at 5
      // passes and 4.9 is refused.
      if (prev.open_end && !(g.t0 > prev.t0))
        return refuse_chapter(k, "starts where " + other + " starts");
      if (!prev.open_end && g.t0 < prev.t1)
        return refuse_chapter(k, "starts before " + other + " ends");
    }
    out->push_back(std::move(g));
  }
  return 0;
}

// An empty string is accepted and keeps its place in the list; it means that this position gives
// no title.
int32_t read_titles(yyjson_val *list, std::vector<std::string> *out) {
  if (!yyjson_is_arr(list)) return refuse(msg::invalid_given_titles, "not an array of strings");
  size_t k, n;
  yyjson_val *t;
  yyjson_arr_foreach(list, k, n, t) {
    if (!yyjson_is_str(t))
      return refuse(msg::invalid_given_titles,
                    "title " + std::to_string(k + 1) + " is not a string");
    out->emplace_back(yyjson_get_str(t), yyjson_get_len(t));
  }
  return 0;
}

// The first frame that starts at or after t, as the detector times its frames (frame j starts at
// j * 160 / 16000 s in single precision); n_frames when none does.
size_t first_frame_from(float t, size_t n_frames) {
  // Written as a negation so that NaN also ends here, along with zero and negative times.
  if (!(t > 0.0f)) return 0;
  // Starts one frame low and lets the loop settle the answer with the detector's own arithmetic,
  // so rounding here cannot skip a frame. For t = 0.025 the guess is 1, and the loop steps past
  // 0.01 and 0.02 to frame 3 at 0.03.
  const double guess = std::floor(static_cast<double>(t) * 100.0) - 1.0;
  // Also keeps the conversion to size_t below within range for very large times.
  if (!(guess < static_cast<double>(n_frames))) return n_frames;
  size_t j = guess < 0.0 ? 0 : static_cast<size_t>(guess);
  while (j < n_frames && static_cast<float>(j) * 160.0f / 16000.0f < t)
    ++j;
  return j;
}

// The loudest level among frames that start within [t0, t1). A chapter from 0.02 to 0.05 covers
// frames 2, 3 and 4; a frame starting exactly at t1 counts for what follows. A span in which no
// frame starts gets the silent level.
float span_peak(const std::vector<float> &frames, const chapter_span &c) {
  float peak = kSilentDb;
  const size_t end = first_frame_from(c.t1, frames.size());
  for (size_t j = first_frame_from(c.t0, frames.size()); j < end; ++j)
    if (frames[j] > peak) peak = frames[j];
  return peak;
}

// Having no title for k is a success that adds nothing; false means that yyjson could not add the
// member. The text is copied into doc, so titles need not outlive it.
bool add_title(yyjson_mut_doc *doc, yyjson_mut_val *obj, const std::vector<std::string> &titles,
               size_t k) {
  if (k >= titles.size() || titles[k].empty()) return true;
  return yyjson_mut_obj_add_strncpy(doc, obj, "title", titles[k].data(), titles[k].size());
}

// The chapters of spans in the report's shape.
yyjson_mut_val *span_list(yyjson_mut_doc *doc, const std::vector<chapter_span> &spans,
                          const std::vector<float> &frames,
                          const std::vector<std::string> &titles) {
  yyjson_mut_val *arr = yyjson_mut_arr(doc);
  if (arr == nullptr) return nullptr;
  for (size_t k = 0; k < spans.size(); ++k) {
    const chapter_span &c = spans[k];
    yyjson_mut_val *obj = yyjson_mut_obj(doc);
    // On failure the nodes built so far are simply left, as they belong to doc and are freed with
    // it.
    if (obj == nullptr ||
        !hush::add_chapter_members(doc, obj, static_cast<int64_t>(k), c.t0, c.t1,
                                   span_peak(frames, c)) ||
        !add_title(doc, obj, titles, k) || !yyjson_mut_arr_append(arr, obj))
      return nullptr;
  }
  return arr;
}

// The report's own chapters, each with its title added.
bool title_found(yyjson_mut_doc *doc, yyjson_mut_val *list,
                 const std::vector<std::string> &titles) {
  size_t k = 0;
  // The count is what ends this loop: yyjson links the last element of a mutable array back to the
  // first, so next does not become null there.
  for (yyjson_mut_val *c = yyjson_mut_arr_get_first(list);
       c != nullptr && k < yyjson_mut_arr_size(list); c = c->next, ++k)
    if (yyjson_mut_is_obj(c) && !add_title(doc, c, titles, k)) return false;
  return true;
}

} // namespace

// Returns 0 with an empty result when the text is empty, does not parse or is no object; -1 is
// kept for chapters or titles that are present but refused.
int32_t read_given(const char *opts_json, given_input *out) {
  *out = given_input{};
  if (opts_json == nullptr || opts_json[0] == '\0') return 0;
  // The cast is sound because yyjson writes into its input only when the in-situ flag is set, and
  // the flags here are 0.
  std::unique_ptr<yyjson_doc, doc_freer> doc(
      yyjson_read_opts(const_cast<char *>(opts_json), std::strlen(opts_json), 0, nullptr, nullptr));
  yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
  if (!yyjson_is_obj(root)) return 0;
  yyjson_val *chapters = yyjson_obj_get(root, "chapters_json");
  yyjson_val *titles = yyjson_obj_get(root, "titles");
  // Presence goes by the key alone, so an explicit null counts as given and is then refused as not
  // being an array.
  out->has_chapters = chapters != nullptr;
  out->has_titles = titles != nullptr;
  if (chapters != nullptr && read_chapters(chapters, &out->chapters) != 0) return -1;
  if (titles != nullptr && read_titles(titles, &out->titles) != 0) return -1;
  return 0;
}

// Turns the chapters into spans within the recording, and also writes the resolved ends back into
// given. Relies on the order read_chapters has checked; every span then has t1 above t0. On a
// refusal spans may already hold the earlier chapters.
int32_t fit_given(given_input *given, double duration, std::vector<chapter_span> *spans) {
  std::vector<given_chapter> &list = given->chapters;
  const float end = static_cast<float>(duration);
  char at[64];
  std::snprintf(at, sizeof at, "%.3f s", duration);
  spans->clear();
  // The starts first: an open end runs to the next start, which may be the one past the end.
  for (size_t k = 0; k < list.size(); ++k)
    if (!(list[k].t0 < end))
      return refuse_chapter(k, std::string("starts at or after the end of the recording (") + at +
                                   ")");
  for (size_t k = 0; k < list.size(); ++k) {
    given_chapter &g = list[k];
    // With starts at 0 and 12 in a 30 s recording, both ends open, the spans become 0 to 12 and 12
    // to 30.
    if (g.open_end) g.t1 = k + 1 < list.size() ? list[k + 1].t0 : end;
    if (static_cast<double>(g.t1) > duration + kEndSlack)
      return refuse_chapter(k, std::string("ends after the end of the recording (") + at + ")");
    // An end within the slack is pulled back to the recording's end: for 10 s, 10.0005 becomes 10,
    // while 10.002 was refused above.
    if (g.t1 > end) g.t1 = end;
    spans->push_back(chapter_span{g.t0, g.t1});
  }
  return 0;
}

// An entry of the titles list wins over the chapter's own title, and an empty entry falls back to
// it. Titles "A" and "" with chapter titles "x" and "y" give "A", "y" and "" for three chapters.
// With no title anywhere the result is empty; surplus titles are dropped.
std::vector<std::string> given_titles(const given_input &given, size_t n_chapters) {
  bool any = false;
  for (const given_chapter &g : given.chapters)
    any = any || !g.title.empty();
  for (const std::string &t : given.titles)
    any = any || !t.empty();
  std::vector<std::string> out;
  if (!any) return out;
  out.resize(n_chapters);
  for (size_t k = 0; k < n_chapters; ++k) {
    if (k < given.titles.size() && !given.titles[k].empty())
      out[k] = given.titles[k];
    else if (k < given.chapters.size())
      out[k] = given.chapters[k].title;
  }
  return out;
}

// With spans, replaces the chapters and the removed time; with null spans, keeps the found
// chapters and only adds titles. The text returned is allocated by yyjson's default allocator, so
// it is released with free.
char *given_report(const char *report, const std::vector<chapter_span> *spans,
                   const std::vector<float> &frames, const std::vector<std::string> &titles) {
  std::unique_ptr<yyjson_doc, doc_freer> in(yyjson_read(report, std::strlen(report), 0));
  if (!in) {
    hush_set_error(msg::bad_analysis_report);
    return nullptr;
  }
  // A parsed yyjson document is read-only, so the edits are made on a mutable copy.
  std::unique_ptr<yyjson_mut_doc, doc_freer> doc(yyjson_doc_mut_copy(in.get(), nullptr));
  yyjson_mut_val *root = doc ? yyjson_mut_doc_get_root(doc.get()) : nullptr;
  yyjson_mut_val *found = root ? yyjson_mut_obj_get(root, "chapters") : nullptr;
  yyjson_mut_val *duration = root ? yyjson_mut_obj_get(root, "duration_s") : nullptr;
  if (!yyjson_mut_is_arr(found) || !yyjson_mut_is_num(duration)) {
    // A missing doc means the copy failed for lack of memory; with a doc, the report lacks the
    // array or number expected.
    hush_set_error(doc ? msg::bad_analysis_report : msg::out_of_memory);
    return nullptr;
  }
  bool ok = true;
  if (spans != nullptr) {
    // The report's single-precision arithmetic: the recording less what the chapters hold.
    float held = 0.0f;
    for (const chapter_span &c : *spans)
      held += c.t1 - c.t0;
    // In a 60 s recording, chapters from 0 to 20 and 30 to 55 hold 45 s, which leaves 15 s
    // removed.
    float removed = static_cast<float>(yyjson_mut_get_num(duration)) - held;
    // When chapters cover the whole recording, rounding in the sum can put it slightly above the
    // duration.
    if (removed < 0.0f) removed = 0.0f;
    yyjson_mut_val *list = span_list(doc.get(), *spans, frames, titles);
    yyjson_mut_val *left = yyjson_mut_real(doc.get(), static_cast<double>(removed));
    ok = list != nullptr && left != nullptr &&
         yyjson_mut_obj_replace(root, yyjson_mut_strcpy(doc.get(), "chapters"), list) &&
         yyjson_mut_obj_replace(root, yyjson_mut_strcpy(doc.get(), "silences_removed_s"), left);
  } else {
    ok = title_found(doc.get(), found, titles);
  }
  char *text = ok ? yyjson_mut_write(doc.get(), 0, nullptr) : nullptr;
  if (text == nullptr) hush_set_error(msg::out_of_memory);
  return text;
}

// Makes one mark per span, titled by the matching line of titles_text, else by the chapter's own
// title, else by its number. The titles list in given is not consulted.
std::vector<chapter_mark> given_marks(const given_input &given,
                                      const std::vector<chapter_span> &spans,
                                      const char *titles_text) {
  std::vector<std::string> lines;
  if (titles_text != nullptr) {
    const char *p = titles_text;
    // An empty line keeps its place, so later titles stay with their chapters, while a newline at
    // the very end adds no line. "Intro", an empty line and "End" leave the second chapter to its
    // fallback.
    while (*p != '\0') {
      const char *nl = std::strchr(p, '\n');
      const char *stop = nl != nullptr ? nl : p + std::strlen(p);
      std::string line(p, stop);
      // Drops the carriage return that Windows line ends leave before the newline; a line holding
      // nothing else then counts as empty.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      p = nl != nullptr ? nl + 1 : stop;
    }
  }
  std::vector<chapter_mark> marks;
  for (size_t k = 0; k < spans.size(); ++k) {
    std::string title = k < lines.size() && !lines[k].empty() ? lines[k]
                        : k < given.chapters.size()           ? given.chapters[k].title
                                                              : std::string();
    if (title.empty()) title = "Chapter " + std::to_string(k + 1);
    marks.push_back(chapter_mark{static_cast<double>(spans[k].t0), static_cast<double>(spans[k].t1),
                                 std::move(title)});
  }
  return marks;
}

} // namespace hush
