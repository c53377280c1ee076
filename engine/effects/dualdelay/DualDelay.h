// Dual Delay ("qndd"): two stereo delay lines, the second's time the first's times a ratio, with
// feedback rotated between the lines ("Crosstalk"), a stereo spread, a tone tilt on each pass,
// ducking and a dry/wet mix. A new time cross-fades the taps over 50 ms.
#pragma once

#include <corvessa/dsp/DelayLines.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/modulation/ModulationConstants.h>
#include <corvessa/runtime/DataStream.h>

#include <cstdint>

namespace corvessa::dualdelay {

inline constexpr std::int32_t kModelVersion = 1013;
inline constexpr float kMaxFirst = 2.56f;
inline constexpr float kMaxSecond = 5.12f;

struct DualdelayConstants {
  enum class SyncMode : std::int32_t { Time = 0, Sync = 1, Count };
};

enum Own : int {
  TimeSeconds,
  TimeSteps,
  Denominator,
  SyncModeParameter,
  Ratio,
  Feedback,
  Crosstalk,
  Spread,
  Tone,
  Mix,
  Bps,
  Duck,
  Gto
};
inline constexpr int kOwnParameters = Gto;

// One display record: smoothed mean squares of the input, line one and line two, {left, right}.
using DisplayRecord = float[3][2];
using DisplayStream = DataStream<float[3][2], 65536>;

void getDualdelayDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// "× 1.62"; the signed form "+1.62".
template <typename T> class MultiplierFormatter;

template <>
class MultiplierFormatter<float> : public ParameterFormatter<float> {
 public:
  std::wstring format(float v) const override;
  std::wstring formatOffset(float v) const override;
  float parse(const std::wstring& text) const override;
};

// The two delay times in seconds for the settings and the tempo, held to their limits.
void delayTimes(std::int32_t mode, float seconds, std::int32_t steps, std::int32_t denominator, float ratio,
                float tempo, float& t1, float& t2);

class DualdelayEditorModel : public effects::EffectEditorModel {
 public:
  DualdelayEditorModel(const PluginDescriptor& descriptor, HostContext context);

  FloatParameter timeSeconds;
  IntParameter timeSteps;
  Parameter<RateConstants::SyncDenominator, true> denominator;
  Parameter<DualdelayConstants::SyncMode, true> syncMode;
  FloatParameter ratio;
  FloatParameter feedback;
  FloatParameter crosstalk;
  FloatParameter spread;
  FloatParameter tone;
  FloatParameter mix;
  FloatParameter beatsPerSecond;
  FloatParameter duck;
  boost::shared_ptr<DisplayStream> display;
};

class DualdelayDspModel : public effects::EffectDspModel {
 public:
  DualdelayDspModel();
  boost::shared_ptr<DisplayStream> display;
};

class DualdelayMasterDsp;

// A linear ramp across one sub-block toward its target.
struct Ramp {
  float start = 0.0f, target = 0.0f, current = 0.0f, step = 0.0f;
  bool first = true;
  void next(float v, std::int32_t n);
  // The value of frame i: (target - start) times the count i + 1, then the step, every frame the
  // last one too, whose product with the step need not give the distance back exactly.
  float at(std::int32_t i) const {
    return step == 0.0f ? target : start + (target - start) * static_cast<float>(i + 1) * step;
  }
};

class DualdelayDsp : public KnotletDsp<DualdelayDspModel> {
 public:
  explicit DualdelayDsp(DualdelayMasterDsp* master = nullptr) : master_(master) {}

  void setSampleRate(float rate) override;
  std::int32_t tailSamples(double beatsPerSecond) override;

  // For tests.
  std::int32_t tap(int line) const { return line == 0 ? cur1_ : cur2_; }
  std::int32_t crossfadeLeft() const { return countdown_; }
  std::int32_t lineLength(int line) const { return line == 0 ? line1_.length : line2_.length; }
  float duckAmount() const { return duckAmount_.target; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;

 private:
  float rate_ = 1.0f;
  DualdelayMasterDsp* master_;
  DelayBuffer line1_{kMaxFirst + 0.01f};
  DelayBuffer line2_{kMaxSecond + 0.01f};
  std::int32_t cur1_ = -1, cur2_ = -1, prev1_ = -1, prev2_ = -1;
  std::int32_t countdown_ = 0;
  std::int32_t fadeLength_ = 1;
  Ramp direct_, cross_, dry_, wet_, duckAmount_;
  float spreadStart_[2] = {1.0f, 1.0f};
  float spreadTarget_[2] = {1.0f, 1.0f};
  float spreadStep_ = 0.0f;
  bool spreadFirst_ = true;
  double s1_[2][2] = {};
  double s2_[2][2] = {};
  float duckLevel_ = 0.005f;
  float duckCoefficient_ = 0.0f;
};

class DualdelayMasterDsp : public KnotletMasterDsp<DualdelayDsp, DualdelayDspModel> {
 public:
  void setSampleRate(float rate);
  void beginBlock(ProcessContext& context) override;
  void endBlock(ProcessContext& context) override;
  void addDisplayFrame(std::int32_t i, const float in[2], const float one[2], const float two[2]) {
    for (int c = 0; c < 2; ++c) {
      frames_[0][i][c] += in[c];
      frames_[1][i][c] += one[c];
      frames_[2][i][c] += two[c];
    }
  }

 private:
  float rate_ = 44100.0f;
  float coefficient_ = 0.0f;
  float frames_[3][64][2] = {};
  float states_[3][2] = {};
  std::int32_t counter_ = 0;
};

class DualdelayController : public effects::EffectController<DualdelayEditorModel, DualdelayMasterDsp, DualdelayDsp> {
 public:
  using EffectController::EffectController;
  boost::shared_ptr<MasterDsp> createMasterDsp(float) override;
};

struct DualdelayUnit {
  using EditorModel = DualdelayEditorModel;
  using DspModel = DualdelayDspModel;
  using Controller = DualdelayController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getDualdelayDescriptor(out, hostKind); }
  static void connectPeers(DualdelayEditorModel& model, const boost::shared_ptr<DualdelayDspModel>& dsp);
};

bool registerDualdelay();

}  // namespace corvessa::dualdelay
