#include "commands/result_hints.h"

#include "support/console.h"
#include "support/json_owner.h"

#include <yyjson.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace hushcut_tool {
namespace {

// A recording longer than this in one chapter has almost surely lost its pauses.
constexpr double long_recording_s = 300;
// Speech this near the threshold has words whose quiet parts fall under it.
constexpr double near_speech_db = 6;
// Below this nothing was recorded at all.
constexpr double silent_db = -90;

// The values the analysis ran with: the library's defaults where the options give none.
struct used_options {
  double threshold_db = -40, min_silence_s = 0.8, padding_s = 0.25, min_pause_s = -1;
  double min_chapter_s = 5, target_chapter_s = 0, chapters = 0;

  explicit used_options(const std::string &options) {
    json_doc doc(yyjson_read(options.data(), options.size(), 0));
    yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
    for (auto [key, field] : {std::pair<const char *, double *>{"threshold_db", &threshold_db},
                              {"min_silence_s", &min_silence_s},
                              {"padding_s", &padding_s},
                              {"min_chapter_s", &min_chapter_s},
                              {"min_pause_s", &min_pause_s},
                              {"target_chapter_s", &target_chapter_s},
                              {"chapters", &chapters}}) {
      yyjson_val *v = yyjson_obj_get(root, key);
      if (yyjson_is_num(v)) *field = yyjson_get_num(v);
    }
  }
  // The shortest pause that splits: without min_pause_s the padding widens both chapters.
  double splitting_pause() const {
    return min_pause_s >= 0 ? min_pause_s : min_silence_s + 2 * padding_s;
  }
};

// Halfway between the noise floor and the speech, and far enough under the speech that its
// quiet words stay above (sound must rise 6 dB over the threshold to start a chapter).
int suggested_threshold(const report &r) {
  double t = std::min((r.noise_floor_db + r.speech_db) / 2, r.speech_db - 2 * near_speech_db);
  return static_cast<int>(std::floor(std::min(t, 0.0)));
}

std::string measurements(const report &r) {
  return printf_string(
      "noise floor %.1f dBFS, speech %.1f dBFS, longest pause %.1f s, threshold used "
      "%.1f dBFS",
      r.noise_floor_db, r.speech_db, r.longest_pause_s, r.threshold_db);
}

std::string no_chapter(const report &r, const used_options &o, bool classic) {
  if (r.duration_s <= 0) return "no chapter: the recording holds no sound";
  std::string found = "no chapter found";
  if (r.measured) found += " (" + measurements(r) + ")";
  if (r.measured && r.speech_db < silent_db) return found + ": the recording is silent";
  // Sound that rises 6 dB over the threshold starts a chapter: then it was too short to keep.
  bool sound_found =
      r.measured ? r.speech_db > r.threshold_db + near_speech_db : r.duration_s < o.min_chapter_s;
  if (sound_found)
    return found +
           printf_string(": speech shorter than the shortest chapter (%.1f s) is left out; try "
                         "--min-chapter %.1f",
                         o.min_chapter_s, std::max(0.5, std::floor(o.min_chapter_s * 2) / 10));
  if (r.measured) return found + printf_string("; try --threshold-db %d", suggested_threshold(r));
  // Unmeasured, the speech may lie anywhere below: well down, and never above the usual level.
  int lower = static_cast<int>(std::floor(std::min(o.threshold_db - 20, -40.0)));
  // Nor is it known whether sound was found and dropped in pieces shorter than a chapter, which
  // no lower threshold mends.
  return found +
         printf_string(" with the threshold at %.1f dBFS; try --threshold-db %d%s; if the speech "
                       "came in pieces under %.1f s, try --min-chapter %.1f",
                       o.threshold_db, lower,
                       classic ? ", or leave out --classic to measure the threshold" : "",
                       o.min_chapter_s, std::max(0.5, std::floor(o.min_chapter_s * 2) / 10));
}

// "" when one chapter is what the options asked for.
std::string one_long_chapter(const report &r, const used_options &o, bool classic) {
  if (o.chapters == 1 || 1.5 * o.target_chapter_s > r.duration_s) return {};
  std::string what = "one chapter for " + clock_time(to_ms(r.duration_s)) + " of recording";
  double pause = o.splitting_pause();
  if (!r.measured) {
    // Unmeasured, the pauses may hold noise above the threshold, which no shorter pause mends;
    // a shorter one is offered only when it is below the value the run had.
    double given = o.min_pause_s >= 0 ? o.min_pause_s : o.min_silence_s;
    double shorter = std::max(0.1, std::floor(given * 5) / 10);
    int higher = static_cast<int>(std::floor(std::min(o.threshold_db + 10, -10.0)));
    return printf_string("%s: no pause of %.1f s below %.1f dBFS; try --threshold-db %d if the "
                         "pauses hold noise%s%s",
                         what.c_str(), pause, o.threshold_db, higher,
                         shorter < given ? printf_string(", --min-silence %.1f", shorter).c_str()
                                         : "",
                         classic ? ", or leave out --classic to measure the threshold" : "");
  }
  // No pause at all, pauses too noisy to fall under the threshold, or pauses shorter than the
  // ones that split.
  if (r.speech_db - r.noise_floor_db < near_speech_db)
    return printf_string("%s (%s): the level hardly varies, as if nobody paused; try --max-chapter "
                         "600 for pieces of 10 minutes",
                         what.c_str(), measurements(r).c_str());
  if (r.threshold_db < r.noise_floor_db + 3)
    return printf_string("%s (%s): the threshold is not above the noise; try --threshold-db %d",
                         what.c_str(), measurements(r).c_str(), suggested_threshold(r));
  if (r.longest_pause_s >= 0.3 && r.longest_pause_s < pause)
    return printf_string("%s (%s); try --min-silence %.1f", what.c_str(), measurements(r).c_str(),
                         std::floor(r.longest_pause_s * 10) / 10);
  return printf_string("%s (%s); try --max-chapter 600 for pieces of 10 minutes", what.c_str(),
                       measurements(r).c_str());
}

} // namespace

std::vector<std::string> result_hints(const report &r, const std::string &options, bool classic) {
  used_options o(options);
  std::vector<std::string> hints;
  if (r.chapters.empty()) {
    hints.push_back(no_chapter(r, o, classic));
    return hints;
  }
  if (r.chapters.size() == 1 && r.duration_s > long_recording_s) {
    std::string hint = one_long_chapter(r, o, classic);
    if (!hint.empty()) hints.push_back(hint);
  }
  if (r.measured && r.speech_db >= silent_db && r.speech_db - r.threshold_db < near_speech_db)
    hints.push_back(printf_string(
        "the threshold %.1f dBFS is within %.0f dB of the speech level %.1f dBFS, "
        "so quiet words may count as pauses (noise floor %.1f dBFS); try "
        "--threshold-db %d",
        r.threshold_db, near_speech_db, r.speech_db, r.noise_floor_db, suggested_threshold(r)));
  return hints;
}

void print_result_hints(const std::string &file, const report &r, const std::string &options,
                        bool classic) {
  std::vector<std::string> hints = result_hints(r, options, classic);
  if (hints.empty()) return;
  // On a terminal the hint belongs under the result it is about.
  std::fflush(stdout);
  for (const std::string &h : hints)
    print_warning(file + ": " + h);
}

} // namespace hushcut_tool
