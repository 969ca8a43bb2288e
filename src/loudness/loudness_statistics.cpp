// The figures of a span from the K-weighted energies of its 100 ms windows, which libebur128
// measures: BS.1770's gated integrated loudness over 400 ms blocks every 100 ms, and EBU Tech
// 3342's loudness range over the 3 s short-term loudness every 100 ms. The blocks are the ones
// libebur128 forms itself (a 400 ms block's mean square is the mean of its four windows'), and
// the gates and ranks are its own; building them here is what lets a span be measured in pieces on
// several threads. The short-term loudness is taken every 100 ms as FFmpeg's ebur128 filter and
// most meters take it: libebur128's own range takes it once a second, which on chapters of a few
// minutes differs by up to half a LU.
#include "loudness/loudness_meter.h"

#include "base/messages.h"

#include <algorithm>
#include <cmath>

namespace {

double loudness_of(double energy) { return 10.0 * std::log10(energy) - 0.691; }
double decibels(double linear) { return 20.0 * std::log10(linear); }

const double kAbsoluteGate = std::pow(10.0, (-70.0 + 0.691) / 10.0); // -70 LUFS

// Means of `width` consecutive energies, one a window from the width-th on, into out; how many.
size_t sliding_means(const double *e, size_t n, size_t width, double *out) {
  if (n < width) return 0;
  for (size_t j = width - 1; j < n; ++j) {
    double sum = 0.0;
    for (size_t i = j + 1 - width; i <= j; ++i)
      sum += e[i];
    out[j + 1 - width] = sum / static_cast<double>(width);
  }
  return n - width + 1;
}

// Keeps the values of v[0..n) at or above the absolute gate and then at or above the gate
// `relative` times their mean; returns how many, moved to the front.
size_t gate(double *v, size_t n, double relative) {
  size_t kept = 0;
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    if (v[i] < kAbsoluteGate) continue;
    sum += v[i];
    v[kept++] = v[i];
  }
  if (kept == 0) return 0;
  const double threshold = sum / static_cast<double>(kept) * relative;
  size_t m = 0;
  for (size_t i = 0; i < kept; ++i)
    if (v[i] >= threshold) v[m++] = v[i];
  return m;
}

double integrated(double *blocks, size_t n) {
  const size_t m = gate(blocks, n, 0.1); // -10 LU
  if (m == 0) return -HUGE_VAL;
  double sum = 0.0;
  for (size_t i = 0; i < m; ++i)
    sum += blocks[i];
  return loudness_of(sum / static_cast<double>(m));
}

double range(double *short_term, size_t n) {
  const size_t m = gate(short_term, n, 0.01); // -20 LU
  if (m == 0) return 0.0;
  std::sort(short_term, short_term + m);
  const auto low = static_cast<size_t>(static_cast<double>(m - 1) * 0.1 + 0.5);
  const auto high = static_cast<size_t>(static_cast<double>(m - 1) * 0.95 + 0.5);
  return loudness_of(short_term[high]) - loudness_of(short_term[low]);
}

} // namespace

namespace hush {

int32_t span_figures(const piece_result *pieces, size_t n, loudness_figures *out) {
  double true_peak = 0.0, sample_peak = 0.0, squares = 0.0;
  int64_t samples = 0;
  size_t windows = 0;
  for (size_t k = 0; k < n; ++k) {
    true_peak = std::max(true_peak, pieces[k].true_peak);
    sample_peak = std::max(sample_peak, pieces[k].sample_peak);
    squares += pieces[k].squares;
    samples += pieces[k].samples;
    windows += pieces[k].n_energies;
  }
  out->true_peak_dbtp = decibels(true_peak);
  out->sample_peak_db = decibels(sample_peak);
  out->rms_db = samples > 0 ? 10.0 * std::log10(squares / static_cast<double>(samples)) : -HUGE_VAL;
  // The windows in order, then room for the blocks.
  heap_ptr<double> e(static_cast<double *>(std::malloc(sizeof(double) * (2 * windows + 1))));
  if (!e) {
    hush_set_error(msg::out_of_memory);
    return -1;
  }
  double *at = e.get();
  for (size_t k = 0; k < n; ++k)
    at = std::copy(pieces[k].energies.get(), pieces[k].energies.get() + pieces[k].n_energies, at);
  double *blocks = e.get() + windows;
  out->integrated_lufs = integrated(blocks, sliding_means(e.get(), windows, 4, blocks));
  out->range_lu = range(blocks, sliding_means(e.get(), windows, 30, blocks));
  return 0;
}

} // namespace hush
