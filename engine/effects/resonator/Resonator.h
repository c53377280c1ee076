// Resonator ("qnre"): makes the signal ring at a note. Each channel runs a feedback comb whose
// loop lasts one period of "Pitch" ("Saw": every harmonic) or half a period with the feedback
// inverted ("Sqr": the odd harmonics); the ringing halves every "Decay" seconds. "Intensity"
// blends from the all-pass form of the comb (0) to the plain resonant comb (1).
#pragma once

#include <corvessa/runtime/Registry.h>
#include <corvessa/dsp/DelayLines.h>
#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>

#include <cstdint>
#include <string>

namespace corvessa::resonator {

// The effect's four-character code: its id in the engine's registry and the hosts' plug-in lists.
inline constexpr std::int32_t kCode = fourCharId("qnre");

inline constexpr std::int32_t kModelVersion = 1049;
// One period of the lowest "Pitch" (note 0, 8.1758 Hz): the longest loop the rings must hold.
inline constexpr float kMaxLoopSeconds = 0.12231221f;

enum Own : int { PitchParameter, DecayParameter, IntensityParameter, TimbreParameter, MixParameter, Gto };
inline constexpr int kOwnParameters = Gto;

// The frequency of a note number: 440 Hz at 69, one semitone per unit.
float pitchFrequency(float note);

// "Pitch" as a note name with cents from note 21 (A0) up ("A4+00", "D4−40"), and as a frequency
// below ("26.0 Hz"). Typed text starting with a digit is a frequency ("1.5k"), any other a note
// name with an optional octave and cents ("Bb2", "A4 +12").
template <typename T> class PitchFormatter;

template <>
class PitchFormatter<float> : public NoOffsetParameterFormatter<float> {
 public:
  std::wstring format(float value) const override;
  float parse(const std::wstring& text) const override;
};

// The loop period 1 / f and the two-sample time 2 / rate of a block, computed together through the
// refined reciprocal estimate (f is the loop's frequency: the pitch's, doubled for "Sqr").
struct LoopTimes {
  float period;      // seconds
  float twoSamples;  // seconds
};
LoopTimes loopTimes(float loopFrequency, float rate);

void getResonatorDescriptor(PluginDescriptor& out, std::int32_t hostKind);

class ResonatorEditorModel : public effects::EffectEditorModel {
 public:
  ResonatorEditorModel(const PluginDescriptor& descriptor, HostContext context);

  FloatParameter pitch;
  FloatParameter decay;
  FloatParameter intensity;
  IntParameter timbre;
  FloatParameter mix;
};

class ResonatorDspModel : public effects::EffectDspModel {
 public:
  ResonatorDspModel();
};

class ResonatorDsp : public KnotletDsp<ResonatorDspModel> {
 public:
  void setSampleRate(float rate) override;
  std::int32_t tailSamples(double) override;

  const DelayBuffer& rings() const { return delayBuffer_; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  void processSilent(ProcessContext& context) override;
  void onWake() override;

 private:
  void rearmRamps();
  // Stores one frame at the next write position (both channels share it).
  void writeFrame(float left, float right);

  float sampleRate_ = 1.0f;
  DelayBuffer delayBuffer_{kMaxLoopSeconds};
  effects::ParameterBlockRamp feedbackRamp_;
  effects::ParameterBlockRamp feedforwardRamp_;
  effects::ParameterBlockRamp delayRamp_;
  effects::ParameterBlockRamp dryRamp_;
  effects::ParameterBlockRamp wetRamp_;
};

class ResonatorMasterDsp : public KnotletMasterDsp<ResonatorDsp, ResonatorDspModel> {};

using ResonatorController = effects::EffectController<ResonatorEditorModel, ResonatorMasterDsp, ResonatorDsp>;

struct ResonatorUnit {
  using EditorModel = ResonatorEditorModel;
  using DspModel = ResonatorDspModel;
  using Controller = ResonatorController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getResonatorDescriptor(out, hostKind); }
};

bool registerResonator();

}  // namespace corvessa::resonator
