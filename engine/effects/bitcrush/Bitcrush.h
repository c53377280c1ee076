// Bitcrush ("qnbc"): a crude converter on purpose. Each frame is oversampled, filtered by an
// input (ADC) filter, sampled and held at the Rate, quantised to the Bits, filtered by an output
// (DAC) filter, decimated and blended with the dry frame.
#pragma once

#include <corvessa/dsp/Oversampler.h>
#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/runtime/Version.h>

#include <cmath>
#include <cstdint>

namespace corvessa::bitcrush {

inline constexpr std::int32_t kModelVersion = 1049;
inline constexpr int kFlatParameterCount = 626;
// The converters' filters delay the wet path by about this much; the host aligns by it.
inline constexpr std::int32_t kLatency = 3;

enum Own : int { Rate, Bits, AdcQuality, DacQuality, Dither, Quantize, Mix, Gto };
inline constexpr int kOwnParameters = Gto;

// One channel of the quantiser: y moved by `amount` towards floor(y x levels + offset) / levels.
// An offset of 0.5 rounds to the nearest level, halves going up; a random offset dithers.
inline float quantise(float y, float amount, float levels, float offset) {
  return y + amount * (std::floor(y * levels + offset) / levels - y);
}

void getBitcrushDescriptor(PluginDescriptor& out, std::int32_t hostKind);

class BitcrushEditorModel : public effects::EffectEditorModel {
 public:
  BitcrushEditorModel(const PluginDescriptor& descriptor, HostContext context);

  FloatParameter rate;
  FloatParameter bits;
  FloatParameter adcQuality;
  FloatParameter dacQuality;
  FloatParameter dither;
  FloatParameter quantize;
  FloatParameter mix;
};

class BitcrushDspModel : public effects::EffectDspModel {
 public:
  BitcrushDspModel();
};

class BitcrushDsp : public KnotletDsp<BitcrushDspModel> {
 public:
  BitcrushDsp();

  static std::int32_t latencyFor(float) { return kLatency; }
  void setSampleRate(float rate) override;

  const Oversampler& oversampler() const { return oversampler_; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  void onWake() override;

 private:
  float sampleRate_ = 1.0f;
  Oversampler oversampler_;
  LinearCongruentialRandom random_{1};
  float heldValue_[2] = {};
  float previousInput_[2] = {};
  double holdCountdown_ = 0.0;
  effects::ParameterBlockRamp quantizeRamp_;
  effects::ParameterBlockRamp mixRamp_;
  bool cutoffsPending_ = true;
};

class BitcrushMasterDsp : public KnotletMasterDsp<BitcrushDsp, BitcrushDspModel> {};

using BitcrushController = effects::EffectController<BitcrushEditorModel, BitcrushMasterDsp, BitcrushDsp>;

struct BitcrushUnit {
  using EditorModel = BitcrushEditorModel;
  using DspModel = BitcrushDspModel;
  using Controller = BitcrushController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getBitcrushDescriptor(out, hostKind); }
};

bool registerBitcrush();

}  // namespace corvessa::bitcrush
