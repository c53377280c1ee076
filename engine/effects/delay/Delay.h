// Delay ("qndl"): a stereo echo with feedback, a tone shelf inside the loop, ping-pong ("Bounce"),
// input-driven ducking and a dry/wet mix. The time is set in seconds or in tempo steps.
#pragma once

#include <corvessa/effects/EffectUnit.h>
#include <corvessa/modulation/ModulationConstants.h>
#include <corvessa/runtime/DataStream.h>

#include <array>
#include <cstdint>
#include <memory>

namespace corvessa::delay {

inline constexpr std::int32_t kModelVersion = 1050;
inline constexpr float kMaxDelaySeconds = 5.0f;

struct DelayConstants {
  enum class SyncMode : std::int32_t { Time = 0, Sync = 1, Count };
  // Kept only so the processing records number like the editor's slots; nothing reads it.
  enum class ReSyncDenominator : std::int32_t { D0, D1, D2, D3, D4, D5, D6, D7, Count };
};

enum Own : int {
  TimeSeconds,
  TimeSteps,
  Denominator,
  SyncModeParameter,
  Feedback,
  Pan,
  Bounce,
  Duck,
  Mix,
  RetiredDenominator,  // no editor parameter
  Tone,
  Bps,
  Gto
};
inline constexpr int kOwnParameters = Gto;

// One display record: smoothed mean squares {input L, R}, {delayed L, R}.
using DisplayRecord = float[2][2];
using DisplayStream = DataStream<float[2][2], 65536>;

void getDelayDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// Frames between two display records (60 a second), at least 1.
std::int32_t displayFrameSamples(float rate);
// The display rate actually achieved; 0 at rate 0.
float displayFrameRate(float rate);

// The synced or free delay time in seconds, held to 0..5 s.
double targetDelayTime(std::int32_t mode, float seconds, std::int32_t steps, std::int32_t denominator, float tempo);

class DelayEditorModel : public effects::EffectEditorModel {
 public:
  DelayEditorModel(const PluginDescriptor& descriptor, HostContext context);

  // Slot 9 is empty (a retired record); the frame reaches its state position as own parameter 13.

  FloatParameter timeSeconds;
  IntParameter timeSteps;
  Parameter<RateConstants::SyncDenominator, true> denominator;
  Parameter<DelayConstants::SyncMode, true> syncMode;
  FloatParameter feedback;
  FloatParameter pan;
  BoolParameter bounce;
  FloatParameter duck;
  FloatParameter mix;
  FloatParameter tone;
  FloatParameter bps;
  boost::shared_ptr<DisplayStream> display;
};

class DelayDspModel : public effects::EffectDspModel {
 public:
  DelayDspModel();
  boost::shared_ptr<DisplayStream> display;
};

class DelayMasterDsp;

// A linear ramp across one sub-block toward its target.
struct SubBlockRamp {
  float start = 0.0f;
  float target = 0.0f;
  float current = 0.0f;
  float step = 0.0f;
  bool restart = true;

  void next(float value, std::int32_t n);
  // The value of frame i: (target - start) times the count i + 1, then the step, every frame the
  // last one too, whose product with the step need not give the distance back exactly.
  float at(std::int32_t i) const {
    return step == 0.0f ? target : start + (target - start) * static_cast<float>(i + 1) * step;
  }
};

class DelayDsp : public KnotletDsp<DelayDspModel> {
 public:
  explicit DelayDsp(DelayMasterDsp* master = nullptr) : master_(master) {}
  ~DelayDsp() override = default;

  void setSampleRate(float rate) override;
  std::int32_t tailSamples(double beatsPerSecond) override;

  // For tests and displays.
  float currentDelayTime() const { return glideCurrent_; }
  std::int32_t lineLength() const { return length_; }
  float duckLevel() const { return duckLevel_; }
  float duckAmount() const { return duckAmount_.target; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  void processSilent(ProcessContext& context) override;
  void onWake() override;

 private:
  void resizeLines(float rate);
  void emptyLines();
  void readInterpolated(float t, float& left, float& right) const;
  double modelTarget(float tempo) const;

  float rate_ = 1.0f;
  DelayMasterDsp* master_;
  std::unique_ptr<float[]> lines_[2];
  std::int32_t length_ = 0;
  std::int32_t mask_ = 0;
  std::int32_t write_ = 15;
  std::int32_t fill_ = 15;

  float glideStart_ = 0.0f;
  float glideLast_ = -1.0f;
  float glideCurrent_ = 0.0f;
  float glideProgress_ = 1.0f;
  bool glideRestart_ = true;

  SubBlockRamp time_, feedback_, duckAmount_, mix_;
  float panStart_[2] = {1.0f, 1.0f};
  float panTarget_[2] = {1.0f, 1.0f};
  float panStep_ = 0.0f;
  bool panRestart_ = true;

  double s1_[2] = {0.0, 0.0};
  double s2_[2] = {0.0, 0.0};

  float duckLevel_ = 0.005f;
  float duckCoefficient_ = 0.0f;
};

class DelayMasterDsp : public KnotletMasterDsp<DelayDsp, DelayDspModel> {
 public:
  void setSampleRate(float rate);
  void beginBlock(ProcessContext& context) override;
  void endBlock(ProcessContext& context) override;
  void addDisplayFrame(std::int32_t i, float inL, float inR, float dL, float dR) {
    input_[i][0] += inL;
    input_[i][1] += inR;
    delayed_[i][0] += dL;
    delayed_[i][1] += dR;
  }

 private:
  float rate_ = 44100.0f;
  float coefficient_ = 0.0f;
  float input_[64][2] = {};
  float delayed_[64][2] = {};
  float inputState_[2] = {};
  float delayedState_[2] = {};
  std::int32_t counter_ = 0;
};

// Each voice reports its display frames to the master, so the master is made first.
class DelayController : public effects::EffectController<DelayEditorModel, DelayMasterDsp, DelayDsp> {
 public:
  using EffectController::EffectController;
  boost::shared_ptr<MasterDsp> createMasterDsp(float) override;
};

struct DelayUnit {
  using EditorModel = DelayEditorModel;
  using DspModel = DelayDspModel;
  using Controller = DelayController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getDelayDescriptor(out, hostKind); }
  static void connectPeers(DelayEditorModel& model, const boost::shared_ptr<DelayDspModel>& dsp);
};

bool registerDelay();

}  // namespace corvessa::delay
