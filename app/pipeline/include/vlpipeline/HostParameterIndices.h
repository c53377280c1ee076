// The host parameter indices passes two and three write into the engine's units through the
// bridge, and the automation slots of the "Dynamics" preset they reach. The preset generator
// binds the same slots when it writes that preset, so both sides take them from here; the header
// needs nothing but the standard library.
#pragma once

#include <array>
#include <cstddef>

namespace vl::pipeline::hostparams {

// ---- Braidline ---------------------------------------------------------------------------------

// Crossover n (1..3) between bands n and n + 1.
constexpr int crossover(int n) { return n - 1; }
// The gains of lanes 6 and 7, which stay on and empty in every pass-two preset: the pass's
// neutral gain and its level offset.
inline constexpr int kLane6Gain = 34;
inline constexpr int kLane7Gain = 40;

// Automation slot `slot` (1-based) as a host index: slots 1..36 follow index 112, the later ones
// come after two host parameters that are not slots.
constexpr int hostIndexOfSlot(int slot) { return slot <= 36 ? 112 + slot : 114 + slot; }

// What pass two writes into each band of the "Dynamics" preset: the Dynamics in lane b + 1 has
// the named parameter bound to automation slot firstSlot + b (b = 0..3).
enum class DynamicsParameter { HighThreshold, HighRatio, Attack, Release, InGain, OutGain, LowThreshold, LowRatio, Knee };
struct BandBinding {
  int firstSlot;
  const wchar_t* parameter;
};
inline constexpr std::array<BandBinding, 9> kDynamicsBindings = {{
    {5, L"High Threshold"},
    {9, L"High Ratio"},
    {13, L"Attack"},
    {17, L"Release"},
    {21, L"In Gain"},
    {25, L"Out Gain"},
    {29, L"Low Threshold"},
    {33, L"Low Ratio"},
    {37, L"Knee"},
}};
inline constexpr int kDynamicsBands = 4;

constexpr int dynamicsIndex(DynamicsParameter p, int band) {
  return hostIndexOfSlot(kDynamicsBindings[static_cast<std::size_t>(p)].firstSlot + band);
}
// The first band's indices run 117, 121, ... 145, then 151 past the two that are not slots.
static_assert(dynamicsIndex(DynamicsParameter::HighThreshold, 0) == 117);
static_assert(dynamicsIndex(DynamicsParameter::LowRatio, 3) == 148);
static_assert(dynamicsIndex(DynamicsParameter::Knee, 0) == 151);

// ---- Limiter -----------------------------------------------------------------------------------

// Host index 0 is the unit's "Enabled"; pass three sets the next three.
inline constexpr int kLimiterInputGain = 1;
inline constexpr int kLimiterOutputGain = 2;
inline constexpr int kLimiterThreshold = 3;

}  // namespace vl::pipeline::hostparams
