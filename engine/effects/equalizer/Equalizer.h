// Tierband EQ ("qteq"): a parametric equaliser of up to 32 filter sections on a left/right or
// mid/side pair, with an output gain, a global cutoff offset in semitones, four output meters and
// the reference curve it shares with the Etchband EQ. This header holds its parameter models: the
// filter section, the plug-in model and their DSP-side twins.
#pragma once

#include "GraphicEq.h"

#include <array>
#include <cstdint>

namespace corvessa::equalizer {

inline constexpr std::int32_t kModelVersion = 1032;
inline constexpr int kFlatParameterCount = 926;
inline constexpr int kHostParameterCount = 198;
inline constexpr int kSections = 32;

struct FilterSectionConstants {
  enum Type : std::int32_t { HighCut, LowCut, Notch, LowShelf, Peak, HighShelf };
  enum Order : std::int32_t { Order6, Order12, Order18, Order24, Order36, Order48, Order72, Order96 };
  enum StereoMode : std::int32_t { Stereo, A, B };
};

struct EqualizerConstants {
  enum Oversample : std::int32_t { OversampleOff, X2, Auto };
  enum EqMode : std::int32_t { LeftRight, MidSide };
  enum SpectrumFalloff : std::int32_t { FalloffOff, Slow, Medium, Fast };
  enum SpectrumViewMode : std::int32_t { Exact, Semitone, ThirdOctave, Octave };
};

}  // namespace corvessa::equalizer

namespace corvessa {
template <>
struct EnumTraits<equalizer::FilterSectionConstants::Type> {
  static constexpr std::int32_t count = 6;
};
template <>
struct EnumTraits<equalizer::FilterSectionConstants::Order> {
  static constexpr std::int32_t count = 8;
};
template <>
struct EnumTraits<equalizer::FilterSectionConstants::StereoMode> {
  static constexpr std::int32_t count = 3;
};
template <>
struct EnumTraits<equalizer::EqualizerConstants::Oversample> {
  static constexpr std::int32_t count = 3;
};
template <>
struct EnumTraits<equalizer::EqualizerConstants::EqMode> {
  static constexpr std::int32_t count = 2;
};
template <>
struct EnumTraits<equalizer::EqualizerConstants::SpectrumFalloff> {
  static constexpr std::int32_t count = 4;
};
template <>
struct EnumTraits<equalizer::EqualizerConstants::SpectrumViewMode> {
  static constexpr std::int32_t count = 4;
};
}  // namespace corvessa

namespace corvessa::equalizer {

// Positions of a section's parameters.
enum SectionParameter : int { Active, Enabled, SortOrder, Type, RollOff, Cutoff, Q, SectionGain, StereoParameter };

enum Own : int {
  Oversample,
  PerformOversampling,
  Mix,
  CurrentMsLeft,
  CurrentPeakLeft,
  CurrentMsRight,
  CurrentPeakRight,
  EqModeParameter,
  Falloff,
  Spectrum,
  Configuration,
  Gain,
  Offset,
  YAxisMin,
  YAxisMax,
  FrequencyAxisMin,  // the second "Y Axis Min"
  FrequencyAxisMax,  // the second "Y Axis Max"
  Gto
};
inline constexpr int kOwnParameters = Gto;  // without "GTO"

using graphiceq::CurveBlock;
using graphiceq::DisplayStreams;

class FilterSectionEditorModel : public FixedComponent {
 public:
  FilterSectionEditorModel();

  BoolParameter active;
  BoolParameter enabled;
  IntParameter sortOrder;
  Parameter<FilterSectionConstants::Type, true> type;
  Parameter<FilterSectionConstants::Order, true> rollOff;
  FloatParameter cutoff;
  FloatParameter q;
  FloatParameter gain;
  Parameter<FilterSectionConstants::StereoMode, true> stereo;
};

class EqualizerEditorModel : public effects::EffectEditorModel {
 public:
  static constexpr int kReferenceComponent = 2 + kSections;  // in the sub-component list

  EqualizerEditorModel(const PluginDescriptor& descriptor, HostContext context);

  int componentCount() const override { return kReferenceComponent + 1; }
  EditorModelComponent* rawComponent(int i) override;
  ModelString* rawTextSlot(int i) override { return i == 0 ? &reference.text : nullptr; }
  int textSlotCount() const override { return 1; }
  void connectChildren() override;

  FilterSectionEditorModel& section(int i) { return sections[static_cast<std::size_t>(i)]; }
  int dataBlockCount() const { return static_cast<int>(dataBlocks_.size()); }

  Parameter<EqualizerConstants::Oversample, true> oversample;
  BoolParameter performOversampling;
  FloatParameter mix;
  FloatParameter currentMsLeft;
  FloatParameter currentPeakLeft;
  FloatParameter currentMsRight;
  FloatParameter currentPeakRight;
  Parameter<EqualizerConstants::EqMode, true> eqMode;
  Parameter<EqualizerConstants::SpectrumFalloff, true> falloff;
  Parameter<EqualizerConstants::SpectrumViewMode, true> spectrum;
  IntParameter configuration;
  FloatParameter gain;
  FloatParameter offset;
  FloatParameter yAxisMin;
  FloatParameter yAxisMax;
  FloatParameter frequencyAxisMin;
  FloatParameter frequencyAxisMax;
  std::array<FilterSectionEditorModel, kSections> sections;
  ReferenceEditorModel reference;
  boost::shared_ptr<CurveBlock> referenceBlock;
  DisplayStreams streams;

 protected:
  void writeExtraStateItems(StateReadContext& context) override;
  void readExtraStateItems(StateReadContext& context) override;

 private:
  std::vector<CurveBlock*> dataBlocks_;
};

class FilterSectionDspModel : public DspModelComponent {
 public:
  FilterSectionDspModel();
  DspParameter& getParameter(int i) override { return records[static_cast<std::size_t>(i)]; }
  int getParameterCount() const override { return 9; }
  DspModelComponent& getComponent(int i) override;
  int getComponentCount() const override { return 0; }

  float value(int i) const { return records[static_cast<std::size_t>(i)].value.asFloat(); }
  std::int32_t intValue(int i) const { return records[static_cast<std::size_t>(i)].value.asInt(); }

  std::array<DspParameter, 9> records;
};

class EqualizerDspModel : public effects::EffectDspModel {
 public:
  EqualizerDspModel();

  DspModelComponent& getComponent(int i) override;
  int getComponentCount() const override { return 2 + kSections + 1; }

  std::array<FilterSectionDspModel, kSections> sections;
  ReferenceDspModel reference;
  boost::shared_ptr<CurveBlock> referenceBlock;
  DisplayStreams streams;

 protected:
  DspParameter& componentRecord(int component, int parameter) override;
};

// The descriptor values of the plug-in (code, names, model version, side input).
void getEqualizerDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// Gives both models the display streams and the reference block, as the create function does.
void connectEqualizerPeers(EqualizerEditorModel& model, EqualizerDspModel& dsp);

}  // namespace corvessa::equalizer
