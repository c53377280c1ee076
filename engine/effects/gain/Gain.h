// Gain ("qngn"): one gain for both channels, gliding across a block to a new value, with
// mean-square output meters. The gain is set in decibels or, in "%" mode, linearly from 0 to 2.
#pragma once

#include <corvessa/effects/EffectUnit.h>

#include <cstdint>

namespace corvessa::gain {

inline constexpr std::int32_t kModelVersion = 1050;
inline constexpr int kFlatParameterCount = 624;
inline constexpr float kMinimumGain = 0.031622775f;  // -30 dB
inline constexpr float kMaximumGain = 31.622776f;    // +30 dB

struct GainConstants {
  enum Mode : std::int32_t { Decibels, Percent, Count };
};

enum Own : int { ModeParameter, GainParameter, VuLeft, VuRight, Gto };
inline constexpr int kOwnParameters = Gto;

void getGainDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// Shows a gain as its knob position times 200 (0 % at -30 dB, 100 % at unity, 200 % at +30 dB).
// The name is historical: the value is not a linear percentage of the gain.
template <typename T> class BogusPercentFormatter;

template <>
class BogusPercentFormatter<float> : public ParameterFormatter<float> {
 public:
  std::wstring format(float v) const override { return text(v, false); }
  std::wstring formatOffset(float v) const override { return text(v, true); }
  float parse(const std::wstring& text) const override;

 private:
  static std::wstring text(float v, bool plus);
};

class GainEditorModel : public effects::EffectEditorModel {
 public:
  GainEditorModel(const PluginDescriptor& descriptor, HostContext context);

  IntParameter mode;
  FloatParameter gain;
  FloatParameter vuLeft;
  FloatParameter vuRight;
};

class GainDspModel : public effects::EffectDspModel {
 public:
  GainDspModel();
};

class GainDsp : public KnotletDsp<GainDspModel> {
 public:
  void setSampleRate(float rate) override;

  float currentGain() const { return current_; }
  float meter(int channel) const { return meters_[channel]; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  void processSilent(ProcessContext& context) override;
  void onWake() override;

 private:
  float target() const;
  void publishMeters();

  float position_ = 0.0f;
  float step_ = 0.0f;
  float start_ = 0.0f;
  float target_ = 0.0f;
  float current_ = 0.0f;
  bool jump_ = true;
  float coefficient_[2]{};
  float meters_[2]{};
};

class GainMasterDsp : public KnotletMasterDsp<GainDsp, GainDspModel> {};

using GainBaseController = effects::EffectController<GainEditorModel, GainMasterDsp, GainDsp>;

// Switches the "Gain" display between decibels and the knob percentage with "mode".
class GainController : public GainBaseController {
 public:
  GainController(boost::shared_ptr<GainEditorModel> model, HostContext context);
  void updateGainFormatter();

 private:
  boost::shared_ptr<const RawParameterFormatter> decibels_;
  boost::shared_ptr<const RawParameterFormatter> percent_;
};

struct GainUnit {
  using EditorModel = GainEditorModel;
  using DspModel = GainDspModel;
  using Controller = GainController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getGainDescriptor(out, hostKind); }
};

bool registerGain();

}  // namespace corvessa::gain
