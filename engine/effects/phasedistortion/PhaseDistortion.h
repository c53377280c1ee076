// Phase Distortion ("qnpd"): the input's analytic form, rotated by a phase that follows the input
// itself (or a side input), at an oversampled rate of at least 300 kHz. The phase is "Bias" (with
// "Spread" pushing the channels apart) plus "Drive" times the in-phase part of the modulator,
// optionally normalised to unit magnitude and low-pass filtered by "Tone"; the result is freed of
// DC by a 30 Hz high-pass and blended with the dry input.
#pragma once

#include <corvessa/dsp/FilterDesign.h>
#include <corvessa/dsp/Oversampler.h>
#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/effects/QuadratureAllPassPair.h>
#include <corvessa/effects/SideInput.h>

#include <cstdint>

namespace corvessa::phasedistortion {

inline constexpr std::int32_t kModelVersion = 1034;
inline constexpr std::int32_t kFirstSidechainVersion = 1011;

enum Own : int { Drive, Spread, Mix, Normalize, Tone, Bias, Gto };
inline constexpr int kOwnParameters = Gto;

void getPhaseDistortionDescriptor(PluginDescriptor& out, std::int32_t hostKind);

class PhaseDistortionEditorModel : public effects::SidechainEditorModel {
 public:
  PhaseDistortionEditorModel(const PluginDescriptor& descriptor, HostContext context);

  FloatParameter drive;
  FloatParameter spread;
  FloatParameter mix;
  FloatParameter normalize;
  FloatParameter tone;
  FloatParameter bias;
};

class PhaseDistortionDspModel : public effects::SidechainDspModel {
 public:
  PhaseDistortionDspModel();
};

// sin of four single-precision values at once, with a three-part range reduction by pi/2 so that
// large phases keep their accuracy (about 1e-7 for |x| up to 1000).
void sin4(const float in[4], float out[4]);
// An approximate 1 / sqrt(x) (the processor's estimate where there is one; about 12 bits).
float approximateReciprocalSqrt(float x);

class PhaseDistortionDsp : public KnotletDsp<PhaseDistortionDspModel> {
 public:
  static constexpr float kTargetRate = 300000.0f;
  static constexpr double kCutoff = 22500.0;

  void setSampleRate(float rate) override;

  std::int32_t oversamplingFactor() const { return main_.factor(); }
  const BiquadSection& toneSection() const { return tone_; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;

 private:
  float sampleRate_ = 1.0f;
  QuadratureAllPassPair mainNetwork_;
  QuadratureAllPassPair sideNetwork_;
  Oversampler main_{kTargetRate, kCutoff, kCutoff, 60.0f};
  Oversampler side_{kTargetRate, kCutoff, kCutoff, 60.0f};
  double toneState_[2][4]{};  // x1, x2, y1, y2 per channel
  double dcState_[2][2]{};    // u1, u2 per channel
  BiquadSection dc_;          // pass-through until the rate is known
  BiquadSection tone_;
  // Their steps are formed (t - s) * (counter * step).
  effects::FractionBlockRamp drive_;
  effects::FractionBlockRamp normalize_;
  effects::FractionBlockRamp mix_;
  effects::GlidingBlockRamp<2> phase_;
  alignas(16) float up_[Oversampler::kMaxFactor * Oversampler::kFrameWidth]{};
  alignas(16) float sideUp_[Oversampler::kMaxFactor * Oversampler::kFrameWidth]{};
};

class PhaseDistortionMasterDsp : public KnotletMasterDsp<PhaseDistortionDsp, PhaseDistortionDspModel> {};

// Offers the host's side input ("INPUT 3+4", or "Key Input" for kind 5) wherever the host has one.
class PhaseDistortionController
    : public effects::EffectController<PhaseDistortionEditorModel, PhaseDistortionMasterDsp, PhaseDistortionDsp> {
  using Base = effects::EffectController<PhaseDistortionEditorModel, PhaseDistortionMasterDsp, PhaseDistortionDsp>;

 public:
  PhaseDistortionController(boost::shared_ptr<PhaseDistortionEditorModel> model, HostContext context)
      : Base(model, context) {
    effects::offerHostSideInput(model_->sidechain, context.kind);
  }
};

struct PhaseDistortionUnit {
  using EditorModel = PhaseDistortionEditorModel;
  using DspModel = PhaseDistortionDspModel;
  using Controller = PhaseDistortionController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getPhaseDistortionDescriptor(out, hostKind); }
  static void connectPeers(PhaseDistortionEditorModel& model, const boost::shared_ptr<PhaseDistortionDspModel>& dsp) {
    effects::connectSidechain(model, dsp);
  }
};

bool registerPhaseDistortion();

}  // namespace corvessa::phasedistortion
