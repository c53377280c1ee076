// Etchband EQ ("qnge"): a 31-band graphic equaliser with one curve per channel of a left/right
// or mid/side pair. A fitter turns each curve's band gains into the gains of 31 matched peaking
// sections so that the cascade meets the requested gains at the band centres; the cascade runs in
// double precision. Around it: the left/right to mid/side ramp, the output gain, four meters and
// three display streams. The controller keeps a second configuration and the preset metadata.
#pragma once

#include <corvessa/runtime/Registry.h>
#include <corvessa/dsp/FilterDesign.h>
#include <corvessa/dsp/NoteStack.h>
#include <corvessa/effects/DataBlock.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/effects/ParameterTable.h>
#include <corvessa/model/ModulationDspModels.h>
#include <corvessa/modulation/ModulatorModels.h>
#include <corvessa/runtime/DataStream.h>

#include <corvessa/effects/EqualiserDsp.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvessa::graphiceq {

// The effect's four-character code: its id in the engine's registry and the hosts' plug-in lists.
inline constexpr std::int32_t kCode = fourCharId("qnge");

inline constexpr std::int32_t kModelVersion = 1034;
inline constexpr int kFlatParameterCount = 697;
inline constexpr int kBands = 31;
// The Q of a two-thirds-octave bandwidth, shared by every section.
inline constexpr double kBandQ = 2.1449077179437572;

struct GraphicEqConstants {
  enum EqMode : std::int32_t { LeftRight, MidSide };
  enum SpectrumFalloff : std::int32_t { FalloffOff, Slow, Medium, Fast };
  enum SpectrumViewMode : std::int32_t { Exact, Semitone, ThirdOctave, Octave };
};

}  // namespace corvessa::graphiceq

namespace corvessa {
template <>
struct EnumTraits<graphiceq::GraphicEqConstants::EqMode> {
  static constexpr std::int32_t count = 2;
};
template <>
struct EnumTraits<graphiceq::GraphicEqConstants::SpectrumFalloff> {
  static constexpr std::int32_t count = 4;
};
template <>
struct EnumTraits<graphiceq::GraphicEqConstants::SpectrumViewMode> {
  static constexpr std::int32_t count = 4;
};
}  // namespace corvessa

namespace corvessa::graphiceq {

enum Own : int {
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
  YAxisMin,
  YAxisMax,
  Gto
};
inline constexpr int kOwnParameters = Gto;  // without "GTO"

using LevelStream = DataStream<float, 65536>;
using FrameStream = DataStream<float2, 65536>;
using CurveBlock = DataBlock<float, 16388>;

// The display streams both models hold: the voices' mono output, the analyser's frames and the
// side input the reference curve shows.
struct DisplayStreams {
  boost::shared_ptr<LevelStream> level;
  boost::shared_ptr<FrameStream> analysis;
  boost::shared_ptr<FrameStream> reference;
};

// The curve blocks of an equaliser's state, after its parameters: each written when its level
// reaches the chunk kind; read when a range of its own covers the chunk's version, else zeroed.
void writeCurveBlocks(const std::vector<CurveBlock*>& blocks, StateReadContext& context);
void readCurveBlocks(const std::vector<CurveBlock*>& blocks, StateReadContext& context);

// Centre of band index i (0-based, fractional allowed) and the fractional band index of a frequency.
float bandFrequency(float i);
float bandPosition(float frequency);
// The number of band centres below the Nyquist frequency of a rate (0..31).
int bandCountFor(float sampleRate);

void getGraphicEqDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// --- what both equalisers' models share ------------------------------------------------------------

// The equalisers' state order. Their own parameters sit in four places: the first ones after the
// leading routing entries (Front), "Mix" or the meters to "Gain" after Defaults "Minimized" with
// the sub-components' entries on either side (kBesideSubComponents), the later ones after
// Defaults "Locked" (AfterLocked), and the Tierband's "Perform Oversampling" just before "GTO"
// (kBeforeTimeOffset).
inline constexpr effects::Place kBesideSubComponents = effects::Place::AfterMultiplier;
inline constexpr effects::Place kBeforeTimeOffset = effects::Place::Last;
inline constexpr std::array kEqualiserOrder{
    effects::state::own(effects::Place::Front),
    effects::state::globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::HighlightedModulationTarget),
    effects::state::slots(ModulationDspModel::Source, ModulationDspModel::Multiplier),
    effects::state::defaults(DefaultsDspModel::Enabled),
    effects::state::defaults(DefaultsDspModel::Minimized),
    effects::state::own(kBesideSubComponents),
    effects::state::defaults(DefaultsDspModel::UseLowPrecisionLogicWorkaround),
    effects::state::defaults(DefaultsDspModel::LockedLevel0),
    effects::state::globals(GlobalsDspModel::ModulationSourceMaxedOut),
    effects::state::defaults(DefaultsDspModel::Locked),
    effects::state::own(effects::Place::AfterLocked),
    effects::state::slots(ModulationDspModel::Curve, ModulationDspModel::Enabled),
    effects::state::defaults(DefaultsDspModel::ParentGroup),
    effects::state::globals(GlobalsDspModel::HighlightedModulationAuxSource),
    effects::state::own(kBeforeTimeOffset),
    effects::state::gto(),
    effects::state::defaults(DefaultsDspModel::SampleRate, DefaultsDspModel::GlobalTimeOffset),
    effects::state::globals(GlobalsDspModel::MonoLegato),
};

// Where the rows both equalisers share stand in an equaliser's table and which versions stored
// them.
struct EqualiserRows {
  int mix;                          // "Mix"; the meters, "EQ Mode" ... "Gain" follow it
  int yAxisMin;                     // "Y Axis Min"; "Y Axis Max" follows it
  const wchar_t* mixDescription;    // each equaliser names its own purpose for "Mix"
  int firstHost;                    // "Mix", "EQ Mode" and "Gain" from this host position on
  effects::Place mixPlace;
  const VersionRanges* mixVersions;  // null: every version
  const VersionRanges& presets;      // "EQ Mode" and "Gain"
  const VersionRanges& states;       // "Falloff", "Spectrum" and "Configuration"
  const VersionRanges& axis;         // the level axis
};
// An equaliser's table rows: its own `rows` and the shared ones, in id order.
std::vector<effects::ParameterRow> withSharedRows(const EqualiserRows& shared, std::vector<effects::ParameterRow> rows);

// An equaliser's state order: its table's, with the sub-components' entries (bands or filter
// sections, the reference curve, the profile) in two runs, `early` right after Defaults
// "Minimized" and `late` right after the own "Gain" at `gain`.
effects::FlatLayout equaliserLayout(const effects::ParameterTable& table, int gain,
                                    const std::function<void(effects::FlatLayout&)>& early,
                                    const std::function<void(effects::FlatLayout&)>& late);

// The editor model both equalisers build on: the parameters they share by name, text, default and
// level (the output meters, the stereo mode, the analyser settings, the configuration switch, the
// output gain, the level axis), the reference curve with its text and block, the display streams,
// and the curve blocks after the parameters. "Mix" is shared too; each names its own purpose.
class EqualiserEditorModel : public effects::EffectEditorModel {
 public:
  ModelString* rawTextSlot(int i) override { return i == 0 ? &reference.text : nullptr; }
  int textSlotCount() const override { return 1; }

  // The curve blocks in state order (filled in by connectChildren), also reported through the base.
  int dataBlockCount() const { return static_cast<int>(dataBlocks_.size()); }
  int extraStateItemCount() const override { return dataBlockCount(); }
  CurveBlock* dataBlock(int i) const { return dataBlocks_.at(static_cast<std::size_t>(i)); }

  FloatParameter mix;
  FloatParameter currentMsLeft;
  FloatParameter currentPeakLeft;
  FloatParameter currentMsRight;
  FloatParameter currentPeakRight;
  Parameter<GraphicEqConstants::EqMode, true> eqMode;
  Parameter<GraphicEqConstants::SpectrumFalloff, true> falloff;
  Parameter<GraphicEqConstants::SpectrumViewMode, true> spectrum;
  IntParameter configuration;
  FloatParameter gain;
  FloatParameter yAxisMin;
  FloatParameter yAxisMax;
  ReferenceEditorModel reference;
  boost::shared_ptr<CurveBlock> referenceBlock;
  DisplayStreams streams;

 protected:
  // The parameters are set up from the equaliser's table by finishEqualiser.
  EqualiserEditorModel(const PluginDescriptor& descriptor, HostContext context);

  // Sets up the own parameters from `table` and finishes with `layout`; the host order is the
  // table's unless `host` gives the whole of it.
  void finishEqualiser(const effects::ParameterTable& table, const effects::FlatLayout& layout,
                       const std::vector<ParameterBase*>* host = nullptr);

  void writeExtraStateItems(StateReadContext& context) override;
  void readExtraStateItems(StateReadContext& context) override;

  std::vector<CurveBlock*> dataBlocks_;
};

// The DSP twin: its records come from the equaliser's table, the reference curve's and the
// display data are shared.
class EqualiserDspModel : public effects::EffectDspModel {
 public:
  std::int32_t referenceMode() { return reference.getParameter(0).value.asInt(); }

  ReferenceDspModel reference;
  boost::shared_ptr<CurveBlock> referenceBlock;
  DisplayStreams streams;

 protected:
  explicit EqualiserDspModel(int ownParameters);

  // The own records from `table`, then the state order `layout`.
  void finishEqualiser(const effects::ParameterTable& table, const effects::FlatLayout& layout);
};

// --- editor side -------------------------------------------------------------------------------

class BandEditorModel : public FixedComponent {
 public:
  BandEditorModel();
  FloatParameter bandGain;
};

class ProfileEditorModel : public FixedComponent {
 public:
  ProfileEditorModel();
  BoolParameter available;
  BoolParameter measuring;
  boost::shared_ptr<CurveBlock> block;
};

class GraphicEqEditorModel : public EqualiserEditorModel {
 public:
  static constexpr int kReferenceComponent = 2 + 2 * kBands;  // in the sub-component list
  static constexpr int kProfileComponent = kReferenceComponent + 1;

  GraphicEqEditorModel(const PluginDescriptor& descriptor, HostContext context);

  int componentCount() const override { return kProfileComponent + 1; }
  EditorModelComponent* rawComponent(int i) override;
  // The reference block, then the profile block.
  void connectChildren() override;

  // Band n (1..31) of group A (0) or B (1).
  BandEditorModel& band(int group, int n) { return bands[static_cast<std::size_t>(group * kBands + n - 1)]; }

  std::array<BandEditorModel, 2 * kBands> bands;
  ProfileEditorModel profile;
};

// --- DSP side --------------------------------------------------------------------------------------

class BandDspModel : public DspModelComponent {
 public:
  BandDspModel();
  DspParameter& getParameter(int i) override;
  int getParameterCount() const override { return 1; }
  DspModelComponent& getComponent(int i) override;
  int getComponentCount() const override { return 0; }
  DspParameter record;
};

class ProfileDspModel : public DspModelComponent {
 public:
  ProfileDspModel();
  DspParameter& getParameter(int i) override;
  int getParameterCount() const override { return 2; }
  DspModelComponent& getComponent(int i) override;
  int getComponentCount() const override { return 0; }
  DspParameter available;
  DspParameter measuring;
  boost::shared_ptr<CurveBlock> block;
};

class GraphicEqDspModel : public EqualiserDspModel {
 public:
  GraphicEqDspModel();

  DspModelComponent& getComponent(int i) override;
  int getComponentCount() const override { return 2 + 2 * kBands + 2; }

  float bandGain(int group, int index) const {
    return bands[static_cast<std::size_t>(group * kBands + index)].record.value.asFloat();
  }
  bool isMeasuring() const { return profile.measuring.value.asInt() != 0; }

  std::array<BandDspModel, 2 * kBands> bands;
  ProfileDspModel profile;

 protected:
  DspParameter& componentRecord(int component, int parameter) override;
};

// The designer: band gains to section gains at one rate. The inverse interaction matrix of a rate
// is built once per process and shared; each fitter keeps its own copy, so fitting takes no lock
// and allocates nothing.
class CurveFitter {
 public:
  // Takes (or builds) the inverse matrix for the rate; the only place the shared cache is reached.
  void setSampleRate(float rate);
  int bandCount() const { return n_; }
  bool isReady() const { return ready_; }
  // 31 target gains (dB) to 31 section gains (dB); all zero while unready.
  void fitCurve(const float* targets, double* gains) const;
  // Section i: matched peak at band centre i with gain gains[i] x amount.
  void designSections(const double* gains, double amount, BiquadSection* out) const;

 private:
  bool ready_ = false;
  float rate_ = 1.0f;
  int n_ = 0;
  std::array<double, kBands * kBands> inverse_{};
  std::array<ResponsePoint, kBands> points_{};  // each band centre on the unit circle at this rate
};

// The interaction matrix of a rate, inverted (row-major, n x n); all zero when singular.
void buildInverseMatrix(float sampleRate, int n, double* inverse);
// LU decomposition with partial pivoting; false (and an all-zero result) for a singular matrix.
bool invertMatrix(const double* matrix, int n, double* inverse);

class GraphicEqDsp;
using GraphicEqMasterDsp = EqualiserMasterDsp<GraphicEqDsp, GraphicEqDspModel>;

class GraphicEqDsp : public KnotletDsp<GraphicEqDspModel> {
 public:
  explicit GraphicEqDsp(GraphicEqMasterDsp* master = nullptr);

  void setSampleRate(float rate) override;
  int bandCount() const { return n_; }
  const double* fittedGains(int group) const { return fitted_[group].data(); }

 protected:
  void processAudio(ProcessContext& context) override;
  void processSilent(ProcessContext& context) override;
  void resetState() override;

 private:
  using Section = StereoBiquad;
  using SectionState = StereoBiquadState;
  void designCascade(float mix);
  void runCascade(std::int32_t n);
  void publishMeters();
  void writeReference(const ProcessContext& context, std::int32_t n, bool midSide, bool zerosWithoutInput);

  GraphicEqMasterDsp* master_;
  float rate_ = 1.0f;
  CurveFitter fitter_;
  int n_ = 0;
  std::array<std::array<float, kBands>, 2> curves_{};
  std::array<std::array<double, kBands>, 2> fitted_{};
  float lastMix_ = 1.0f;
  bool curveChanged_ = true;
  bool mixChanged_ = true;
  std::array<Section, kBands> sections_{};
  std::array<SectionState, kBands> states_{};
  StereoModeMatrix matrix_;
  float stereoPosition_ = 1.0f;  // 0 left/right, 1 mid/side
  GainRamp gain_;
  OutputMeters meters_;
  alignas(16) float work_[2][kMaxBlock] = {};
};

// --- controller ------------------------------------------------------------------------------------
}  // namespace corvessa::graphiceq

#include <corvessa/effects/EqualiserController.h>

namespace corvessa::graphiceq {


class GraphicEqController
    : public EqualiserController<GraphicEqEditorModel, GraphicEqMasterDsp, GraphicEqDsp, false> {
 public:
  using EqualiserController::EqualiserController;
};

struct GraphicEqUnit {
  using EditorModel = GraphicEqEditorModel;
  using DspModel = GraphicEqDspModel;
  using Controller = GraphicEqController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getGraphicEqDescriptor(out, hostKind); }
  static void connectPeers(GraphicEqEditorModel& model, const boost::shared_ptr<GraphicEqDspModel>& dsp);
};

bool registerGraphicEq();

}  // namespace corvessa::graphiceq
