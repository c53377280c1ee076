// Reverb ("qnrv"): a feedback delay network of sixteen lines with prime lengths that follow
// "Size", fed back through a scaled 16 x 16 Hadamard matrix whose scale sets the reverberation
// time ("Decay") and through a high shelf per line that makes the highs die away "Dampen" dB per
// second faster. The input reaches the even lines through a late path and the odd lines through
// an early path balanced by "Early"; four fixed line outputs per side form the wet signal, which
// a DC blocker cleans, "Width" widens or narrows and an equal-power "Mix" blends with the input.
#pragma once

#include <corvessa/runtime/Registry.h>
#include <corvessa/dsp/FilterDesign.h>
#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>

#include <array>
#include <cstdint>
#include <vector>

namespace corvessa::reverb {

// The effect's four-character code: its id in the engine's registry and the hosts' plug-in lists.
inline constexpr std::int32_t kCode = fourCharId("qnrv");

inline constexpr std::int32_t kModelVersion = 1043;
inline constexpr int kLines = 16;

enum Own : int { SizeParameter, DecayParameter, DampenParameter, WidthParameter, MixParameter, EarlyParameter, Gto };
inline constexpr int kOwnParameters = Gto;

// Whether n is prime, for 0 <= n < 2^18 (false outside). The table is built once per process, on
// the first call.
bool isSmallPrime(std::int32_t n);

void getReverbDescriptor(PluginDescriptor& out, std::int32_t hostKind);

class ReverbEditorModel : public effects::EffectEditorModel {
 public:
  ReverbEditorModel(const PluginDescriptor& descriptor, HostContext context);

  FloatParameter size;
  FloatParameter decay;
  FloatParameter dampen;
  FloatParameter width;
  FloatParameter mix;
  FloatParameter early;
};

class ReverbDspModel : public effects::EffectDspModel {
 public:
  ReverbDspModel();
};

// The sixteen lines: four rings, ring k holding lines 4k..4k+3 side by side in each element.
struct DelayNetwork {
  struct alignas(16) Element {
    std::array<float, 4> lane;
  };

  // What the lines, matrix and damping follow from: "Size", "Decay" (s) and "Dampen" (dB/s).
  void compute(float size, float decay, float dampen, float sampleRate);
  // Grows the rings to hold `minimum` elements each (never shrinks, keeps the contents).
  void reserve(std::int32_t minimum);
  void clear();

  std::int32_t writePosition = 0;
  std::int32_t ringSize = 0;
  std::int32_t ringMask = -1;
  std::array<std::vector<Element>, 4> rings;
  std::array<std::int32_t, kLines> lengths{};
  std::array<float, kLines * kLines> matrix{};
  std::array<double, kLines> w1{};
  std::array<double, kLines> w2{};
  BiquadSection damping;
  // Kept for inspection: the loss per pass and the shelf's gain.
  float feedbackGain = 0.0f;
  float shelfGainDb = 0.0f;
};

class ReverbDsp : public KnotletDsp<ReverbDspModel> {
 public:
  void setSampleRate(float rate) override;
  std::int32_t tailSamples(double) override { return tailBase_ + 64; }

  const DelayNetwork& network() const { return network_; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  void processSilent(ProcessContext& context) override;
  void onWake() override;

 private:
  void rearmRamps();

  float sampleRate_ = 1.0f;
  float cachedSize_ = -1.0f;
  float cachedDecay_ = -1.0f;
  float cachedDampen_ = -1.0f;
  effects::ParameterBlockRamp dryRamp_;
  effects::ParameterBlockRamp wetRamp_;
  effects::ParameterBlockRamp widthRamp_;
  effects::ParameterBlockRamp earlyRamp_;
  DelayNetwork network_;
  std::int32_t tailBase_ = 0;
  BiquadSection dcBlocker_;
  std::array<double, 2> dcW1_{};
  std::array<double, 2> dcW2_{};
};

class ReverbMasterDsp : public KnotletMasterDsp<ReverbDsp, ReverbDspModel> {};

using ReverbController = effects::EffectController<ReverbEditorModel, ReverbMasterDsp, ReverbDsp>;

struct ReverbUnit {
  using EditorModel = ReverbEditorModel;
  using DspModel = ReverbDspModel;
  using Controller = ReverbController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getReverbDescriptor(out, hostKind); }
};

bool registerReverb();

}  // namespace corvessa::reverb
