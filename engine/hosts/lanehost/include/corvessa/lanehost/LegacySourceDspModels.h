// The DSP side of the fixed modulation sources that Braidline states of older versions carry: two
// LFOs, two envelopes, a pitch tracker and the legacy MIDI sources. They mirror the editor-side
// sources parameter for parameter so that flat indices line up; the voices do not run them, so
// their ring columns keep reading 0.
#pragma once

#include <corvessa/lanehost/LaneHostModels.h>
#include <corvessa/model/ModelItems.h>
#include <corvessa/model/ModulationDspModels.h>

#include <array>
#include <cstdint>

namespace corvessa::braidline {

// Ring columns of the modulation sources (equal to their source ids in the editor model).
namespace ring {
inline constexpr std::int32_t kMacro1 = 0;  // 8
inline constexpr std::int32_t kLfo1 = 8;    // 2
inline constexpr std::int32_t kEnvelope1 = 10;  // 2
inline constexpr std::int32_t kPitch = 12;
inline constexpr std::int32_t kLegacyModWheel = 13;
inline constexpr std::int32_t kLegacyPitchWheel = 14;
inline constexpr std::int32_t kLegacyMidi1 = 15;  // 9
inline constexpr std::int32_t kModulator1 = 24;  // 32
inline constexpr std::int32_t kMidiModWheel = 56;
inline constexpr std::int32_t kSourceCount = 57;
}  // namespace ring

// A legacy LFO, envelope or pitch source: its parameters, its display stream (set by the
// factory), the audio input it listens to, and its ring column.
template <std::size_t kParameters>
class LegacyAudioSourceDspModel : public TableDspModelOf<kParameters> {
 public:
  using TableDspModelOf<kParameters>::TableDspModelOf;
  boost::shared_ptr<ValueStream> valueStream;
  InputSourceDsp inputSource;  // both ids -1 until the editor side selects
  std::int32_t ringIndex = -1;
};

class LfoModulationSourceDspModel : public LegacyAudioSourceDspModel<10> {
 public:
  enum : int { Rate, RateNumerator, RateDenominator, SyncMode, Depth, Shape, Phase, Threshold, Retrigger, InputLevel };
  LfoModulationSourceDspModel();
};

class EnvelopeModulationSourceDspModel : public LegacyAudioSourceDspModel<10> {
 public:
  enum : int { Attack, Decay, Sustain, Release, Depth, Threshold, Linear, Legato, Mode, InputLevel };
  EnvelopeModulationSourceDspModel();
};

class PitchModulationSourceDspModel : public LegacyAudioSourceDspModel<7> {
 public:
  enum : int { LowestNote, HighestNote, Sensitivity, Root, Threshold, InputLevel, Visible };
  PitchModulationSourceDspModel();
};

// One legacy MIDI value: a single parameter and, for the sources, a ring column.
class LegacyMidiValueDspModel : public TableDspModelOf<1> {
 public:
  using TableDspModelOf<1>::TableDspModelOf;
  std::int32_t ringIndex = -1;  // -1 for the outputs
};

class MidiModWheelModulationSourceDspModel : public LegacyMidiValueDspModel {
 public:
  MidiModWheelModulationSourceDspModel();
};

class MidiPitchWheelModulationSourceDspModel : public LegacyMidiValueDspModel {
 public:
  MidiPitchWheelModulationSourceDspModel();
};

class MidiModulationSourceDspModel : public LegacyMidiValueDspModel {
 public:
  MidiModulationSourceDspModel();
};

class MidiModulationSourceOutputDspModel : public LegacyMidiValueDspModel {
 public:
  MidiModulationSourceOutputDspModel();
};

// No parameters of its own; sub-components: mod wheel, pitch wheel, sources 1-9, outputs 1-3.
class LegacyMidiDspModel : public DspModelComponent {
 public:
  static constexpr int kSubComponents = 14;
  LegacyMidiDspModel();
  DspParameter& getParameter(int index) override;
  int getParameterCount() const override { return 0; }
  DspModelComponent& getComponent(int index) override;
  int getComponentCount() const override { return kSubComponents; }

  MidiModWheelModulationSourceDspModel modWheel;
  MidiPitchWheelModulationSourceDspModel pitchWheel;
  std::array<MidiModulationSourceDspModel, 9> sources;
  std::array<MidiModulationSourceOutputDspModel, 3> outputs;
};

}  // namespace corvessa::braidline
