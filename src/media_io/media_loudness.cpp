// The loudness of a media file and of its chapters, in the pieces a WAV file is measured in (so
// the figures are the same). A decoder cannot start at an exact frame, so the pieces, in the
// order of their first frame, are shared out in slices of about equal length; each worker
// decodes the file from the last mark of the analysis's decoding before its slice (the packets
// up to it read without decoding but for the pre-roll), or from the start where there is none,
// and hands every block to the meters of the slice's pieces it reaches, several at once where
// pieces overlap. Where every worker decodes from the start and the container's index would
// crowd memory (an hour of AAC in M4A holds about 4 MB of it, hours of short packets far more),
// the workers share one opened input instead of opening their own: see packet_log.
#include "media_io/media_loudness.h"

#include "base/messages.h"
#include "base/worker_pool.h"
#include "loudness/loudness_meter.h"
#include "loudness/span_loudness.h"
#include "media_io/media_open.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Marks of the analysis's decoding, this far apart at least: a worker decodes up to this much
// before its slice, and an hour keeps 900 marks.
constexpr int64_t kMarkSeconds = 4;

// What a packet costs in the log beyond its data (the packet, its buffer's references and
// padding).
constexpr int64_t kPacketCost = 256;

// The audio packets of one input, read once for every worker that decodes the file from the
// start: each worker's decoder takes them in order from its own place, and what all have taken
// is dropped. A worker that would read more than `window` frames past the slowest waits for it,
// so the log holds a few minutes of packets whatever the recording's length; the workers take
// their pieces in turn along the recording (see measure), so none waits long.
class packet_log {
public:
  static constexpr int64_t kDone = INT64_MAX; // a worker that takes no more packets

  packet_log(hush::media_input &in, size_t lanes, int64_t window, const hush::worker_pool &pool)
      : in_(in), cursor_(lanes, 0), claimed_(lanes, 0), window_(window), pool_(pool) {
    const AVStream *st = in.stream();
    rate_ = st->codecpar->sample_rate > 0 ? st->codecpar->sample_rate : 1;
    fallback_frames_ = st->codecpar->frame_size > 0 ? st->codecpar->frame_size : 1024;
  }

  // Lane takes its packets from the log; false when the log has gone on without it (its worker
  // started late), which then opens the file itself.
  bool claim(size_t lane) {
    std::lock_guard<std::mutex> lock(m_);
    claimed_[lane] = 1;
    return cursor_[lane] != kDone;
  }
  // Lane takes nothing more.
  void leave(size_t lane) {
    std::lock_guard<std::mutex> lock(m_);
    cursor_[lane] = kDone;
    trim();
    more_.notify_all();
  }
  // Up to `most` of lane's next packets into out, *n of them: 0, or what ended the input.
  int take(size_t lane, AVPacket *const *out, size_t most, size_t *n);
  bool exhausted() const { return exhausted_; }
  const hush::media_input &input() const { return in_; }

private:
  struct entry {
    hush::packet_ptr packet;
    int64_t frames;
  };
  int64_t slowest() const {
    int64_t low = kDone;
    for (int64_t c : cursor_)
      low = std::min(low, c);
    return low;
  }
  void trim() {
    const int64_t low = slowest();
    while (!entries_.empty() && base_ < low) {
      span_ -= entries_.front().frames;
      entries_.pop_front();
      ++base_;
    }
  }
  void read_one();

  hush::media_input &in_;
  std::mutex m_;
  std::condition_variable more_; // room in the window
  std::deque<entry> entries_;
  int64_t base_ = 0; // the index of entries_.front()
  int64_t span_ = 0; // frames of the entries
  int end_ = 0;      // what ended the input, once it has ended
  bool exhausted_ = false;
  std::vector<int64_t> cursor_; // each lane's next packet
  std::vector<char> claimed_;
  int64_t window_;
  const hush::worker_pool &pool_;
  int32_t rate_ = 1;
  int64_t fallback_frames_ = 1024;
};

// Reads the next audio packet of the input into the log, or the end.
void packet_log::read_one() {
  AVFormatContext *fmt = in_.format.get();
  const AVStream *st = in_.stream();
  hush::packet_ptr pkt(av_packet_alloc());
  if (!pkt) {
    end_ = AVERROR(ENOMEM);
    return;
  }
  for (;;) {
    const int got = av_read_frame(fmt, pkt.get());
    if (got == AVERROR(EAGAIN)) continue;
    if (got < 0) {
      end_ = got;
      exhausted_ = hush::read_exhausted(in_);
      return;
    }
    hush::packet_read(in_);
    if (pkt->stream_index == in_.stream_index) break;
    av_packet_unref(pkt.get());
  }
  const int64_t d = pkt->duration > 0
                        ? av_rescale_q(pkt->duration, st->time_base, AVRational{1, rate_})
                        : fallback_frames_;
  try {
    entries_.push_back(entry{std::move(pkt), d > 0 ? d : 1});
  } catch (const std::bad_alloc &) {
    end_ = AVERROR(ENOMEM);
    return;
  }
  span_ += entries_.back().frames;
}

int packet_log::take(size_t lane, AVPacket *const *out, size_t most, size_t *n) {
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    int64_t &c = cursor_[lane];
    const int64_t have = base_ + static_cast<int64_t>(entries_.size()) - c;
    if (have > 0) {
      const size_t k = std::min(most, static_cast<size_t>(have));
      for (size_t i = 0; i < k; ++i) {
        const int got =
            av_packet_ref(out[i], entries_[static_cast<size_t>(c - base_) + i].packet.get());
        if (got < 0) return got;
        out[i]->stream_index = 0; // the stream of the worker's own description
      }
      const bool first = c == base_;
      c += static_cast<int64_t>(k);
      *n = k;
      if (first) {
        const int64_t was = base_;
        trim();
        if (base_ != was) more_.notify_all();
      }
      return 0;
    }
    if (end_ != 0) return end_;
    if (pool_.stopped()) return AVERROR_EXIT;
    if (span_ >= window_ && c > slowest()) {
      // A lane whose worker has not started holds the others back: it opens the file itself
      // once it starts.
      bool evicted = false;
      for (size_t k = 0; k < cursor_.size(); ++k)
        if (!claimed_[k] && cursor_[k] != kDone) {
          cursor_[k] = kDone;
          evicted = true;
        }
      if (evicted) {
        trim();
        continue;
      }
      more_.wait_for(lock, std::chrono::milliseconds(50));
      continue;
    }
    for (size_t k = 0; k < most && end_ == 0 && (span_ < window_ || c == slowest()); ++k)
      read_one();
  }
}

// A lane's view of the log, for its decoder, a few packets taken at a time.
struct log_source final : hush::packet_source {
  static constexpr size_t kBatch = 32;

  packet_log *log = nullptr;
  size_t lane = 0;
  hush::packet_ptr held[kBatch];
  AVPacket *raw[kBatch] = {};
  size_t have = 0, next = 0;

  int read(AVPacket *pkt) override {
    if (next == have) {
      if (raw[0] == nullptr)
        for (size_t k = 0; k < kBatch; ++k) {
          held[k].reset(av_packet_alloc());
          if (!held[k]) return AVERROR(ENOMEM);
          raw[k] = held[k].get();
        }
      have = next = 0;
      const int got = log->take(lane, raw, kBatch, &have);
      if (got < 0) return got;
    }
    av_packet_move_ref(pkt, raw[next++]);
    return 0;
  }
  bool exhausted() const override { return log->exhausted(); }
};

struct slices {
  hush::worker_pool &pool;
  const char *path;
  int32_t rate;
  uint32_t channels;
  const hush::loudness_piece *pieces;
  hush::piece_result *results;
  const size_t *order;  // piece indices by first frame
  const size_t *bounds; // slice s is order[bounds[s]] .. order[bounds[s + 1] - 1]
  size_t n_slices;
  const hush::decode_checkpoints &marks;
  int32_t preroll; // -1: every slice is decoded from the start
  packet_log *log; // where the slices' packets come from, or null: each opens the file
  std::atomic<size_t> next{0};
};

// A worker's input and decoder, which keeps a pointer to the input; with the log, the input
// only describes the stream.
struct slice_input {
  hush::media_input in;
  log_source source;
  hush::media_decoder decoder;
};

// *out decoding the log's packets as lane; false with the message.
bool open_lane(packet_log &log, size_t lane, std::unique_ptr<slice_input> *out) {
  out->reset(new (std::nothrow) slice_input());
  AVFormatContext *ctx = *out ? avformat_alloc_context() : nullptr;
  if (ctx == nullptr) {
    hush_set_error(hush::msg::out_of_memory);
    return false;
  }
  slice_input &d = **out;
  d.in.format.reset(ctx);
  const AVStream *from = log.input().stream();
  AVStream *st = avformat_new_stream(ctx, nullptr);
  if (st == nullptr || avcodec_parameters_copy(st->codecpar, from->codecpar) < 0) {
    hush_set_error(hush::msg::out_of_memory);
    return false;
  }
  st->time_base = from->time_base;
  st->start_time = from->start_time;
  d.in.stream_index = 0;
  d.source.log = &log;
  d.source.lane = lane;
  return d.decoder.open(d.in, &d.source) == 0;
}

// Takes lane s off the log on every exit of its worker.
struct lane_leave {
  packet_log *log;
  size_t lane;
  ~lane_leave() {
    if (log != nullptr) log->leave(lane);
  }
};

// *out opened on path from its start; false with the message.
bool open_input(const char *path, std::unique_ptr<slice_input> *out) {
  out->reset(new (std::nothrow) slice_input());
  if (!*out) {
    hush_set_error(hush::msg::out_of_memory);
    return false;
  }
  return hush::media_open(path, &(*out)->in) == 0 && (*out)->decoder.open((*out)->in) == 0;
}

enum class seek_result { there, ended, failed };

// Reads the packets up to mark m without decoding them but for the last w.preroll of the audio
// stream, which give the decoder its state: its next frame is then frame m.frames of a decode
// from the start. `ended` when the input ends first (shorter this time); `failed` with the
// message, or when stopped.
seek_result seek(slices &w, const hush::decode_checkpoints::mark &m, slice_input &d) {
  AVFormatContext *fmt = d.in.format.get();
  const size_t n = static_cast<size_t>(w.preroll);
  std::unique_ptr<hush::packet_ptr[]> ring(new (std::nothrow) hush::packet_ptr[n]);
  std::unique_ptr<AVPacket *[]> before(new (std::nothrow) AVPacket *[n]);
  hush::packet_ptr pkt(av_packet_alloc());
  bool ok = ring && before && pkt;
  for (size_t k = 0; ok && k < n; ++k)
    ok = (ring[k] = hush::packet_ptr(av_packet_alloc())) != nullptr;
  if (!ok) {
    hush_set_error(hush::msg::out_of_memory);
    return seek_result::failed;
  }
  for (size_t seen = 0; !w.pool.stopped();) {
    const int read = av_read_frame(fmt, pkt.get());
    if (read == AVERROR(EAGAIN)) continue;
    if (read < 0) return seek_result::ended;
    hush::packet_read(d.in);
    if (pkt->stream_index == d.in.stream_index && avio_tell(fmt->pb) > m.position) {
      const size_t kept = std::min(seen, n);
      for (size_t k = 0; k < kept; ++k)
        before[k] = ring[(seen - kept + k) % n].get();
      d.decoder.start_at(before.get(), kept, pkt.get());
      av_packet_unref(pkt.get());
      return seek_result::there;
    }
    if (pkt->stream_index == d.in.stream_index && n > 0) {
      AVPacket *slot = ring[seen++ % n].get();
      av_packet_unref(slot);
      av_packet_move_ref(slot, pkt.get());
    }
    av_packet_unref(pkt.get());
  }
  return seek_result::failed;
}

// Measures slice s; false with the message on this thread, or when stopped.
bool measure_slice(slices &w, size_t s, hush_progress *progress) {
  const size_t *idx = w.order + w.bounds[s];
  const size_t m = w.bounds[s + 1] - w.bounds[s];
  if (m == 0) return true; // the slices ran out of pieces before the workers did
  std::unique_ptr<hush::loudness_meter[]> meters(new (std::nothrow) hush::loudness_meter[m]);
  hush::heap_ptr<bool> done(static_cast<bool *>(std::calloc(m, sizeof(bool))));
  if (!meters || !done) {
    hush_set_error(hush::msg::out_of_memory);
    return false;
  }
  std::unique_ptr<slice_input> d;
  const lane_leave leave{w.log, s};
  if (w.log != nullptr && w.log->claim(s)) {
    if (!open_lane(*w.log, s, &d)) return false;
  } else if (!open_input(w.path, &d)) {
    return false;
  }
  int64_t pos = 0;
  const hush::decode_checkpoints::mark mark = w.marks.at_or_before(w.pieces[idx[0]].first);
  if (w.preroll >= 0 && mark.position >= 0) {
    const seek_result got = seek(w, mark, *d);
    if (got == seek_result::failed) return false;
    if (got == seek_result::there)
      pos = mark.frames;
    else if (!open_input(w.path, &d)) // from the start, as a decode of the file as it is now
      return false;
  }
  hush::heap_ptr<float> buf;
  size_t cap = 0;
  size_t first = 0, next = 0; // the first piece not finished, the first not started
  hush::decoded_audio audio;
  while (first < m && !w.pool.stopped()) {
    const int32_t got = d->decoder.next(&audio);
    if (got < 0) return false;
    if (got == 0 || audio.sample_rate != w.rate ||
        audio.channels != static_cast<int32_t>(w.channels))
      break; // shorter or different this time: the pieces keep what they had
    const int64_t end = pos + audio.n_frames;
    for (; next < m && w.pieces[idx[next]].first < end; ++next)
      if (meters[next].start(w.channels, w.rate, w.pieces[idx[next]].lead) != 0) return false;
    if (next > first) { // a block some piece of the slice reaches
      const size_t count = static_cast<size_t>(audio.n_frames) * w.channels;
      if (count > cap) {
        buf.reset(static_cast<float *>(std::malloc(sizeof(float) * count)));
        cap = buf ? count : 0;
        if (!buf) {
          hush_set_error(hush::msg::out_of_memory);
          return false;
        }
      }
      hush::decode_mix(hush::kind_of_format(audio.sample_format),
                       static_cast<const unsigned char *>(audio.data), count, 1, buf.get(),
                       hush::best_isa());
      int64_t fed = 0;
      for (size_t k = first; k < next; ++k) {
        const hush::loudness_piece &p = w.pieces[idx[k]];
        if (done.get()[k]) continue;
        const int64_t a = std::max(p.first, pos), b = std::min(p.first + p.count, end);
        if (b > a) {
          if (meters[k].add(buf.get() + static_cast<size_t>(a - pos) * w.channels,
                            static_cast<size_t>(b - a)) != 0)
            return false;
          fed += b - a;
        }
        if (p.first + p.count <= end) {
          meters[k].finish(w.results + idx[k]);
          done.get()[k] = true;
        }
      }
      while (first < m && done.get()[first])
        ++first;
      if (!w.pool.measured(fed, progress)) return false;
    }
    pos = end;
  }
  if (w.pool.stopped()) return false;
  // Past the end of a shorter second decoding, a piece keeps what it had.
  for (size_t k = first; k < m; ++k) {
    if (done.get()[k]) continue;
    if (k >= next && meters[k].start(w.channels, w.rate) != 0) return false;
    meters[k].finish(w.results + idx[k]);
  }
  return true;
}

void work(void *ctx, size_t, hush_progress *progress) {
  slices &w = *static_cast<slices *>(ctx);
  for (size_t s = w.next++; s < w.n_slices && !w.pool.stopped(); s = w.next++) {
    if (!measure_slice(w, s, progress)) {
      if (!w.pool.stopped()) w.pool.fail();
      return;
    }
  }
}

// The same file: a write or a replacement would make the marks name other frames.
bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The frames a shared log holds at most for `lanes` workers: the pieces (of a minute) between
// the slowest and the fastest, and room for each to run ahead a little.
int64_t window_frames(size_t lanes, int32_t rate) {
  return static_cast<int64_t>(lanes + 2) * 61 * rate;
}

// *in opened on path to be shared by `lanes` workers that decode it from the start, when the
// index its container holds (whole, in every input) would cost the other workers more than
// `above` bytes and more than the log's packets; false, with no message, where each had better
// open its own. Sharing costs time: every worker then decodes the whole recording (see measure),
// where otherwise the first ones stop early, so it is kept for indexes that would crowd memory.
bool share_input(const char *path, size_t lanes, int32_t rate, int64_t frames, int64_t above,
                 hush::media_input *in) {
  struct stat st;
  if (frames <= 0 || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (hush::media_open(path, in) != 0) {
    hush_clear_error(); // each worker opens it and says what fails
    return false;
  }
  const int64_t entries = avformat_index_get_entries_count(in->stream());
  const int64_t window = std::min(window_frames(lanes, rate), frames);
  const double log_bytes = static_cast<double>(window) *
                           (static_cast<double>(st.st_size) +
                            static_cast<double>(entries) * static_cast<double>(kPacketCost)) /
                           static_cast<double>(frames);
  const double index_bytes = static_cast<double>(lanes - 1) * static_cast<double>(entries) *
                             static_cast<double>(sizeof(AVIndexEntry));
  if (index_bytes > static_cast<double>(above) && index_bytes > log_bytes) return true;
  in->format.reset();
  return false;
}

} // namespace

namespace hush {

int32_t media_loudness::start(int32_t rate, int32_t channels) {
  rate_ = rate;
  channels_ = static_cast<uint32_t>(channels);
  checkpoints_.reset(kMarkSeconds * rate); // a decode begun again counts from the start
  loudness_meter probe;
  return probe.start(channels_, rate_);
}

void media_loudness::set_preroll(int32_t packets) {
  preroll_ = packets >= 0 && stat(path_, &file_) == 0 ? packets : -1;
}

int32_t media_loudness::measure(const hush_chapter *chapters, int32_t n_chapters,
                                loudness_set *out) {
  const size_t n = static_cast<size_t>(n_chapters);
  out->channels = channels_;
  out->chapters.reset(
      static_cast<loudness_figures *>(std::malloc(sizeof(loudness_figures) * (n + 1))));
  heap_ptr<loudness_span> spans(
      static_cast<loudness_span *>(std::malloc(sizeof(loudness_span) * (n + 1))));
  if (!out->chapters || !spans) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  spans.get()[0] = loudness_span{0, checkpoints_.frames(), &out->whole};
  for (size_t k = 0; k < n; ++k)
    spans.get()[k + 1] =
        chapter_span(chapters[k], rate_, checkpoints_.frames(), out->chapters.get() + k);
  piece_plan plan;
  if (plan_pieces(spans.get(), n + 1, rate_, &plan) != 0) return -1;
  const loudness_piece *pieces = plan.pieces.get();
  const size_t np = plan.n;
  const int64_t total = plan.total;
  size_t *order = plan.order.get();
  const size_t n_slices = std::min(static_cast<size_t>(workers_ < 1 ? 1 : workers_), np);
  heap_ptr<size_t> bounds(static_cast<size_t *>(std::malloc(sizeof(size_t) * (n_slices + 1))));
  if (!bounds) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  std::stable_sort(order, order + np,
                   [pieces](size_t a, size_t b) { return pieces[a].first < pieces[b].first; });
  struct stat now;
  const int32_t preroll =
      preroll_ >= 0 && stat(path_, &now) == 0 && same_file(now, file_) ? preroll_ : -1;
  worker_pool pool(total);
  media_input shared;
  std::unique_ptr<packet_log> log;
  shared_ = false;
  if (preroll < 0 && n_slices > 1 &&
      share_input(path_, n_slices, rate_, total, share_above_, &shared)) {
    log.reset(new (std::nothrow)
                  packet_log(shared, n_slices, window_frames(n_slices, rate_), pool));
    if (!log) {
      hush_set_error(msg::out_of_memory);
      return -1;
    }
    shared_ = true;
  }
  heap_ptr<size_t> lanes;
  if (log) {
    // The pieces in turn, so that the workers go along the recording together, each measuring
    // every n_slices-th piece, and the log holds the few minutes between them.
    lanes.reset(static_cast<size_t *>(std::malloc(sizeof(size_t) * (np > 0 ? np : 1))));
    if (!lanes) {
      hush_set_error(msg::out_of_memory);
      return -1;
    }
    size_t at = 0;
    for (size_t s = 0; s < n_slices; ++s) {
      bounds.get()[s] = at;
      for (size_t k = s; k < np; k += n_slices)
        lanes.get()[at++] = order[k];
    }
    bounds.get()[n_slices] = at;
    order = lanes.get();
  } else {
    // Slices of about total / n_slices frames each, in the order of the pieces' first frames.
    bounds.get()[0] = 0;
    size_t s = 1;
    int64_t sum = 0;
    for (size_t k = 0; k < np && s < n_slices; ++k) {
      sum += pieces[order[k]].count;
      if (sum * static_cast<int64_t>(n_slices) >= total * static_cast<int64_t>(s))
        bounds.get()[s++] = k + 1;
    }
    for (; s <= n_slices; ++s)
      bounds.get()[s] = np;
  }
  slices w{pool,  path_,        rate_,    channels_,    pieces,  plan.results.get(),
           order, bounds.get(), n_slices, checkpoints_, preroll, log.get(),
           {0}};
  if (pool.run(n_slices, progress_, work, &w) != 0) return -1;
  return merge_pieces(pieces, plan.results.get(), np, spans.get());
}

} // namespace hush
