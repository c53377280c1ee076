// The Transient Shaper ("qntr"): raises or lowers the attack of each sound, ducks the signal right
// after it and raises or lowers the sustained part, from a detector that compares a fast and a
// slow power follower of the input or of a side input; an optional soft clipper ends the path.
#pragma once

#include <corvessa/runtime/Registry.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/model/ModelItems.h>

#include <cstdint>

namespace corvessa::transientshaper {

// The effect's four-character code: its id in the engine's registry and the hosts' plug-in lists.
inline constexpr std::int32_t kCode = fourCharId("qntr");

inline constexpr std::int32_t kModelVersion = 1038;
inline constexpr std::int32_t kFirstSidechainVersion = 1002;
inline constexpr int kOwnParameters = 8;  // without "GTO"
inline constexpr int kFlatParameterCount = 628;

// Own parameters in model order; "GTO" (8) is the frame's. The meters share the names "Pump" and
// "Sustain" with the amounts: they are told apart by position.
enum Own : int { Attack, Pump, Sustain, Speed, Clip, TransientMeter, PumpMeter, SustainMeter, Gto };

void getTransientShaperDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// The detector and envelope rules shared by the audio path and the tests.
namespace curve {
// Both powers are floored here before their ratio is taken.
inline constexpr float kPowerFloor = 4.76837158203125e-6f;  // 5 * 2^-20
inline constexpr float kEnvelopeFloor = 0.01f;

// The smoothstep of how far the fast power exceeds the slow one: 0 up to 16/9 of it, 1 from 4 times.
inline float transient(float x) {
  x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
  return x * x * (3.0f - 2.0f * x);
}
// The soft clipper: unchanged up to 0.9, then bending towards 1 without reaching it.
float clip(float x);
}  // namespace curve

class TransientShaperEditorModel : public effects::EffectEditorModel {
 public:
  TransientShaperEditorModel(const PluginDescriptor& descriptor, HostContext context);

  MasterInputSlot* rawInputSourceSlot(int i) override { return i == 0 ? &sidechain : nullptr; }
  int inputSourceSlotCount() const override { return 1; }

  FloatParameter attack;
  FloatParameter pump;
  FloatParameter sustain;
  FloatParameter speed;
  BoolParameter clip;
  FloatParameter transientMeter;
  FloatParameter pumpMeter;
  FloatParameter sustainMeter;
  MasterInputSlot sidechain;
};

class TransientShaperDspModel : public effects::EffectDspModel {
 public:
  TransientShaperDspModel();

  InputSourceDsp& getInputSource(int index) override;
  int getInputSourceCount() const override { return 1; }
  // The master's start of every sub-block: adopt the side input the editor side asked for.
  void beginBlock(const ProcessContext&) { sidechain.takeChange(); }

  InputSourceDsp sidechain;
};

// A one-pole follower whose coefficient is that of a half-life.
struct PowerFollower {
  float time = 0.1f;
  float coefficient = 0.0f;
  float value = 0.0f;
};

// An envelope that rises with one half-life and falls with another, never below its floor.
struct Envelope {
  float rate = 0.0f;
  float attackTime = 0.002f;
  float releaseTime = 0.05f;
  float attackCoefficient = 0.0f;
  float releaseCoefficient = 0.0f;
  float floor = curve::kEnvelopeFloor;
  float value = curve::kEnvelopeFloor;

  void setSampleRate(float fs);
  void setTimes(float attack, float release);
  float step(float target) {
    value += (target - value) * (target > value ? attackCoefficient : releaseCoefficient);
    return value;
  }
};

class TransientShaperDsp : public KnotletDsp<TransientShaperDspModel> {
 public:
  void setSampleRate(float rate) override;
  std::int32_t tailSamples(double) override { return 64; }

  float transientEnvelope() const { return transient_.value; }
  float pumpEnvelope() const { return pump_.value; }
  float releaseCoefficient() const { return transient_.releaseCoefficient; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  void processSilent(ProcessContext& context) override;
  bool isInputSilent(ProcessContext& context) override;

 private:
  // The side input the selected source names, when this sub-block carries it.
  const StereoBlock* sideInput(const ProcessContext& context) const;
  void refreshTimes(float speed);
  void publishMeters(float e, float m);
  static void writeTraceHeader(DiagnosticPlot& plot);

  float rate_ = 0.0f;
  PowerFollower slow_;
  PowerFollower fast_;
  Envelope transient_;
  Envelope pump_;
};

class TransientShaperMasterDsp : public KnotletMasterDsp<TransientShaperDsp, TransientShaperDspModel> {};

// Offers the host's side input ("INPUT 3+4", or "Key Input" for kind 5) wherever the host has one.
class TransientShaperController
    : public effects::EffectController<TransientShaperEditorModel, TransientShaperMasterDsp, TransientShaperDsp> {
  using Base = effects::EffectController<TransientShaperEditorModel, TransientShaperMasterDsp, TransientShaperDsp>;

 public:
  TransientShaperController(boost::shared_ptr<TransientShaperEditorModel> model, HostContext context);
};

struct TransientShaperUnit {
  using EditorModel = TransientShaperEditorModel;
  using DspModel = TransientShaperDspModel;
  using Controller = TransientShaperController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getTransientShaperDescriptor(out, hostKind); }
  // The "Sidechain" slot hands its selection to the DSP model's peer.
  static void connectPeers(TransientShaperEditorModel& model, const boost::shared_ptr<TransientShaperDspModel>& dsp) {
    model.sidechain.setDspPeer(boost::shared_ptr<InputSourceDsp>(dsp, &dsp->sidechain));
  }
};

// Registers "qntr" (the engine bundle does it when it loads).
bool registerTransientShaper();

}  // namespace corvessa::transientshaper
