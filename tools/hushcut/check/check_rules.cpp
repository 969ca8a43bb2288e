/*
 * Holds a recording's measures to a fixed table of limits and puts the same limits into words.
 * apply_rules walks the table, keeps the rows of the wanted set that suit the channel count,
 * rounds each figure with shown_value and compares it. limit_text and rules_help read the same
 * rows, so a changed number reaches verdict and help together, but a row's own limit text and its
 * quoted words must be edited by hand. Results point into the table, which lives as long as the
 * program.
 */
#include "check/check_rules.h"

#include "support/console.h"

#include <cmath>
#include <limits>

namespace hushcut_tool {
namespace {

// As a limit this lets any number through on its side, so apply_rules needs no special case;
// limit_text tests for it to choose "at most" or "at least".
constexpr double open = std::numeric_limits<double>::infinity();

// Every rule of every set, in the order the table lists them. The words are those the rules are
// published in: an audiobook store's for "audiobook", a podcast platform's for "podcast".
const rule rules[] = {
    {"audiobook", "rms_db", "RMS level", measure::rms, -23, -18, 0, "dB", 2, nullptr,
     "each file's RMS level between -23 and -18 dB"},
    {"audiobook", "peak_db", "peak", measure::sample_peak, -open, -3, 0, "dBFS", 2, nullptr,
     "peaks at or below -3 dBFS"},
    {"audiobook", "noise_floor_db", "noise floor", measure::noise_floor, -open, -60, 0, "dB", 2,
     nullptr, "a noise floor at or below -60 dB"},
    {"audiobook", "head_room_tone_s", "head room tone", measure::head_tone, 0.5, 1, 0, "s", 2,
     nullptr, "0.5-1 s of room tone at the head"},
    {"audiobook", "tail_room_tone_s", "tail room tone", measure::tail_tone, 1, 5, 0, "s", 2,
     nullptr, "1-5 s at the tail"},
    {"audiobook", "sample_rate_hz", "sample rate", measure::sample_rate, 44100, 44100, 0, "Hz", 0,
     nullptr, "a sample rate of 44100 Hz"},
    {"audiobook", "channels", "channels", measure::channels, 1, 2, 0, "", 0, "mono or stereo",
     "mono or stereo"},
    {"podcast", "integrated_lufs", "integrated loudness", measure::integrated, -17, -15, 2, "LUFS",
     2, "-16 LUFS +-1 LU", "about -16 LUFS integrated for stereo"},
    {"podcast", "integrated_lufs", "integrated loudness", measure::integrated, -20, -18, 1, "LUFS",
     2, "-19 LUFS +-1 LU", "-19 for mono"},
    {"podcast", "true_peak_dbtp", "true peak", measure::true_peak, -open, -1, 0, "dBTP", 2, nullptr,
     "true peak at or below -1 dBTP"},
};

// Picks one of the two podcast loudness rows, which share an id: one channel gets -20 to -18, two
// get -17 to -15. The last test is a negated equality because unknown channels are NaN, and
// "channels > 1" would then be false and leave the recording with neither row.
bool applies(const rule &r, const recording_measures &m) {
  if (r.channels == 0) return true;
  // A recording of unknown channels is held to the stereo rule, the one of most recordings.
  const double channels = m[measure::channels].value;
  return r.channels == 1 ? channels == 1 : !(channels == 1);
}

std::string number_text(double v, int decimals) { return printf_string("%.*f", decimals, v); }

// The name must equal the set string in the rule rows, since rules_help finds a set's rules by it.
struct rule_set {
  const char *name, *source;
};
const rule_set sets[] = {{"audiobook", "an audiobook store's delivery rules"},
                         {"podcast", "a podcast platform's loudness rules"}};

} // namespace

const std::vector<std::string> &rule_set_names() {
  // Lists the sets by index, so a new entry in sets must be added here as well.
  static const std::vector<std::string> names = {sets[0].name, sets[1].name};
  return names;
}

// Rounds halves away from zero, and NaN stays NaN. With 2 decimals, -17.996 becomes -1799.6, then
// -1800, then -18, which meets an upper limit of -18; -17.994 becomes -17.99 and does not.
double shown_value(const rule &r, double value) {
  const double scale = std::pow(10.0, r.decimals);
  return std::round(value * scale) / scale;
}

// A set name that matches no row gives an empty result rather than an error.
std::vector<rule_result> apply_rules(const std::string &set, const recording_measures &m) {
  std::vector<rule_result> out;
  for (const rule &r : rules) {
    if (set != r.set || !applies(r, m)) continue;
    // The result keeps this unrounded measurement with its note; only the comparison uses the
    // rounded figure, so whoever prints it must round again.
    const measurement &got = m[r.what];
    const double v = shown_value(r, got.value);
    // NaN compares false, so a figure that could not be measured fails.
    out.push_back({&r, got, !got.refused && v >= r.lo && v <= r.hi});
  }
  return out;
}

std::string limit_text(const rule &r) {
  if (r.limit) return r.limit;
  const std::string unit = *r.unit ? std::string(" ") + r.unit : "";
  // The limits are whole or have one decimal; more would only add zeros.
  auto num = [](double v) { return number_text(v, v == std::floor(v) ? 0 : 1); };
  // Equal limits are one required value, so 44100 to 44100 reads "44100 Hz" rather than a range.
  if (r.lo == r.hi) return num(r.lo) + unit;
  if (std::isinf(r.lo)) return num(r.hi) + unit + " at most";
  if (std::isinf(r.hi)) return num(r.lo) + unit + " at least";
  return num(r.lo) + " to " + num(r.hi) + unit;
}

std::string rules_help() {
  std::string out = "Rules (each set in its source's words; every limit includes its ends):\n";
  for (const rule_set &set : sets) {
    out += "  " + std::string(set.name) + " (" + set.source + "):\n";
    // The channel count is not consulted here, so the podcast set lists both its stereo and its
    // mono loudness rows.
    for (const rule &r : rules)
      if (std::string(set.name) == r.set)
        out += printf_string("    %-20s %-18s \"%s\"\n", r.name, limit_text(r).c_str(), r.words);
  }
  // This text repeats by hand figures that check_measures.cpp holds as constants, such as the 50
  // ms beside speech, the 0.1 s of pause and the -90 dB line; change them together.
  out +=
      "How each figure is measured (figures rounded to the shown decimals before the limits):\n"
      "  RMS level    the RMS of every sample of every channel, dBFS\n"
      "  peak         the highest sample of any channel, dBFS\n"
      "  noise floor  the median level of the analysis's 20 ms frames (mono, 16 kHz, 10 ms\n"
      "               apart) inside the pauses: before the first speech, between chapters and\n"
      "               after the last, less 50 ms beside the speech. A breath or a click in a\n"
      "               pause barely moves it. The analysis's own noise floor (the level 10% of\n"
      "               all frames lie below) would land in quiet speech when pauses make under\n"
      "               a tenth of the recording, and leaves digital silence out; it is used only\n"
      "               when a recording has no pause of 0.1 s. Noise that differs between\n"
      "               channels reads up to 3 dB lower in the mono mix than in each channel,\n"
      "               and hiss about 2 dB lower at 16 kHz than at 44.1 kHz\n"
      "  room tone    from the start to the first speech, and from the end of the last speech\n"
      "               to the end (the chapters' ends without padding); digital silence there\n"
      "               (most frames at or below -90 dBFS) fails, as stores reject it, and so\n"
      "               does a noise floor of digital silence\n"
      "  loudness     integrated loudness (ITU-R BS.1770, gated as EBU R128) and true peak,\n"
      "               the highest of the channels, measured by libebur128; the podcast\n"
      "               target is -19 LUFS for a mono recording, -16 for any other\n";
  return out;
}

} // namespace hushcut_tool
