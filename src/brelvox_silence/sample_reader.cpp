// The exported sample reader: a recording's 16 kHz mono samples, made from its source samples
// a block at a time by the analysis's own resampler. A 16 kHz sample is made only once both its
// source samples are held and no later input can change it; at the end the total length fixes
// the last ones, as it does for the analysis.
#include "media_io/media_io.h"
#include "wav_io/mono_source.h"

#include "base/messages.h"
#include "brelvox_silence/c_boundary.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Source samples a step of outputs spans, which bounds the memory of a reader.
constexpr int64_t kSpan = 65536;
// The fewest source samples asked for at a time.
constexpr int64_t kLeast = 1024;

} // namespace

struct hushcut_reader {
  hush::source_ptr src;
  int32_t rate = 0;
  double r = 1.0;
  int64_t total = -1;        // source samples in all, once known
  int64_t m = -1;            // 16 kHz samples in all, once known
  int64_t step = 0;          // 16 kHz samples made at a time
  hush::heap_ptr<float> buf; // source samples [base, received)
  int64_t cap = 0;
  int64_t base = 0;
  int64_t received = 0;
  int64_t next = 0;  // the next 16 kHz sample read
  bool lost = false; // a move failed: the source stands nowhere known
  hush::isa set = hush::isa::plain;

  bool same_rate() const { return rate == 16000; }
  // The left source index of 16 kHz sample i, computed as the resampler computes it.
  int64_t left(int64_t i) const {
    return same_rate() ? i : static_cast<int64_t>(static_cast<double>(i) / r);
  }
  // The first source index that the samples from i on still need.
  int64_t first_needed(int64_t i) const {
    const int64_t k = left(i);
    return total >= 0 && k > total ? total : k;
  }
  // Whether [.., end) can be made from what is held: with the length known, everything up to
  // the end; before, only what no later input can change.
  bool ready(int64_t end) const {
    if (total >= 0) return received >= (same_rate() ? end : std::min(left(end - 1) + 2, total));
    if (same_rate()) return received >= end;
    const int64_t known = static_cast<int64_t>(std::floor(static_cast<double>(received) * r));
    return received >= left(end - 1) + 2 && known >= end;
  }

  int32_t init(const hush::source_info &info);
  int32_t grow(int64_t need);
  int32_t take_more(int64_t want);
  int32_t reach(int64_t end);
  void drop();
  int32_t place(int64_t i);
  int64_t read(float *out, int64_t n);
};

int32_t hushcut_reader::init(const hush::source_info &info) {
  rate = info.rate;
  r = 16000.0 / static_cast<double>(rate);
  total = info.frames;
  if (total == 0) {
    hush_set_error(hush::msg::invalid_resample_args); // as the analysis refuses it
    return -1;
  }
  if (total > 0) {
    int32_t count = 0;
    if (hush::resample_count(total, rate, &count) != 0) return -1;
    m = count;
  }
  step = same_rate() ? kSpan : static_cast<int64_t>(std::floor(static_cast<double>(kSpan) * r));
  if (step < 1) step = 1;
  set = hush::best_isa();
  // A step's outputs need about kSpan source samples, and the last of them up to rate / 16000
  // more before its count is certain.
  return grow(kSpan + rate / 16000 + 64);
}

int32_t hushcut_reader::grow(int64_t need) {
  if (need <= cap) return 0;
  void *p = std::realloc(buf.get(), sizeof(float) * static_cast<size_t>(need));
  if (p == nullptr) {
    hush_set_error(hush::msg::out_of_memory);
    return -1;
  }
  buf.release();
  buf.reset(static_cast<float *>(p));
  cap = need;
  return 0;
}

int32_t hushcut_reader::take_more(int64_t want) {
  if (received - base == cap && grow(cap + cap / 2) != 0) return -1;
  // Small reads cost calls, large ones reach past what a seek needs.
  if (want < kLeast) want = kLeast;
  const int64_t room = cap - (received - base);
  const int64_t got =
      src->read(buf.get() + (received - base), static_cast<size_t>(want < room ? want : room));
  if (got < 0) return -1;
  if (got == 0) {
    if (total >= 0) {
      // The file shrank since it was opened.
      hush_set_error(hush::msg::data_read_fail);
      return -1;
    }
    total = received;
    int32_t count = 0;
    if (hush::resample_count(total, rate, &count) != 0) return -1;
    m = count;
    return 0;
  }
  received += got;
  int32_t count = 0;
  // Past about 37 hours the analysis refuses the input, and so does the reader.
  return total < 0 ? hush::resample_count(received, rate, &count) : 0;
}

int32_t hushcut_reader::reach(int64_t end) {
  // The source samples that [.., end) needs: its last left index and the one after, and enough
  // for the shortest input to give end samples (about end * rate / 16000).
  int64_t target = end;
  if (!same_rate()) {
    target = left(end - 1) + 2;
    const int64_t enough = end * static_cast<int64_t>(rate) / 16000 + 1;
    if (enough > target) target = enough;
  }
  while (!ready(end)) {
    if (total >= 0 && received >= total) return 0;
    if (take_more(target - received) != 0) return -1;
  }
  return 0;
}

void hushcut_reader::drop() {
  int64_t keep = first_needed(next);
  if (keep > received) keep = received;
  if (keep <= base) return;
  std::memmove(buf.get(), buf.get() + (keep - base),
               sizeof(float) * static_cast<size_t>(received - keep));
  base = keep;
}

int32_t hushcut_reader::place(int64_t i) {
  const int64_t k = first_needed(i);
  if (!lost && k >= base && k <= received) {
    next = i;
    drop();
    return 0;
  }
  const int64_t at = src->move_to(k);
  if (at < 0) {
    // The source stands nowhere known now: the next read moves it back to where the reader is.
    lost = true;
    return -1;
  }
  lost = false;
  next = i;
  base = at;
  received = at;
  if (at < k && total < 0) {
    // The source ended before k: now its length is known.
    total = at;
    int32_t count = 0;
    if (hush::resample_count(total, rate, &count) != 0) return -1;
    m = count;
  }
  return 0;
}

int64_t hushcut_reader::read(float *out, int64_t n) {
  if (lost && place(next) != 0) return -1;
  int64_t done = 0;
  while (done < n && (m < 0 || next < m)) {
    int64_t end = next + (n - done < step ? n - done : step);
    if (m >= 0 && end > m) end = m;
    if (reach(end) != 0) {
      // What was made before stays read; the next call meets the failure again.
      return done > 0 ? done : -1;
    }
    if (end > m && m >= 0) end = m;
    if (end <= next) break;
    if (same_rate()) {
      std::memcpy(out + done, buf.get() + (next - base),
                  sizeof(float) * static_cast<size_t>(end - next));
    } else {
      const int64_t last = (total >= 0 ? total : received) - 1;
      hush::resample_span(buf.get(), base, last, r, next, end, out + done, set);
    }
    done += end - next;
    next = end;
    drop();
  }
  return done;
}

namespace {

// Opens path's samples: a WAV file by the exact reader, anything else by the media libraries.
int32_t open_source(const char *path, hush::source_ptr *src, hush::source_info *info) {
  if (hush::check_rereadable(path, hush::msg::stdin_not_readable_source,
                             hush::msg::not_regular_reader_source) != 0)
    return -1;
  if (hush::open_wav_samples(path, src, info) == 0) return 0;
  if (std::strcmp(hushcut_last_error(), hush::msg::out_of_memory) == 0) return -1;
  char wav_message[512];
  std::snprintf(wav_message, sizeof wav_message, "%s", hushcut_last_error());
  hush_clear_error();
  return hush::open_media_samples(path, wav_message, src, info);
}

hushcut_reader *reader_open(const char *path) {
  hush_clear_error();
  if (path == nullptr) {
    hush_set_error(hush::msg::null_media_path);
    return nullptr;
  }
  std::unique_ptr<hushcut_reader> r(new (std::nothrow) hushcut_reader);
  if (!r) {
    hush_set_error(hush::msg::out_of_memory);
    return nullptr;
  }
  hush::source_info info;
  if (open_source(path, &r->src, &info) != 0 || r->init(info) != 0) return nullptr;
  return r.release();
}

int64_t reader_read(hushcut_reader *r, float *out, int64_t n) {
  hush_clear_error();
  const char *bad = r == nullptr              ? hush::msg::null_reader
                    : n < 0                   ? hush::msg::negative_n
                    : out == nullptr && n > 0 ? hush::msg::null_out
                                              : nullptr;
  if (bad != nullptr) {
    hush_set_error(bad);
    return -1;
  }
  return r->read(out, n);
}

int64_t reader_seek(hushcut_reader *r, int64_t sample) {
  hush_clear_error();
  if (r == nullptr || sample < 0) {
    hush_set_error(r == nullptr ? hush::msg::null_reader : hush::msg::negative_sample);
    return -1;
  }
  return r->place(sample) == 0 ? sample : -1;
}

} // namespace

extern "C" {

hushcut_reader *hushcut_reader_open(const char *path) {
  return hush::c_boundary<hushcut_reader *>(nullptr, [&] { return reader_open(path); });
}

int64_t hushcut_reader_read(hushcut_reader *r, float *out, int64_t n) {
  return hush::c_boundary<int64_t>(-1, [&] { return reader_read(r, out, n); });
}

int64_t hushcut_reader_seek(hushcut_reader *r, int64_t sample) {
  return hush::c_boundary<int64_t>(-1, [&] { return reader_seek(r, sample); });
}

void hushcut_reader_close(hushcut_reader *r) { delete r; }

} // extern "C"
