// Distortion ("qndt"): each channel, oversampled, is driven into one of six transfer curves around
// a bias point (different for the two channels with Spread), with the curve's output at the bias
// point taken off again so silence stays silent. Dynamics divides the drive by the input's
// envelope and multiplies it back after the curve, so the input's loudness survives; an optional
// 30 Hz high-pass removes what DC the curve leaves.
#pragma once

#include <corvessa/dsp/Oversampler.h>
#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>

#include <cstdint>

namespace corvessa::distortion {

inline constexpr std::int32_t kModelVersion = 1050;
inline constexpr int kFlatParameterCount = 626;
// The oversampler's filters delay the wet path by about this much; the host aligns by it.
inline constexpr std::int32_t kLatency = 3;

enum Own : int { Drive, Bias, Spread, Type, Dynamics, Mix, DcFilter, Gto };
inline constexpr int kOwnParameters = Gto;

struct DistortionConstants {
  enum Type : std::int32_t { Overdrive, Saturate, Foldback, Sine, HardClip, Quantize, Count };
};

// The mean of a curve between two shaper inputs p and q, through its antiderivative; inputs closer
// than 2^-20 use a pair 2^-20 wide around their midpoint, which gives the curve's value there.
// For the curves evaluated this way: Sine, Hard Clip and Quantize (any other type gives 0).
float curveMean(std::int32_t type, double p, double q);

// The Foldback curve 2v / (1 + v^2), the division through the refined reciprocal estimate.
float foldbackCurve(float v);

// The curve the editor draws for a setting: no Spread, Dynamics, offset, oversampling or filter.
float transferCurve(std::int32_t type, float x, float drive, float bias, float mix);

void getDistortionDescriptor(PluginDescriptor& out, std::int32_t hostKind);

class DistortionEditorModel : public effects::EffectEditorModel {
 public:
  DistortionEditorModel(const PluginDescriptor& descriptor, HostContext context);

  FloatParameter drive;
  FloatParameter bias;
  FloatParameter spread;
  IntParameter type;
  FloatParameter dynamics;
  FloatParameter mix;
  IntParameter dcFilter;
};

class DistortionDspModel : public effects::EffectDspModel {
 public:
  DistortionDspModel();
};

class DistortionDsp : public KnotletDsp<DistortionDspModel> {
 public:
  // "Drive", "Dynamics" and "Mix" step as start + (target - start) x (counter x step).
  using ScalarRamp = effects::FractionBlockRamp;

  DistortionDsp();

  static std::int32_t latencyFor(float) { return kLatency; }
  void setSampleRate(float rate) override;

  const Oversampler& oversampler() const { return oversampler_; }
  float attackCoefficient() const { return attackCoefficient_; }
  float releaseCoefficient() const { return releaseCoefficient_; }
  float envelope(int channel) const { return envelope_[channel]; }

  // One oversampled frame of both channels x, in place, with the ramps' values for that frame:
  // the follower, the drive divided by the level gain, the curve and its offset, the output gain
  // (and for Quantize the division by the drive) and the mix.
  void shapeFrame(float* x, std::int32_t type, float mix, float drive, const float* bias, const float* offset,
                  float dynamics);

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  void onWake() override;

 private:
  void rearmRamps();
  void clearDcState() { dcState_[0][0] = dcState_[0][1] = dcState_[1][0] = dcState_[1][1] = 0.0; }

  static constexpr float kAttackHalfLife = 0.004f;
  static constexpr float kReleaseHalfLife = 0.1f;
  static constexpr float kFollowerFloor = 0.0001f;

  float sampleRate_ = 1.0f;
  float coefficientRate_ = 0.0f;
  float attackCoefficient_ = 1.0f;
  float releaseCoefficient_ = 1.0f;
  float envelope_[2] = {kFollowerFloor, kFollowerFloor};
  float previousInput_[2] = {};
  Oversampler oversampler_;
  BiquadSection dcFilter_{};
  double dcState_[2][2] = {};  // per channel w1, w2
  bool dcStale_ = false;
  ScalarRamp driveRamp_;
  ScalarRamp dynamicsRamp_;
  ScalarRamp mixRamp_;
  effects::GlidingBlockRamp<2> biasRamp_;
  effects::GlidingBlockRamp<2> offsetRamp_;
};

class DistortionMasterDsp : public KnotletMasterDsp<DistortionDsp, DistortionDspModel> {};

using DistortionController = effects::EffectController<DistortionEditorModel, DistortionMasterDsp, DistortionDsp>;

struct DistortionUnit {
  using EditorModel = DistortionEditorModel;
  using DspModel = DistortionDspModel;
  using Controller = DistortionController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getDistortionDescriptor(out, hostKind); }
};

bool registerDistortion();

}  // namespace corvessa::distortion
