// The analysis options of both commands: the flags, the --options JSON, their checks, and the
// options text handed to the library.
#ifndef HUSHCUT_TOOL_ANALYSIS_OPTIONS_H
#define HUSHCUT_TOOL_ANALYSIS_OPTIONS_H

#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace hushcut_tool {

// What a value must be to mean anything.
enum class value_rule { level_db, seconds };

struct analysis_flags {
  struct number_flag {
    const char *flag, *key, *help;
    value_rule rule;
    double value = 0;
    CLI::Option *option = nullptr;
  };
  number_flag numbers[5] = {
      {"--threshold-db", "threshold_db",
       "Level between silence and sound, dBFS, 0 or below (default -40)", value_rule::level_db},
      {"--min-silence", "min_silence_s", "Seconds of quiet that end a chapter (default 0.8)",
       value_rule::seconds},
      {"--min-chapter", "min_chapter_s", "Shortest chapter, seconds (default 5)",
       value_rule::seconds},
      {"--padding", "padding_s", "Seconds added at both ends of each chapter (default 0.25)",
       value_rule::seconds},
      {"--max-chapter", "max_chapter_s",
       "Cut longer chapters into pieces this long (default 0: never)", value_rule::seconds},
  };
  std::string options_json;
};

void add_analysis_flags(CLI::App *app, analysis_flags &flags);

// The options text for the library: --options with the flags written over its keys ("" for all
// defaults). Returns false with a usage message in error; keys the library does not know are
// named in warnings.
bool options_text(const analysis_flags &flags, std::string &out, std::string &error,
                  std::vector<std::string> &warnings);

} // namespace hushcut_tool

#endif
