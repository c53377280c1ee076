// The Ladder Filter ("qnla"): a four-stage resonant low pass, transistor or diode ladder, linear
// at the host rate or saturating (Drive, Bias) oversampled to about 220 kHz.
#pragma once

#include <corvessa/dsp/FilterDesign.h>
#include <corvessa/dsp/Oversampler.h>
#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>

#include <array>
#include <cstdint>

namespace corvessa::ladder {

inline constexpr std::int32_t kModelVersion = 1040;
inline constexpr int kOwnParameters = 6;  // without "GTO"
inline constexpr int kFlatParameterCount = 626;

struct LadderConstants {
  enum Topology : std::int32_t { Transistor, Diode, Count };
};

enum Own : int { Cutoff, Resonance, Drive, Bias, Topology, Saturate, Gto };

void getLadderDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// The saturator of every stage: odd, slope 1 at 0, limits +-1.
inline float sat(float v) {
  const float a = v < 0.0f ? -v : v;
  return v * (1.0f + a) / (1.0f + a + v * v);
}

// One oversampled step of a saturating ladder for one channel with the held values fb, b, c and
// d: updates the four stage states s and returns the output. The block runs the same step on
// vectors that hold a channel's four stages.
float saturatingStep(std::int32_t topology, float x, float (&s)[4], float fb, float b, float c, float d);

class LadderEditorModel : public effects::EffectEditorModel {
 public:
  LadderEditorModel(const PluginDescriptor& descriptor, HostContext context);

  FloatParameter cutoff;
  FloatParameter resonance;
  FloatParameter drive;
  FloatParameter bias;
  Parameter<LadderConstants::Topology, true> topology;
  Parameter<bool, false> saturate;
};

class LadderDspModel : public effects::EffectDspModel {
 public:
  LadderDspModel();
};

class LadderDsp : public KnotletDsp<LadderDspModel> {
 public:
  LadderDsp();

  void setSampleRate(float rate) override;
  std::int32_t tailSamples(double) override { return 64; }

  std::int32_t oversamplingFactor() const { return oversampler_.factor(); }
  float cutoffGainTarget() const { return cutoffGainRamp_.target()[0]; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  virtual void filterBlock(const float (*in)[4], float (*out)[4], std::int32_t n);

 private:
  void linearBlock(const float (*in)[4], float (*out)[4], std::int32_t n, float fcc);
  void saturatingBlock(const float (*in)[4], float (*out)[4], std::int32_t n, float fcc);

  float rate_ = 44100.0f;
  Oversampler oversampler_{220000.0f, 25000.0, 25000.0, 50.0f};
  effects::BlockRamp driveRamp_, compRamp_, feedbackRamp_, cutoffGainRamp_, biasRamp_;
  std::int32_t activeSaturate_ = 2;
  std::int32_t activeTopology_ = 2;
  float linear_[4][2] = {};
  float saturating_[4][2] = {};
  double dcState_[2][2] = {};
  BiquadSection dc_{};
  alignas(16) float packed_[64][4] = {};
  alignas(16) float old_[64][4] = {};
  alignas(16) float over_[Oversampler::kMaxFactor][4] = {};
};

class LadderMasterDsp : public KnotletMasterDsp<LadderDsp, LadderDspModel> {};

using LadderController = effects::EffectController<LadderEditorModel, LadderMasterDsp, LadderDsp>;

struct LadderUnit {
  using EditorModel = LadderEditorModel;
  using DspModel = LadderDspModel;
  using Controller = LadderController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getLadderDescriptor(out, hostKind); }
};

bool registerLadder();

}  // namespace corvessa::ladder
