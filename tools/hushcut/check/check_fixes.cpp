/*
 * Turns failed rule results into suggested repairs, each a list of named figures plus a short
 * phrase. For each failed result, fixes_for calls fix_of, which picks a helper or builds the fix
 * by what was measured. Loudness and peak are worked out together, since a gain moves both, so
 * fix_of looks up both in the full result list first. Nothing is kept between calls.
 */
#include "check/check_fixes.h"

#include "support/console.h"

#include <cmath>

namespace hushcut_tool {
namespace {

// Figures are rounded as the table shows them: two decimals.
double rounded(double v) { return std::round(v * 100.0) / 100.0 + 0.0; }

// Returns the first match in result order, not in the order of the listed measures, or null. The
// pointer aims into results, so it lasts only as long as that vector is unchanged.
const rule_result *find_rule(const std::vector<rule_result> &results,
                             std::initializer_list<measure> of) {
  for (const rule_result &r : results)
    for (measure m : of)
      if (r.of->what == m) return &r;
  return nullptr;
}

// Guards the arithmetic: a rule may be absent from the results, or its value may not be finite.
bool known(const rule_result *r) { return r && std::isfinite(r->measured.value); }

// The gain that brings the loudness to the middle of its range (the podcast targets), and
// whether the peak rule then needs a limiter. Figures of the shown precision.
struct gain_plan {
  double gain_db = 0;
  bool limiter = false;
  double peak_after = 0;
  // Stays null without a usable peak result; limiter is then false, so gain_words never reads it.
  const rule *peak = nullptr;
};

gain_plan plan_gain(const rule_result &loud, const rule_result *peak) {
  gain_plan p;
  const rule &r = *loud.of;
  // With a range of -23 to -18 and a shown loudness of -26.5, the gain is -20.5 + 26.5 = +6 dB. A
  // shown peak of -5 then becomes +1, which needs a limiter if the limit is -3.
  p.gain_db = rounded((r.lo + r.hi) / 2 - shown_value(r, loud.measured.value));
  if (known(peak)) {
    p.peak = peak->of;
    p.peak_after = shown_value(*peak->of, peak->measured.value) + p.gain_db;
    p.limiter = p.peak_after > peak->of->hi;
  }
  return p;
}

std::string gain_words(const gain_plan &p) {
  std::string out = printf_string("gain %+.2f dB", p.gain_db);
  if (p.limiter) out += printf_string(", then a limiter at %g %s", p.peak->hi, p.peak->unit);
  return out;
}

rule_fix loudness_fix(const rule_result &loud, const rule_result *peak) {
  const gain_plan p = plan_gain(loud, peak);
  rule_fix f{{{"gain_db", p.gain_db}}, gain_words(p)};
  // The limiter figure appears only when a peak was measured, so its absence differs from 0.
  if (p.peak) f.figures.push_back({"limiter", p.limiter ? 1 : 0});
  return f;
}

rule_fix peak_fix(const rule_result &peak, const rule_result *loud) {
  // When the loudness is off too, its gain may bring the peak down with it.
  if (known(loud) && !loud->pass) {
    const gain_plan p = plan_gain(*loud, &peak);
    // The gain alone is enough here; otherwise the fix falls through to a limiter, sized from the
    // peak as measured, before any gain.
    if (!p.limiter) return {{{"gain_db", p.gain_db}, {"limiter", 0}}, gain_words(p)};
  }
  const double over = rounded(shown_value(*peak.of, peak.measured.value) - peak.of->hi);
  return {{{"limiter", 1}, {"over_db", over}},
          printf_string("a limiter at %g %s (%.2f dB over)", peak.of->hi, peak.of->unit, over)};
}

rule_fix room_fix(const rule_result &r) {
  const double v = shown_value(*r.of, r.measured.value);
  // Positive adds and negative cuts: 0.3 s against a minimum of 0.5 gives +0.20, and 5.2 s against
  // a maximum of 5 gives -0.20. The figure keeps the sign, while the words drop it.
  const double change = rounded(v < r.of->lo ? r.of->lo - v : r.of->hi - v);
  return {{{"room_tone_s", change}},
          printf_string("%s %.2f s of room tone", change > 0 ? "add" : "cut", std::fabs(change))};
}

rule_fix fix_of(const rule_result &r, const std::vector<rule_result> &results) {
  const rule_result *loud = find_rule(results, {measure::rms, measure::integrated});
  const rule_result *peak = find_rule(results, {measure::sample_peak, measure::true_peak});
  // Digital silence where room tone belongs: no amount fixes it, real room tone does.
  if (r.measured.refused) return {{{"replace_silence", 1}}, "record room tone instead"};
  const double v = shown_value(*r.of, r.measured.value);
  switch (r.of->what) {
  case measure::rms:
  case measure::integrated: return loudness_fix(r, peak);
  case measure::sample_peak:
  case measure::true_peak: return peak_fix(r, loud);
  case measure::head_tone:
  case measure::tail_tone: return room_fix(r);
  case measure::noise_floor: {
    const double by = rounded(v - r.of->hi);
    return {{{"noise_reduction_db", by}}, printf_string("noise reduction of %.2f dB", by)};
  }
  case measure::sample_rate:
    return {{{"sample_rate_hz", r.of->lo}}, printf_string("resample to %g Hz", r.of->lo)};
  case measure::channels:
    return {{{"channels", r.of->hi}}, printf_string("mix down to %g channels", r.of->hi)};
  case measure::count: break;
  }
  return {};
}

} // namespace

// The output has one entry per result at the same index; passed results, and those with neither a
// refusal nor a finite value, keep an empty fix.
std::vector<rule_fix> fixes_for(const std::vector<rule_result> &results) {
  std::vector<rule_fix> out(results.size());
  for (size_t i = 0; i < results.size(); i++) {
    const rule_result &r = results[i];
    if (!r.pass && (r.measured.refused || std::isfinite(r.measured.value)))
      out[i] = fix_of(r, results);
  }
  return out;
}

} // namespace hushcut_tool
