// The levels of a recording from its envelope: the noise floor, the speech level and the
// threshold placed between them.
#include "base/base.h"
#include "energy_vad/energy_vad.h"

#include "energy_vad/chapter_steps.h"
#include "energy_vad/level_envelope.h"

#include <cmath>

namespace {

// Frames at or below this are digital silence (exact zeros, the last bits of a fixed-point
// file): they say nothing about the room's noise.
constexpr float kDigitalDb = -90.0f;
constexpr float kTopDb = 30.0f;
constexpr float kBinDb = 0.25f;
constexpr int kBins = static_cast<int>((kTopDb - kDigitalDb) / kBinDb);
// Fewer measured frames than a second gives no level worth trusting.
constexpr int64_t kMinFrames = 100;
// Speech and pauses closer than this are not told apart: the threshold and its entry level 6 dB
// above would not both fit between them. A steady bed (its threshold a few dB above the floor,
// below) still leaves room at 10 dB, as pink noise at -30 dBFS under speech does.
constexpr float kMinSpreadDb = 10.0f;

struct histogram {
  int64_t count[kBins] = {};
  int64_t total = 0;

  void add(float level) {
    int b = static_cast<int>((level - kDigitalDb) / kBinDb);
    if (b < 0) b = 0;
    if (b >= kBins) b = kBins - 1;
    ++count[b];
    ++total;
  }
  static float centre(int b) { return kDigitalDb + (static_cast<float>(b) + 0.5f) * kBinDb; }
  // The level below which the share q of the frames lies.
  float percentile(double q) const {
    const double want = q * static_cast<double>(total);
    int64_t seen = 0;
    for (int b = 0; b < kBins; ++b) {
      seen += count[b];
      if (static_cast<double>(seen) >= want && seen > 0) return centre(b);
    }
    return centre(kBins - 1);
  }
};

// Below this distance from the floor up to the speech level, the 35% point lies within a few dB
// of the floor, inside what a loud bed reaches by itself.
constexpr float kLoudBedDb = 20.0f;

// The threshold 35% of the way from the floor up to the speech level, in dB: of the rules tried
// on recordings with known pauses (a margin above the floor, a two-class split of the levels),
// it found the most pauses with the fewest false ones. Under a loud bed (speech less than
// kLoudBedDb above the floor) the threshold is instead just above the noise, when that is lower:
// 1 dB above the floor plus 1.5 times the noise's own spread, measured below the floor (floor
// minus the 2nd percentile), where only noise lies. A steady bed (pink noise, a spread of about
// 1 dB) so keeps its threshold under the quiet syllables, which lie at the noise's level plus a
// few dB; a fluctuating one (brown noise, 4 dB) keeps the 35% point.
float place_threshold(float floor, float speech, float spread) {
  const float between = floor + 0.35f * (speech - floor);
  const float above_noise = floor + 1.0f + 1.5f * spread;
  if (speech - floor >= kLoudBedDb || between < above_noise) return between;
  return above_noise;
}

// Under a loud bed the entry level 6 dB over the threshold lies within a few dB of the speech
// level, so that soft speech stays under it for long enough to count as a pause. Speech enters
// instead kEntryOverSpread times the noise's own spread above the threshold, between
// kLeastEntryDb and the usual 6 dB: a steady bed (pink noise) lets it come down to 3.5 dB, while
// the voices of a babble whose bursts reach far above its floor keep it near 6 dB, where they
// would otherwise start speech in every pause. Of the rules tried on recordings with known
// pauses (a fixed 3 to 5 dB, a share of the distance up to the speech level), this one removed
// the most false boundaries under babble and pink noise and missed the fewest pauses elsewhere.
constexpr float kEntryOverSpread = 0.9f;
constexpr float kLeastEntryDb = 3.5f;
float entry_over_bed(float spread) {
  const float e = kEntryOverSpread * spread;
  if (!(e > kLeastEntryDb)) return kLeastEntryDb;
  return e < hush::kEntryDb ? e : hush::kEntryDb;
}

} // namespace

namespace hush {

levels measure_levels(const float *env, int32_t n_frames, const hush::options *opts) {
  histogram hist;
  levels out{kFloorDb, kFloorDb, opts->threshold_db, nullptr, kEntryDb};
  for (int32_t j = 0; j < n_frames; ++j)
    if (std::isfinite(env[j]) && env[j] > kDigitalDb) hist.add(env[j]);
  if (hist.total < kMinFrames) {
    if (opts->threshold_auto) out.fallback = "no speech";
    if (hist.total > 0) out.noise_floor_db = out.speech_db = hist.percentile(0.5);
    return out;
  }
  // Pauses and the gaps inside speech sit at the floor; clicks and short bursts are too few to
  // move either percentile.
  out.noise_floor_db = hist.percentile(0.10);
  out.speech_db = hist.percentile(0.90);
  if (!opts->threshold_auto) return out;
  if (out.speech_db - out.noise_floor_db < kMinSpreadDb) {
    out.fallback = out.speech_db < opts->threshold_db + 6.0f ? "no speech" : "no pauses";
    return out;
  }
  const float spread = out.noise_floor_db - hist.percentile(0.02);
  out.threshold_db = place_threshold(out.noise_floor_db, out.speech_db, spread);
  if (opts->noise_entry && out.speech_db - out.noise_floor_db < kLoudBedDb)
    out.entry_db = entry_over_bed(spread);
  return out;
}

} // namespace hush
