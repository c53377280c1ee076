// Pitch Shifter ("qnps"): two ways of moving the pitch of the input. "Grains" reads seven
// overlapping windowed grains from the input history, each at its own random delay and with a
// random pitch deviation ("Jitter"); "Correlated" reads at one position that drifts at the speed
// the pitch asks for and, at either end of its range, jumps by the lag at which the input best
// matches itself, crossfading from the old position. The dry signal is delayed by the latency the
// plug-in reports ("Latency Compensation") and mixed at equal power.
#pragma once

#include <corvessa/dsp/DelayLines.h>
#include <corvessa/dsp/FilterDesign.h>
#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/runtime/Version.h>

#include <array>
#include <cstdint>
#include <vector>

namespace corvessa::pitchshift {

inline constexpr std::int32_t kModelVersion = 1050;

struct PitchShiftConstants {
  enum Algorithm : std::int32_t { Grains, Correlated, AlgorithmCount };
  enum LatencyMode : std::int32_t { Off, Low, High, LatencyModeCount };
};

}  // namespace corvessa::pitchshift

namespace corvessa {
template <>
struct EnumTraits<pitchshift::PitchShiftConstants::Algorithm> {
  static constexpr std::int32_t count = pitchshift::PitchShiftConstants::AlgorithmCount;
};
template <>
struct EnumTraits<pitchshift::PitchShiftConstants::LatencyMode> {
  static constexpr std::int32_t count = pitchshift::PitchShiftConstants::LatencyModeCount;
};
}  // namespace corvessa

namespace corvessa::pitchshift {

enum Own : int { Pitch, Jitter, GrainSize, Mix, Algorithm, LatencyCompensation, Gto };
inline constexpr int kOwnParameters = Gto;

void getPitchShiftDescriptor(PluginDescriptor& out, std::int32_t hostKind);

template <typename T> class PitchFormatter;

// Semitones with two decimals and a "+" before positive values: "+12.00", "-3.50", "0.00".
template <>
class PitchFormatter<float> : public ParameterFormatter<float> {
 public:
  std::wstring format(float v) const override;
  std::wstring formatOffset(float v) const override { return format(v); }
  float parse(const std::wstring& text) const override;
};

class PitchShiftEditorModel : public effects::EffectEditorModel {
 public:
  PitchShiftEditorModel(const PluginDescriptor& descriptor, HostContext context);

  FloatParameter pitch;
  FloatParameter jitter;
  FloatParameter grainSize;
  FloatParameter mix;
  Parameter<PitchShiftConstants::Algorithm, true> algorithm;
  Parameter<PitchShiftConstants::LatencyMode, true> latencyCompensation;
};

class PitchShiftDspModel : public effects::EffectDspModel {
 public:
  PitchShiftDspModel();
};

// The input history both algorithms read: a power-of-two ring of at least one second whose first
// 15 samples repeat after its end, so that reads of up to 16 consecutive samples never wrap.
struct InputRing {
  static constexpr std::int32_t kGuard = 15;

  void setSampleRate(float rate);  // allocates when the length changes
  void clear();
  void write(float left, float right);
  // The first of `count` consecutive samples whose last lies `distance` - `count` + 1 behind the
  // newest; the distance is limited by the fill count.
  std::int32_t start(std::int32_t distance) const { return (writeIndex - (distance < fill ? distance : fill)) & mask; }

  float sampleRate = 0.0f;
  std::int32_t length = 0;
  std::vector<float> left;
  std::vector<float> right;
  std::int32_t maxFill = 0;
  std::int32_t mask = 0;
  std::int32_t writeIndex = kGuard;
  std::int32_t fill = kGuard;
};

// The "Grains" algorithm.
class GrainShifter {
 public:
  static constexpr int kGrains = 7;

  void init(InputRing* ring) { ring_ = ring; }
  void setSampleRate(float rate);
  void reset();
  void process(const float* inLeft, const float* inRight, float* wetLeft, float* wetRight, std::int32_t n,
               float pitch, float jitter, float baseTime, float randomTime, float grainSize, float feedback);

  float grainDelay(int k) const { return delay_[static_cast<std::size_t>(k)]; }
  float grainRate(int k) const { return rate_[static_cast<std::size_t>(k)]; }
  double filterCutoffCoefficient() const { return filter_[0].c[0]; }

 private:
  struct Filter {
    double s1 = 0.0, s2 = 0.0;
    double c[5] = {0.0, 0.0, 0.0, 0.0, 0.0};  // g, r, mHigh, mBand, mLow
    bool first = true;
  };
  void newGrain(int k, float pitch, float jitter, float length, float base, float range);

  LinearCongruentialRandom random_{1};
  float sampleRate_ = 44100.0f;
  float phase_ = 0.0f;
  int current_ = -1;
  std::array<float, kGrains> delay_{};
  std::array<float, kGrains> rate_{};
  Filter filter_[2];
  InputRing* ring_ = nullptr;
  bool startGrains_ = true;
};

// Running correlation of the input with itself at 100 lags spread over one octave.
class LagCorrelator {
 public:
  static constexpr int kLags = 100;
  static constexpr float kMaxTime = 0.2f;

  void setSampleRate(float rate);  // allocates
  void reset();
  void setBaseFrequency(float hz);
  float baseFrequency() const { return base_; }
  void push(float l, float r);
  float bestLag();
  std::int32_t lag(int i) const { return lags_[static_cast<std::size_t>(i)]; }

 private:
  void computeLags();

  float base_ = 50.0f;
  float sampleRate_ = 1.0f;
  float g_ = 0.0f;
  DelayBuffer ring_{kMaxTime};  // one write position for both channels (writeLeft)
  float energy_ = 0.0f;
  std::array<std::int32_t, kLags> lags_{};
  std::array<float, kLags> lagEnergy_{};
  std::array<float, kLags> correlation_{};
  std::array<float, kLags> normalized_{};
};

// The "Correlated" algorithm.
class CorrelatedShifter {
 public:
  void init(InputRing* ring) { ring_ = ring; }
  void setSampleRate(float rate);
  void reset();
  void process(const float* inLeft, const float* inRight, float* wetLeft, float* wetRight, std::int32_t n,
               float pitch, float grainSize);

  double minDelay() const { return minDelay_; }
  double maxDelay() const { return maxDelay_; }
  double readDelay() const { return readDelay_; }
  float cutoffTarget() const { return cutoff_.target()[0]; }
  std::int32_t crossfadeLength() const { return crossfadeLength_; }
  const LagCorrelator& correlator() const { return correlator_; }

 private:
  void setBounds();
  void read(float delay, float cutoff, float& left, float& right) const;

  float sampleRate_ = 1.0f;
  double minDelay_ = 0.0;
  double maxDelay_ = 0.0;
  double readDelay_ = 0.0;
  double oldReadDelay_ = 0.0;
  std::int32_t countdown_ = 0;
  std::int32_t crossfadeLength_ = 0;
  effects::DoubleBlockRamp speed_;
  effects::BlockRamp cutoff_;
  InputRing* ring_ = nullptr;
  LagCorrelator correlator_;
};

class PitchShiftDsp : public KnotletDsp<PitchShiftDspModel> {
 public:
  static constexpr float kDryTime = 0.05f;

  PitchShiftDsp();
  void setSampleRate(float rate) override;
  std::int32_t tailSamples(double) override;
  // The latency "Latency Compensation" asks for at a sample rate.
  static std::int32_t latencyFor(std::int32_t mode, float rate);

  const CorrelatedShifter& correlated() const { return correlated_; }
  const GrainShifter& grains() const { return grains_; }
  const DelayBuffer& dryLine() const { return dry_; }

 protected:
  void resetState() override;
  void onWake() override;
  void processAudio(ProcessContext& context) override;

 private:
  void clearDry();

  effects::BlockRamp dryGain_;
  effects::BlockRamp wetGain_;
  float wetLeft_[64]{};
  float wetRight_[64]{};
  InputRing ring_;
  GrainShifter grains_;
  CorrelatedShifter correlated_;
  DelayBuffer dry_{kDryTime};  // both channels share writeLeft
  float sampleRate_ = 1.0f;
};

class PitchShiftMasterDsp : public KnotletMasterDsp<PitchShiftDsp, PitchShiftDspModel> {};

// Reports the latency "Latency Compensation" chooses, whenever it changes (once per change batch).
class PitchShiftController : public effects::EffectController<PitchShiftEditorModel, PitchShiftMasterDsp, PitchShiftDsp> {
  using Base = effects::EffectController<PitchShiftEditorModel, PitchShiftMasterDsp, PitchShiftDsp>;

 public:
  PitchShiftController(boost::shared_ptr<PitchShiftEditorModel> model, HostContext context);
  void updateLatency() override;
};

struct PitchShiftUnit {
  using EditorModel = PitchShiftEditorModel;
  using DspModel = PitchShiftDspModel;
  using Controller = PitchShiftController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getPitchShiftDescriptor(out, hostKind); }
};

bool registerPitchShift();

}  // namespace corvessa::pitchshift
