// Ensemble ("qnun"): thickens a stereo signal with 2 to 16 voices, each read from a delay line
// whose delay wanders around a fixed base delay, through an all-pass whose corner wanders too,
// and panned left or right; the voices are added to the dry signal taken at the base delay.
#pragma once

#include <corvessa/dsp/DelayLines.h>
#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/runtime/Version.h>

#include <array>
#include <cstdint>
#include <utility>

namespace corvessa::unison {

inline constexpr std::int32_t kModelVersion = 1014;
inline constexpr int kFlatParameterCount = 625;
inline constexpr int kVoiceSlots = 16;
inline constexpr float kBaseDelayTime = 0.015999999f;  // bits 0x3C83126E, one step below 0.016
inline constexpr float kMaxDelayTime = 0.032999996f;   // one step below 0.033

struct UnisonConstants {
  enum Motion : std::int32_t { Random, Symmetric, Sine, Count };
};

enum Own : int { Voices, MotionParameter, Detune, Spread, Mix, Gto };
inline constexpr int kOwnParameters = Gto;

void getUnisonDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// The motion tables: per motion, voice slot and table (0 delay, 1 corner), 1024 entries in
// [0, 1] followed by four guard entries repeating the first four.
inline constexpr int kTableLength = 1024;
inline constexpr int kTableStride = kTableLength + 4;
using MotionTable = std::array<float, kTableStride>;
using MotionTables = std::array<std::array<std::array<MotionTable, 2>, kVoiceSlots>, 3>;
inline constexpr std::uint64_t kMotionSeed = 123124439;

// Fills the tables from `random`, which the caller seeds.
void buildMotionTables(MotionTables& tables, LinearCongruentialRandom& random);
// The shared tables, built on first use from kMotionSeed; read-only afterwards.
const MotionTables& motionTables();
// The cubic lookup of a table at a position in entries (p >= 0).
float sampleMotionTable(const MotionTable& table, float p);
float sampleMotionTable(int motion, int slot, int table, float p);

// The fixed delay of the dry path: the base delay plus the delay line's own 16 samples.
std::int32_t baseDelayFor(float rate);

class UnisonEditorModel : public effects::EffectEditorModel {
 public:
  UnisonEditorModel(const PluginDescriptor& descriptor, HostContext context);

  IntParameter voices;
  Parameter<UnisonConstants::Motion, true> motion;
  FloatParameter detune;
  FloatParameter spread;
  FloatParameter mix;
};

class UnisonDspModel : public effects::EffectDspModel {
 public:
  UnisonDspModel();
};

class UnisonDsp : public KnotletDsp<UnisonDspModel> {
 public:
  UnisonDsp();
  void setSampleRate(float rate) override;
  static std::int32_t latencyFor(float rate) { return baseDelayFor(rate) + 16; }

  // A voice slot's pan gains as last ramped, for checks.
  std::pair<float, float> voiceGain(int slot) const {
    const auto& g = gains_[static_cast<std::size_t>(slot)].current();
    return {g[0], g[1]};
  }
  double delayPosition() const { return delayPhase_; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;

 private:
  struct AllPassState {
    double s1[2]{};
    double s2[2]{};
  };

  float rate_ = 1.0f;
  std::int32_t base_ = 0;
  float depth_ = 0.0f;
  UnisonDelayLine line_{kMaxDelayTime};
  effects::DoubleBlockRamp increment_;
  effects::BlockRamp dry_;
  std::array<effects::GlidingBlockRamp<2>, kVoiceSlots> gains_{};
  std::array<effects::BlockRamp, kVoiceSlots> corners_{};
  std::array<AllPassState, kVoiceSlots> allPass_{};
  double cornerPhase_ = 0.0;
  double delayPhase_ = 0.0;
  std::int32_t previousVoices_ = 0;
};

class UnisonMasterDsp : public KnotletMasterDsp<UnisonDsp, UnisonDspModel> {};

using UnisonController = effects::EffectController<UnisonEditorModel, UnisonMasterDsp, UnisonDsp>;

struct UnisonUnit {
  using EditorModel = UnisonEditorModel;
  using DspModel = UnisonDspModel;
  using Controller = UnisonController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getUnisonDescriptor(out, hostKind); }
};

bool registerUnison();

}  // namespace corvessa::unison
