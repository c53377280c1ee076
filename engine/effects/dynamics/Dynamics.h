// The Dynamics ("qnot"): a two-threshold level processor with a soft knee at each threshold,
// input and output gain and a dry/wet mix. Braidline lanes run it and the pipeline's expansion
// and compression stages set its band parameters by normalised value, so the parameter order,
// ranges and mappings below are fixed interfaces.
#pragma once

#include <corvessa/runtime/Registry.h>
#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>

#include <cstdint>
#include <string>

namespace corvessa::dynamics {

// The effect's four-character code: its id in the engine's registry and the hosts' plug-in lists.
inline constexpr std::int32_t kCode = fourCharId("qnot");

inline constexpr std::int32_t kModelVersion = 1015;
inline constexpr int kOwnParameters = 12;  // without "GTO"
inline constexpr int kFlatParameterCount = 632;

// Own parameters in model order; "GTO" (12) is the frame's.
enum Own : int {
  InGain,
  OutGain,
  LowThreshold,
  LowRatio,
  HighThreshold,
  HighRatio,
  Attack,
  Release,
  Knee,
  Mix,
  InVu,
  Gain,
  Gto
};

void getDynamicsDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// The look-ahead in samples for a rate: 128 samples at 44.1 kHz, scaled with the rate.
std::int32_t lookAheadLength(float rate);

// The soft knee: 0 below -w, d above w, a parabola joining them (w = 0 gives max(d, 0)).
inline float knee(float d, float w) {
  if (d <= -w) return 0.0f;
  if (d >= w) return d;
  return (d + w) * (d + w) * 0.25f / w;
}

// Ratios as output-level slopes: 0.25 reads "4.0:1", 2 reads "1:2.0", 0 reads "Inf:1".
template <typename T> class RatioFormatter;
template <>
class RatioFormatter<float> : public NoOffsetParameterFormatter<float> {
 public:
  std::wstring format(float value) const override;
  float parse(const std::wstring& text) const override;
};

class DynamicsEditorModel : public effects::EffectEditorModel {
 public:
  DynamicsEditorModel(const PluginDescriptor& descriptor, HostContext context);

  FloatParameter inGain;
  FloatParameter outGain;
  FloatParameter lowThreshold;
  FloatParameter lowRatio;
  FloatParameter highThreshold;
  FloatParameter highRatio;
  FloatParameter attack;
  FloatParameter release;
  FloatParameter kneeWidth;
  FloatParameter mix;
  FloatParameter inVu;
  FloatParameter gain;
};

class DynamicsDspModel : public effects::EffectDspModel {
 public:
  DynamicsDspModel();
};

class DynamicsDsp : public KnotletDsp<DynamicsDspModel> {
 public:
  static std::int32_t latencyFor(float rate) { return lookAheadLength(rate); }

  void setSampleRate(float rate) override;
  std::int32_t tailSamples(double) override { return 64; }

  std::int32_t lookAhead() const { return ringLeft_.delay; }
  float envelope() const { return envelope_; }
  float gain() const { return gain_; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;

 private:
  float rate_ = 1.0f;
  float detector_ = 0.0f;  // the mean square's coefficient
  float meanSquare_ = 0.0f;
  float envelope_ = 0.0f;
  float gain_ = 0.0f;
  float slopes_[4] = {};   // 1 - low ratio, high ratio - 1, and the two knee half-widths
  float lowThreshold_ = 0.0f;
  float highThreshold_ = 0.0f;
  LatencyBuffer ringLeft_;
  LatencyBuffer ringRight_;
  effects::FractionBlockRamp inRamp_;
  effects::FractionBlockRamp outRamp_;
  effects::FractionBlockRamp mixRamp_;
};

class DynamicsMasterDsp : public KnotletMasterDsp<DynamicsDsp, DynamicsDspModel> {};

// Keeps "Low Threshold" at or below "High Threshold", and rescales "High Ratio" modulation
// amounts of chunks written before that parameter's range grew.
class DynamicsController : public effects::EffectController<DynamicsEditorModel, DynamicsMasterDsp, DynamicsDsp> {
  using Base = effects::EffectController<DynamicsEditorModel, DynamicsMasterDsp, DynamicsDsp>;

 public:
  DynamicsController(boost::shared_ptr<DynamicsEditorModel> model, HostContext context);

  void readState(const StateReadContext& context, bool loadFlag) override;
  void randomizeParameters() override;

  bool legacyRatioScalePending() const { return legacyRatioScalePending_; }

 private:
  void clampLowThreshold(ParameterRawData& proposed);
  void clampHighThreshold(ParameterRawData& proposed);
  void separateThresholds();
  void rescaleLegacyRatioModulation();

  bool adjustingThresholds_ = false;
  bool legacyRatioScalePending_ = false;
};

struct DynamicsUnit {
  using EditorModel = DynamicsEditorModel;
  using DspModel = DynamicsDspModel;
  using Controller = DynamicsController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getDynamicsDescriptor(out, hostKind); }
};

// Registers "qnot" (the engine bundle does it when it loads).
bool registerDynamics();

}  // namespace corvessa::dynamics
