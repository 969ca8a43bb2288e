// Writes a deterministic speech-like 16-bit PCM WAV file for the benchmarks.
//   gen_speech OUT.wav MINUTES [RATE [CHANNELS]]     (defaults 44100 Hz, 2 channels)
#include "speech_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Keeps only the low 16 bits of v, which put32 relies on when it passes the whole value for the
// low half.
void put16(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char *p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT.wav MINUTES [RATE [CHANNELS]]\n", argv[0]);
    return 2;
  }
  // Fractions are accepted: 0.5 minutes at 44100 Hz gives 1323000 frames.
  const double minutes = std::atof(argv[2]);
  const int32_t rate = argc > 3 ? std::atoi(argv[3]) : 44100;
  const int32_t channels = argc > 4 ? std::atoi(argv[4]) : 2;
  const int64_t frames = static_cast<int64_t>(minutes * 60.0 * rate);
  const uint64_t data_bytes = static_cast<uint64_t>(frames) * channels * 2;
  // The size limit keeps the data length, and the 36 added to it below, within the header's 32-bit
  // fields.
  if (minutes <= 0 || rate <= 0 || channels <= 0 || data_bytes > 2147483600u) {
    std::fprintf(stderr, "gen_speech: bad length, rate or channel count\n");
    return 2;
  }
  std::FILE *f = std::fopen(argv[1], "wb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  unsigned char hdr[44];
  std::copy_n("RIFF", 4, hdr);
  put32(hdr + 4, static_cast<uint32_t>(36 + data_bytes));
  std::copy_n("WAVEfmt ", 8, hdr + 8);
  put32(hdr + 16, 16);
  put16(hdr + 20, 1);
  put16(hdr + 22, static_cast<uint32_t>(channels));
  put32(hdr + 24, static_cast<uint32_t>(rate));
  put32(hdr + 28, static_cast<uint32_t>(rate * channels * 2));
  put16(hdr + 32, static_cast<uint32_t>(channels * 2));
  put16(hdr + 34, 16);
  std::copy_n("data", 4, hdr + 36);
  put32(hdr + 40, static_cast<uint32_t>(data_bytes));
  // Carries any write failure forward: the loop stops on it, and the exit status depends on it.
  bool ok = std::fwrite(hdr, 1, sizeof hdr, f) == sizeof hdr;

  // One generator serves all blocks and carries on where the last call ended, so the block size
  // leaves no seams.
  bench::speech_signal sig(rate, channels, 1);
  constexpr int64_t block = 65536;
  std::vector<float> x(static_cast<size_t>(block * channels));
  std::vector<unsigned char> pcm(x.size() * 2);
  for (int64_t done = 0; ok && done < frames; done += block) {
    const int64_t n = frames - done < block ? frames - done : block;
    sig.fill(x.data(), n);
    const size_t values = static_cast<size_t>(n * channels);
    for (size_t i = 0; i < values; ++i) {
      // Samples lie in [-1, 1], so codes stay within -32767 to 32767 and fit int16_t.
      const long code = std::lround(static_cast<double>(x[i]) * 32767.0);
      put16(pcm.data() + 2 * i, static_cast<uint32_t>(static_cast<int16_t>(code)));
    }
    ok = std::fwrite(pcm.data(), 2, values, f) == values;
  }
  // Closing comes first in the test so that it happens even after a failed write. It also reports
  // errors that appear only when buffered data is flushed.
  if (std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "gen_speech: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
