// The per-block linear ramp of a gain, mix or send value in a Braidline voice: the engine's dry/wet
// mix state, whose `reset` flag means "take the next value at once".
#pragma once

#include <corvessa/runtime/Services.h>

#include <cstdint>

namespace corvessa::braidline {

using LinearRamp = DryWetMixState;

// A ramp that takes its first value at once.
inline LinearRamp firstUseRamp() {
  LinearRamp r;
  r.reset = true;
  return r;
}

// One step along a ramping block: the counter grows by one and the value is formed
// start + (target - start) * counter * step, left to right, which decides its last bit in blocks
// whose length is not a power of two.
inline void advanceRamp(LinearRamp& r) {
  r.counter += 1.0f;
  r.current = r.start + (r.target - r.start) * r.counter * r.step;
}

// Brings the ramp to value v for a block of n samples; returns whether it ramps in this block.
bool updateRamp(LinearRamp& ramp, float v, std::int32_t n);

// Multiplies n samples by the ramped gain: sample i takes the current value, then the ramp
// advances. A block that does not ramp and whose gain is within 2^-20 of 1 is left untouched.
void applyGainRamp(LinearRamp& ramp, float* samples, std::int32_t n, float gain);

// The same with one ramp for both channels of a pair.
void applyStereoGainRamp(LinearRamp& ramp, float* left, float* right, std::int32_t n, float gain);

}  // namespace corvessa::braidline
