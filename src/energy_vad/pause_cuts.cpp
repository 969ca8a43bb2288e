// Long chapters cut at their pauses: each cut goes to the longest, then quietest, pause in the
// stretch where it keeps every piece within the limit, and into speech only when there is none.
#include "base/base.h"
#include "energy_vad/energy_vad.h"

#include "base/messages.h"
#include "energy_vad/chapter_steps.h"

#include <cmath>

namespace {

using hush::frame_time;
using hush::growing;

// A quiet stretch shorter than this is a gap between sounds, not a pause to cut at.
constexpr int32_t kMinPauseFrames = 5;

struct cut {
  float at;
  bool forced;
};

// The cut in the frames [js, je): the middle of the longest stretch below thr (the quieter of
// equal ones), else the quietest frame.
cut choose_cut(const float *env, int32_t js, int32_t je, float thr) {
  int32_t best_first = -1, best_len = 0;
  double best_sum = 0.0;
  int32_t first = 0, len = 0;
  double sum = 0.0;
  int32_t quietest = js;
  for (int32_t j = js; j <= je; ++j) {
    const bool quiet = j < je && env[j] < thr;
    if (quiet) {
      if (len == 0) {
        first = j;
        sum = 0.0;
      }
      ++len;
      sum += static_cast<double>(env[j]);
      continue;
    }
    if (len >= kMinPauseFrames && (len > best_len || (len == best_len && sum < best_sum))) {
      best_first = first;
      best_len = len;
      best_sum = sum;
    }
    len = 0;
  }
  if (best_first >= 0) return cut{frame_time(best_first + best_len / 2), false};
  for (int32_t j = js; j < je; ++j)
    if (env[j] < env[quietest] || std::isnan(env[quietest])) quietest = j;
  return cut{frame_time(quietest), true};
}

bool push_piece(growing<hush_chapter> &pieces, growing<unsigned char> &flags, hush_chapter c,
                bool forced) {
  if (!pieces.push(c) || !flags.push(forced ? 1 : 0)) {
    hush_set_error(hush::msg::out_of_memory);
    return false;
  }
  if (pieces.size > static_cast<size_t>(hush::kMaxChapters)) {
    hush_set_error(hush::msg::too_many_chapters);
    return false;
  }
  return true;
}

} // namespace

namespace hush {

// The first frame whose time is at least t (n_frames when none is).
int32_t first_frame_from(float t, int32_t n_frames) {
  if (!(t > 0.0f)) return 0;
  double g = std::floor(static_cast<double>(t) * 100.0) - 1.0;
  if (!(g < static_cast<double>(n_frames))) return n_frames;
  int32_t j = g < 0.0 ? 0 : static_cast<int32_t>(g);
  while (j < n_frames && frame_time(j) < t)
    ++j;
  return j;
}

int32_t cut_at_pauses(growing<hush_chapter> &list, growing<unsigned char> &forced, const float *env,
                      int32_t n_frames, float thr, float max_s) {
  growing<hush_chapter> pieces;
  growing<unsigned char> flags;
  const float limit = max_s + 1e-6f;
  const double max_d = static_cast<double>(max_s);
  // A piece's own loudest frame: those whose times lie in it (the end of the recording lies
  // past every frame's time).
  auto peak_of = [&](float t0, float t1) {
    return span_peak(env, first_frame_from(t0, n_frames), first_frame_from(t1, n_frames));
  };
  for (size_t i = 0; i < list.size; ++i) {
    const hush_chapter c = list[i];
    if (!(c.t1 - c.t0 > limit)) {
      if (!push_piece(pieces, flags, c, false)) return -1;
      continue;
    }
    float p = c.t0;
    bool forced_before = false;
    while (c.t1 - p > limit) {
      // The fewest pieces that fit the rest, and the stretch for this cut that still allows them.
      const double rest = static_cast<double>(c.t1) - static_cast<double>(p);
      double k = std::ceil(rest / max_d);
      if (k < 2.0) k = 2.0;
      const float lo = static_cast<float>(static_cast<double>(c.t1) - (k - 1.0) * max_d);
      const float hi = p + max_s;
      int32_t js = first_frame_from(lo, n_frames);
      while (js < n_frames && !(frame_time(js) > p))
        ++js;
      int32_t je = first_frame_from(hi, n_frames);
      if (je < n_frames && frame_time(je) <= hi) ++je;
      cut q{hi, true};
      if (js < je) q = choose_cut(env, js, je, thr);
      if (!push_piece(pieces, flags, hush_chapter{p, q.at, peak_of(p, q.at)},
                      forced_before || q.forced))
        return -1;
      forced_before = q.forced;
      p = q.at;
    }
    if (c.t1 - p > 1e-6f &&
        !push_piece(pieces, flags, hush_chapter{p, c.t1, peak_of(p, c.t1)}, forced_before))
      return -1;
  }
  list = std::move(pieces);
  forced = std::move(flags);
  return 0;
}

} // namespace hush
