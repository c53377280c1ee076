// Ring Mod ("qnrm"): multiplies the input with a modulator at twice the sample rate: an internal
// sine, low- or band-pass filtered noise, the input itself or a side input. Bias, Rectify and Mix
// shape the modulator; the product returns to the sample rate through the half-band decimator and
// a 15 Hz high-pass removes the DC that Bias and rectification leave.
#pragma once

#include <corvessa/runtime/Registry.h>
#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/effects/HalfbandOversampler2x.h>
#include <corvessa/model/ModelItems.h>
#include <corvessa/runtime/Version.h>

#include <cstdint>

namespace corvessa::ringmod {

// The effect's four-character code: its id in the engine's registry and the hosts' plug-in lists.
inline constexpr std::int32_t kCode = fourCharId("qnrm");

inline constexpr std::int32_t kModelVersion = 1043;
inline constexpr int kFlatParameterCount = 626;
inline constexpr std::int32_t kLatency = 7;

// Own parameters in model order; position 5 holds no editor parameter, "GTO" (6) is the frame's.
enum Own : int { Frequency, Spread, Mix, Bias, Rectify, Unused, Gto };
inline constexpr int kOwnParameters = Gto;

// The fixed modulator sources, as ids and DSP ids; a non-negative DSP id names a side input.
enum Source : std::int32_t { SineOscillator = -4, LowPassNoise = -3, BandPassNoise = -2, Self = -1 };

void getRingModDescriptor(PluginDescriptor& out, std::int32_t hostKind);

class RingModEditorModel : public effects::EffectEditorModel {
 public:
  RingModEditorModel(const PluginDescriptor& descriptor, HostContext context);

  MasterInputSlot* rawInputSourceSlot(int i) override { return i == 0 ? &modulator : nullptr; }
  int inputSourceSlotCount() const override { return 1; }

  FloatParameter frequency;
  FloatParameter spread;
  FloatParameter mix;
  FloatParameter bias;
  FloatParameter rectify;
  // Own position 5 holds no parameter.
  MasterInputSlot modulator;
};

class RingModDspModel : public effects::EffectDspModel {
 public:
  RingModDspModel();

  InputSourceDsp& getInputSource(int index) override;
  int getInputSourceCount() const override { return 1; }
  // The master's start of every sub-block: adopt the source the editor side asked for.
  void beginBlock(const ProcessContext&) { modulator.takeChange(); }

  InputSourceDsp modulator;
};

// Four-lane frames: lanes 0 and 1 carry left and right.
struct alignas(16) Frame4 {
  float v[4];
};

// The modulator generator at twice the sample rate: sine, filtered noise and the shaping stage.
class RingModGenerator {
 public:
  static constexpr int kMaxFrames = 128;

  void setRate(float doubledRate) { rate2_ = doubledRate; }
  void reset();

  // `count` doubled-rate frames (even) of each kind into out.
  void generateSine(Frame4* out, int count, float frequency, float spread);
  void generateNoise(Frame4* out, int count, float spread, float frequency);
  void lowPassNoise(Frame4* out, int count, float frequency) { filterNoise(out, count, frequency, false); }
  void bandPassNoise(Frame4* out, int count, float frequency) { filterNoise(out, count, frequency, true); }
  // Bias, rectification (with antiderivative anti-aliasing) and Mix, in place.
  void shape(Frame4* m, int count, float bias, float rectify, float mix);

  double phase() const { return phase_; }
  std::uint64_t randomState() const { return random_.getState(); }

  // The noise amplitude 150 / sqrt(F), from the processor's reciprocal-square-root estimate
  // refined by one Newton step.
  static float noiseAmplitude(float frequency);
  // The rectified modulator averaged between the previous frame p and the frame x through the
  // rectifier's antiderivative, with the rectifier's slopes kp (above 0) and kn (below).
  static float rectifierMean(float x, float p, float kp, float kn);

 private:
  void filterNoise(Frame4* out, int count, float frequency, bool bandPass);

  float rate2_ = 88200.0f;
  effects::BlockRamp bias_;
  effects::BlockRamp rectify_;
  effects::BlockRamp mix_;
  effects::DoubleBlockRamp increment_;
  effects::BlockRamp spread_;
  LinearCongruentialRandom random_{1};
  double phase_ = 0.0;
  double s1_[2]{};
  double s2_[2]{};
  double coefficients_[5]{};  // g, R, m_hp, m_bp, m_lp
  bool coefficientsArmed_ = true;
  float previous_[2]{};
};

class RingModDsp : public KnotletDsp<RingModDspModel> {
 public:
  void setSampleRate(float rate) override;
  static std::int32_t latencyFor(float) { return kLatency; }

  const RingModGenerator& generator() const { return generator_; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  bool isInputSilent(ProcessContext& context) override;

 private:
  std::int32_t source() const;
  const StereoBlock* sideInput(const ProcessContext& context, std::int32_t src) const;
  void upsampleModulator(const float* left, const float* right, int n);

  float rate_ = 44100.0f;
  RingModGenerator generator_;
  HalfbandOversampler2x main_;
  HalfbandOversampler2x modulatorOversampler_;
  double dc_[5] = {1.0, 0.0, 0.0, 0.0, 0.0};  // b0, b1, b2, a1, a2
  double dcState_[2][2]{};
  Frame4 modulator_[RingModGenerator::kMaxFrames]{};
  std::int32_t lastSource_ = -100000;
};

class RingModMasterDsp : public KnotletMasterDsp<RingModDsp, RingModDspModel> {};

// Offers the host's side input ("INPUT 3+4", or "Key Input" for kind 5) wherever the host has one.
class RingModController : public effects::EffectController<RingModEditorModel, RingModMasterDsp, RingModDsp> {
  using Base = effects::EffectController<RingModEditorModel, RingModMasterDsp, RingModDsp>;

 public:
  RingModController(boost::shared_ptr<RingModEditorModel> model, HostContext context);
};

struct RingModUnit {
  using EditorModel = RingModEditorModel;
  using DspModel = RingModDspModel;
  using Controller = RingModController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getRingModDescriptor(out, hostKind); }
  static void connectPeers(RingModEditorModel& model, const boost::shared_ptr<RingModDspModel>& dsp) {
    model.modulator.setDspPeer(boost::shared_ptr<InputSourceDsp>(dsp, &dsp->modulator));
  }
};

bool registerRingMod();

}  // namespace corvessa::ringmod
