// Stereo ("qnst"): scales the side (left minus right) by "Width" and the mid by "Mid", then
// balances the result with a constant-power "Pan". Two read-only meters follow the output: the
// right channel's share of the level ("Pan Position") and the channels' correlation.
#pragma once

#include <corvessa/runtime/Registry.h>
#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>

#include <cstdint>

namespace corvessa::stereo {

// The effect's four-character code: its id in the engine's registry and the hosts' plug-in lists.
inline constexpr std::int32_t kCode = fourCharId("qnst");

inline constexpr std::int32_t kModelVersion = 1049;
inline constexpr int kFlatParameterCount = 624;
// log2 6 in single precision: "Width" 1 sits at the middle of its knob, "Mid" 1/6 there.
inline constexpr float kPowExponent = 2.5849626f;

enum Own : int { WidthParameter, MidParameter, PanParameter, PanPosition, Correlation, Gto };
inline constexpr int kOwnParameters = Gto;

void getStereoDescriptor(PluginDescriptor& out, std::int32_t hostKind);

class StereoEditorModel : public effects::EffectEditorModel {
 public:
  StereoEditorModel(const PluginDescriptor& descriptor, HostContext context);

  FloatParameter width;
  FloatParameter mid;
  FloatParameter pan;
  FloatParameter panPosition;
  FloatParameter correlation;
};

class StereoDspModel : public effects::EffectDspModel {
 public:
  StereoDspModel();
};

class StereoDsp : public KnotletDsp<StereoDspModel> {
 public:
  void setSampleRate(float rate) override;

  float crossPower() const { return crossPower_; }
  float leftPower() const { return leftPower_; }
  float rightPower() const { return rightPower_; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  void processSilent(ProcessContext& context) override;
  void onWake() override;

 private:
  struct Balance {
    float left;
    float right;
  };
  Balance balance() const;
  void publishPanPosition(const Balance& b);

  effects::ParameterBlockRamp widthRamp_;
  effects::ParameterBlockRamp leftGainRamp_;
  effects::ParameterBlockRamp rightGainRamp_;
  float crossPower_ = 0.0f;
  float leftPower_ = 0.0f;
  float rightPower_ = 0.0f;
  float meterCoefficient_ = 0.0f;
  float sampleRate_ = 1.0f;
};

class StereoMasterDsp : public KnotletMasterDsp<StereoDsp, StereoDspModel> {};

using StereoController = effects::EffectController<StereoEditorModel, StereoMasterDsp, StereoDsp>;

struct StereoUnit {
  using EditorModel = StereoEditorModel;
  using DspModel = StereoDspModel;
  using Controller = StereoController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getStereoDescriptor(out, hostKind); }
};

bool registerStereo();

}  // namespace corvessa::stereo
