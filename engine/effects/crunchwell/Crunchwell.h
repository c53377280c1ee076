// Crunchwell ("qcrw"): saturation at twice the sample rate. Each channel is divided by its own
// peak envelope so that the shaping does not depend on the level, coloured by a bell, folded and
// saturated by two table curves ("Drive"), gated by "Fuzz", multiplied back, kept below full
// scale by a look-ahead soft clipper, decimated, mixed with the dry signal delayed by the same
// latency ("Mix") and widened by delaying one channel ("Width"). The Braidline lanes of the
// pipeline's warmth presets run it.
#pragma once

#include <corvessa/runtime/Registry.h>
#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/effects/HalfbandOversampler2x.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace corvessa::crunchwell {

// The effect's four-character code: its id in the engine's registry and the hosts' plug-in lists.
inline constexpr std::int32_t kCode = fourCharId("qcrw");

inline constexpr std::int32_t kModelVersion = 1051;
inline constexpr int kFlatParameterCount = 633;
inline constexpr int kPrograms = 11;

// Own parameters in model order. Positions 5 and 6 hold no parameter. "GTO" is the frame's and
// comes last.
enum Own : int {
  Drive,
  Fuzz,
  Width,
  Color,
  Mix,
  EmptyA,
  EmptyB,
  Gto,
};
inline constexpr int kOwnParameters = Gto;  // without "GTO"

// The two meter sub-models, numbered after the Defaults, and their positions: position 0 holds
// no parameter.
inline constexpr int kInputMeterComponent = 103;
inline constexpr int kOutputMeterComponent = 104;
enum MeterPosition : int { MeterEmpty, MeterLeft, MeterRight };

void getCrunchwellDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// The fuzz gate's weight for a sample s after the previous sample p: for a steady sample 1 between
// 0.1 and 0.5 and 0 elsewhere; a moving one opens the gate by how far the lower of the two lies
// into that band, measured in steps.
float fuzzWeight(float p, float s);
// A value that a stage ramps across its block (its gain, its normaliser), at sample i: the same
// form as the stage's ramp read before advancing.
float stageRampValue(float start, float target, float step, std::int32_t i);
// The shaping curves (65 entries each, read with linear interpolation).
const std::array<float, 65>& foldTable();
const std::array<float, 65>& tanhTable();

// The clipper's look-ahead in oversampled samples for a base rate (at least 1, at most 63).
std::int32_t clipperLength(float rate);

// A level meter: "VU Left" and "VU Right", written by the processing side, never stored.
class VuEditorModel : public EditorModelComponent {
 public:
  VuEditorModel();
  int parameterCount() const override { return 3; }
  ParameterBase* rawParameter(int i) override { return i == MeterLeft ? &left : i == MeterRight ? &right : nullptr; }

  FloatParameter left;
  FloatParameter right;
};

class CrunchwellEditorModel : public effects::EffectEditorModel {
 public:
  CrunchwellEditorModel(const PluginDescriptor& descriptor, HostContext context);

  // Globals, Defaults, then the input and the output meter.
  int componentCount() const override { return 4; }
  EditorModelComponent* rawComponent(int i) override;

  FloatParameter drive;
  FloatParameter fuzz;
  FloatParameter width;
  FloatParameter color;
  FloatParameter mix;
  // Own positions 5 and 6 hold no parameter.
  VuEditorModel inputMeter;
  VuEditorModel outputMeter;
};

// A meter's records: the first belongs to the empty position; the processing side publishes the
// levels through the other two.
class VuDspModel : public DspModelComponent {
 public:
  VuDspModel();
  DspParameter& getParameter(int i) override;
  int getParameterCount() const override { return 3; }
  DspModelComponent& getComponent(int) override;
  int getComponentCount() const override { return 0; }

  std::array<DspParameter, 3> records;
};

class CrunchwellDspModel : public effects::EffectDspModel {
 public:
  CrunchwellDspModel();

  DspModelComponent& getComponent(int i) override;
  int getComponentCount() const override { return 4; }

  VuDspModel inputMeter;
  VuDspModel outputMeter;

 protected:
  DspParameter& componentRecord(int component, int parameter) override;
};

// A ring of power-of-two length with three guard samples; reads clamp to what was written.
class DelayLine {
 public:
  // Holds at least `samples` samples back.
  void setSize(std::int32_t samples);
  void reset();
  void write(float x) {
    index_ = (index_ + 1) & mask_;
    buffer_[static_cast<std::size_t>(index_)] = x;
    if (valid_ < mask_ + 1) ++valid_;
  }
  float read(std::int32_t back) const {
    const std::int32_t d = back < valid_ ? back : valid_;
    return buffer_[static_cast<std::size_t>((index_ - d) & mask_)];
  }
  std::int32_t length() const { return mask_ + 1; }

 private:
  std::vector<float> buffer_ = std::vector<float>(8, 0.0f);
  std::int32_t mask_ = 3;
  std::int32_t index_ = 3;
  std::int32_t valid_ = 3;
};

// The "Color" bell at the oversampled rate: a peaking section of gain g at f and overall gain 1/g,
// whose frequency glides at most 10 pi radians per second and whose coefficients step per sample.
class SmoothedBiquad {
 public:
  void setRate(float rate) { rate_ = rate; }
  void reset();
  void process(float* x, std::int32_t m, float position);
  static std::array<double, 5> design(double w, double g);
  // The bell's centre in Hz for a "Color" position: the parameter's own square mapping, in
  // single precision, so the band sits where the control says it does.
  static double centreFrequency(float position);

 private:
  double rate_ = 88200.0;
  std::array<double, 5> c_{};  // b0 b1 b2 a1 a2
  double w_ = 0.0;
  double x1_ = 0.0, x2_ = 0.0, y1_ = 0.0, y2_ = 0.0;
  bool first_ = true;
};

class CrunchwellDsp : public KnotletDsp<CrunchwellDspModel> {
 public:
  static constexpr int kMaxFrames = 64;
  static constexpr int kOver = 2 * kMaxFrames;

  // The reported latency: the resampler's 7 samples and half the clipper's look-ahead.
  static std::int32_t latencyFor(float rate);

  void setSampleRate(float rate) override;
  std::int32_t tailSamples(double) override;

  std::int32_t clipLength() const { return clipN_; }
  float clipWindow(std::int32_t j) const { return clipWindow_[static_cast<std::size_t>(j & 63)]; }
  float clipEnvelope() const { return clipE_; }
  // The largest magnitude the clipper has put out since the last reset.
  float clipPeak() const { return clipPeak_; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  void processSilent(ProcessContext& context) override;
  void onSleep() override;

 private:
  void publishMeters(VuDspModel& meter, float followerLeft, float followerRight, float fall);
  void normalise(int channel, std::int32_t m);
  void fold(int channel, std::int32_t m);
  void halfWave(int channel, std::int32_t m);
  void fuzzStage(int channel, std::int32_t m);
  void clip(std::int32_t m);

  float rate_ = 0.0f;
  HalfbandOversampler2xMono oversampler_[2];
  std::array<float, kOver> buffer_[2]{};
  std::array<float, kOver> envelopeValues_[2]{};
  float envelope_[2]{};
  float envelopeCoefficient_ = 0.0f;
  float followers_[4]{};  // input left, input right, output left, output right
  SmoothedBiquad bell_[2];
  effects::BlockRamp foldRamp_[2], halfRamp_[2], fuzzRamp_[2];
  float fuzzPrevious_[2]{};
  // Look-ahead clipper at the oversampled rate.
  std::int32_t clipN_ = 1;
  float clipE_ = 0.0f;
  std::int32_t clipC_ = 0;
  float clipRelease_ = 0.0f;
  float clipPeak_ = 0.0f;
  std::array<float, 64> clipLeft_{}, clipRight_{}, clipExcess_{}, clipWindow_{};
  DelayLine dry_[2];
  DelayLine width_[2];
  effects::BlockRamp widthRamp_[2];
  effects::BlockRamp mixRamp_;
};

class CrunchwellMasterDsp : public KnotletMasterDsp<CrunchwellDsp, CrunchwellDspModel> {};

using CrunchwellBaseController = effects::EffectController<CrunchwellEditorModel, CrunchwellMasterDsp, CrunchwellDsp>;

// Adds, for a plug-in of its own (host kind 0), a bank of eleven programs with the older chunk
// formats (1001..1003). Inside a host the state is the model data alone.
class CrunchwellController : public CrunchwellBaseController {
 public:
  CrunchwellController(boost::shared_ptr<CrunchwellEditorModel> model, HostContext context);

  std::int32_t getProgramCount() override;
  void setProgram(std::int32_t index) override;
  std::int32_t getProgram() override { return current_; }
  void readState(const StateReadContext& context, bool loadFlag) override;
  void writeState(const StateReadContext& context) override;

  void saveProgram(std::int32_t i);
  void loadProgram(std::int32_t i);
  const std::string& program(std::int32_t i) const { return bank_[static_cast<std::size_t>(i)]; }

 private:
  // Returns the stored value count (the first five are applied).
  std::int32_t readLegacyParameters(std::istream& in);
  std::int32_t hostKind_;
  std::array<std::string, kPrograms> bank_;
  std::int32_t current_ = 0;
};

struct CrunchwellUnit {
  using EditorModel = CrunchwellEditorModel;
  using DspModel = CrunchwellDspModel;
  using Controller = CrunchwellController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getCrunchwellDescriptor(out, hostKind); }
};

bool registerCrunchwell();

}  // namespace corvessa::crunchwell
