#pragma once
// The held-tone figure shared by the pitch quality measure and the unit's tests.
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace pitchbench {

// Tone to residual of a held tone in signal[from, from + len): the signal is fitted by least squares with
// sinusoids at exactly the fundamental and its harmonics (up to the 10th, below 0.45 of the rate);
// the level of the fit against what it leaves, in dB. Anything a pitch shifter adds to a held tone
// — a leftover of the original pitch, a flutter, noise, a wrong frequency — counts against it.
inline double toneToResidual(const std::vector<float>& signal, std::size_t from, std::size_t len, double rate,
                             double fundamental) {
  std::vector<double> freqs;
  for (int h = 1; h <= 10 && fundamental * h < 0.45 * rate; ++h) freqs.push_back(fundamental * h);
  const std::size_t k = 2 * freqs.size();
  std::vector<double> a(k * k, 0.0), b(k, 0.0), row(k);
  auto regressors = [&](std::size_t i) {
    const double t = double(from + i) / rate;
    for (std::size_t j = 0; j < freqs.size(); ++j) {
      row[2 * j] = std::cos(2 * M_PI * freqs[j] * t);
      row[2 * j + 1] = std::sin(2 * M_PI * freqs[j] * t);
    }
  };
  for (std::size_t i = 0; i < len; ++i) {
    regressors(i);
    const double y = signal[from + i];
    for (std::size_t p = 0; p < k; ++p) {
      b[p] += row[p] * y;
      for (std::size_t q = 0; q < k; ++q) a[p * k + q] += row[p] * row[q];
    }
  }
  // Gaussian elimination with partial pivoting; the system is small and well conditioned.
  for (std::size_t c = 0; c < k; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < k; ++r)
      if (std::fabs(a[r * k + c]) > std::fabs(a[pivot * k + c])) pivot = r;
    for (std::size_t q = 0; q < k; ++q) std::swap(a[c * k + q], a[pivot * k + q]);
    std::swap(b[c], b[pivot]);
    for (std::size_t r = c + 1; r < k; ++r) {
      const double f = a[r * k + c] / a[c * k + c];
      for (std::size_t q = c; q < k; ++q) a[r * k + q] -= f * a[c * k + q];
      b[r] -= f * b[c];
    }
  }
  std::vector<double> x(k);
  for (std::size_t c = k; c-- > 0;) {
    double v = b[c];
    for (std::size_t q = c + 1; q < k; ++q) v -= a[c * k + q] * x[q];
    x[c] = v / a[c * k + c];
  }
  double tone = 0, rest = 0;
  for (std::size_t i = 0; i < len; ++i) {
    regressors(i);
    double fit = 0;
    for (std::size_t p = 0; p < k; ++p) fit += x[p] * row[p];
    tone += fit * fit;
    rest += std::pow(signal[from + i] - fit, 2);
  }
  return 10 * std::log10(tone / std::max(rest, 1e-300));
}

}  // namespace pitchbench
