// Tierband EQ ("qteq"): a parametric equaliser of up to 32 filter sections on a left/right or
// mid/side pair, with an output gain, a global cutoff offset in semitones, four output meters and
// the reference curve it shares with the Etchband EQ. This header holds its parameter models: the
// filter section, the plug-in model and their DSP-side twins.
#pragma once

#include <corvessa/runtime/Registry.h>
#include "GraphicEq.h"

#include <array>
#include <cstdint>

namespace corvessa::equalizer {

// The effect's four-character code: its id in the engine's registry and the hosts' plug-in lists.
inline constexpr std::int32_t kCode = fourCharId("qteq");

inline constexpr std::int32_t kModelVersion = 1032;
inline constexpr int kFlatParameterCount = 926;
inline constexpr int kHostParameterCount = 198;
inline constexpr int kSections = 32;

struct FilterSectionConstants {
  enum Type : std::int32_t { HighCut, LowCut, Notch, LowShelf, Peak, HighShelf };
  enum Order : std::int32_t { Order6, Order12, Order18, Order24, Order36, Order48, Order72, Order96 };
  enum StereoMode : std::int32_t { Stereo, A, B };
};

// The stereo mode and analyser settings are the Etchband EQ's.
struct EqualizerConstants : graphiceq::GraphicEqConstants {
  enum Oversample : std::int32_t { OversampleOff, X2, Auto };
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

class EqualizerEditorModel : public graphiceq::EqualiserEditorModel {
 public:
  static constexpr int kReferenceComponent = 2 + kSections;  // in the sub-component list

  EqualizerEditorModel(const PluginDescriptor& descriptor, HostContext context);

  int componentCount() const override { return kReferenceComponent + 1; }
  EditorModelComponent* rawComponent(int i) override;
  // The reference block.
  void connectChildren() override;

  FilterSectionEditorModel& section(int i) { return sections[static_cast<std::size_t>(i)]; }

  Parameter<EqualizerConstants::Oversample, true> oversample;
  BoolParameter performOversampling;
  FloatParameter offset;
  FloatParameter frequencyAxisMin;
  FloatParameter frequencyAxisMax;
  std::array<FilterSectionEditorModel, kSections> sections;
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

class EqualizerDspModel : public graphiceq::EqualiserDspModel {
 public:
  EqualizerDspModel();

  DspModelComponent& getComponent(int i) override;
  int getComponentCount() const override { return 2 + kSections + 1; }

  std::array<FilterSectionDspModel, kSections> sections;

 protected:
  DspParameter& componentRecord(int component, int parameter) override;
};

// The descriptor values of the plug-in (code, names, model version, side input).
void getEqualizerDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// Gives both models the display streams and the reference block, as the create function does.
void connectEqualizerPeers(EqualizerEditorModel& model, EqualizerDspModel& dsp);

// --- DSP side: filter banks, voice, master --------------------------------------------------------

inline constexpr int kMaxSectionsPerFilter = 20;
inline constexpr int kMaxBlock = graphiceq::kMaxBlock;
// Two working frames per input frame when oversampling.
inline constexpr int kMaxWorkFrames = 2 * kMaxBlock;
// Samples by which the 2x interpolator delays the signal (the reported latency).
inline constexpr int kOversamplingLatency = 15;

// The filter order a "Roll-off" value runs (any unknown value runs order 2).
int filterOrder(std::int32_t rollOff);
// The cookbook designer a filter "Type" uses.
BiquadType designerType(std::int32_t type);
// The Q of a type at a position 0..1 (a geometric sweep between the type's limits).
float filterQ(std::int32_t type, float position);
// 2^(offset / 12), exactly 1 at 0.
float cutoffFactor(float offsetSemitones);
// Tap m (0..63) of the 2x interpolator's half-band low-pass.
double halfBandTap(int m);

// One set of the 32 filters as cascades of sections. A voice holds two: the running one and the
// one it fades from after a structural change.
class FilterBank {
 public:
  struct Key {
    std::int32_t type;
    float rate;
    float cutoff;
    float q;
    float gain;
    std::int32_t order;
    std::int32_t stereo;
  };

  FilterBank() { clear(); }

  // Identity sections are kept, states and counts zeroed, every key forgotten; the bank is fresh.
  void clear();
  // Whether the filters' structure (which run, their types, orders and channels) differs from
  // what this bank runs. A fresh bank never needs one.
  bool needsSwap(const std::array<FilterSectionDspModel, kSections>& filters) const;
  // Whether the filters, mix, rate and cutoff factor read exactly as at the last design, so that
  // designing again would change nothing (of a filter that was off and is off, only that it is off
  // is read).
  bool readsAsDesigned(const std::array<FilterSectionDspModel, kSections>& filters, float mix, float sampleRate,
                       float cutoffFactor) const;
  // Designs the filters whose key changed; section states are kept.
  void design(const std::array<FilterSectionDspModel, kSections>& filters, float mix, float sampleRate,
              float cutoffFactor);
  // Runs the active filters in index order over planar frames.
  void process(float* left, float* right, std::int32_t count);

  bool isFresh() const { return fresh_; }
  int sectionCount(int filter) const { return running_[static_cast<std::size_t>(filter)]; }
  const BiquadSection& section(int filter, int i) const {
    return sections_[static_cast<std::size_t>(filter)][static_cast<std::size_t>(i)];
  }
  int activeCount() const { return activeCount_; }

 private:
  using State = graphiceq::StereoBiquadState;
  static constexpr int kMaxCascade = kSections * kMaxSectionsPerFilter;

  // The running sections in cascade order, with the channels each filters; rebuilt by design
  // only when a coefficient or the set of running sections changed.
  void flatten();

  std::array<int, kSections> running_{};
  std::array<int, kSections> designed_{};
  std::array<std::array<BiquadSection, kMaxSectionsPerFilter>, kSections> sections_{};
  std::array<std::array<State, kMaxSectionsPerFilter>, kSections> states_{};
  std::array<Key, kSections> keys_{};
  std::array<bool, kSections> keyValid_{};
  std::array<int, kSections> active_{};
  int activeCount_ = 0;
  bool fresh_ = true;
  bool flatDirty_ = true;
  int cascadeCount_ = 0;
  std::array<graphiceq::StereoBiquad, kMaxCascade> cascade_{};
  std::array<std::uint16_t, kMaxCascade> cascadeStates_{};  // filter x kMaxSectionsPerFilter + section
  std::array<std::uint8_t, kMaxCascade> cascadeChannels_{};

 public:
  // The cascade laid out for the four-lane kernel: for each group of four sections in cascade order
  // and each channel, the five coefficients of the four sections side by side. A section that
  // leaves a channel alone is the identity there; the last group is padded with identities.
  struct alignas(32) LaneRows {
    double b0[4], b1[4], b2[4], a1[4], a2[4];
  };
  // One channel's state of such a group: lane g holds its section's last two inputs and outputs.
  struct alignas(32) LaneState {
    double x1[4], x2[4], y1[4], y2[4];
  };
  // One channel's eight-lane registers of two such groups between blocks, as the kernel keeps them:
  // the sections' last inputs and outputs and the lanes' results of the last steps, rounded.
  struct alignas(64) LaneCarry {
    double x1[8], x2[8], y1[8], y2[8];
    float f[3][8];
  };

 private:
  // The lane states go back to states_ before the cascade is laid out anew, and come from there
  // after: between two layouts they live only in the lanes.
  void storeLaneStates();
  void loadLaneStates();

  static constexpr int kMaxLaneGroups = (kMaxCascade + 3) / 4;
  int laneGroups_ = 0;
  std::array<std::array<LaneRows, 2>, kMaxLaneGroups> laneRows_{};
  std::array<std::array<LaneState, 2>, kMaxLaneGroups> laneStates_{};
  // The first pairs of groups carry their registers from block to block while the layout stands
  // (laneCarried_: the last block left them for the next); pairs after those start each block
  // from their states.
  static constexpr int kMaxCarriedPairs = 4;
  std::array<std::array<LaneCarry, 2>, kMaxCarriedPairs> laneCarry_{};
  bool laneCarried_ = false;

  // What the last design read from the model, so that a block without a change designs nothing.
  struct Reading {
    std::int32_t on, type, rollOff, stereo;
    float cutoff, q, gain;
  };
  static Reading readingOf(const FilterSectionDspModel& filter);
  static void read(const std::array<FilterSectionDspModel, kSections>& filters, std::array<Reading, kSections>& out);
  std::array<Reading, kSections> readings_{};
  float readMix_ = 0.0f, readRate_ = 0.0f, readFactor_ = 0.0f;
  bool readValid_ = false;
};

class EqualizerDsp;
using EqualizerMasterDsp = graphiceq::EqualiserMasterDsp<EqualizerDsp, EqualizerDspModel>;

class EqualizerDsp : public KnotletDsp<EqualizerDspModel> {
 public:
  explicit EqualizerDsp(EqualizerMasterDsp* master = nullptr);

  void setSampleRate(float rate) override;
  const FilterBank& currentBank() const { return banks_[current_]; }
  bool isCrossfading() const { return fading_; }

 protected:
  void processAudio(ProcessContext& context) override;
  void processSilent(ProcessContext& context) override;
  void resetState() override;

 private:
  // Runs the banks over `count` work frames of both channels in place.
  void runFilters(float* const frames[2], std::int32_t n, std::int32_t count, float mix, float rate, float factor);
  void interpolate(const float* left, const float* right, std::int32_t n);
  void publishMeters();
  void writeReference(const ProcessContext& context, std::int32_t n, bool midSide);

  EqualizerMasterDsp* master_;
  std::array<FilterBank, 2> banks_;
  int current_ = 0;
  bool fading_ = false;
  // The last block ran the current bank alone, with no structural change pending: while the model
  // reads the same, the next one does too, without testing for a swap or designing.
  bool settled_ = false;
  double elapsed_ = 0.0;
  bool fadeFirst_ = true;
  double fadeAmount_ = 0.0;
  // The interpolator's input as left/right pairs: the 31 frames before the block, then the block.
  static constexpr int kHalfBandHistory = 31;
  alignas(16) float history_[2 * (kHalfBandHistory + kMaxBlock)] = {};
  float rate_ = 1.0f;
  StereoModeMatrix matrix_;
  float matrixAmount_ = 0.0f;  // the amount of the matrix's last own pass (NaN: none since a reset)
  float stereoPosition_ = 0.0f;
  graphiceq::GainRamp gain_;
  double gainDb_ = 0.0;  // "Gain" x "Mix" / 20, and 10 to its power
  double linearGain_ = 1.0;
  graphiceq::OutputMeters meters_;
  alignas(16) float work_[2][kMaxWorkFrames] = {};
  alignas(16) float fade_[2][kMaxWorkFrames] = {};
  alignas(16) float out_[2][kMaxBlock] = {};
};

// --- controller and unit ----------------------------------------------------------------------------

// The Etchband EQ's controller with two differences: undoing or redoing a change of
// "Configuration" exchanges as well, and the controller decides the oversampling and the latency.
class EqualizerController
    : public graphiceq::EqualiserController<EqualizerEditorModel, EqualizerMasterDsp, EqualizerDsp, true> {
 public:
  EqualizerController(boost::shared_ptr<EqualizerEditorModel> model, HostContext context);

  // "Perform Oversampling" and the reported latency from "Oversample" and the sample rate.
  void updateLatency() override;
};

// Whether the filters run at twice the rate for an "Oversample" value at a sample rate.
bool oversamplesAt(std::int32_t oversample, float sampleRate);

struct EqualizerUnit {
  using EditorModel = EqualizerEditorModel;
  using DspModel = EqualizerDspModel;
  using Controller = EqualizerController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getEqualizerDescriptor(out, hostKind); }
  static void connectPeers(EqualizerEditorModel& model, const boost::shared_ptr<EqualizerDspModel>& dsp) {
    connectEqualizerPeers(model, *dsp);
  }
};

bool registerEqualizer();

}  // namespace corvessa::equalizer
