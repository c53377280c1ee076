/*
 * Defines the parameters of the legacy modulation sources on the DSP side: names, ranges, initial
 * values, and whether each one ramps or can be modulated. Each source's constructor hands its rows
 * to a base class, and parameters are then reached by index, so the order of the rows matters. The
 * MIDI model has no parameters itself and only gives access to its child sources by index.
 */
#include <corvessa/lanehost/LegacySourceDspModels.h>

#include <stdexcept>

namespace corvessa::braidline {

namespace {

using enum TwinMapper;

// {name, mapper, a, b, offset, initial, ramped, modulatable}
TwinRow ramped(const wchar_t* name, TwinMapper m, float a, float b, float initial, bool modulatable = true) {
  return {name, m, a, b, 0.0f, initial, true, modulatable};
}
// Stepped rows use the Int mapper and never ramp, so a change takes effect as a jump.
TwinRow stepped(const wchar_t* name, float a, float b, int initial, bool modulatable) {
  return {name, Int, a, b, 0.0f, static_cast<float>(initial), false, modulatable};
}
// Neither ramped nor modulatable; used for input levels, the visible flag and the MIDI outputs.
TwinRow plain(const wchar_t* name, TwinMapper m, float a, float b, float initial) {
  return {name, m, a, b, 0.0f, initial, false, false};
}

// The envelope times use a power curve, which the shared twin mappers do not offer.
void usePowerMapper(DspParameter& p) {
  // The parameter keeps only a pointer to the mapper, which must therefore outlive it; being
  // static, one instance serves all envelope times.
  static const PowMapper<float> kTimeMapper(0.0f, 10.0f, 4.0f);
  p.mapper = &kTimeMapper;
  // The value stays, but its normalized position has to be computed again for the new curve: on
  // the linear row, 0.1 of 10 would sit at 0.01.
  p.normalized = p.normalizedBase = kTimeMapper.rawToNormalized(p.value);
}

}  // namespace

// Shape, Retrigger and Sync Mode are numeric codes; convertLegacyLfo tests the same values, such
// as shapes 4 and 5 for noise.
LfoModulationSourceDspModel::LfoModulationSourceDspModel()
    : LegacyAudioSourceDspModel<10>({ramped(L"Rate", Exp, 0.1f, 50.0f, 1.0f),
                                     stepped(L"Rate Numerator", 1, 64, 4, true),
                                     stepped(L"Rate Denominator", 0, 6, 4, true),
                                     stepped(L"Sync Mode", 0, 1, 0, true),
                                     ramped(L"Depth", Lin, 0.0f, 1.0f, 1.0f),
                                     stepped(L"Shape", 0, 5, 0, true),
                                     ramped(L"Phase", Lin, -0.5f, 0.5f, 0.0f),
                                     ramped(L"Threshold", Lin, 0.0f, 1.0f, 0.1f),
                                     stepped(L"Retrigger", 0, 2, 0, true),
                                     plain(L"Input Level", Lin, 0.0f, 1.0f, 0.0f)}) {
  inputSource.init();
}

// Depth reaches 3 here, unlike the LFO's 1, which is why convertLegacyEnvelope treats depths above
// 1 separately.
EnvelopeModulationSourceDspModel::EnvelopeModulationSourceDspModel()
    : LegacyAudioSourceDspModel<10>({ramped(L"Attack", Lin, 0.0f, 10.0f, 0.1f),
                                     ramped(L"Decay", Lin, 0.0f, 10.0f, 0.1f),
                                     ramped(L"Sustain", Lin, 0.0f, 1.0f, 1.0f),
                                     ramped(L"Release", Lin, 0.0f, 10.0f, 0.1f),
                                     ramped(L"Depth", Lin, 0.0f, 3.0f, 1.0f),
                                     ramped(L"Threshold", Lin, 0.0f, 1.0f, 0.1f),
                                     stepped(L"Linear", 0, 1, 1, false),
                                     stepped(L"Legato", 0, 1, 1, false),
                                     stepped(L"Mode", 0, 2, 0, true),
                                     plain(L"Input Level", Lin, 0.0f, 1.0f, 0.0f)}) {
  // Runs after the base has built the rows, since it replaces the mapper they were given.
  for (int i : {Attack, Decay, Release}) usePowerMapper(getParameter(i));
  inputSource.init();
}

PitchModulationSourceDspModel::PitchModulationSourceDspModel()
    : LegacyAudioSourceDspModel<7>({stepped(L"Lowest Note", 24, 108, 36, false),
                                     stepped(L"Highest Note", 24, 108, 84, false),
                                     ramped(L"Sensitivity", Lin, 0.0f, 1.0f, 0.5f, false),
                                     stepped(L"Root", 24, 108, 69, false),
                                     ramped(L"Threshold", Lin, 0.0f, 1.0f, 0.0031622776f, false),
                                     plain(L"Input Level", Lin, 0.0f, 1.0f, 0.0f),
                                     plain(L"Visible", None, 0.0f, 0.0f, 0.0f)}) {
  inputSource.init();
}

MidiModWheelModulationSourceDspModel::MidiModWheelModulationSourceDspModel()
    : LegacyMidiValueDspModel({ramped(L"Mod Wheel", Lin, 0.0f, 1.0f, 0.0f, false)}) {}

// Bipolar, unlike the other MIDI values: the wheel rests at 0 in the middle of the range.
MidiPitchWheelModulationSourceDspModel::MidiPitchWheelModulationSourceDspModel()
    : LegacyMidiValueDspModel({ramped(L"Pitch Wheel", Lin, -1.0f, 1.0f, 0.0f, false)}) {}

MidiModulationSourceDspModel::MidiModulationSourceDspModel()
    : LegacyMidiValueDspModel({ramped(L"Value", Lin, 0.0f, 1.0f, 0.0f, false)}) {}

MidiModulationSourceOutputDspModel::MidiModulationSourceOutputDspModel()
    : LegacyMidiValueDspModel({plain(L"Value", Lin, 0.0f, 1.0f, 0.0f)}) {}

LegacyMidiDspModel::LegacyMidiDspModel() = default;

// Throws for any index, because the values belong to the child components.
DspParameter& LegacyMidiDspModel::getParameter(int) {
  throw std::out_of_range("the legacy MIDI component has no parameters of its own");
}

// Index 0 is the mod wheel, 1 the pitch wheel, 2 to 10 the nine sources, and 11 upwards the
// outputs: 5 gives sources[3] and 13 gives outputs[2]. Negative indexes match no branch and throw.
DspModelComponent& LegacyMidiDspModel::getComponent(int index) {
  if (index == 0) return modWheel;
  if (index == 1) return pitchWheel;
  if (index >= 2 && index < 11) return sources[static_cast<std::size_t>(index - 2)];
  if (index >= 11 && index < kSubComponents) return outputs[static_cast<std::size_t>(index - 11)];
  throw std::out_of_range("no such legacy MIDI source");
}

}  // namespace corvessa::braidline
