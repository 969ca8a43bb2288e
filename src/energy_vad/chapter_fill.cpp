// Chapters filled towards max_chapter_s: consecutive chapters (each already within the limit)
// joined while the piece fits, each piece ending in the deepest pause that leaves it at least two
// thirds of the limit, or in the last pause that fits where none does. With quiet_cuts a tiled cut
// goes late into the quiet floor of its pause rather than to its middle. The work is in 16 kHz
// samples, on the positions the report's single-precision times give back, so that a host that
// rounds those times to samples finds every piece within the limit.
#include "base/base.h"
#include "energy_vad/energy_vad.h"

#include "base/messages.h"
#include "energy_vad/chapter_steps.h"

#include <cmath>

namespace {

using hush::growing;

constexpr double kRate = 16000.0;
// A piece ends at the deepest pause among those that leave it at least this share of the limit.
constexpr double kFill = 2.0 / 3.0;
// quiet_cuts: the level is smoothed over this many 10 ms frames either side of each frame, the
// floor of a pause is what lies within kFloorMarginDb of its quietest smoothed level, and a cut
// keeps kOnsetMargin samples (at most two fifths of the pause) before the chapter after it. Under
// noise the end of speech fades into the floor well before the pause truly starts, while the next
// onset is sharp: the latest quiet place before it is the safest.
constexpr int64_t kSmoothHalf = 40;
constexpr double kFloorMarginDb = 1.0;
constexpr int64_t kOnsetMargin = 3200;

float time_of(int64_t c) { return static_cast<float>(static_cast<double>(c) / kRate); }
int64_t sample_of(float t) {
  return static_cast<int64_t>(std::floor(static_cast<double>(t) * kRate + 0.5));
}
// The sample a time written for c reads back as.
int64_t read_back(int64_t c) { return sample_of(time_of(c)); }

// A pause between two chapters (or before the first, after the last): the samples [lo, hi), its
// depth (its length in frames; a cut between adjacent chapters the least, one inside speech less
// still) and its mean level, the quieter of equal depths first.
struct gap {
  int64_t lo, hi;
  int64_t depth;
  double level;
  bool forced;
};

// A place to cut: where it is written (at), where it reads back (pos), and what it cuts in.
struct cand {
  int64_t at, pos;
  int64_t depth;
  double level;
  bool forced;
};

bool deeper(const cand &a, const cand &b) {
  if (a.depth != b.depth) return a.depth > b.depth;
  if (a.level != b.level) return a.level < b.level;
  return a.pos > b.pos;
}

// The latest place at or before c that reads back within [.., bound].
int64_t within(int64_t c, int64_t bound) {
  if (c > bound) c = bound;
  while (read_back(c) > bound)
    --c;
  return c;
}

struct piece {
  int64_t t0, t1; // where the ends are written
  bool forced;
};

// A pause's length in whole 10 ms frames, the steps pauses are found in: lengths that differ by
// the rounding of their ends alone are alike, and the quieter of them is the deeper.
int64_t frames_in(int64_t lo, int64_t hi) { return (hi - lo + 80) / 160; }

// The envelope a filler reads for quiet_cuts; env null without it.
struct levels_view {
  const float *env;
  int32_t n_frames;
};

// The smoothed level of each frame centre in [lo, hi] in turn, as visit(centre, level); the
// window's sum slides along the frames, those outside the envelope left out.
template <typename F> void smoothed_levels(const levels_view &lv, int64_t lo, int64_t hi, F visit) {
  // Frame f spans the samples [160 f, 160 f + 320): its centre is 160 f + 160.
  const int64_t n = lv.n_frames;
  const int64_t f0 = lo <= 160 ? 0 : (lo - 160 + 159) / 160;
  int64_t f1 = hi < 160 ? -1 : (hi - 160) / 160; // the last centre at or before hi
  if (f1 >= n) f1 = n - 1;
  if (f1 < f0) return;
  double sum = 0.0;
  int64_t count = 0;
  for (int64_t g = f0 - kSmoothHalf; g <= f0 + kSmoothHalf; ++g)
    if (g >= 0 && g < n) {
      sum += static_cast<double>(lv.env[g]);
      ++count;
    }
  for (int64_t f = f0;; ++f) {
    if (!visit(f * 160 + 160, sum / static_cast<double>(count))) return;
    if (f == f1) return;
    const int64_t out = f - kSmoothHalf, in = f + 1 + kSmoothHalf;
    if (out >= 0) {
      sum -= static_cast<double>(lv.env[out]);
      --count;
    }
    if (in < n) {
      sum += static_cast<double>(lv.env[in]);
      ++count;
    }
  }
}

// The latest frame centre in [lo, last] whose smoothed level lies within kFloorMarginDb of the
// quietest smoothed level of the centres in [lo, hi]; -1 when there is none.
int64_t quiet_floor_cut(const levels_view &lv, int64_t lo, int64_t hi, int64_t last) {
  bool any = false;
  double lowest = 0.0;
  smoothed_levels(lv, lo, hi, [&](int64_t, double level) {
    if (!any || level < lowest) lowest = level;
    any = true;
    return true;
  });
  int64_t best = -1;
  if (!any) return best;
  smoothed_levels(lv, lo, hi, [&](int64_t c, double level) {
    if (c > last) return false;
    if (level <= lowest + kFloorMarginDb) best = c;
    return true;
  });
  return best;
}

class filler {
public:
  filler(int64_t limit, int64_t shortest, levels_view quiet)
      : limit_(limit), shortest_(shortest), quiet_(quiet) {
    const int64_t share = static_cast<int64_t>(std::ceil(kFill * static_cast<double>(limit)));
    lowest_ = shortest > share ? shortest : share;
  }

  // Pieces that tile [0, end): gaps[j] lies before chapter j (gaps[k] after the last), ends[j]
  // is where chapter j ends (ends[k] the end). A cut goes to the middle of its pause (to its end
  // with at_heads; into its quiet floor with quiet_cuts), later where the chapter after it would
  // not fit the next piece otherwise.
  bool tiles(const growing<gap> &gaps, const growing<int64_t> &ends, int64_t end, bool at_heads,
             growing<piece> &out) const {
    int64_t s = 0, s_at = 0;
    bool s_forced = false;
    size_t j0 = 0;
    growing<cand> cands;
    while (end - s > limit_) {
      cands.size = 0;
      for (size_t j = j0; j < gaps.size; ++j) {
        const gap &g = gaps[j];
        if (g.lo > s + limit_) break;
        if (g.hi <= s && !(g.hi == g.lo && g.lo == s)) continue;
        const int64_t c_lo = g.lo > s ? g.lo : s;
        const int64_t c_hi = g.hi < s + limit_ ? g.hi : s + limit_;
        int64_t c = at_heads ? g.hi : g.lo + (g.hi - g.lo) / 2;
        const int64_t need = ends[j] - limit_;
        int64_t depth = g.depth;
        if (quiet_.env != nullptr && !at_heads) {
          if (c_hi > c_lo) {
            const int64_t from = need > c_lo && need <= c_hi ? need : c_lo;
            // A short pause keeps a share of its length instead, so the cut stays in it.
            const int64_t share = (g.hi - g.lo) * 2 / 5;
            const int64_t margin = share < kOnsetMargin ? share : kOnsetMargin;
            const int64_t q = quiet_floor_cut(quiet_, from, c_hi, g.hi - margin);
            if (q >= 0) c = q;
          }
          // A pause the piece's reach clips is only as deep as the part that can be cut.
          if (depth > 0 && (c_hi < g.hi || c_lo > g.lo)) {
            depth = frames_in(c_lo, c_hi);
            if (depth < 1) depth = 1;
          }
        }
        c = c < c_lo ? c_lo : (c > c_hi ? c_hi : c);
        if (c < need && need <= c_hi) c = need;
        c = within(c, s + limit_);
        const int64_t pos = read_back(c);
        if (pos > s && !cands.push(cand{c, pos, depth, g.level, g.forced})) return false;
      }
      if (cands.size == 0) { // cannot happen with chapters within the limit
        const int64_t c = within(s + limit_, s + limit_);
        if (!cands.push(cand{c, read_back(c), -1, 0.0, true})) return false;
      }
      const cand &best = choose(cands, s, end);
      if (!out.push(piece{s_at, best.at, s_forced || best.forced})) return false;
      s = best.pos;
      s_at = best.at;
      s_forced = best.forced;
      while (j0 < gaps.size && gaps[j0].hi < s)
        ++j0;
    }
    return end <= s || out.push(piece{s_at, end, s_forced});
  }

  // Runs of whole chapters [st[a], en[b]], each within the limit, the pauses between runs left
  // out: gaps[b] lies after chapter b.
  bool groups(const growing<int64_t> &st, const growing<int64_t> &en, const growing<gap> &gaps,
              growing<piece> &out) const {
    const size_t k = st.size;
    size_t a = 0;
    bool a_forced = false;
    while (a < k) {
      const int64_t s = read_back(st[a]);
      size_t b = a, pick = a, last_b = a;
      bool have = false, forced = false, last_forced = false;
      cand best{};
      for (; b < k; ++b) {
        const int64_t len = read_back(en[b]) - s;
        if (len > limit_ && b > a) break;
        const bool last = b + 1 == k;
        const cand c{en[b], len, last ? 0 : gaps[b].depth, last ? 0.0 : gaps[b].level,
                     !last && gaps[b].forced};
        if (len >= lowest_ && (!have || deeper(c, best))) {
          best = c;
          pick = b;
          have = true;
        }
        last_b = b;
        last_forced = c.forced;
      }
      if (b == k && read_back(en[k - 1]) - s <= limit_) {
        pick = k - 1;
        forced = false;
      } else if (have) {
        forced = best.forced;
      } else {
        pick = last_b;
        forced = last_forced;
      }
      if (!out.push(piece{st[a], within(en[pick], s + limit_), a_forced || forced})) return false;
      a = pick + 1;
      a_forced = forced;
    }
    return true;
  }

private:
  // The cut among the candidates after s: the deepest of those that leave the piece at least
  // lowest_, else the last; a cut that leaves less than the shortest piece at the end only when
  // every one does.
  const cand &choose(const growing<cand> &cands, int64_t s, int64_t end) const {
    bool any_ok = false;
    for (size_t i = 0; i < cands.size; ++i)
      any_ok = any_ok || end - cands[i].pos >= shortest_;
    const cand *best = nullptr, *last = nullptr;
    for (size_t i = 0; i < cands.size; ++i) {
      const cand &c = cands[i];
      if (any_ok && end - c.pos < shortest_) continue;
      if (last == nullptr || c.pos >= last->pos) last = &c;
      if (c.pos - s >= lowest_ && (best == nullptr || deeper(c, *best))) best = &c;
    }
    return best != nullptr ? *best : *last;
  }

  int64_t limit_, shortest_, lowest_;
  levels_view quiet_;
};

bool push_gap(growing<gap> &gaps, int64_t lo, int64_t hi, int64_t depth, bool forced,
              const float *env, int32_t n_frames) {
  // The pause's mean level over the frames whose times lie in it (the frame at it when none do).
  int32_t f0 = hush::first_frame_from(time_of(lo), n_frames);
  const int32_t f1 = hush::first_frame_from(time_of(hi), n_frames);
  double level = 0.0;
  if (f1 > f0) {
    for (int32_t f = f0; f < f1; ++f)
      level += static_cast<double>(env[f]);
    level /= static_cast<double>(f1 - f0);
  } else if (n_frames > 0) {
    if (f0 >= n_frames) f0 = n_frames - 1;
    level = static_cast<double>(env[f0]);
  }
  if (std::isnan(level)) level = 0.0;
  return gaps.push(gap{lo, hi, depth, level, forced});
}

} // namespace

namespace hush {

int32_t fill_chapters(growing<hush_chapter> &list, growing<unsigned char> &forced, const float *env,
                      int32_t n_frames, float duration, const hush::options *opts) {
  const size_t k = list.size;
  if (k == 0) return 0;
  const bool tile = opts->contiguous != 0;
  const bool at_heads = opts->head_room_s >= 0.0f || opts->tail_room_s >= 0.0f;
  const int64_t limit =
      static_cast<int64_t>(std::floor(static_cast<double>(opts->max_chapter_s) * kRate + 1e-6));
  const double shortest_s = opts->min_chapter_s > 0.0f ? opts->min_chapter_s : 0.0;
  const int64_t shortest = static_cast<int64_t>(std::floor(shortest_s * kRate + 0.5));
  auto is_forced = [&](size_t i) { return i < forced.size && forced[i] != 0; };

  growing<int64_t> st, en;
  growing<gap> gaps;
  bool ok = true;
  for (size_t i = 0; i < k && ok; ++i)
    ok = st.push(sample_of(list[i].t0)) && en.push(sample_of(list[i].t1));
  const int64_t end = sample_of(duration);
  if (ok && tile) ok = push_gap(gaps, 0, st[0], frames_in(0, st[0]), false, env, n_frames);
  for (size_t j = 1; j < k && ok; ++j) {
    const int64_t lo = en[j - 1], hi = st[j] > lo ? st[j] : lo;
    const bool f = hi == lo && (is_forced(j - 1) || is_forced(j));
    ok = push_gap(gaps, lo, hi, f ? -1 : frames_in(lo, hi), f, env, n_frames);
  }
  growing<int64_t> ends;
  for (size_t i = 0; i < k && ok && tile; ++i)
    ok = ends.push(en[i]);
  if (ok && tile) {
    // The silence after the last chapter can be cut too, as the least of the pauses.
    ok = push_gap(gaps, en[k - 1], en[k - 1] > end ? en[k - 1] : end, 0, false, env, n_frames) &&
         ends.push(end);
  }
  growing<piece> pieces;
  const filler fill(
      limit, shortest,
      levels_view{opts->quiet_cuts != 0 ? env : nullptr, env != nullptr ? n_frames : 0});
  if (ok)
    ok = tile ? fill.tiles(gaps, ends, end, at_heads, pieces) : fill.groups(st, en, gaps, pieces);
  if (!ok) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }

  growing<hush_chapter> out;
  growing<unsigned char> flags;
  for (size_t i = 0; i < pieces.size; ++i) {
    const piece &p = pieces[i];
    // The last tile ends with the recording itself.
    const float t0 = time_of(p.t0), t1 = tile && p.t1 == end ? duration : time_of(p.t1);
    const hush_chapter c{
        t0, t1, span_peak(env, first_frame_from(t0, n_frames), first_frame_from(t1, n_frames))};
    if (!out.push(c) || !flags.push(p.forced ? 1 : 0)) {
      hush_set_error(msg::out_of_memory);
      return -1;
    }
  }
  list = std::move(out);
  forced = std::move(flags);
  return 0;
}

} // namespace hush
