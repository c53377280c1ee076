// Frequency Shifter ("qnfs"): moves every component of the input by "Shift" hertz. A 12th-order
// high-pass first removes what a downward shift would fold through 0 Hz; an all-pass pair then
// splits the signal into two branches 90 degrees apart, which a complex oscillator recombines
// into one sideband. Filters and oscillator run in double precision.
#pragma once

#include <corvessa/dsp/FilterDesign.h>
#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/effects/QuadratureAllPassPair.h>

#include <array>
#include <cstdint>

namespace corvessa::frequencyshifter {

inline constexpr std::int32_t kModelVersion = 1048;
inline constexpr int kFlatParameterCount = 621;
inline constexpr int kHighPassSections = 6;
inline constexpr double kStopbandDb = 55.0;

enum Own : int { Shift, Gto };
inline constexpr int kOwnParameters = Gto;

void getFrequencyShifterDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// The high-pass edge for a shift: 20 Hz upwards, 0.95 x |shift| (at least 20 Hz) downwards.
float cutoffFor(float shift);

class FrequencyShifterEditorModel : public effects::EffectEditorModel {
 public:
  FrequencyShifterEditorModel(const PluginDescriptor& descriptor, HostContext context);

  FloatParameter shift;
};

class FrequencyShifterDspModel : public effects::EffectDspModel {
 public:
  FrequencyShifterDspModel();
};

// One second-order stage in state-variable form whose coefficients glide across a block to a
// new design (or jump to it when re-armed).
struct GlidingSvfStage {
  std::array<double, 5> coefficients{};  // g, R, m_hp, m_bp, m_lp
  bool armed = true;
  double s1[2]{};
  double s2[2]{};

  void clear() {
    armed = true;
    s1[0] = s1[1] = s2[0] = s2[1] = 0.0;
  }
};

class FrequencyShifterDsp : public KnotletDsp<FrequencyShifterDspModel> {
 public:
  static constexpr int kMaxFrames = 64;

  FrequencyShifterDsp();
  void setSampleRate(float rate) override;

  double phase() const { return phase_; }
  float designedCutoff() const { return cutoff_; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  void onWake() override;

 private:
  void highPass(float (*frames)[4], int n);

  float rate_ = 1.0f;
  std::array<BiquadSection, kHighPassSections> sections_{};
  float designedRate_ = -1.0f;
  float cutoff_ = -1.0f;
  std::array<GlidingSvfStage, kHighPassSections> stages_{};
  QuadratureAllPassPair pair_;
  // Its step is formed (t - s) * counter * step.
  effects::DoubleCounterStepBlockRamp increment_;
  double phase_ = 0.0;
};

class FrequencyShifterMasterDsp : public KnotletMasterDsp<FrequencyShifterDsp, FrequencyShifterDspModel> {};

using FrequencyShifterController =
    effects::EffectController<FrequencyShifterEditorModel, FrequencyShifterMasterDsp, FrequencyShifterDsp>;

struct FrequencyShifterUnit {
  using EditorModel = FrequencyShifterEditorModel;
  using DspModel = FrequencyShifterDspModel;
  using Controller = FrequencyShifterController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getFrequencyShifterDescriptor(out, hostKind); }
};

bool registerFrequencyShifter();

}  // namespace corvessa::frequencyshifter
