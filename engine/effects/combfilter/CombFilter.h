// Comb Filter ("qncf"): adds a copy of the signal delayed by sample rate / "Cutoff" samples, so
// the spectrum gets peaks (or, with "Minus", troughs) at every multiple of "Cutoff". The delayed
// copy is read through a 16-tap windowed sinc, whose look-ahead of 7 samples is the latency.
#pragma once

#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>

#include <cstdint>
#include <memory>

namespace corvessa::combfilter {

inline constexpr std::int32_t kModelVersion = 1049;
inline constexpr std::int32_t kLatency = 7;

enum Own : int { CutoffParameter, MixParameter, PolarityParameter, StereoParameter, Gto };
inline constexpr int kOwnParameters = Gto;

// The 16 tap weights of the delayed read for the fraction f of its position, oldest tap first: tap m
// lies at x = f - 8 + m and weighs the Hann window times sin(pi x) / (pi x), the division through
// the refined reciprocal estimate, four taps at a time.
void tapWeights(float fraction, float weights[16]);

void getCombFilterDescriptor(PluginDescriptor& out, std::int32_t hostKind);

class CombFilterEditorModel : public effects::EffectEditorModel {
 public:
  CombFilterEditorModel(const PluginDescriptor& descriptor, HostContext context);

  FloatParameter cutoff;
  FloatParameter mix;
  IntParameter polarity;
  IntParameter stereo;
};

class CombFilterDspModel : public effects::EffectDspModel {
 public:
  CombFilterDspModel();
};

// Both channels' rings. Each holds `size` entries plus 15 that repeat entries 0 to 14, so a
// 16-tap window starting anywhere in the ring is one contiguous run.
struct CombDelayLine {
  static constexpr std::int32_t kGuard = 15;

  void resize(float sampleRate);
  void clearHistory();

  float rate = 0.0f;
  std::int32_t leftLength = 0;
  std::unique_ptr<float[]> left;
  std::int32_t rightLength = 0;
  std::unique_ptr<float[]> right;
  std::int32_t size = 0;
  std::int32_t mask = 0;
  std::int32_t writeIndex = 0;
  std::int32_t filled = 0;
};

class CombFilterDsp : public KnotletDsp<CombFilterDspModel> {
 public:
  static std::int32_t latencyFor(float) { return kLatency; }

  void setSampleRate(float rate) override;
  std::int32_t tailSamples(double) override;

  const CombDelayLine& line() const { return line_; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;

 private:
  float nextDelay(std::int32_t frames);

  float sampleRate_ = 1.0f;
  CombDelayLine line_;
  // The standard ramp over (left, right), without the tolerance test: it always ramps.
  effects::BasicBlockRamp<float, 2, effects::RampJumpTest::DoubleDifference, effects::RampForm::StepThenCounterAlways> gainRamp_;
  effects::ParameterBlockRamp delayRamp_;
  bool glideJump_ = true;
  float glideStart_ = 0.0f;
  float glideLastTarget_ = 0.0f;
  float glidedDelay_ = 0.0f;
  float glideProgress_ = 0.0f;
  float glideTime_ = 0.05f;
};

class CombFilterMasterDsp : public KnotletMasterDsp<CombFilterDsp, CombFilterDspModel> {};

using CombFilterController = effects::EffectController<CombFilterEditorModel, CombFilterMasterDsp, CombFilterDsp>;

struct CombFilterUnit {
  using EditorModel = CombFilterEditorModel;
  using DspModel = CombFilterDspModel;
  using Controller = CombFilterController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getCombFilterDescriptor(out, hostKind); }
};

bool registerCombFilter();

}  // namespace corvessa::combfilter
