// Tape Stop ("qnts"): a tape machine whose motor is switched off and on. "Pause" slows the audio
// to a halt over "Stop Time", "Play" speeds it up again over "Start Time", along a speed curve;
// at full speed the input passes 7 samples late.
#pragma once

#include <corvessa/effects/EffectUnit.h>

#include <cstdint>
#include <memory>

namespace corvessa::tapestop {

inline constexpr std::int32_t kModelVersion = 1045;
inline constexpr std::int32_t kLatency = 7;

enum Own : int { Play, StartTime, StopTime, Curve, CurrentSpeed, LeftReelPosition, EmptyA, EmptyB, Gto };
inline constexpr int kOwnParameters = Gto;

void getTapeStopDescriptor(PluginDescriptor& out, std::int32_t hostKind);

class TapeStopEditorModel : public effects::EffectEditorModel {
 public:
  TapeStopEditorModel(const PluginDescriptor& descriptor, HostContext context);

  // Slots 6 and 7 are empty (unread records); the frame reaches their state positions as own 9
  // and 10.

  BoolParameter play;
  FloatParameter startTime;
  FloatParameter stopTime;
  FloatParameter curve;
  FloatParameter currentSpeed;
  FloatParameter leftReelPosition;
};

namespace detail {
// The weight of a head's interpolation tap at distance x: sin(pi x) / (pi x) (1 at 0) times the
// Hann window 0.5 + 0.5 cos(x pi / 8) over plus and minus 8 samples, in single precision.
float tapWeight(float x);
}  // namespace detail

class TapeStopDspModel : public effects::EffectDspModel {
 public:
  TapeStopDspModel();
};

class TapeStopDsp : public KnotletDsp<TapeStopDspModel> {
 public:
  static std::int32_t latencyFor(float) { return kLatency; }

  void setSampleRate(float rate) override;
  std::int32_t tailSamples(double beatsPerSecond) override;

  // For tests and displays.
  double motorPosition() const { return motor_; }
  double stopLag() const { return stop_.lag; }
  double startLag() const { return start_.lag; }
  std::int32_t ringLength() const { return length_; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  void processSilent(ProcessContext& context) override;

 private:
  struct Head {
    double lag = 0.0;
    double gain = 0.0;
    float state[2] = {};
    bool fresh = true;
  };
  struct BlockSetup {
    bool play;
    double slope;
    double stopTarget, startTarget, directTarget;
    float a, b;
  };

  BlockSetup beginBlock();
  void endBlock(double lagSum);
  void emptyRing();
  void interpolate(double lag, float& left, float& right) const;

  float rate_ = 44100.0f;
  std::unique_ptr<float[]> ring_[2];
  std::int32_t length_ = 0;
  std::int32_t mask_ = 0;
  std::int32_t write_ = 15;
  std::int32_t held_ = 15;
  double motor_ = 1.0;
  Head stop_;
  Head start_;
  float stopHeld_[2] = {};
  double direct_ = 0.0;
  bool firstBlock_ = true;
};

class TapeStopMasterDsp : public KnotletMasterDsp<TapeStopDsp, TapeStopDspModel> {};

using TapeStopController = effects::EffectController<TapeStopEditorModel, TapeStopMasterDsp, TapeStopDsp>;

struct TapeStopUnit {
  using EditorModel = TapeStopEditorModel;
  using DspModel = TapeStopDspModel;
  using Controller = TapeStopController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getTapeStopDescriptor(out, hostKind); }
};

bool registerTapeStop();

}  // namespace corvessa::tapestop
