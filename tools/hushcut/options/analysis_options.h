// The analysis options of every command: the flags, the presets, the --options JSON, their checks,
// and the options text handed to the library.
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
enum class value_rule { level_db, seconds, count, boolean };

struct analysis_flags {
  struct number_flag {
    // classic_key: the key under --classic, when it differs.
    const char *flag, *key, *classic_key, *help;
    value_rule rule;
    double value = 0;
    CLI::Option *option = nullptr;
  };
  number_flag numbers[7] = {
      {"--threshold-db", "threshold_db", nullptr,
       "Level between silence and sound, dBFS, 0 or below (default: measured from the "
       "recording; -40 with --classic)",
       value_rule::level_db},
      {"--min-silence", "min_pause_s", "min_silence_s",
       "Shortest pause that ends a chapter, seconds, whatever the padding (default: from the "
       "recording's own pauses, 1.3 to 2 s, reported as pause_s; with --classic 0.8 s of quiet "
       "beyond the padding)",
       value_rule::seconds},
      {"--min-chapter", "min_chapter_s", nullptr,
       "Shortest chapter, seconds (default 5); shorter speech joins its nearer neighbour "
       "(with --classic it is left out)",
       value_rule::seconds},
      {"--padding", "padding_s", nullptr,
       "Seconds added at both ends of each chapter (default 0.25, and between chapters two "
       "fifths of the pause; given, exactly this)",
       value_rule::seconds},
      {"--max-chapter", "max_chapter_s", nullptr,
       "Cut longer chapters into pieces this long (default 0: never)", value_rule::seconds},
      {"--chapters", "chapters", nullptr,
       "Make N chapters at the N-1 longest pauses (fewer when there are fewer pauses)",
       value_rule::count},
      {"--target-chapter", "target_chapter_s", nullptr,
       "Cut at the pauses that bring chapters nearest this length, seconds", value_rule::seconds},
  };
  std::string options_json;
  std::string preset; // "" for none
  bool classic = false;
  // --threads, when given; else "threads" of --options; else threads_default.
  unsigned threads = 0;
  CLI::Option *threads_option = nullptr;
  unsigned threads_default = 0;
};

// jobs: whether the command runs several files at once (-j), which share the cores.
void add_analysis_flags(CLI::App *app, analysis_flags &flags, bool jobs);

// The threads each file's analysis gets by default when `files_at_once` run side by side: the
// cores shared among them, at least one each; 0 (one per core, as the library counts them) for a
// file alone.
unsigned threads_per_file(size_t files_at_once);

// The options text for the library: the tool's defaults (none with --classic), the preset's
// values, --options, and the flags, each over the ones before ("" for the library's defaults).
// Returns false with a usage message in error; keys the library does not know are named in
// warnings.
bool options_text(const analysis_flags &flags, std::string &out, std::string &error,
                  std::vector<std::string> &warnings);

} // namespace hushcut_tool

#endif
