// The Compressor ("qncp"): a single-band feed-forward compressor with a linked stereo detector
// (RMS, peak or fast peak) on its own input or a side input, a ratio that reaches infinity at
// the top of its range, attack and release smoothing of the gain, and a makeup gain derived
// from threshold and ratio. No latency.
#pragma once

#include <corvessa/runtime/Registry.h>
#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/effects/Followers.h>
#include <corvessa/effects/SideInput.h>

#include <cstdint>
#include <string>

namespace corvessa::compressor {

// The effect's four-character code: its id in the engine's registry and the hosts' plug-in lists.
inline constexpr std::int32_t kCode = fourCharId("qncp");

inline constexpr std::int32_t kModelVersion = 1050;
inline constexpr int kOwnParameters = 9;  // without "GTO"
inline constexpr int kFlatParameterCount = 629;

struct CompressorConstants {
  enum Mode : std::int32_t { Rms, Peak, Fast, Count };
};

// Own parameters in model order; "GTO" (9) is the frame's.
enum Own : int { Attack, Release, ModeParameter, Ratio, Threshold, Makeup, CurrentGain, CurrentPeak, CurrentAttenuation, Gto };

void getCompressorDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// The ratio's plain value from its normalised position (30^n), as both sides map it.
const ParameterMapper<float>& ratioMapper();

// "2.0:1" .. "30.0:1", and "Inf:1" at the top of the range; typed text reads its leading number,
// anything beginning with "inf" the top of the range.
template <typename T> class RatioFormatter;
template <>
class RatioFormatter<float> : public NoOffsetParameterFormatter<float> {
 public:
  std::wstring format(float value) const override;
  float parse(const std::wstring& text) const override;
};

class CompressorEditorModel : public effects::SidechainEditorModel {
 public:
  CompressorEditorModel(const PluginDescriptor& descriptor, HostContext context);

  FloatParameter attack;
  FloatParameter release;
  Parameter<CompressorConstants::Mode, true> mode;
  FloatParameter ratio;
  FloatParameter threshold;
  FloatParameter makeup;
  FloatParameter currentGain;
  FloatParameter currentPeak;
  FloatParameter currentAttenuation;
};

class CompressorDspModel : public effects::SidechainDspModel {
 public:
  CompressorDspModel();
};

class CompressorDsp : public KnotletDsp<CompressorDspModel> {
 public:
  void setSampleRate(float rate) override;
  std::int32_t tailSamples(double) override { return 64; }

  float rmsEstimate() const { return rms_; }
  float gainState() const { return gain_; }
  float makeupGain() const { return makeup_.value(); }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  void processSilent(ProcessContext& context) override;
  void onWake() override { makeup_.rearm(); }
  bool isInputSilent(ProcessContext& context) override;

 private:
  float rate_ = 1.0f;
  float rms_ = 0.005f;
  float rmsCoefficient_ = 0.0f;
  effects::AttackReleaseFollower peak_{0.002f, 0.05f, 0.01f};
  effects::AttackReleaseFollower peakMeter_{0.0f, 0.05f, 0.01f};
  float hold_ = 0.0f;
  float gain_ = 1.0f;
  effects::BlockRamp makeup_;
};

class CompressorMasterDsp : public KnotletMasterDsp<CompressorDsp, CompressorDspModel> {};

// Offers the plug-in host's side input to the "Sidechain" slot; reports no latency.
class CompressorController
    : public effects::EffectController<CompressorEditorModel, CompressorMasterDsp, CompressorDsp> {
  using Base = effects::EffectController<CompressorEditorModel, CompressorMasterDsp, CompressorDsp>;

 public:
  CompressorController(boost::shared_ptr<CompressorEditorModel> model, HostContext context);
};

struct CompressorUnit {
  using EditorModel = CompressorEditorModel;
  using DspModel = CompressorDspModel;
  using Controller = CompressorController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getCompressorDescriptor(out, hostKind); }
  static void connectPeers(CompressorEditorModel& model, const boost::shared_ptr<CompressorDspModel>& dsp) {
    effects::connectSidechain(model, dsp);
  }
};

// Registers "qncp" (the engine bundle does it when it loads).
bool registerCompressor();

}  // namespace corvessa::compressor
