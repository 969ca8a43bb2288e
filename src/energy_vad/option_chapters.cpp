// The chapters under the chapter options: the threshold, the runs of speech, the short ones, the
// book-like joining, padding (or room tone), tiling, the cuts of long chapters and the filling of
// pieces, in that order.
#include "base/base.h"
#include "energy_vad/energy_vad.h"

#include "base/messages.h"
#include "energy_vad/chapter_steps.h"

#include <algorithm>
#include <cmath>

namespace {

using hush::growing;
using hush::run;

// The shortest pause looked at when the pause length is chosen from the recording's own.
constexpr float kShortestChoice = 0.5f;

// Drops the runs shorter than min_chapter_s, as the default segmentation does.
void drop_short(growing<run> &runs, int32_t n_frames, float duration, float min_chapter_s) {
  size_t out = 0;
  for (size_t i = 0; i < runs.size; ++i) {
    const run r = runs[i];
    if (min_chapter_s > hush::run_end(r, n_frames, duration) - hush::run_start(r)) continue;
    runs[out++] = r;
  }
  runs.size = out;
}

// Padding that never reaches past the middle of a pause, so that no pause closes up: neighbours
// at most meet. Between chapters each side takes at least share of the pause.
void pad_within_pauses(growing<hush_chapter> &list, float duration, float pad, float share) {
  const size_t k = list.size;
  float prev_end = 0.0f; // the unpadded end of the chapter before
  for (size_t i = 0; i < k; ++i) {
    hush_chapter &c = list[i];
    const float t0 = c.t0;
    const float t1 = c.t1;
    float lo = i == 0 ? 0.0f : prev_end + (t0 - prev_end) * 0.5f;
    float hi = i + 1 < k ? t1 + (list[i + 1].t0 - t1) * 0.5f : duration;
    const float before = i == 0 ? pad : std::max(pad, (t0 - prev_end) * share);
    const float after = i + 1 < k ? std::max(pad, (list[i + 1].t0 - t1) * share) : pad;
    c.t0 = t0 - before < lo ? lo : t0 - before;
    c.t1 = t1 + after > hi ? hi : t1 + after;
    prev_end = t1;
  }
}

// Room tone in place of padding: head before each chapter's speech and tail after it, within
// the recording. A pause too short for both is shared between them in proportion, so that
// neighbours at most meet; returns how many were.
int32_t pad_with_room(growing<hush_chapter> &list, float duration, double head, double tail) {
  // The part of a short pause that goes to the tail; infinite rooms take all of it.
  double to_tail = 0.5;
  if (std::isinf(tail) != std::isinf(head))
    to_tail = std::isinf(tail) ? 1.0 : 0.0;
  else if (!std::isinf(head) && head + tail > 0.0)
    to_tail = tail / (head + tail);
  const size_t k = list.size;
  int32_t shared = 0;
  list[0].t0 = static_cast<float>(std::max(0.0, static_cast<double>(list[0].t0) - head));
  for (size_t i = 0; i + 1 < k; ++i) {
    hush_chapter &a = list[i];
    hush_chapter &b = list[i + 1];
    const double end = a.t1, start = b.t0, pause = start - end;
    if (pause >= head + tail) {
      a.t1 = static_cast<float>(end + tail);
      b.t0 = static_cast<float>(start - head);
    } else {
      a.t1 = b.t0 = static_cast<float>(end + pause * to_tail);
      ++shared;
    }
  }
  hush_chapter &last = list[k - 1];
  last.t1 = static_cast<float>(std::min(static_cast<double>(duration), last.t1 + tail));
  return shared;
}

} // namespace

namespace hush {

int32_t option_chapters(const float *env, int32_t n_frames, float duration,
                        const hush::options *opts, growing<hush_chapter> &list,
                        growing<unsigned char> &forced, chapter_notes *notes, const float *band) {
  // The speech is found, and long chapters cut, on the speech band when the levels are measured
  // on it (a threshold given is one of the whole signal); the peaks stay the signal's.
  const float *track = band != nullptr && wants_band(opts) ? band : env;
  levels lv{};
  growing<run> runs;
  bool pause_given = opts->min_pause_s >= 0.0f;
  // A pause length of the recording's own is chosen from every pause the runs leave: the tracked
  // runs keep each gap, those on the threshold every gap of kShortestChoice or more.
  const bool choose = !pause_given && opts->pause_auto;
  if (opts->noise_tracking) {
    tracked_levels t{};
    if (find_tracked_runs(track, n_frames, runs, &t) != 0) return -1;
    lv = levels{t.noise_floor_db, t.speech_db, t.threshold_db, nullptr, kEntryDb};
  } else {
    lv = measure_levels(track, n_frames, opts);
    const int32_t m = choose
                          ? silence_frames(kShortestChoice)
                          : silence_frames(pause_given ? opts->min_pause_s : opts->min_silence_s);
    if ((opts->steady_pauses ? find_steady_runs : find_runs)(track, n_frames, lv.threshold_db, m,
                                                             runs, lv.entry_db) != 0)
      return -1;
  }
  const float pause_used = choose        ? choose_pause(runs, n_frames, duration)
                           : pause_given ? opts->min_pause_s
                                         : -1.0f;
  // The threshold's runs already end at a pause given; the others close the shorter gaps.
  if (choose || (pause_given && opts->noise_tracking)) join_gaps(runs, silence_frames(pause_used));
  pause_given = pause_given || choose;
  const float thr = lv.threshold_db;
  float longest = 0.0f;
  for (size_t i = 0; i + 1 < runs.size; ++i) {
    const float gap = run_start(runs[i + 1]) - run_end(runs[i], n_frames, duration);
    if (gap > longest) longest = gap;
  }

  // Tiled chapters leave nothing out, so short speech joins them there too rather than leaving a
  // boundary running through it.
  if (opts->keep_short || opts->contiguous) {
    if (join_short(runs, n_frames, duration, opts->min_chapter_s) != 0) return -1;
  } else {
    drop_short(runs, n_frames, duration, opts->min_chapter_s);
  }
  const bool book = opts->chapters >= 1 || opts->target_chapter_s > 0.0f;
  const bool room = opts->head_room_s >= 0.0f || opts->tail_room_s >= 0.0f;
  int32_t shared = 0;
  if (book && book_chapters(runs, n_frames, duration, opts) != 0) return -1;
  for (size_t i = 0; i < runs.size; ++i) {
    const run r = runs[i];
    const hush_chapter c{run_start(r), run_end(r, n_frames, duration),
                         span_peak(env, r.first, r.end < n_frames ? r.end : n_frames)};
    if (!list.push(c)) {
      hush_set_error(msg::out_of_memory);
      return -1;
    }
  }

  if (list.size > 0) {
    // Chosen boundaries and pauses of a given length stay apart whatever the padding; otherwise
    // chapters closer than min_silence_s once padded merge, as by default.
    if (room) {
      const double pad = opts->padding_s > 0.0f ? static_cast<double>(opts->padding_s) : 0.0;
      shared = pad_with_room(list, duration, opts->head_room_s >= 0.0f ? opts->head_room_s : pad,
                             opts->tail_room_s >= 0.0f ? opts->tail_room_s : pad);
    } else if (pause_given || book) {
      pad_within_pauses(list, duration, opts->padding_s, hush::pause_share_of(opts));
    } else {
      pad_chapters(list, duration, opts->padding_s);
      merge_close(list, opts->min_silence_s);
    }
    // Filled pieces are tiled by the fill, at the pauses it chooses between untiled chapters.
    const bool fill = opts->fill_chapters && opts->max_chapter_s > 0.0f;
    if (opts->contiguous && !fill) (room ? tile_at_heads : tile_chapters)(list, duration);
    if (opts->max_chapter_s > 0.0f) {
      const int32_t rc = opts->cut_at_pauses ? cut_at_pauses(list, forced, track, n_frames, thr,
                                                             opts->max_chapter_s)
                                             : split_chapters(list, opts->max_chapter_s);
      if (rc != 0) return -1;
      if (fill && fill_chapters(list, forced, env, n_frames, duration, opts) != 0) return -1;
    }
    if (list.size > static_cast<size_t>(kMaxChapters)) {
      hush_set_error(msg::too_many_chapters);
      return -1;
    }
  }

  if (notes != nullptr) {
    notes->levels = true;
    notes->threshold_db = thr;
    notes->noise_floor_db = lv.noise_floor_db;
    notes->speech_db = lv.speech_db;
    notes->longest_pause_s = longest;
    notes->fallback = lv.fallback;
    notes->shared_pauses = room ? shared : -1;
    notes->pause_s = opts->pause_auto ? pause_used : -1.0f;
  }
  return 0;
}

} // namespace hush
