// The WAV reader on arbitrary bytes: it either fills the record consistently with the input or
// fails with one of its messages and leaves the record empty.
#include "fuzz_common.h"

#include <cmath>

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
  hush_wav_free(&w);
  fuzz::require(w.samples == nullptr && w.n_frames == 0, "record not released");
  return 0;
}
