#include "check/check_measures.h"

#include "commands/envelope_analysis.h"
#include "render/formats.h"
#include "support/json_owner.h"

#include <yyjson.h>

#include <algorithm>
#include <cmath>

namespace hushcut_tool {
namespace {

constexpr double frame_step_s = 0.01, frame_length_s = 0.02;
// The library's own line for digital silence: frames at or below it hold no sound at all.
constexpr double digital_silence_db = -90;
// Frames next to speech still hold its decay below the threshold.
constexpr double beside_speech_s = 0.05;
// Fewer pause frames than this (0.1 s) say nothing about a noise floor.
constexpr size_t fewest_pause_frames = 10;

const char *const digital_silence_note = "digital silence, which stores reject";

measurement figure(double value) {
  measurement m;
  m.value = value;
  return m;
}

struct span {
  double from, to; // seconds
};

// The levels of the frames that lie wholly inside the spans, each frame once (bins finer than
// the frames repeat them; a coarser bin counts when all its frames lie inside, at its loudest).
std::vector<float> levels_inside(const frame_bins &bins, int64_t n_frames,
                                 const std::vector<span> &spans) {
  std::vector<float> out;
  const int64_t n = static_cast<int64_t>(bins.max_db.size());
  int64_t previous = -1;
  size_t s = 0;
  for (int64_t i = 0; i < n && s < spans.size(); i++) {
    const int64_t first = i * n_frames / n;
    const int64_t end = std::max(first + 1, (i + 1) * n_frames / n);
    if (first == previous) continue;
    previous = first;
    const double from = first * frame_step_s, to = (end - 1) * frame_step_s + frame_length_s;
    while (s < spans.size() && spans[s].to + 1e-4 < to)
      s++;
    // A small allowance for the report's single-precision seconds.
    if (s < spans.size() && from >= spans[s].from - 1e-4 && to <= spans[s].to + 1e-4)
      out.push_back(bins.max_db[static_cast<size_t>(i)]);
  }
  return out;
}

double median(std::vector<float> v) {
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// Room tone at one end: its length, refused when most of it is digital silence.
measurement room_tone(double seconds, const std::vector<float> &levels) {
  measurement m = figure(seconds);
  if (!levels.empty() && median(levels) <= digital_silence_db) {
    m.refused = true;
    m.note = digital_silence_note;
  }
  return m;
}

// The median frame in the pauses: the stretches at both ends and between chapters, less the
// frames beside speech. Without pause enough, the analysis's noise floor, said so.
measurement noise_floor(const report &r, const frame_bins &bins) {
  std::vector<span> pauses;
  const size_t k = r.chapters.size();
  const double head_to = k ? r.chapters[0].t0 - beside_speech_s : r.duration_s;
  pauses.push_back({0, head_to});
  for (size_t i = 0; i + 1 < k; i++)
    pauses.push_back({r.chapters[i].t1 + beside_speech_s, r.chapters[i + 1].t0 - beside_speech_s});
  if (k) pauses.push_back({r.chapters[k - 1].t1 + beside_speech_s, r.duration_s});
  const std::vector<float> levels = levels_inside(bins, analysis_frames(r.duration_s), pauses);
  if (levels.size() < fewest_pause_frames) {
    measurement m = figure(r.measured ? r.noise_floor_db : std::nan(""));
    m.note = bins.max_db.empty()
                 ? "built without media support: the level 10% of all frames lie below"
                 : "no pause of 0.1 s: the level 10% of all frames lie below";
    return m;
  }
  measurement m = figure(median(levels));
  if (m.value <= digital_silence_db) {
    m.refused = true;
    m.note = digital_silence_note;
  }
  return m;
}

// Where the speech ends: the last chapter's end, unless that is the end of the recording, as
// when a tail shorter than the shortest pause leaves the last run of speech open; the last frame
// above the threshold then ends it.
double speech_end(const report &r, const frame_bins &bins) {
  const double end = r.chapters.back().t1;
  const int64_t n = static_cast<int64_t>(bins.max_db.size());
  if (end < r.duration_s - 1e-3 || n == 0 || !r.measured) return end;
  const int64_t n_frames = analysis_frames(r.duration_s);
  for (int64_t i = n - 1; i >= 0; i--) {
    if (bins.max_db[static_cast<size_t>(i)] <= r.threshold_db) continue;
    const int64_t after = std::max(i * n_frames / n + 1, (i + 1) * n_frames / n);
    return std::min(end, static_cast<double>(after) * frame_step_s);
  }
  return end;
}

// A member of the report's loudness object; null is silence, which has no level.
measurement loudness_member(yyjson_val *loudness, const char *key, const std::string &no_loudness) {
  yyjson_val *v = yyjson_obj_get(loudness, key);
  measurement m;
  if (yyjson_is_num(v))
    m.value = yyjson_get_num(v);
  else if (!loudness)
    m.note = no_loudness.empty() ? "not measured" : no_loudness;
  else
    m.note = yyjson_is_null(v) ? "silence" : "not in the report";
  return m;
}

} // namespace

bool measure_recording(const std::string &report_text, const frame_bins &bins,
                       const std::string &no_loudness, recording_measures &out,
                       std::string &error) {
  report r;
  if (!parse_report(report_text, r, error)) return false;
  json_doc doc(yyjson_read(report_text.data(), report_text.size(), 0));
  yyjson_val *loudness = yyjson_obj_get(yyjson_doc_get_root(doc.get()), "loudness");
  if (!yyjson_is_obj(loudness)) loudness = nullptr;

  out = recording_measures{};
  out[measure::rms] = loudness_member(loudness, "rms_db", no_loudness);
  out[measure::sample_peak] = loudness_member(loudness, "sample_peak_db", no_loudness);
  out[measure::integrated] = loudness_member(loudness, "integrated_lufs", no_loudness);
  out[measure::true_peak] = loudness_member(loudness, "true_peak_dbtp", no_loudness);
  out[measure::channels] = loudness_member(loudness, "channels", no_loudness);
  out[measure::sample_rate] = figure(static_cast<double>(r.sample_rate));
  out[measure::noise_floor] = noise_floor(r, bins);
  if (r.chapters.empty()) {
    for (measure m : {measure::head_tone, measure::tail_tone})
      out[m].note = "no speech found";
    return true;
  }
  const int64_t n_frames = analysis_frames(r.duration_s);
  const double head = r.chapters.front().t0, tail_from = speech_end(r, bins);
  out[measure::head_tone] = room_tone(head, levels_inside(bins, n_frames, {{0, head}}));
  out[measure::tail_tone] = room_tone(r.duration_s - tail_from,
                                      levels_inside(bins, n_frames, {{tail_from, r.duration_s}}));
  return true;
}

} // namespace hushcut_tool
