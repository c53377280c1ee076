// Trance Gate ("qntg"): chops the signal in rhythm with the song. A step sequencer walks one of
// eight stored patterns of 2 to 64 steps; a step that switches on opens an amplitude envelope
// (attack, decay, sustain, release), a step that is off closes it, and a tied step keeps the one
// before it going. Mix blends the gated signal with the input; the sounding step goes back to the
// editor as "Position".
#pragma once

#include <corvessa/dsp/NoteStack.h>
#include <corvessa/effects/EffectUnit.h>

#include <array>
#include <cstdint>

namespace corvessa::trancegate {

inline constexpr std::int32_t kModelVersion = 1049;
inline constexpr int kFlatParameterCount = 1659;
inline constexpr int kPatterns = 8;
inline constexpr int kSteps = 64;

enum Own : int { Attack, Decay, Sustain, Release, Mix, Resolution, Pattern, Position, Gto };
inline constexpr int kOwnParameters = Gto;

struct TranceGateConstants {
  enum Rate : std::int32_t { Eighth, EighthTriplet, Sixteenth, SixteenthTriplet, ThirtySecond, ThirtySecondTriplet,
                             SixtyFourth, Count };
};

// Steps per quarter-note beat of a "Resolution" value; any other value plays one step per beat.
std::int32_t stepsPerBeat(std::int32_t resolution);

// The amplitude envelope: a linear attack from the current level, exponential decay towards the
// sustain level and exponential release (time constants of a third of the set times).
struct AdsrEnvelope {
  enum Stage : std::int32_t { AttackStage, DecayStage, SustainStage, ReleaseStage, Idle };

  std::int32_t stage = Idle;
  float level = 0.0f;
  bool gate = false;

  // One sample of t seconds; returns the level.
  float next(float t, float attack, float decay, float sustain, float release);
};

void getTranceGateDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// --- editor side -----------------------------------------------------------------------------------

class TranceGateStepEditorModel : public EditorModelComponent {
 public:
  TranceGateStepEditorModel();
  int parameterCount() const override { return 2; }
  ParameterBase* rawParameter(int i) override { return i == 0 ? &on : i == 1 ? &tie : nullptr; }

  BoolParameter on;
  BoolParameter tie;
};

class TranceGatePatternEditorModel : public EditorModelComponent {
 public:
  TranceGatePatternEditorModel();
  int parameterCount() const override { return 1; }
  ParameterBase* rawParameter(int i) override { return i == 0 ? &length : nullptr; }
  int componentCount() const override { return kSteps; }
  EditorModelComponent* rawComponent(int i) override {
    return i >= 0 && i < kSteps ? &steps[static_cast<std::size_t>(i)] : nullptr;
  }

  IntParameter length;
  std::array<TranceGateStepEditorModel, kSteps> steps;
};

class TranceGateEditorModel : public effects::EffectEditorModel {
 public:
  TranceGateEditorModel(const PluginDescriptor& descriptor, HostContext context);

  int componentCount() const override { return 2 + kPatterns; }
  EditorModelComponent* rawComponent(int i) override;

  FloatParameter attack;
  FloatParameter decay;
  FloatParameter sustain;
  FloatParameter release;
  FloatParameter mix;
  IntParameter resolution;
  IntParameter pattern;
  IntParameter position;
  std::array<TranceGatePatternEditorModel, kPatterns> patterns;
};

// --- DSP side --------------------------------------------------------------------------------------

class TranceGateStepDspModel : public DspModelComponent {
 public:
  TranceGateStepDspModel();
  DspParameter& getParameter(int i) override { return i == 0 ? on : tie; }
  int getParameterCount() const override { return 2; }
  DspModelComponent& getComponent(int) override;
  int getComponentCount() const override { return 0; }

  DspParameter on;
  DspParameter tie;
};

class TranceGatePatternDspModel : public DspModelComponent {
 public:
  TranceGatePatternDspModel();
  DspParameter& getParameter(int) override { return length; }
  int getParameterCount() const override { return 1; }
  DspModelComponent& getComponent(int i) override;
  int getComponentCount() const override { return kSteps; }

  DspParameter length;
  std::array<TranceGateStepDspModel, kSteps> steps;
};

class TranceGateDspModel : public effects::EffectDspModel {
 public:
  TranceGateDspModel();

  DspModelComponent& getComponent(int i) override;
  int getComponentCount() const override { return 2 + kPatterns; }

  std::array<TranceGatePatternDspModel, kPatterns> patterns;
  DspParameter& componentRecord(int component, int parameter) override;
};

class TranceGateDsp : public KnotletDsp<TranceGateDspModel> {
 public:
  explicit TranceGateDsp(bool freeRunning = false) : freeRunning_(freeRunning) {}

  void setSampleRate(float rate) override { sampleRate_ = rate; }
  void noteOn(const NoteOnPayload& note, const DspTiming& timing) override;
  void noteOff(const NoteOffPayload& note, const DspTiming& timing) override;

  bool freeRunning() const { return freeRunning_; }
  double position() const { return position_; }
  std::int32_t currentStep() const { return currentStep_; }
  const AdsrEnvelope& envelope() const { return envelope_; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  // The sequencer, the envelope and "Position" keep running while the effect sleeps.
  void processSilent(ProcessContext& context) override { processAudio(context); }

 private:
  void publishPosition(std::int32_t step);

  float sampleRate_ = 1.0f;
  std::int32_t currentStep_ = -1;
  AdsrEnvelope envelope_;
  double position_ = 0.0;
  bool freeRunning_ = false;
  NoteStack notes_;
};

class TranceGateMasterDsp : public KnotletMasterDsp<TranceGateDsp, TranceGateDspModel> {};

// Builds one voice per "Voice Count"; with more than one, each runs from its own last note.
class TranceGateController
    : public effects::EffectController<TranceGateEditorModel, TranceGateMasterDsp, TranceGateDsp> {
 public:
  using EffectController::EffectController;
  boost::shared_ptr<MasterDsp> createMasterDsp(float) override;
};

struct TranceGateUnit {
  using EditorModel = TranceGateEditorModel;
  using DspModel = TranceGateDspModel;
  using Controller = TranceGateController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getTranceGateDescriptor(out, hostKind); }
};

bool registerTranceGate();

}  // namespace corvessa::trancegate
