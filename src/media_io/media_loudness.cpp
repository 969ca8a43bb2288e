// The loudness of a media file and of its chapters, in the pieces a WAV file is measured in (so
// the figures are the same). A decoder cannot start at an exact frame, so the pieces, in the
// order of their first frame, are shared out in slices of about equal length; each worker
// decodes the file from the last mark of the analysis's decoding before its slice (the packets
// up to it read without decoding but for the pre-roll), or from the start where there is none,
// and hands every block to the meters of the slice's pieces it reaches, several at once where
// pieces overlap.
#include "media_io/media_loudness.h"

#include "base/messages.h"
#include "base/worker_pool.h"
#include "loudness/loudness_meter.h"
#include "loudness/span_loudness.h"
#include "media_io/media_open.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace {

// Marks of the analysis's decoding, this far apart at least: a worker decodes up to this much
// before its slice, and an hour keeps 900 marks.
constexpr int64_t kMarkSeconds = 4;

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
  std::atomic<size_t> next{0};
};

// A worker's input and decoder, which keeps a pointer to the input.
struct slice_input {
  hush::media_input in;
  hush::media_decoder decoder;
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
  if (!open_input(w.path, &d)) return false;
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
  struct stat now;
  const int32_t preroll =
      preroll_ >= 0 && stat(path_, &now) == 0 && same_file(now, file_) ? preroll_ : -1;
  worker_pool pool(total);
  slices w{pool,  path_,        rate_,    channels_,    pieces,  plan.results.get(),
           order, bounds.get(), n_slices, checkpoints_, preroll, {0}};
  if (pool.run(n_slices, progress_, work, &w) != 0) return -1;
  return merge_pieces(pieces, plan.results.get(), np, spans.get());
}

} // namespace hush
