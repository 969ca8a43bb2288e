// A deterministic speech-like test signal: syllable-shaped bursts of voiced noise grouped into
// utterances of 10 to 40 syllables, separated by pauses of 0.3 to 3 s over a faint hiss.
#ifndef HUSHCUT_BENCH_SPEECH_SIGNAL_H
#define HUSHCUT_BENCH_SPEECH_SIGNAL_H

#include <cmath>
#include <cstdint>

namespace bench {

class speech_signal {
public:
  speech_signal(int32_t rate, int32_t channels, uint64_t seed)
      : rate_(rate), channels_(channels), state_(seed * 0x9E3779B97F4A7C15ull + 1) {
    start_pause();
  }

  // Writes frames interleaved frames of values in [-1, 1]; successive calls continue the signal.
  void fill(float *out, int64_t frames) {
    for (int64_t i = 0; i < frames; ++i) {
      while (left_ == 0)
        next_segment();
      --left_;
      double env = 0.0;
      if (voiced_) { // sin^2 rise and fall over the syllable, by rotation
        rotate(env_c_, env_s_, env_dc_, env_ds_);
        env = amp_ * env_s_ * env_s_;
      }
      // Low-passed noise gives the hiss and the fricative part; a tone and its octave the voicing.
      noise_ += 0.25 * (uniform() * 2.0 - 1.0 - noise_);
      rotate(osc_c_, osc_s_, osc_dc_, osc_ds_);
      const double voice = 0.6 * osc_s_ + 0.5 * osc_s_ * osc_c_;
      const double v = env * (voice + 0.8 * noise_) + 0.0008 * noise_;
      for (int32_t c = 0; c < channels_; ++c) {
        const double ch = c == 0 ? v : v * (1.0 - 0.07 * c) + 0.0003 * (uniform() - 0.5);
        out[i * channels_ + c] = static_cast<float>(ch > 1.0 ? 1.0 : (ch < -1.0 ? -1.0 : ch));
      }
    }
  }

private:
  double uniform() { // xorshift64*, top 53 bits
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<double>((state_ * 0x2545F4914F6CDD1Dull) >> 11) * (1.0 / 9007199254740992.0);
  }
  static void rotate(double &c, double &s, double dc, double ds) {
    const double nc = c * dc - s * ds;
    s = s * dc + c * ds;
    c = nc;
  }
  double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  void set_length(double seconds) {
    len_ = static_cast<int64_t>(seconds * rate_) + 1;
    left_ = len_;
  }
  void start_pause() {
    voiced_ = false;
    syllables_ = 10 + static_cast<int32_t>(uniform() * 31.0);
    set_length(between(0.3, 3.0));
  }
  void next_segment() {
    if (voiced_) { // a syllable ended: a short gap inside the utterance, or a pause after it
      voiced_ = false;
      if (--syllables_ <= 0) {
        start_pause();
      } else {
        set_length(between(0.02, 0.15));
      }
      return;
    }
    voiced_ = true;
    amp_ = between(0.05, 0.5);
    set_length(between(0.08, 0.35));
    const double pi = 3.141592653589793;
    env_c_ = 1.0;
    env_s_ = 0.0;
    env_dc_ = std::cos(pi / static_cast<double>(len_));
    env_ds_ = std::sin(pi / static_cast<double>(len_));
    const double f0 = between(90.0, 220.0);
    osc_dc_ = std::cos(2.0 * pi * f0 / rate_);
    osc_ds_ = std::sin(2.0 * pi * f0 / rate_);
    // Restart the tone on the unit circle so that rounding never lets it grow or fade.
    const double r = std::sqrt(osc_c_ * osc_c_ + osc_s_ * osc_s_);
    osc_c_ /= r;
    osc_s_ /= r;
  }

  double rate_;
  int32_t channels_;
  uint64_t state_;
  bool voiced_ = false;
  int32_t syllables_ = 0;
  int64_t len_ = 1, left_ = 0;
  double amp_ = 0.0, noise_ = 0.0;
  double env_c_ = 1.0, env_s_ = 0.0, env_dc_ = 1.0, env_ds_ = 0.0;
  double osc_c_ = 1.0, osc_s_ = 0.0, osc_dc_ = 1.0, osc_ds_ = 0.0;
};

} // namespace bench

#endif
