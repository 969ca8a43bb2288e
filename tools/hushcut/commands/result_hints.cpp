#include "commands/result_hints.h"

#include "commands/input_analysis.h"
#include "support/console.h"
#include "support/interrupt.h"
#include "support/json_owner.h"

#include <yyjson.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

namespace hushcut_tool {
namespace {

// A recording longer than this in one chapter has almost surely lost its pauses.
constexpr double long_recording_s = 300;
// Speech this near the threshold has words whose quiet parts fall under it.
constexpr double near_speech_db = 6;
// Below this nothing was recorded at all.
constexpr double silent_db = -90;
// A threshold this far over the noise floor keeps the noise under it (the measured threshold
// keeps 1 dB over the floor on a steady bed too).
constexpr double over_noise_db = 1;
// The thresholds tried for a hint, at most.
constexpr int threshold_tries = 4;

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

// An option as a flag sets it: a number, or a switch.
struct setting {
  const char *key;
  double value;
  bool is_bool = false;
};

// The options text with the settings over any members of their names.
std::string with_settings(const std::string &options, const std::vector<setting> &settings) {
  const std::string source = options.empty() ? "{}" : options;
  json_doc doc(yyjson_read(source.data(), source.size(), 0));
  json_mut_doc mdoc(doc ? yyjson_doc_mut_copy(doc.get(), nullptr) : nullptr);
  yyjson_mut_val *root = mdoc ? yyjson_mut_doc_get_root(mdoc.get()) : nullptr;
  if (!yyjson_mut_is_obj(root)) return {};
  for (const setting &s : settings) {
    // The library takes the first member of a name.
    yyjson_mut_obj_remove_key(root, s.key);
    bool ok = s.is_bool ? yyjson_mut_obj_add_bool(mdoc.get(), root, s.key, s.value != 0)
                        : yyjson_mut_obj_add_real(mdoc.get(), root, s.key, s.value);
    if (!ok) return {};
  }
  char *text = yyjson_mut_write(mdoc.get(), 0, nullptr);
  if (!text) return {};
  std::string out = text;
  std::free(text);
  return out;
}

// What a hint is worked out from, and the analysis that tries its flags.
struct hint_context {
  const hinted_result &res;
  const report &r;
  const analysis_trial &trial;
  used_options o;

  hint_context(const hinted_result &result, const analysis_trial &t)
      : res(result), r(result.r), trial(t), o(result.options) {}

  // The chapters of the recording analysed with the settings; -1 when it cannot be.
  long chapters_with(const std::vector<setting> &settings) const {
    if (!trial) return -1;
    std::string options = with_settings(res.options, settings);
    report tried;
    if (options.empty() || !trial(options, tried)) return -1;
    return static_cast<long>(tried.chapters.size());
  }
  bool finds(const std::vector<setting> &settings, size_t needed) const {
    return chapters_with(settings) >= static_cast<long>(needed);
  }
  // --threshold-db fixes the threshold; under --classic it is the library's plain key alone.
  long chapters_at(int threshold) const {
    std::vector<setting> s = {{"threshold_db", double(threshold)}};
    if (!res.classic) s.push_back({"threshold_auto", 0, true});
    return chapters_with(s);
  }
  bool threshold_finds(int threshold, size_t needed) const {
    return chapters_at(threshold) >= static_cast<long>(needed);
  }
  // --min-silence is the shortest pause that splits; under --classic the library's plain key.
  bool min_silence_finds(double seconds, size_t needed) const {
    return finds({{res.classic ? "min_silence_s" : "min_pause_s", seconds}}, needed);
  }
};

// The threshold to offer on a measured recording: of a few whole dB from just over the noise
// floor up to far enough under the speech that its quiet words stay above (sound must rise 6 dB
// over the threshold to start a chapter), all above the threshold used (below it with `lower`),
// the one that gives the most chapters when tried, at least `needed`; on a tie the one nearest
// the threshold used. The first that splits at all may still merge half the pauses (the floor
// is the quietest tenth of the frames, under most of the noise). None when none does.
std::optional<int> working_threshold(const hint_context &c, bool lower, size_t needed) {
  const report &r = c.r;
  const int lo = static_cast<int>(std::ceil(r.noise_floor_db + over_noise_db));
  const int hi = static_cast<int>(std::floor(std::min(r.speech_db - near_speech_db, 0.0)));
  std::vector<int> candidates;
  for (int k = 0; k < threshold_tries && lo <= hi; k++) {
    int t = lo + static_cast<int>(std::lround(k * (hi - lo) / double(threshold_tries - 1)));
    bool beyond = lower ? t < r.threshold_db : t > r.threshold_db;
    if (beyond && std::find(candidates.begin(), candidates.end(), t) == candidates.end())
      candidates.push_back(t);
  }
  if (lower) std::reverse(candidates.begin(), candidates.end());
  std::optional<int> best;
  long most = static_cast<long>(needed) - 1;
  for (int t : candidates) {
    if (interrupted()) return std::nullopt;
    const long n = c.chapters_at(t);
    if (n > most) {
      most = n;
      best = t;
    }
  }
  return best;
}

std::string measurements(const report &r) {
  return printf_string(
      "noise floor %.1f dBFS, speech %.1f dBFS, longest pause %.1f s, threshold used "
      "%.1f dBFS",
      r.noise_floor_db, r.speech_db, r.longest_pause_s, r.threshold_db);
}

double shorter_chapter(double min_chapter_s) {
  return std::max(0.5, std::floor(min_chapter_s * 2) / 10);
}

std::string no_chapter(const hint_context &c) {
  const report &r = c.r;
  const used_options &o = c.o;
  if (r.duration_s <= 0) return "no chapter: the recording holds no sound";
  std::string found = "no chapter found";
  if (r.measured) found += " (" + measurements(r) + ")";
  if (r.measured && r.speech_db < silent_db) return found + ": the recording is silent";
  // Sound that rises 6 dB over the threshold starts a chapter: then it was too short to keep.
  bool sound_found =
      r.measured ? r.speech_db > r.threshold_db + near_speech_db : r.duration_s < o.min_chapter_s;
  const double shorter = shorter_chapter(o.min_chapter_s);
  if (sound_found) {
    found += printf_string(": speech shorter than the shortest chapter (%.1f s) is left out",
                           o.min_chapter_s);
    if (c.finds({{"min_chapter_s", shorter}}, 1))
      found += printf_string("; try --min-chapter %.1f", shorter);
    return found;
  }
  if (r.measured) {
    std::optional<int> t = working_threshold(c, true, 1);
    return t ? found + printf_string("; try --threshold-db %d", *t) : found;
  }
  // Unmeasured, the speech may lie anywhere below: well down, and never above the usual level.
  int lower = static_cast<int>(std::floor(std::min(o.threshold_db - 20, -40.0)));
  found += printf_string(" with the threshold at %.1f dBFS", o.threshold_db);
  std::string offers;
  if (c.threshold_finds(lower, 1)) offers = printf_string("; try --threshold-db %d", lower);
  if (c.res.classic)
    offers += offers.empty() ? "; leave out --classic to measure the threshold"
                             : ", or leave out --classic to measure the threshold";
  // Nor is it known whether sound was found and dropped in pieces shorter than a chapter, which
  // no lower threshold mends.
  if (c.finds({{"min_chapter_s", shorter}}, 1))
    offers += printf_string("; if the speech came in pieces under %.1f s, try --min-chapter %.1f",
                            o.min_chapter_s, shorter);
  return found + offers;
}

// --max-chapter in whole minutes: 10 when the recording is longer, else half its length.
std::string max_chapter_offer(const hint_context &c, const std::string &what) {
  const double minutes =
      c.r.duration_s > 600 ? 10 : std::max(1.0, std::floor(c.r.duration_s / 120));
  if (!c.finds({{"max_chapter_s", minutes * 60}}, 2)) return {};
  return printf_string("%s; try --max-chapter %.0f for pieces of %.0f minutes", what.c_str(),
                       minutes * 60, minutes);
}

// "" when one chapter is what the options asked for, or nothing tried gives more.
std::string one_long_chapter(const hint_context &c) {
  const report &r = c.r;
  const used_options &o = c.o;
  if (o.chapters == 1 || 1.5 * o.target_chapter_s > r.duration_s) return {};
  std::string what = "one chapter for " + clock_time(to_ms(r.duration_s)) + " of recording";
  double pause = o.splitting_pause();
  if (!r.measured) {
    // Unmeasured, the pauses may hold noise above the threshold, which no shorter pause mends;
    // a shorter one is offered only when it is below the value the run had.
    double given = o.min_pause_s >= 0 ? o.min_pause_s : o.min_silence_s;
    double shorter = std::max(0.1, std::floor(given * 5) / 10);
    int higher = static_cast<int>(std::floor(std::min(o.threshold_db + 10, -10.0)));
    std::vector<std::string> offers;
    if (c.threshold_finds(higher, 2))
      offers.push_back(printf_string("--threshold-db %d if the pauses hold noise", higher));
    if (shorter < given && c.min_silence_finds(shorter, 2))
      offers.push_back(printf_string("--min-silence %.1f", shorter));
    std::string tries;
    for (const std::string &offer : offers)
      tries += (tries.empty() ? "; try " : ", ") + offer;
    if (c.res.classic)
      tries += tries.empty() ? "; leave out --classic to measure the threshold"
                             : ", or leave out --classic to measure the threshold";
    if (tries.empty()) return {};
    return printf_string("%s: no pause of %.1f s below %.1f dBFS%s", what.c_str(), pause,
                         o.threshold_db, tries.c_str());
  }
  what += " (" + measurements(r) + ")";
  // No pause at all, pauses too noisy to fall under the threshold, or pauses shorter than the
  // ones that split.
  if (r.speech_db - r.noise_floor_db < near_speech_db)
    return max_chapter_offer(c, what + ": the level hardly varies, as if nobody paused");
  if (r.threshold_db < r.noise_floor_db + 3) {
    std::optional<int> t = working_threshold(c, false, 2);
    if (t)
      return printf_string("%s: the threshold is not above the noise; try --threshold-db %d",
                           what.c_str(), *t);
  }
  if (r.longest_pause_s >= 0.3 && r.longest_pause_s < pause) {
    double shorter = std::floor(r.longest_pause_s * 10) / 10;
    if (c.min_silence_finds(shorter, 2))
      return printf_string("%s; try --min-silence %.1f", what.c_str(), shorter);
  }
  return max_chapter_offer(c, what);
}

// Why the measured threshold was not used, from the report's threshold_fallback; "" when it was.
std::string threshold_fallback(const hinted_result &res) {
  const std::string &text = res.report_text;
  json_doc doc(yyjson_read(text.data(), text.size(), 0));
  yyjson_val *why =
      doc ? yyjson_obj_get(yyjson_doc_get_root(doc.get()), "threshold_fallback") : nullptr;
  if (!yyjson_is_str(why) || !res.r.measured) return {};
  return printf_string("the threshold %.1f dBFS was used, not one measured from the recording "
                       "(%s: noise floor %.1f dBFS and speech %.1f dBFS lie under 10 dB apart)",
                       res.r.threshold_db, yyjson_get_str(why), res.r.noise_floor_db,
                       res.r.speech_db);
}

extern "C" int32_t stop_when_interrupted(int32_t, const char *, void *) {
  return interrupted() ? 1 : 0;
}

} // namespace

std::vector<std::string> result_hints(const hinted_result &result, const analysis_trial &trial) {
  const hint_context c(result, trial);
  const report &r = result.r;
  std::vector<std::string> hints;
  if (r.chapters.empty()) {
    hints.push_back(no_chapter(c));
  } else {
    if (r.chapters.size() == 1 && r.duration_s > long_recording_s) {
      std::string hint = one_long_chapter(c);
      if (!hint.empty()) hints.push_back(hint);
    }
    if (r.measured && r.speech_db >= silent_db && r.speech_db - r.threshold_db < near_speech_db) {
      std::string hint =
          printf_string("the threshold %.1f dBFS is within %.0f dB of the speech level %.1f dBFS, "
                        "so quiet words may count as pauses (noise floor %.1f dBFS)",
                        r.threshold_db, near_speech_db, r.speech_db, r.noise_floor_db);
      std::optional<int> t = working_threshold(c, true, 2);
      if (t) hint += printf_string("; try --threshold-db %d", *t);
      hints.push_back(hint);
    }
  }
  // One line says it, whatever else is said: with a hint, at its end.
  const std::string fallback = threshold_fallback(result);
  if (!fallback.empty()) {
    if (hints.empty())
      hints.push_back(fallback);
    else
      hints.front() += "; " + fallback;
  }
  return hints;
}

void print_result_hints(const std::string &file, const std::string &input,
                        const hinted_result &result) {
  // A flag is tried on the file itself: a pipe or standard input is read once.
  struct stat st;
  analysis_trial trial;
  if (input != "-" && stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    trial = [&input](const std::string &options, report &out) {
      if (interrupted()) return false;
      failure error;
      report_text text = analyse_input(input, options, stop_when_interrupted, nullptr, error);
      std::string message;
      return text && parse_report(text.get(), out, message);
    };
  std::vector<std::string> hints = result_hints(result, trial);
  if (hints.empty()) return;
  // On a terminal the hint belongs under the result it is about.
  std::fflush(stdout);
  for (const std::string &h : hints)
    print_warning(file + ": " + h);
}

} // namespace hushcut_tool
