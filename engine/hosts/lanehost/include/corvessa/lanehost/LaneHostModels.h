#pragma once

#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/modulation/ModulatorModels.h>
#include <corvessa/runtime/DataStream.h>
#include <corvessa/runtime/Registry.h>

#include <array>

// The components of the lane hosts' editor models, first written for Braidline (whose names they
// keep) and used by Cairnbox as they stand: the seven lanes, the master section, the per-voice
// modulator displays, and the fixed modulation sources through which states of older versions
// route their modulation (two LFOs, two envelopes, a pitch tracker and the MIDI sources). They
// only hold values; the DSP side mirrors every parameter in the same order.
namespace corvessa::braidline {

struct BraidlineConstants {
  enum class OutputMode : std::int32_t { Main = 0, MainAndAux = 1, AuxOnly = 2, Count = 3 };
};

struct LfoModulationSourceConstants {
  enum class RetriggerMode : std::int32_t { Off = 0, On = 1, SampleAndHold = 2, Count = 3 };
  enum class Shape : std::int32_t { Sine, Triangle, Square, Saw, SmoothNoise, SteppedNoise, Count };
  enum class SyncMode : std::int32_t { Free = 0, Sync = 1, Count = 2 };
  enum class SyncDenominator : std::int32_t { Quarter, QuarterTriplet, Eighth, EighthTriplet, Sixteenth,
                                              SixteenthTriplet, ThirtySecond, Count };
};

struct EnvelopeModulationSourceConstants {
  enum class RetriggerMode : std::int32_t { Peak = 0, Rms = 1, Adsr = 2, Count = 3 };
};

// The four-character id of a host's main input.
inline constexpr std::int32_t kMainInputId = fourCharId("main");

// A note number as its name: 60 "C4", 61 "C#4". Reading takes a letter, an optional "#" or
// "b" and an octave (4 when the text ends first).
template <typename T> class PitchLimitFormatter;

template <>
class PitchLimitFormatter<std::int32_t> : public NoOffsetParameterFormatter<std::int32_t> {
 public:
  std::wstring format(std::int32_t note) const override;
  std::int32_t parse(const std::wstring& text) const override;
};

// The note name and its frequency: 69 "A4 (440.0 Hz)".
template <typename T> class PitchRootFormatter;

template <>
class PitchRootFormatter<std::int32_t> : public PitchLimitFormatter<std::int32_t> {
 public:
  std::wstring format(std::int32_t note) const override;
};

// The formatters of the enumerations above.
boost::shared_ptr<const EnumFormatter<BraidlineConstants::OutputMode>> outputModeFormatter();

// One lane: its controls, meter, latency alignment values and knotlet chain.
class LaneEditorModel : public FixedComponent {
 public:
  LaneEditorModel();
  boost::shared_ptr<ParameterBase> globalTimeOffsetParameter() override { return parameter(9); }

  BoolParameter enabled;
  FloatParameter gain;
  FloatParameter pan;
  FloatParameter mix;
  FloatParameter post;
  BoolParameter mute;
  BoolParameter solo;
  FloatParameter vuLevel;
  IntParameter latencyCompensationDelay;
  IntParameter gto;
  MasterKnotletList knotlets;
};

class MasterEditorModel : public FixedComponent {
 public:
  MasterEditorModel();

  FloatParameter mainGain;
  FloatParameter vuLeft;
  FloatParameter vuRight;
  FloatParameter peakLeft;
  FloatParameter peakRight;
  FloatParameter mainMix;
};

// Where each of the 32 modulators currently is, for one voice.
class VoiceInfoEditorModel : public FixedComponent {
 public:
  VoiceInfoEditorModel();
  std::array<ModulatorHistoryEditorModel, 32> positions;
};

using ValueStream = DataStream<float, 1000>;

class LfoModulationSourceEditorModel : public FixedComponent {
 public:
  LfoModulationSourceEditorModel();

  FloatParameter rate;
  IntParameter rateNumerator;
  Parameter<LfoModulationSourceConstants::SyncDenominator> rateDenominator;
  Parameter<LfoModulationSourceConstants::SyncMode> syncMode;
  FloatParameter depth;
  Parameter<LfoModulationSourceConstants::Shape> shape;
  FloatParameter phase;
  FloatParameter threshold;
  Parameter<LfoModulationSourceConstants::RetriggerMode> retrigger;
  FloatParameter inputLevel;
  boost::shared_ptr<ValueStream> valueStream;
  MasterInputSlot inputSource;
  ModulationSourceEditorModel source;
};

class EnvelopeModulationSourceEditorModel : public FixedComponent {
 public:
  EnvelopeModulationSourceEditorModel();

  FloatParameter attack;
  FloatParameter decay;
  FloatParameter sustain;
  FloatParameter release;
  FloatParameter depth;
  FloatParameter threshold;
  BoolParameter linear;
  BoolParameter legato;
  Parameter<EnvelopeModulationSourceConstants::RetriggerMode> mode;
  FloatParameter inputLevel;
  boost::shared_ptr<ValueStream> valueStream;
  MasterInputSlot inputSource;
  ModulationSourceEditorModel source;
};

class PitchModulationSourceEditorModel : public FixedComponent {
 public:
  PitchModulationSourceEditorModel();

  IntParameter lowestNote;
  IntParameter highestNote;
  FloatParameter sensitivity;
  IntParameter root;
  FloatParameter threshold;
  FloatParameter inputLevel;
  BoolParameter visible;
  boost::shared_ptr<ValueStream> valueStream;
  MasterInputSlot inputSource;
  ModulationSourceEditorModel source;
};

class MidiModWheelModulationSourceEditorModel : public FixedComponent {
 public:
  MidiModWheelModulationSourceEditorModel();
  FloatParameter value;
  ModulationSourceEditorModel source;
};

class MidiPitchWheelModulationSourceEditorModel : public FixedComponent {
 public:
  MidiPitchWheelModulationSourceEditorModel();
  FloatParameter value;
  ModulationSourceEditorModel source;
};

class MidiModulationSourceEditorModel : public FixedComponent {
 public:
  MidiModulationSourceEditorModel();
  FloatParameter value;
  ModulationSourceEditorModel source;
};

class MidiModulationSourceOutputEditorModel : public FixedComponent {
 public:
  MidiModulationSourceOutputEditorModel();
  FloatParameter value;
};

// Sub-components: mod wheel, pitch wheel, MIDI sources 1 to 9, outputs 1 to 3.
class LegacyMidiEditorModel : public FixedComponent {
 public:
  LegacyMidiEditorModel();
  MidiModWheelModulationSourceEditorModel modWheel;
  MidiPitchWheelModulationSourceEditorModel pitchWheel;
  std::array<MidiModulationSourceEditorModel, 9> sources;
  std::array<MidiModulationSourceOutputEditorModel, 3> outputs;
};

}  // namespace corvessa::braidline

