// Nonlinear Filter ("qndf"): a resonant state-variable filter (low pass, band pass, high pass or
// notch) whose feedback or integrators pass through one of nine nonlinearities. It runs at eight
// times the sample rate: up by two through a polyphase all-pass half-band, up by four more by
// cubic interpolation; after the filter an inverse-Chebyshev low-pass, every fourth sample, the
// half-band back down and a 17 Hz high-pass for the DC the nonlinearities leave. The voices' mono
// sum feeds the editor's display ring.
#pragma once

#include <corvessa/dsp/FilterDesign.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/runtime/DataStream.h>

#include <array>
#include <cstdint>

namespace corvessa::dirtyfilter {

inline constexpr std::int32_t kModelVersion = 1011;
inline constexpr int kFlatParameterCount = 624;

enum Own : int { FilterTypeParameter, ModeParameter, Cutoff, Q, Drive, Gto };
inline constexpr int kOwnParameters = Gto;

struct DirtyFilterConstants {
  enum FilterType : std::int32_t { LowPass, BandPass, HighPass, Notch, FilterTypeCount };
  enum DirtType : std::int32_t { Clean, Saturated, Tubular, Clipped, Warm, Biased, Fuzzy, Metallic, Digital, DirtTypeCount };
};

}  // namespace corvessa::dirtyfilter

namespace corvessa {
template <>
struct EnumTraits<dirtyfilter::DirtyFilterConstants::FilterType> {
  static constexpr std::int32_t count = dirtyfilter::DirtyFilterConstants::FilterTypeCount;
};
template <>
struct EnumTraits<dirtyfilter::DirtyFilterConstants::DirtType> {
  static constexpr std::int32_t count = dirtyfilter::DirtyFilterConstants::DirtTypeCount;
};
}  // namespace corvessa

namespace corvessa::dirtyfilter {

// The display excerpt the editor reads: the voices' (left + right) / 2, summed.
using DisplayStream = DataStream<float, 65536>;

// The filter's coefficients at the oversampled rate; the effect ramps each of them.
struct FilterCoefficients {
  double frequencyCoefficient = 0.0;
  double dampingCoefficient = 0.0;
  double driveGain = 1.0;
  double lowMix = 0.0;
  double bandMix = 0.0;
  double highMix = 0.0;
  double inputMix = 0.0;
};

// The filter's state per channel.
struct FilterState {
  double low[2] = {};
  double band[2] = {};
};

FilterCoefficients computeFilterCoefficients(double oversampledRate, double cutoff, double q, double drive,
                                             std::int32_t mode, std::int32_t filterType);
// One oversampled stereo frame through the filter; returns the mixed output.
void processFilterSample(FilterState& state, const FilterCoefficients& c, std::int32_t mode, const float in[2],
                         float out[2]);

// The half-band structure at twice the rate: two chains of first-order all-passes in z^-2 (four
// and three stages) on a stereo pair in single precision; each fed sample yields half the sum of
// the first chain's output and the second chain's output one half-step earlier.
class HalfbandAllPass {
 public:
  void reset();
  void feed(const float in[2], float out[2]);

 private:
  struct Stage {
    float u1[2] = {}, u2[2] = {}, y1[2] = {}, y2[2] = {};
  };
  std::array<Stage, 4> a_{};
  std::array<Stage, 3> b_{};
  float previousB_[2] = {};
};

void getDirtyFilterDescriptor(PluginDescriptor& out, std::int32_t hostKind);

class DirtyFilterEditorModel : public effects::EffectEditorModel {
 public:
  DirtyFilterEditorModel(const PluginDescriptor& descriptor, HostContext context);

  IntParameter filterType;
  IntParameter mode;
  FloatParameter cutoff;
  FloatParameter q;
  FloatParameter drive;
  boost::shared_ptr<DisplayStream> displayStream;
};

class DirtyFilterDspModel : public effects::EffectDspModel {
 public:
  DirtyFilterDspModel();
  boost::shared_ptr<DisplayStream> displayStream;
};

class DirtyFilterMasterDsp;

class DirtyFilterDsp : public KnotletDsp<DirtyFilterDspModel> {
 public:
  using OwningMasterDsp = DirtyFilterMasterDsp;
  static constexpr int kSections = 3;

  // `masterDsp` owns this voice; each processed block adds its mono output to its display sum.
  explicit DirtyFilterDsp(DirtyFilterMasterDsp* masterDsp);

  void setSampleRate(float rate) override;

  std::int32_t lastMode() const { return lastMode_; }
  const FilterCoefficients& coefficients() const { return coefficients_; }
  const std::array<BiquadSection, kSections>& antiAliasSections() const { return antiAlias_; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;
  void processSilent(ProcessContext& context) override;

 private:
  std::int32_t lastMode_ = -1;
  HalfbandAllPass upsampler_;
  HalfbandAllPass downsampler_;
  alignas(16) float oversampled_[128][2] = {};
  FilterState filter_;
  FilterCoefficients coefficients_;
  BiquadSection dcBlocker_{};
  double dcState_[2][4] = {};  // per channel x1, x2, y1, y2
  std::array<BiquadSection, kSections> antiAlias_{};
  double antiAliasState_[kSections][2][4] = {};
  float history_[4][2] = {};  // oldest first
  float sampleRate_ = 1.0f;
  DirtyFilterMasterDsp* masterDsp_;
};

class DirtyFilterMasterDsp : public KnotletMasterDsp<DirtyFilterDsp, DirtyFilterDspModel> {
 public:
  void beginBlock(ProcessContext& context) override;
  void endBlock(ProcessContext& context) override;
  const std::array<float, 64>& displaySum() const { return displaySum_; }
  // A voice's share of the current sub-block's display sum.
  void addToDisplaySum(std::int32_t i, float v) { displaySum_[static_cast<std::size_t>(i)] += v; }

 private:
  std::array<float, 64> displaySum_{};
};

using DirtyFilterController = effects::EffectController<DirtyFilterEditorModel, DirtyFilterMasterDsp, DirtyFilterDsp>;

struct DirtyFilterUnit {
  using EditorModel = DirtyFilterEditorModel;
  using DspModel = DirtyFilterDspModel;
  using Controller = DirtyFilterController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getDirtyFilterDescriptor(out, hostKind); }
  static void connectPeers(DirtyFilterEditorModel& model, const boost::shared_ptr<DirtyFilterDspModel>& dsp);
};

bool registerDirtyFilter();

}  // namespace corvessa::dirtyfilter
