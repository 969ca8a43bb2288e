// Segments decoded on worker threads: a reader cuts the packets, workers decode a segment each
// after its pre-roll, and the caller takes the samples back in order. Every queue is bounded, so
// memory does not grow with the recording's length.
#include "media_io/segmented_decoder.h"

#include "base/worker_pool.h"
#include "media_io/stream_links.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace hush {

namespace {

// A decoded frame within a block: its length and the input's position after its packet.
struct piece {
  int64_t n_frames;
  int64_t position;
};

// Consecutive kept frames of one layout, gathered so that the threads meet once for many
// frames; or the mark that ends a segment.
struct block {
  static constexpr size_t kBytes = size_t{256} << 10; // gathered before it is handed on

  heap_ptr<unsigned char> bytes;
  size_t size = 0;     // bytes used
  size_t capacity = 0; // bytes held
  decoded_audio audio; // the layout of every frame in the block
  std::vector<piece> pieces;
  bool marks_end = false;
  bool clean = false; // of a mark: no refused data and one format throughout
  bool last = false;  // of a mark: the recording ends with this segment
};

// What a packet costs beyond its data while it waits for its worker (the packet, its buffer's
// references, padding and position) and once decoded (its frame's place in a block), counted in
// a segment's bytes: a recording of one-sample packets would otherwise hold hundreds of bytes for
// each of a segment's half-million frames.
constexpr size_t kPacketCost = 512;

struct job {
  std::vector<packet_ptr> packets; // the pre-roll, then the segment's own
  std::vector<int64_t> positions;  // the input's position after each own packet was read
  size_t preroll = 0;
  bool last = false;        // the recording's end follows: the decoder is drained
  bool chained = false;     // a new link of the stream starts after it: the work stops there
  int64_t end_position = 0; // the input's position at its end, for the drained frames
};

// One worker's queues; the reader, the worker and the caller meet here.
struct lane {
  std::mutex m;
  std::condition_variable wake;  // the worker: a job, room for samples, or a halt
  std::condition_variable ready; // the caller: samples
  std::condition_variable room;  // the reader: a free place for a job
  std::deque<job> jobs;          // at most one waits while another is decoded
  std::deque<block> out;
  size_t out_bytes = 0;
  std::vector<block> spare; // blocks the caller has taken, for the worker to fill again
};

size_t sample_width(int32_t format) {
  return format == HUSHCUT_U8 ? 1 : format == HUSHCUT_S16 ? 2 : 4;
}

// A packet with data of its own: every buffer is then used and freed on one thread alone, as a
// race detector can see, whatever FFmpeg's reference counts do.
packet_ptr copy_packet(const AVPacket *p) {
  packet_ptr c(av_packet_alloc());
  if (!c || av_new_packet(c.get(), p->size) < 0 || av_packet_copy_props(c.get(), p) < 0)
    return nullptr;
  if (p->size > 0) std::memcpy(c->data, p->data, static_cast<size_t>(p->size));
  return c;
}

struct parameters_freer {
  void operator()(AVCodecParameters *p) const { avcodec_parameters_free(&p); }
};
using parameters_ptr = std::unique_ptr<AVCodecParameters, parameters_freer>;

bool same_layout(const decoded_audio &a, const decoded_audio &b) {
  return a.sample_format == b.sample_format && a.channels == b.channels &&
         a.sample_rate == b.sample_rate;
}

} // namespace

struct segmented_decoder::shared {
  segment_layout layout;
  media_input *in = nullptr;
  // The stream's parameters as the recording opened, which the workers' decoders open with:
  // the demuxer may change the stream's own as it reads on.
  parameters_ptr params;
  AVRational time_base{0, 1};
  std::atomic<bool> halt{false};
  std::vector<std::unique_ptr<lane>> lanes;
  thread_set threads; // a worker a lane, then the reader
  // Decoded segments' packets, freed by the reader, which made them: a thread freeing what
  // another allocated contends for that thread's heap.
  std::mutex used_m;
  std::vector<std::vector<packet_ptr>> used;
  // The caller's side.
  int64_t segment = 0;
  block current;
  lane *current_lane = nullptr;
  size_t next_piece = 0;
  size_t next_byte = 0;
  bool have_layout = false;
  decoded_audio first;

  lane &lane_of(int64_t seg) { return *lanes[static_cast<size_t>(seg % layout.workers)]; }

  // Stops every thread; each wakes from its wait and returns.
  void stop() {
    halt = true;
    for (auto &l : lanes) {
      std::lock_guard<std::mutex> lock(l->m);
      l->wake.notify_all();
      l->ready.notify_all();
      l->room.notify_all();
    }
  }

  void read_packets();
  bool push_job(int64_t seg, job &&j);
  void work(lane &l);
  bool decode(lane &l, job &j, codec_context &codec, AVFrame *frame, frame_converter &conv);
  bool push_block(lane &l, block &&b);
};

namespace {

size_t frame_bytes(const decoded_audio &a) {
  return static_cast<size_t>(a.channels) * sample_width(a.sample_format);
}

// Adds a frame's samples to b, which is empty or holds frames of a's layout with room for them.
bool gather(block &b, const decoded_audio &a, int64_t position) {
  const size_t n = static_cast<size_t>(a.n_frames) * frame_bytes(a);
  if (b.size + n > b.capacity) {
    const size_t want = b.size + n > block::kBytes ? b.size + n : block::kBytes;
    void *grown = std::realloc(b.bytes.get(), want);
    if (grown == nullptr) return false;
    b.bytes.release();
    b.bytes.reset(static_cast<unsigned char *>(grown));
    b.capacity = want;
  }
  std::memcpy(b.bytes.get() + b.size, a.data, n);
  b.size += n;
  b.audio = a;
  b.pieces.push_back(piece{a.n_frames, position});
  return true;
}

} // namespace

bool segmented_decoder::shared::push_job(int64_t seg, job &&j) {
  lane &l = lane_of(seg);
  {
    std::unique_lock<std::mutex> lock(l.m);
    l.room.wait(lock, [&] { return halt || l.jobs.empty(); });
    if (halt) return false;
    l.jobs.push_back(std::move(j));
  }
  l.wake.notify_one();
  return true;
}

// The packets of the audio stream in the order the demuxer gives them, as the one-thread decoder
// reads them, cut into segments once a segment holds its share of audio. A segment is handed on
// when the next packet shows that it is not the last.
void segmented_decoder::shared::read_packets() {
  AVFormatContext *fmt = in->format.get();
  const AVStream *st = in->stream();
  const AVRational per_frame{1, st->codecpar->sample_rate};
  const int64_t fallback_frames = st->codecpar->frame_size > 0 ? st->codecpar->frame_size : 1024;
  packet_ptr pkt(av_packet_alloc());
  std::deque<packet_ptr> recent; // the last `preroll` packets, for the next segment
  link_watch watch(*params);
  job current;
  int64_t seg = 0;
  int64_t frames = 0;
  size_t bytes = 0;
  if (!pkt) return stop();
  std::vector<std::vector<packet_ptr>> freeing;
  for (;;) {
    if (halt) return;
    {
      std::lock_guard<std::mutex> lock(used_m);
      freeing.swap(used);
    }
    freeing.clear();
    const int read = av_read_frame(fmt, pkt.get());
    if (read == AVERROR(EAGAIN)) continue;
    if (read == AVERROR(ENOMEM)) return stop(); // not the end: decoded again in one piece
    // Data that gave no packet within the budget is damage, counted by a decode in one piece.
    if (read < 0 && read_exhausted(*in)) return stop();
    if (read < 0) break;
    packet_read(*in);
    if (pkt->stream_index != in->stream_index) {
      av_packet_unref(pkt.get());
      continue;
    }
    // A segment after a new link would decode without the link's headers: the recording is then
    // decoded in one piece, where the decoder reads them in turn.
    if (watch.new_link(*pkt, *st->codecpar)) {
      current.chained = true;
      push_job(seg, std::move(current));
      return;
    }
    const int64_t position = avio_tell(fmt->pb);
    if (frames >= layout.segment_frames || bytes >= layout.segment_bytes) {
      if (!push_job(seg++, std::move(current))) return;
      current = job();
      for (const packet_ptr &p : recent) {
        packet_ptr copy = copy_packet(p.get());
        if (!copy) return stop();
        current.packets.push_back(std::move(copy));
        current.positions.push_back(0);
      }
      current.preroll = recent.size();
      frames = 0;
      bytes = 0;
    }
    const int64_t d =
        pkt->duration > 0 ? av_rescale_q(pkt->duration, st->time_base, per_frame) : fallback_frames;
    frames += d > 0 ? d : 1;
    bytes += static_cast<size_t>(pkt->size) + kPacketCost;
    if (layout.preroll > 0) {
      packet_ptr copy = copy_packet(pkt.get());
      if (!copy) return stop();
      recent.push_back(std::move(copy));
      if (recent.size() > static_cast<size_t>(layout.preroll)) recent.pop_front();
    }
    packet_ptr own(av_packet_alloc());
    if (!own) return stop();
    av_packet_move_ref(own.get(), pkt.get());
    current.packets.push_back(std::move(own));
    current.positions.push_back(position);
  }
  current.last = true;
  current.end_position = avio_tell(fmt->pb);
  push_job(seg, std::move(current));
}

bool segmented_decoder::shared::push_block(lane &l, block &&b) {
  {
    std::unique_lock<std::mutex> lock(l.m);
    // A block larger than the whole queue still goes into an empty one.
    l.wake.wait(lock, [&] {
      return halt || l.out_bytes == 0 || l.out_bytes + b.capacity <= layout.queue_bytes;
    });
    if (halt) return false;
    l.out_bytes += b.capacity;
    l.out.push_back(std::move(b));
  }
  l.ready.notify_one();
  return true;
}

// Decodes one segment as media_decoder would: each packet sent, then every frame received
// until the decoder asks for more; at the end the decoder drained. Refusals and frames count
// only for the segment's own packets; the pre-roll's frames are checked for their format alone.
bool segmented_decoder::shared::decode(lane &l, job &j, codec_context &codec, AVFrame *frame,
                                       frame_converter &conv) {
  if (open_audio_codec(params.get(), time_base, &codec) != 0) {
    hush_clear_error();
    return false;
  }
  int64_t errors = 0;
  bool uniform = true;
  bool seen = false;
  decoded_audio layout_seen;
  block gathered;
  // Hands on the frames gathered so far, and takes a block back from the caller to fill next:
  // the buffers go round instead of being freed on another thread than the one that made them.
  auto hand_on = [&] {
    if (gathered.pieces.empty()) return true;
    if (!push_block(l, std::move(gathered))) return false;
    gathered = block();
    std::lock_guard<std::mutex> lock(l.m);
    if (!l.spare.empty()) {
      gathered = std::move(l.spare.back());
      l.spare.pop_back();
    }
    return true;
  };
  // Receives what the decoder has; false on a halt or a failure.
  auto receive = [&](bool kept, int64_t position) {
    for (;;) {
      av_frame_unref(frame);
      const int got = avcodec_receive_frame(codec.get(), frame);
      if (got != 0) {
        if (got == AVERROR_EOF && kept && !j.last) uniform = false; // ended early: one piece
        if (got != AVERROR(EAGAIN) && got != AVERROR_EOF && kept) ++errors;
        return true;
      }
      if (frame->nb_samples <= 0) continue;
      decoded_audio a;
      if (conv.convert(*frame, &a) != 0) return false;
      if (!seen) layout_seen = a;
      seen = true;
      if (!same_layout(a, layout_seen)) uniform = false;
      if (!kept) continue;
      const bool fits =
          gathered.pieces.empty() ||
          (same_layout(a, gathered.audio) &&
           gathered.size + static_cast<size_t>(a.n_frames) * frame_bytes(a) <= block::kBytes);
      if (!fits && !hand_on()) return false;
      if (!gather(gathered, a, position)) return false;
    }
  };
  for (size_t k = 0; k < j.packets.size(); ++k) {
    if (halt) return false;
    const bool kept = k >= j.preroll;
    if (avcodec_send_packet(codec.get(), j.packets[k].get()) < 0 && kept) ++errors;
    if (!receive(kept, j.positions[k])) return false;
  }
  if (j.last) {
    avcodec_send_packet(codec.get(), nullptr);
    if (!receive(true, j.end_position)) return false;
  }
  if (!hand_on()) return false;
  block mark;
  mark.marks_end = true;
  mark.clean = errors == 0 && uniform;
  mark.last = j.last;
  return push_block(l, std::move(mark));
}

void segmented_decoder::shared::work(lane &l) {
  codec_context codec;
  frame_ptr frame(av_frame_alloc());
  frame_converter conv;
  if (!frame) return stop();
  for (;;) {
    job j;
    {
      std::unique_lock<std::mutex> lock(l.m);
      l.wake.wait(lock, [&] { return halt || !l.jobs.empty(); });
      if (halt) return;
      j = std::move(l.jobs.front());
      l.jobs.pop_front();
    }
    l.room.notify_one();
    if (j.chained) {
      // Its samples would be handed on only to be decoded again in one piece.
      block mark;
      mark.marks_end = true;
      push_block(l, std::move(mark));
      return;
    }
    // A fresh decoder for each segment: its state comes from the pre-roll alone.
    const bool decoded = decode(l, j, codec, frame.get(), conv);
    codec.reset(); // with the decoder's own references to the packets
    {
      std::lock_guard<std::mutex> lock(used_m);
      used.push_back(std::move(j.packets));
    }
    if (!decoded) return stop();
    if (j.last) return;
  }
}

segmented_decoder::segmented_decoder() = default;

segmented_decoder::~segmented_decoder() {
  if (!s_) return;
  s_->stop();
  s_->threads.join();
}

int32_t segmented_decoder::start(media_input &in, const segment_layout &layout) {
  // Threads and queues are made here; any failure leaves the recording to one thread.
  try {
    s_.reset(new shared());
    s_->layout = layout;
    s_->in = &in;
    s_->params.reset(avcodec_parameters_alloc());
    if (!s_->params || avcodec_parameters_copy(s_->params.get(), in.stream()->codecpar) < 0)
      return one_piece;
    s_->time_base = in.stream()->time_base;
    for (int32_t w = 0; w < layout.workers; ++w)
      s_->lanes.push_back(std::unique_ptr<lane>(new lane()));
    shared *s = s_.get();
    auto guarded = [s](auto body) {
      return [s, body] {
        try {
          body();
        } catch (...) {
          s->stop();
        }
      };
    };
    bool started = s->threads.reserve(s_->lanes.size() + 1);
    for (size_t w = 0; started && w < s_->lanes.size(); ++w) {
      lane *lp = s_->lanes[w].get();
      started = s->threads.start(guarded([s, lp] { s->work(*lp); }));
    }
    if (!started || !s->threads.start(guarded([s] { s->read_packets(); }))) {
      s->stop();
      return one_piece;
    }
  } catch (...) {
    if (s_) s_->stop();
    return one_piece;
  }
  return 0;
}

int32_t segmented_decoder::next(decoded_audio *out, int64_t *position) {
  shared &s = *s_;
  for (;;) {
    if (s.next_piece < s.current.pieces.size()) {
      const piece &p = s.current.pieces[s.next_piece++];
      *out = s.current.audio;
      out->data = s.current.bytes.get() + s.next_byte;
      out->n_frames = p.n_frames;
      *position = p.position;
      s.next_byte += static_cast<size_t>(p.n_frames) * frame_bytes(s.current.audio);
      return frame;
    }
    if (s.current.capacity > 0) {
      block used = std::move(s.current);
      used.size = 0;
      used.pieces.clear();
      std::lock_guard<std::mutex> lock(s.current_lane->m);
      try {
        s.current_lane->spare.push_back(std::move(used));
      } catch (...) { // without room to keep it, the block is freed here
      }
    }
    s.current = block();
    lane &l = s.lane_of(s.segment);
    s.current_lane = &l;
    {
      std::unique_lock<std::mutex> lock(l.m);
      l.ready.wait(lock, [&] { return s.halt || !l.out.empty(); });
      if (l.out.empty()) return one_piece;
      s.current = std::move(l.out.front());
      l.out.pop_front();
      l.out_bytes -= s.current.capacity;
    }
    s.next_piece = 0;
    s.next_byte = 0;
    l.wake.notify_one();
    const block &b = s.current;
    if (b.marks_end) {
      if (!b.clean) return one_piece;
      if (b.last) return end;
      ++s.segment;
      continue;
    }
    if (!s.have_layout) s.first = b.audio;
    s.have_layout = true;
    if (!same_layout(b.audio, s.first)) return one_piece;
  }
}

} // namespace hush
