// Etchband EQ ("qnge"): a 31-band graphic equaliser with one curve per channel of a left/right
// or mid/side pair. A fitter turns each curve's band gains into the gains of 31 matched peaking
// sections so that the cascade meets the requested gains at the band centres; the cascade runs in
// double precision. Around it: the left/right to mid/side ramp, the output gain, four meters and
// three display streams. The controller keeps a second configuration and the preset metadata.
#pragma once

#include <corvessa/dsp/FilterDesign.h>
#include <corvessa/dsp/NoteStack.h>
#include <corvessa/effects/DataBlock.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/model/ModulationDspModels.h>
#include <corvessa/modulation/ModulatorModels.h>
#include <corvessa/runtime/DataStream.h>

#include <array>
#include <cstdint>
#include <string>

namespace corvessa::graphiceq {

inline constexpr std::int32_t kModelVersion = 1034;
inline constexpr int kFlatParameterCount = 697;
inline constexpr int kBands = 31;
inline constexpr int kMaxBlock = 64;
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

// One stereo frame of the display streams.
struct float2 {
  float left;
  float right;
};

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

class GraphicEqEditorModel : public effects::EffectEditorModel {
 public:
  static constexpr int kReferenceComponent = 2 + 2 * kBands;  // in the sub-component list
  static constexpr int kProfileComponent = kReferenceComponent + 1;

  GraphicEqEditorModel(const PluginDescriptor& descriptor, HostContext context);

  int componentCount() const override { return kProfileComponent + 1; }
  EditorModelComponent* rawComponent(int i) override;
  ModelString* rawTextSlot(int i) override { return i == 0 ? &reference.text : nullptr; }
  int textSlotCount() const override { return 1; }
  void connectChildren() override;

  // Band n (1..31) of group A (0) or B (1).
  BandEditorModel& band(int group, int n) { return bands[static_cast<std::size_t>(group * kBands + n - 1)]; }
  // The reference block, then the profile block (filled in by connectChildren).
  int dataBlockCount() const { return static_cast<int>(dataBlocks_.size()); }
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
  std::array<BandEditorModel, 2 * kBands> bands;
  ReferenceEditorModel reference;
  ProfileEditorModel profile;
  boost::shared_ptr<CurveBlock> referenceBlock;
  DisplayStreams streams;

 protected:
  // The two curve blocks follow the parameters: the reference's, then the profile's.
  void writeExtraStateItems(StateReadContext& context) override;
  void readExtraStateItems(StateReadContext& context) override;

 private:
  std::vector<CurveBlock*> dataBlocks_;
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

class GraphicEqDspModel : public effects::EffectDspModel {
 public:
  GraphicEqDspModel();

  DspModelComponent& getComponent(int i) override;
  int getComponentCount() const override { return 2 + 2 * kBands + 2; }

  float bandGain(int group, int index) const {
    return bands[static_cast<std::size_t>(group * kBands + index)].record.value.asFloat();
  }
  std::int32_t referenceMode() { return reference.getParameter(0).value.asInt(); }
  bool isMeasuring() const { return profile.measuring.value.asInt() != 0; }

  std::array<BandDspModel, 2 * kBands> bands;
  ReferenceDspModel reference;
  ProfileDspModel profile;
  boost::shared_ptr<CurveBlock> referenceBlock;
  DisplayStreams streams;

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
  std::array<double, kBands> phi_{};  // sin^2 of half of each band centre's angle at this rate
};

// The interaction matrix of a rate, inverted (row-major, n x n); all zero when singular.
void buildInverseMatrix(float sampleRate, int n, double* inverse);
// LU decomposition with partial pivoting; false (and an all-zero result) for a singular matrix.
bool invertMatrix(const double* matrix, int n, double* inverse);

class GraphicEqMasterDsp;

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
  struct Section {
    double b0[2], b1[2], b2[2], a1[2], a2[2];
  };
  struct SectionState {
    double x1[2], x2[2], y1[2], y2[2];
  };
  struct PeakFollower {
    double state = 0.01;
    double published = 0.0;
    double hold = 0.0;
  };

  void designCascade(float mix);
  void runCascade(std::int32_t n);
  void applyGain(std::int32_t n, float gainDb);
  void updateMeters(std::int32_t n);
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
  bool gainFirst_ = true;
  double gainTarget_ = 1.0;
  double msCoefficient_ = 0.0;
  double releaseCoefficient_ = 0.0;
  double attackCoefficient_ = 1.0;
  float coefficientRate_ = -1.0f;
  std::array<double, 2> meanSquare_{};
  std::array<PeakFollower, 2> peaks_{};
  alignas(16) float work_[2][kMaxBlock] = {};
};

class GraphicEqMasterDsp : public KnotletMasterDsp<GraphicEqDsp, GraphicEqDspModel> {
 public:
  void beginBlock(ProcessContext& context) override;
  void endBlock(ProcessContext& context) override;
  void addAnalysisFrames(const float* left, const float* right, std::int32_t n);
  void addLevelSamples(const float* left, const float* right, std::int32_t n);
  // Display writes of a sleeping voice go straight to the streams.
  GraphicEqDspModel* displayModel() const { return typedModel(); }

 private:
  std::array<float2, kMaxBlock> analysis_{};
  std::array<float, kMaxBlock> level_{};
};

// --- controller ------------------------------------------------------------------------------------
}  // namespace corvessa::graphiceq

#include "EqualiserController.h"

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
