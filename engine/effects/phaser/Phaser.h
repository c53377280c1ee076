// Phaser ("qnph"): a chain of up to seven second-order all-pass stages whose centre frequency a
// triangle LFO sweeps once per block, blended half and half with the dry signal at full Mix, so
// the phase shifts cut moving notches into the spectrum. The right channel's LFO runs Spread x
// half a cycle ahead of the left.
#pragma once

#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/effects/RampedSvfStage.h>

#include <array>
#include <cstdint>

namespace corvessa::phaser {

inline constexpr std::int32_t kModelVersion = 1048;
inline constexpr int kFlatParameterCount = 625;
inline constexpr int kMaxStages = 7;

enum Own : int { Order, Cutoff, Depth, Rate, Spread, Mix, Gto };
inline constexpr int kOwnParameters = Gto;

void getPhaserDescriptor(PluginDescriptor& out, std::int32_t hostKind);

class PhaserEditorModel : public effects::EffectEditorModel {
 public:
  PhaserEditorModel(const PluginDescriptor& descriptor, HostContext context);

  IntParameter order;
  FloatParameter cutoff;
  FloatParameter depth;
  FloatParameter rate;
  FloatParameter spread;
  FloatParameter mix;
};

class PhaserDspModel : public effects::EffectDspModel {
 public:
  PhaserDspModel();
};

// The triangle of the sweep: -1 at 0, +1 at half a cycle.
inline float phaserTriangle(float p) { return 4.0f * (p > 0.5f ? 1.0f - p : p) - 1.0f; }

// The all-pass centre frequency for a swept normalised cutoff x: the Cutoff mapping without its
// clamp (so a deep sweep reaches below 40 Hz or above 10 kHz), limited to 0.49 x the rate.
float phaserFrequency(float x, float sampleRate);

class PhaserDsp : public KnotletDsp<PhaserDspModel> {
 public:
  PhaserDsp();

  void setSampleRate(float rate) override { sampleRate_ = rate; }

  float lfoPosition() const { return lfoPosition_; }
  const effects::PhaserSvfStage& stage(int k) const { return stages_[static_cast<std::size_t>(k)]; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  void processSilent(ProcessContext& context) override;
  void onWake() override { mixRamp_.rearm(); }

 private:
  float sampleRate_ = 1.0f;
  effects::ParameterBlockRamp mixRamp_;
  std::array<effects::PhaserSvfStage, kMaxStages> stages_{};
  float lfoPosition_ = 0.0f;
  alignas(16) float work_[64][2] = {};
};

class PhaserMasterDsp : public KnotletMasterDsp<PhaserDsp, PhaserDspModel> {};

using PhaserController = effects::EffectController<PhaserEditorModel, PhaserMasterDsp, PhaserDsp>;

struct PhaserUnit {
  using EditorModel = PhaserEditorModel;
  using DspModel = PhaserDspModel;
  using Controller = PhaserController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getPhaserDescriptor(out, hostKind); }
};

bool registerPhaser();

}  // namespace corvessa::phaser
