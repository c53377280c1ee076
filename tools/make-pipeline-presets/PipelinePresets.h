// The Braidline states that the file enhancer's second pass loads into its bridge units ("Gain",
// "Dynamics", "Warmth1", "Warmth2" in "quarrion presets"). They are made here by code, through
// the engine itself, so that every position and value in them is the engine's own: Braidline is
// opened as the bridge opens it, knotlets go into its lanes, the pass's indices are bound to
// their parameters, and the controller writes its whole state.
#pragma once

#include <vlpipeline/HostParameterIndices.h>

#include <array>
#include <cstdint>
#include <string>

namespace corvessa {
class RootContext;
class Controller;
namespace braidline {
class BraidlineEditorModel;
}
}  // namespace corvessa

namespace corvessa::pipelinepresets {

enum class Preset { Gain, Dynamics, Warmth1, Warmth2 };
inline constexpr std::array<Preset, 4> kPresets = {Preset::Gain, Preset::Dynamics, Preset::Warmth1, Preset::Warmth2};

// "Gain", "Dynamics", "Warmth1", "Warmth2": the resource names pass two asks for.
const char* presetName(Preset preset);

// The state is made at this rate with one voice; the pass loads it at any rate.
inline constexpr float kSampleRate = 44100.0f;

// Where pass two writes into a band b (0..3) of the "Dynamics" preset: Braidline's automation
// slot (1-based) first + b, bound to the named parameter of the Dynamics in lane b + 1. The pass
// reads the same table for its host indices.
using vl::pipeline::hostparams::BandBinding;
using vl::pipeline::hostparams::kDynamicsBindings;

// The splits the "Dynamics" preset stores: pass two writes the template's crossovers in the
// order 3, 2, 1 and a host poll reads them back 1, 2, 3; from these values no write of a
// crossover 1 below 370 Hz and a crossover 2 above it is moved by the split ordering.
inline constexpr std::array<float, 4> kDynamicsSplits = {60.0f, 400.0f, 12000.0f, 12000.0f};
// The warmth presets' bands: lows, the body, highs.
inline constexpr std::array<float, 4> kWarmthSplits = {120.0f, 2500.0f, 12000.0f, 12000.0f};

// Crunchwell in a warmth lane. Drive and Mix are tuned for the harmonic distortion of a 440 Hz
// sine at -18 dB RMS: about 0.8 % for "Warmth1", about 2.8 % for "Warmth2".
struct Saturation {
  int lane;  // 1-based
  float drive;
  float mix;
};
inline constexpr Saturation kWarmth1[] = {{2, 0.1f, 0.2f}};
inline constexpr Saturation kWarmth2[] = {{1, 0.2f, 0.3f}, {2, 0.2f, 0.3f}};

// Writes the preset's content into a fresh Braidline instance (its model, its controller and
// the root context its knotlets live in).
void author(Preset preset, braidline::BraidlineEditorModel& model, Controller& controller, RootContext& root);

// The preset's bytes: Braidline's whole state (format 6, level 1) as the bridge would read it
// back from an instance opened through the engine's registry and given the content. Throws
// std::runtime_error when Braidline or a knotlet type cannot be made.
std::string makePreset(Preset preset);

// Registers Braidline and the engine's own knotlet types as the engine bundle does, unless
// Braidline is registered already; false when the registry refuses them.
bool registerEngineTypes();

}  // namespace corvessa::pipelinepresets
