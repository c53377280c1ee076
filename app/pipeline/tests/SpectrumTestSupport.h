#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace vl::pipeline::testing {

// Frequency of the strongest partial between `low` and `high` Hz: the peak of the Hann-windowed
// spectrum of the first channel (frames `skip` to the end less `skip`), found on a 0.05 Hz grid
// and refined by ternary search on its magnitude. `Buffer` needs `frames()` and `at(frame, channel)`.
template <typename Buffer>
double peakFrequency(const Buffer& a, double rate, std::size_t skip, double low, double high) {
  const std::size_t n = a.frames() > 2 * skip ? a.frames() - 2 * skip : 0;
  if (n < 2) return 0;
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = double(a.at(skip + i, 0)) * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1)));
  auto magnitude = [&](double hz) {
    // A rotating phasor in place of a sine and cosine per sample.
    const std::complex<double> step = std::polar(1.0, -2 * M_PI * hz / rate);
    std::complex<double> phasor = 1, sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      sum += x[i] * phasor;
      phasor *= step;
      if ((i & 1023) == 1023) phasor /= std::abs(phasor);
    }
    return std::abs(sum);
  };
  double best = low, bestMagnitude = -1;
  for (double hz = low; hz <= high; hz += 0.05) {
    const double m = magnitude(hz);
    if (m > bestMagnitude) bestMagnitude = m, best = hz;
  }
  double lo = best - 0.05, hi = best + 0.05;
  for (int i = 0; i < 40; ++i) {
    const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
    if (magnitude(m1) < magnitude(m2))
      lo = m1;
    else
      hi = m2;
  }
  return (lo + hi) / 2;
}

}  // namespace vl::pipeline::testing
