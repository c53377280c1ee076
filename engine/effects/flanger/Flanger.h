// Flanger ("qnfl"): mixes the input with a copy read from a short swept delay line with feedback,
// at twice the sample rate. With "Scroll" on the delayed copy and the dry signal are also turned
// in phase against each other through a quadrature pair, continuously when "Motion" is set.
#pragma once

#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/effects/QuadratureAllPassPair.h>

#include <array>
#include <cstdint>
#include <vector>

namespace corvessa::flanger {

inline constexpr std::int32_t kModelVersion = 1013;
inline constexpr int kFlatParameterCount = 631;
inline constexpr std::int32_t kLatency = 16;

enum Own : int { Delay, Depth, Rate, Offset, Motion, Feedback, Spread, Mix, Scroll, CurrentDelay, CurrentPhase, Gto };
inline constexpr int kOwnParameters = Gto;

void getFlangerDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// The square root the two curves use: from the refined reciprocal-square-root estimate.
float refinedSquareRoot(float x);

template <typename T> class ScrollMapper;
template <typename T> class FeedbackMapper;

// "Motion": finer steps near 0 Hz; odd around the centre.
template <>
class ScrollMapper<float> : public ParameterMapper<float> {
 public:
  ScrollMapper() : ParameterMapper(-10.0f, 10.0f) {}
  float toNormalized(float v) const override;
  float fromNormalized(float n) const override;
  int getStepCount() const override { return 0; }
};

// "Feedback": finer steps near +-0.98; odd around the centre.
template <>
class FeedbackMapper<float> : public ParameterMapper<float> {
 public:
  FeedbackMapper() : ParameterMapper(-0.98f, 0.98f) {}
  float toNormalized(float v) const override;
  float fromNormalized(float n) const override;
  int getStepCount() const override { return 0; }
};

class FlangerEditorModel : public effects::EffectEditorModel {
 public:
  FlangerEditorModel(const PluginDescriptor& descriptor, HostContext context);

  FloatParameter delay;
  FloatParameter depth;
  FloatParameter rate;
  FloatParameter offset;
  FloatParameter motion;
  FloatParameter feedback;
  FloatParameter spread;
  FloatParameter mix;
  BoolParameter scroll;
  FloatParameter currentDelay;
  FloatParameter currentPhase;
};

class FlangerDspModel : public effects::EffectDspModel {
 public:
  FlangerDspModel();
};

// A delay line at twice the sample rate: a power-of-two ring with the first three samples
// repeated after its end, read with a four-point cubic.
class FlangerDelayLine {
 public:
  static constexpr float kMaxTime = 0.03f;

  void setRate(float rate);  // allocates; never on the audio thread
  void clear();
  float read(float d) const;
  void write(float v);
  int length() const { return length_; }

 private:
  std::vector<float> buffer_;
  int length_ = 0;
  int mask_ = 0;
  int write_ = 3;
  int fill_ = 3;
};

// The 32-tap interpolator that gives the even and odd sub-samples of each input frame.
class FlangerUpsampler {
 public:
  FlangerUpsampler();
  void clear();
  // even = the input 16 frames ago, odd = the input interpolated 15.5 frames ago.
  void step(float left, float right, float even[2], float odd[2]);
  static const std::array<float, 32>& coefficients();

 private:
  float history_[2][64]{};
  int index_ = 0;
};

class FlangerDsp : public KnotletDsp<FlangerDspModel> {
 public:
  FlangerDsp();
  void setSampleRate(float rate) override;
  std::int32_t tailSamples(double) override;
  static std::int32_t latencyFor(float) { return kLatency; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;

 private:
  void clearLines();
  // One sub-sample of each mode; returns the mixed output in the even sub-step.
  void plainStep(const float x[2], bool even, float dry, float wet, float out[2]);
  void scrollStep(const float x[2], bool even, float dry, float wet, float out[2]);
  void delays(float t[2]);

  float rate_ = 1.0f;
  QuadratureAllPassPair pair_;
  FlangerDelayLine lines_[4];  // left real, right real, left imaginary, right imaginary
  effects::BlockRamp feedback_;
  effects::BlockRamp dry_;
  effects::BlockRamp wet_;
  effects::BlockRamp depth_;
  effects::BlockRamp delay_;
  effects::BlockRamp negatedOffset_;
  effects::GlidingBlockRamp<2> spread_;
  FlangerUpsampler upsampler_;
  double motionPhase_ = 0.0;
  double ratePhase_ = 0.0;
  double rateIncrement_ = 0.0;
  double motionIncrement_ = 0.0;
  bool lastScroll_ = false;
};

class FlangerMasterDsp : public KnotletMasterDsp<FlangerDsp, FlangerDspModel> {};

using FlangerController = effects::EffectController<FlangerEditorModel, FlangerMasterDsp, FlangerDsp>;

struct FlangerUnit {
  using EditorModel = FlangerEditorModel;
  using DspModel = FlangerDspModel;
  using Controller = FlangerController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getFlangerDescriptor(out, hostKind); }
};

bool registerFlanger();

}  // namespace corvessa::flanger
