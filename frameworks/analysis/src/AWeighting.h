#pragma once

#include <cmath>

// Loudness weight of a frequency in Hz (the A-weighting curve, unnormalised): the key and tuning
// detectors weigh spectral peaks the way the ear hears them.
inline double aWeighting(double f) {
  const double f2 = f * f;
  const double c1 = 12200.0 * 12200.0, c2 = 20.6 * 20.6, c3 = 107.7 * 107.7, c4 = 737.9 * 737.9;
  return c1 * f2 * f2 / ((f2 + c1) * (f2 + c2) * std::sqrt((f2 + c3) * (f2 + c4)));
}

// The same curve with the factors of its divisor in the order the key extractor's bin tables
// take them: the corner at 12200 Hz, the root of the two middle corners, then the corner at
// 20.6 Hz. The two orders differ in the last bit.
inline double aWeightingRootSecond(double f) {
  const double f2 = f * f;
  const double c1 = 12200.0 * 12200.0, c2 = 20.6 * 20.6, c3 = 107.7 * 107.7, c4 = 737.9 * 737.9;
  return c1 * f2 * f2 / ((f2 + c1) * std::sqrt((f2 + c3) * (f2 + c4)) * (f2 + c2));
}
