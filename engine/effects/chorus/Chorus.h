// Chorus ("qnch"): the input mixed with copies read from a delay ring at delays that one sine LFO
// moves between "Delay"-based offsets and those offsets plus "Depth". Two voices: one tap per
// channel, the channels' LFOs "Spread" apart. Three voices: three taps 120 degrees apart, each
// output summing taps of both channels.
#pragma once

#include <corvessa/dsp/DelayLines.h>
#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>

#include <cstdint>

namespace corvessa::chorus {

inline constexpr std::int32_t kModelVersion = 1048;

enum Own : int { Delay, Rate, Depth, Spread, Mix, Taps, Gto };
inline constexpr int kOwnParameters = Gto;

void getChorusDescriptor(PluginDescriptor& out, std::int32_t hostKind);

class ChorusEditorModel : public effects::EffectEditorModel {
 public:
  ChorusEditorModel(const PluginDescriptor& descriptor, HostContext context);

  FloatParameter delay;
  FloatParameter rate;
  FloatParameter depth;
  FloatParameter spread;
  FloatParameter mix;
  BoolParameter taps;
};

class ChorusDspModel : public effects::EffectDspModel {
 public:
  ChorusDspModel();
};

// A control value moved toward its target over a fixed time, sub-block by sub-block.
struct ChorusGlide {
  float start = 0.0f;
  float previousTarget = 0.0f;
  float current = 0.0f;
  float progress = 0.0f;
  float time = 0.05f;
  bool first = true;

  float next(float target, std::int32_t frames, float sampleRate);
};

class ChorusDsp : public KnotletDsp<ChorusDspModel> {
 public:
  static constexpr float kMaxTime = 0.2f;  // the largest "Delay" plus the largest "Depth"

  void setSampleRate(float rate) override;
  std::int32_t tailSamples(double) override;

  float lfoPhase() const { return phase_; }
  const DelayBuffer& line() const { return line_; }
  float glidedDelay() const { return delayGlide_.current; }

 protected:
  void resetState() override;
  void onWake() override;
  void processSilent(ProcessContext& context) override;
  void processAudio(ProcessContext& context) override;

 private:
  void rearm();
  void clearRings();
  void write(float left, float right);
  // Catmull-Rom read `d` samples behind the newest sample (d >= 0).
  float read(const float* ring, float d) const;

  float sampleRate_ = 1.0f;
  DelayBuffer line_{kMaxTime};  // both channels share one write position (writeLeft)
  float phase_ = 0.0f;
  ChorusGlide delayGlide_;
  ChorusGlide depthGlide_;
  effects::BlockRamp delay_;
  effects::BlockRamp depth_;
  effects::BlockRamp spread_;
  effects::BlockRamp mix_;
};

class ChorusMasterDsp : public KnotletMasterDsp<ChorusDsp, ChorusDspModel> {};

using ChorusController = effects::EffectController<ChorusEditorModel, ChorusMasterDsp, ChorusDsp>;

struct ChorusUnit {
  using EditorModel = ChorusEditorModel;
  using DspModel = ChorusDspModel;
  using Controller = ChorusController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getChorusDescriptor(out, hostKind); }
};

bool registerChorus();

}  // namespace corvessa::chorus
