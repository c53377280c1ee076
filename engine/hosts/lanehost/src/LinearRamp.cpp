/*
 * Smooths gain changes by moving linearly from the previous block's target to the new one over n
 * samples. updateRamp must be called once per block and tells whether to ramp; the callers then
 * advance per sample or apply a constant gain.
 */
#include <corvessa/lanehost/LinearRamp.h>

#include <cmath>

namespace corvessa::braidline {

bool updateRamp(LinearRamp& r, float v, std::int32_t n) {
  // After a reset the value jumps to v without a ramp.
  if (r.reset) {
    r.start = r.target = r.current = v;
    r.counter = r.step = 0.0f;
    r.reset = false;
    return false;
  }
  r.counter = 0.0f;
  // The difference in single precision, as the engine's dry/wet mix forms it, compared in double.
  const double difference = static_cast<double>(v - r.target);
  if (difference > -1e-15 && difference < 1e-15) {
    r.start = r.target = r.current = v;
    r.step = 0.0f;
    return false;
  }
  // Starts from the old target, wherever the last ramp stopped.
  r.start = r.current = r.target;
  r.target = v;
  r.step = 1.0f / static_cast<float>(n);
  return true;
}

void applyGainRamp(LinearRamp& r, float* samples, std::int32_t n, float gain) {
  const bool ramping = updateRamp(r, gain, n);
  if (!ramping) {
    // A steady gain within about a millionth of 1 leaves the samples untouched.
    if (std::fabs(gain - 1.0f) <= 9.5367432e-7f) return;
    for (std::int32_t i = 0; i < n; ++i) samples[i] *= gain;
    return;
  }
  for (std::int32_t i = 0; i < n; ++i) {
    samples[i] *= r.current;
    advanceRamp(r);
  }
}

void applyStereoGainRamp(LinearRamp& r, float* left, float* right, std::int32_t n, float gain) {
  if (!updateRamp(r, gain, n)) {
    if (std::fabs(gain - 1.0f) <= 9.5367432e-7f) return;
    for (std::int32_t i = 0; i < n; ++i) {
      left[i] *= gain;
      right[i] *= gain;
    }
    return;
  }
  for (std::int32_t i = 0; i < n; ++i) {
    left[i] *= r.current;
    right[i] *= r.current;
    advanceRamp(r);
  }
}

}  // namespace corvessa::braidline
