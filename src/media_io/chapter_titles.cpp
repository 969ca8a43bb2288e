// The chapter marks of a recording: where each begins and ends, and its title.
#include "media_io/media_write.h"

#include <cstring>

namespace hush {

std::vector<chapter_mark> marks_for(const std::vector<chapter_span> &chapters, double duration,
                                    const char *titles) {
  std::vector<chapter_mark> marks;
  const char *line = titles;
  for (size_t k = 0; k < chapters.size(); ++k) {
    std::string title;
    if (line != nullptr && *line != '\0') {
      const char *eol = std::strchr(line, '\n');
      const size_t len = eol != nullptr ? static_cast<size_t>(eol - line) : std::strlen(line);
      title.assign(line, len);
      if (!title.empty() && title.back() == '\r') title.pop_back();
      line = eol != nullptr ? eol + 1 : nullptr;
    }
    if (title.empty()) title = "Chapter " + std::to_string(k + 1);
    // The first mark starts the recording; each next one starts at its chapter's padded start,
    // which lies in the pause before the chapter.
    const double start = k == 0 ? 0.0 : static_cast<double>(chapters[k].t0);
    marks.push_back(chapter_mark{start, duration, title});
    if (k > 0) marks[k - 1].end = start;
  }
  return marks;
}

} // namespace hush
