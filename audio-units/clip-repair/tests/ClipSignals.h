/*
 * Builds sine waves, cuts them flat at a level to imitate clipping, and measures how far two
 * signals differ.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

// Signals for the repair tests.
namespace cliptest {

// `phase` is in radians.
inline std::vector<float> sine(std::size_t n, double frequency, double amplitude, double rate = 44100.0,
                               double phase = 0.3) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = float(amplitude * std::sin(2 * M_PI * frequency * double(i) / rate + phase));
  return s;
}

// Takes its own copy, so the caller's unclipped signal survives for comparison.
inline std::vector<float> clip(std::vector<float> s, float level) {
  for (float& v : s) v = std::clamp(v, -level, level);
  return s;
}

// RMS of a - b over [from, to).
inline double rmsError(const std::vector<float>& a, const std::vector<float>& b, std::size_t from, std::size_t to) {
  // Needs from < to, and both signals at least `to` samples long.
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return std::sqrt(sum / double(to - from));
}

}  // namespace cliptest
