// The Limiter ("qnlt"): a look-ahead peak limiter with input and output gain. The bridge unit
// loads it on its own through VSTPluginMain_qnlt and sets host parameters 1..3 by index, so the
// host order and the normalised mappings below are fixed interfaces.
#pragma once

#include <corvessa/runtime/Registry.h>
#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/effects/Followers.h>

#include <array>
#include <cstdint>
#include <vector>

namespace corvessa::limiter {

// The effect's four-character code: its id in the engine's registry and the hosts' plug-in lists.
inline constexpr std::int32_t kCode = fourCharId("qnlt");

inline constexpr std::int32_t kModelVersion = 1049;
inline constexpr int kOwnParameters = 7;  // without "GTO"
inline constexpr int kFlatParameterCount = 627;

// Own parameters in model order; "GTO" (7) is the frame's.
enum Own : int { InputGain, OutputGain, Threshold, Release, CurrentGain, CurrentPeak, CurrentAttenuation, Gto };

void getLimiterDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// The look-ahead window in samples for a rate: 2 ms, at least 1 and at most 1024 samples,
// rounded up to a multiple of 4. The latency is one less.
std::int32_t lookAheadLength(float rate);

class LimiterEditorModel : public effects::EffectEditorModel {
 public:
  LimiterEditorModel(const PluginDescriptor& descriptor, HostContext context);

  FloatParameter inputGain;
  FloatParameter outputGain;
  FloatParameter threshold;
  FloatParameter release;
  FloatParameter currentGain;
  FloatParameter currentPeak;
  FloatParameter currentAttenuation;
};

class LimiterDspModel : public effects::EffectDspModel {
 public:
  LimiterDspModel();
};

class LimiterDsp : public KnotletDsp<LimiterDspModel> {
 public:
  static constexpr int kRing = 1024;

  static std::int32_t latencyFor(float rate) { return lookAheadLength(rate) - 1; }

  void setSampleRate(float rate) override;
  std::int32_t tailSamples(double) override { return 64; }

  std::int32_t lookAhead() const { return lookAhead_; }
  float envelope() const { return envelope_; }
  const std::array<float, kRing>& attackTable() const { return attackTable_; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  void processSilent(ProcessContext& context) override;
  void onWake() override;
  bool isInputSilent(ProcessContext& context) override;

 private:
  float rate_ = 1.0f;
  std::int32_t lookAhead_ = 0;
  float envelope_ = 0.0f;
  std::int32_t writeIndex_ = 0;
  std::array<float, kRing> ringLeft_{};
  std::array<float, kRing> ringRight_{};
  std::array<float, kRing> ringExcess_{};
  std::array<float, kRing> attackTable_{};
  effects::BlockRamp preRamp_;
  effects::BlockRamp postRamp_;
  effects::AttackReleaseFollower levelFollower_{0.0f, 0.01f, 0.01f};
  effects::AttackReleaseFollower peakSmoother_{0.0f, 0.05f, 0.01f};
  float holdTime_ = 0.0f;
};

class LimiterMasterDsp : public KnotletMasterDsp<LimiterDsp, LimiterDspModel> {};

using LimiterController = effects::EffectController<LimiterEditorModel, LimiterMasterDsp, LimiterDsp>;

struct LimiterUnit {
  using EditorModel = LimiterEditorModel;
  using DspModel = LimiterDspModel;
  using Controller = LimiterController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getLimiterDescriptor(out, hostKind); }
};

// Registers "qnlt" (the engine bundle does it when it loads).
bool registerLimiter();

namespace detail {
// One contiguous run of the look-ahead window: t[lane] = max(t[lane], E + (excess - E) x weight)
// and f[lane] = max(f[lane], excess) over four lanes. Every form this build and processor have
// (the portable one first); all give the same results, and the DSP uses the last.
using ScanRun = void (*)(float e, const float* excess, const float* weight, std::int32_t run, float* t, float* f);
std::vector<ScanRun> scanForms();
}  // namespace detail

}  // namespace corvessa::limiter
