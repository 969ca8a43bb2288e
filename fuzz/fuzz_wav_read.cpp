// The WAV reader on arbitrary bytes: it either fills the record consistently with the input or
// fails with one of its messages and leaves the record empty. A file it reads is also read by the
// sample reader, in pieces and after a seek back, which must give the resampler's samples.
#include "fuzz_common.h"

#include <cmath>
#include <vector>

namespace {

// The analysis's 16 kHz samples [i0, i1) of w, by the plain loop of the resampler.
std::vector<float> expected(const hush_wav &w, int64_t i0, int64_t i1) {
  std::vector<float> out(static_cast<size_t>(i1 - i0));
  if (w.sample_rate == 16000) {
    std::memcpy(out.data(), w.samples + i0, sizeof(float) * out.size());
  } else {
    hush::resample_span(w.samples, 0, w.n_frames - 1, 16000.0 / w.sample_rate, i0, i1, out.data(),
                        hush::isa::plain);
  }
  return out;
}

// Reads n samples from where r stands, in pieces of `piece`, and compares them with those from i0.
void expect_run(hushcut_reader *r, const hush_wav &w, int64_t i0, int64_t n, int64_t piece) {
  if (n == 0) return;
  std::vector<float> got(static_cast<size_t>(n + piece));
  for (int64_t at = 0; at < n;) {
    const int64_t k = hushcut_reader_read(r, got.data() + at, piece);
    fuzz::require(k > 0 && k <= piece, "a read short of the length", hushcut_last_error());
    at += k;
  }
  const std::vector<float> want = expected(w, i0, i0 + n);
  // Bit for bit, except that which NaN an infinite or NaN input gives may depend on the order
  // in which a compiler adds the two products.
  for (size_t j = 0; j < want.size(); ++j)
    fuzz::require(std::memcmp(&got[j], &want[j], sizeof(float)) == 0 ||
                      (std::isnan(got[j]) && std::isnan(want[j])),
                  "the reader's samples are not the resampler's");
}

// The sample reader on a file that hush_wav_read took: the resampler's samples from the start,
// after a seek back and up to the end, where the reads give 0. The piece size and the place of
// the seek come from the input.
void check_sample_reader(const char *path, const hush_wav &w, const uint8_t *data, size_t size) {
  int32_t m = 0;
  const int32_t rc = w.n_frames == 0 ? -1 : hush::resample_count(w.n_frames, w.sample_rate, &m);
  const std::string why = w.n_frames == 0 ? "invalid resample args" : hushcut_last_error();
  hushcut_reader *r = hushcut_reader_open(path);
  if (rc != 0) {
    // No frames, or a length the analysis refuses: the reader refuses the file alike.
    fuzz::require(r == nullptr && why == hushcut_last_error(),
                  "the reader and the analysis disagree on a file", hushcut_last_error());
    return;
  }
  fuzz::require(r != nullptr, "the reader refuses a file the analysis takes", hushcut_last_error());
  // Some thousands of samples at each end cross the boundaries; the rest would only cost time.
  const int64_t piece = 1 + (size > 0 ? data[0] : 0) * 37;
  const int64_t head = m < 20000 ? m : 20000;
  expect_run(r, w, 0, head, piece);
  const int64_t back = size > 1 ? (data[1] * int64_t{7919}) % head : 0;
  fuzz::require(hushcut_reader_seek(r, back) == back, "a seek back failed", hushcut_last_error());
  expect_run(r, w, back, head - back, piece);
  const int64_t tail = m - head < 5000 ? m - head : 5000;
  fuzz::require(hushcut_reader_seek(r, m - tail) == m - tail, "a seek failed",
                hushcut_last_error());
  expect_run(r, w, m - tail, tail, piece);
  float one = 0.0f;
  fuzz::require(hushcut_reader_read(r, &one, 1) == 0 && hushcut_last_error()[0] == '\0',
                "a read past the end gave a sample");
  hushcut_reader_close(r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzz::scratch::get().input_file(data, size);
  fuzz::progress_check pc;
  hush_progress progress{fuzz::progress_check::callback, &pc, -1, 0};
  hush_wav w{reinterpret_cast<float *>(1), 7, 7, 7}; // the reader must clear it first
  hush_set_error("");
  const int32_t rc = hush_wav_read(path, &w, &progress);
  if (rc != 0) {
    fuzz::require(rc == -1, "reader result neither 0 nor -1");
    fuzz::require(w.samples == nullptr && w.n_frames == 0 && w.sample_rate == 0 &&
                      w.bits_per_sample == 0,
                  "record not cleared after a failure");
    fuzz::require(fuzz::one_of(hushcut_last_error(), {HUSHCUT_FUZZ_READER_MESSAGES}),
                  "unexpected reader message", hushcut_last_error());
    return 0;
  }
  fuzz::require(std::strcmp(hushcut_last_error(), "") == 0, "message left by a successful read",
                hushcut_last_error());
  const int bits = w.bits_per_sample;
  fuzz::require(bits == 8 || bits == 16 || bits == 24 || bits == 32, "bad bit depth in record");
  fuzz::require(w.samples != nullptr && w.n_frames >= 0 && w.sample_rate > 0, "bad record");
  // Every frame came from the data chunk, which lies inside the file.
  fuzz::require(static_cast<uint64_t>(w.n_frames) * static_cast<uint64_t>(bits / 8) + 44 <= size,
                "more frames than the file holds");
  fuzz::require(pc.last == 20, "read did not end at 20 percent");
  // Integer samples lie in [-1, 1]; reading each one also lets the address checker see the block.
  for (int32_t i = 0; i < w.n_frames; ++i) {
    const float v = w.samples[i];
    if (bits != 32) fuzz::require(v >= -1.0f && v <= 1.0f, "integer sample out of range");
  }
  check_sample_reader(path, w, data, size);
  hush_wav_free(&w);
  fuzz::require(w.samples == nullptr && w.n_frames == 0, "record not released");
  return 0;
}
