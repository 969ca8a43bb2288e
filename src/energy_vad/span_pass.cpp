// The file pass on several threads. Every level of the envelope depends only on its 320 samples at
// 16 kHz, and each of those only on the two source samples around it, so a span of levels needs
// only its own stretch of the file (with a frame's overlap at the edges): workers take the spans
// in order from a counter, write their levels straight into the envelope, and the calling thread,
// which works on spans too, makes the reports as the spans complete in order.
#include "energy_vad/span_pass.h"

#include "base/messages.h"
#include "base/worker_pool.h"
#include "energy_vad/level_envelope.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

namespace hush {
namespace {

// At most this many samples at 16 kHz, and at the source rate, go through one span: a worker's
// buffers stay near half a MiB whatever the file.
constexpr int64_t kWindow = 65536;
constexpr int64_t kSourceMost = 65536;
// Spans of fewer levels (rates of several hundred kHz) would spend their time on the overlap.
constexpr int64_t kFewestLevels = 8;

constexpr int64_t kPending = -2;
constexpr int64_t kDone = -1;

// The left source sample of 16 kHz sample i, as the resampler finds it.
int64_t left_of(int64_t i, double r) { return static_cast<int64_t>(static_cast<double>(i) / r); }

struct span {
  int64_t j0, j1; // levels
  int64_t i0, i1; // 16 kHz samples, the speech band's run-in before the first frame included
  int64_t pre;    // samples of that run-in
  int64_t s0, s1; // source frames, both included
};

// How the envelope is cut into spans.
struct span_plan {
  bool direct = false; // the file is at 16 kHz: no resampling
  bool band = false;   // the speech band is measured too
  double r = 1.0;
  int64_t last = 0; // the final source frame
  int64_t levels = 0;
  int64_t per = 0; // levels a span
  int64_t count = 0;
  size_t source_cap = 0; // source frames of the longest span

  span at(int64_t c) const {
    span s;
    s.j0 = c * per;
    s.j1 = s.j0 + per < levels ? s.j0 + per : levels;
    s.pre = band ? (kHop * s.j0 < kBandRunIn ? kHop * s.j0 : kBandRunIn) : 0;
    s.i0 = kHop * s.j0 - s.pre;
    s.i1 = kHop * (s.j1 - 1) + kFrameLen;
    if (direct) {
      s.s0 = s.i0;
      s.s1 = s.i1 - 1;
    } else {
      s.s0 = left_of(s.i0, r) < last ? left_of(s.i0, r) : last;
      s.s1 = left_of(s.i1 - 1, r) + 1 < last ? left_of(s.i1 - 1, r) + 1 : last;
    }
    // The last span reads the file to its end, as the one-thread pass does, so that a read
    // failure anywhere is found.
    if (c == count - 1) s.s1 = last;
    return s;
  }
};

// False when spans do not pay.
bool plan_spans(int32_t rate, int64_t frames, int64_t m, int32_t workers, bool band, span_plan *p) {
  p->direct = rate == 16000;
  p->band = band;
  p->r = 16000.0 / static_cast<double>(rate);
  p->last = frames - 1;
  p->levels = frame_count(static_cast<int32_t>(m));
  p->per = (kWindow - kFrameLen) / kHop + 1;
  if (!p->direct) {
    const double fit = (static_cast<double>(kSourceMost - 4) * p->r - kFrameLen) / kHop + 1.0;
    if (fit < static_cast<double>(p->per)) p->per = static_cast<int64_t>(fit);
  }
  if (workers < 2 || m < kFrameLen || p->per < kFewestLevels) return false;
  p->count = (p->levels + p->per - 1) / p->per;
  if (p->count < 2) return false;
  for (int64_t c = 0; c < p->count; ++c) {
    const span s = p->at(c);
    const size_t n = static_cast<size_t>(s.s1 - s.s0 + 1);
    if (n > p->source_cap) p->source_cap = n;
  }
  return true;
}

// One thread's buffers.
struct span_buffers {
  heap_ptr<unsigned char> raw;
  heap_ptr<float> source;
  heap_ptr<float> window; // null when the file is at 16 kHz

  bool make(const span_plan &p, size_t block, size_t frame_bytes) {
    raw.reset(static_cast<unsigned char *>(std::malloc(block * frame_bytes)));
    source.reset(static_cast<float *>(std::malloc(sizeof(float) * p.source_cap)));
    if (!p.direct)
      window.reset(static_cast<float *>(std::malloc(sizeof(float) * (kWindow + kBandRunIn))));
    return raw && source && (p.direct || window);
  }
};

// The work of one call: the spans, their states, and what the threads share.
struct span_work {
  const span_plan &plan;
  const wav_source &src;
  size_t block;
  float *env;
  float *band; // null without the speech band
  isa set = best_isa();
  std::mutex mu;
  std::condition_variable done_cv;
  std::vector<int64_t> state; // kPending, kDone, or the first frame that did not arrive
  std::atomic<int64_t> next{0};
  std::atomic<bool> stop{false};

  span_work(const span_plan &p, const wav_source &s, size_t b, float *e, float *bd)
      : plan(p), src(s), block(b), env(e), band(bd) {}

  // Reads, decodes, resamples and measures span c; kDone, or the first frame that did not arrive.
  int64_t run(int64_t c, span_buffers &b) const {
    const span s = plan.at(c);
    float *source = b.source.get();
    for (int64_t pos = s.s0; pos <= s.s1;) {
      const size_t n = s.s1 + 1 - pos < static_cast<int64_t>(block)
                           ? static_cast<size_t>(s.s1 + 1 - pos)
                           : block;
      const size_t got = wav_pread_frames(src, pos, n, b.raw.get());
      if (got < n) return pos + static_cast<int64_t>(got);
      decode_mix(src.kind, b.raw.get(), n, src.channels, source + (pos - s.s0), set);
      pos += static_cast<int64_t>(n);
    }
    const size_t levels = static_cast<size_t>(s.j1 - s.j0);
    float *x = source;
    if (!plan.direct) {
      resample_span(source, s.s0, plan.last, plan.r, s.i0, s.i1, b.window.get(), set);
      x = b.window.get();
    }
    frame_levels(x + s.pre, levels, env + s.j0, set);
    if (band != nullptr) band_levels(x + s.pre, kHop * s.j0, levels, band + s.j0, set);
    return kDone;
  }

  // Takes the next span, if any is left, and does it; false when none was left.
  bool take_one(span_buffers &b) {
    if (stop.load(std::memory_order_relaxed)) return false;
    const int64_t c = next.fetch_add(1);
    if (c >= plan.count) return false;
    const int64_t outcome = run(c, b);
    {
      std::lock_guard<std::mutex> lock(mu);
      state[static_cast<size_t>(c)] = outcome;
    }
    done_cv.notify_one();
    return true;
  }
};

// The worker threads of one call; leaving the scope stops them after their current span and joins
// them, so that none outlives the call.
class crew {
public:
  explicit crew(span_work &work) : work_(work) {}
  crew(const crew &) = delete;
  crew &operator=(const crew &) = delete;
  ~crew() {
    work_.stop.store(true);
    threads_.join();
  }

  // Starts a worker on its buffers; a thread the system refuses leaves the work to the others.
  void start(span_buffers &b) {
    threads_.start([this, &b] {
      while (work_.take_one(b)) {
      }
    });
  }
  bool reserve(size_t n) { return threads_.reserve(n); }

private:
  span_work &work_;
  thread_set threads_;
};

} // namespace

int32_t span_envelope(const wav_source &src, int64_t m, int32_t workers, progress_plan &plan,
                      heap_ptr<float> *env, heap_ptr<float> *band) {
  const int64_t frames = src.frames;
  span_plan p;
  if (!plan_spans(src.sample_rate, frames, m, workers, band != nullptr, &p)) return 1;
  if (p.count < workers) workers = static_cast<int32_t>(p.count);

  const size_t frame_bytes = src.frame_bytes();
  const size_t block = block_frames(frame_bytes, 32768);
  heap_ptr<float> levels(
      static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(p.levels))));
  heap_ptr<float> band_out;
  if (band != nullptr)
    band_out.reset(
        static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(p.levels))));
  if (!levels || (band != nullptr && !band_out)) return 1;
  std::vector<span_buffers> buffers;
  span_work work(p, src, block, levels.get(), band_out.get());
  try {
    buffers.resize(static_cast<size_t>(workers));
    work.state.assign(static_cast<size_t>(p.count), kPending);
  } catch (const std::bad_alloc &) {
    return 1;
  }
  for (span_buffers &b : buffers)
    if (!b.make(p, block, frame_bytes)) return 1;

  crew team(work);
  if (!team.reserve(buffers.size() - 1)) return 1;
  for (size_t w = 1; w < buffers.size(); ++w)
    team.start(buffers[w]);

  // The spans in order: each complete one reports the frames read before its end as the one-thread
  // pass reports its blocks; the first failing one reports as far as the one-thread pass gets
  // before the read that fails, then fails as it does.
  for (int64_t taken = 0; taken < p.count;) {
    int64_t state;
    {
      std::lock_guard<std::mutex> lock(work.mu);
      state = work.state[static_cast<size_t>(taken)];
    }
    if (state == kPending) {
      if (work.take_one(buffers[0])) continue;
      std::unique_lock<std::mutex> lock(work.mu);
      work.done_cv.wait(lock, [&] { return work.state[static_cast<size_t>(taken)] != kPending; });
      continue;
    }
    const int64_t read = state == kDone ? p.at(taken).s1 + 1 : state;
    const int64_t reported = read == frames ? frames : read / static_cast<int64_t>(block) * block;
    if (reported > 0 && plan.upto(static_cast<int32_t>(94 * reported / frames)) != 0) return -1;
    if (state != kDone) {
      hush_set_error(msg::data_read_fail);
      return -1;
    }
    ++taken;
  }
  *env = std::move(levels);
  if (band != nullptr) *band = std::move(band_out);
  return 0;
}

} // namespace hush
