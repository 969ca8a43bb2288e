// Chapters and titles that a host gives hushcut_split_media and hushcut_mark_media in the options
// text ("chapters_json" and "titles"), checked, fitted to the recording, and the report that
// carries them.
#ifndef HUSH_GIVEN_CHAPTERS_H
#define HUSH_GIVEN_CHAPTERS_H

#include "base/base.h"
#include "media_io/media_write.h"

#include <string>
#include <vector>

namespace hush {

struct given_chapter {
  float t0 = 0.0f;
  float t1 = 0.0f;
  bool open_end = false; // no "t1": it ends where the next starts, the last with the recording
  std::string title;     // "" when the chapter has none
};

struct given_input {
  bool has_chapters = false; // "chapters_json" is present
  std::vector<given_chapter> chapters;
  bool has_titles = false; // "titles" is present
  std::vector<std::string> titles;
};

/* Reads "chapters_json" and "titles" of opts_json and checks everything that does not need the
   recording: each chapter's members, t1 > t0 and the order. An options text that is not a JSON
   object is left to the analysis to refuse (0, nothing read). -1 with "invalid chapters_json: "
   or "invalid titles: " and the reason, naming the chapter ("chapter 3: starts before chapter 2
   ends") or the title. */
int32_t read_given(const char *opts_json, given_input *out);

/* The given chapters against the recording of duration seconds: the open ends closed, a t1 past
   the end by under a millisecond (a time rounded to the millisecond) moved to the end, and the
   spans into *spans. -1 with "invalid chapters_json: chapter N: ..." when a chapter starts at or
   after the end or ends past it. */
int32_t fit_given(given_input *given, double duration, std::vector<chapter_span> *spans);

/* One title per chapter: titles[k] where given and not empty, else the chapter's own title, else
   "". Empty when neither titles nor any chapter title is given. */
std::vector<std::string> given_titles(const given_input &given, size_t n_chapters);

/* The report of a split given chapters or titles, from the analysis's report: with spans (given
   chapters) every member but "silences_removed_s" (the seconds the spans leave out) and
   "chapters" as the analysis made it, the chapters those of spans, each {"i","t0","t1","dur",
   "peak_db"} with peak_db the highest level of the 20 ms frames, 10 ms apart, that start in
   [t0, t1) (-120 when none does); without spans the chapters found. A chapter with a non-empty
   title in titles ends with "title". Null with "out of memory" or "analysis report unreadable". */
char *given_report(const char *report, const std::vector<chapter_span> *spans,
                   const std::vector<float> &frames, const std::vector<std::string> &titles);

/* The marks of given chapters: each exactly its span, titled by titles_text's line k (one a line,
   LF or CR LF) when not empty, else by its own title, else "Chapter N". */
std::vector<chapter_mark> given_marks(const given_input &given,
                                      const std::vector<chapter_span> &spans,
                                      const char *titles_text);

} // namespace hush

#endif // HUSH_GIVEN_CHAPTERS_H
