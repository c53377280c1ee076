// The Filter ("qnfi"): seven filter types, cutoff, Q, gain for the shelves and the peak, and a
// slope that multiplies the order. Cascaded state-variable sections in double precision; a type
// or slope change cross-fades from the old cascade to the new one.
#pragma once

#include <corvessa/runtime/Registry.h>
#include <corvessa/dsp/FilterDesign.h>
#include <corvessa/effects/BlockRamp.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/runtime/DataStream.h>

#include <array>
#include <cstdint>

namespace corvessa::filter {

// The effect's four-character code: its id in the engine's registry and the hosts' plug-in lists.
inline constexpr std::int32_t kCode = fourCharId("qnfi");

inline constexpr std::int32_t kModelVersion = 1051;
inline constexpr int kOwnParameters = 5;  // without "GTO"
inline constexpr int kFlatParameterCount = 625;

struct FilterConstants {
  enum Type : std::int32_t { LowPass, BandPass, HighPass, Notch, LowShelf, Peak, HighShelf, Count };
};

enum Own : int { Type, Cutoff, Q, Gain, Slope, Gto };

// The display excerpt the editor reads: the voices' (left + right) / 2, summed.
using DisplayStream = DataStream<float, 65536>;

void getFilterDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// "× 3" for slope 3; parsing as a plain integer.
class SlopeFormatter : public RawFormatter<std::int32_t> {
 public:
  SlopeFormatter() : RawFormatter<std::int32_t>(false, false, 3, L"") {}
  std::wstring format(std::int32_t v) const override;
};

class FilterEditorModel : public effects::EffectEditorModel {
 public:
  FilterEditorModel(const PluginDescriptor& descriptor, HostContext context);

  Parameter<FilterConstants::Type, true> type;
  FloatParameter cutoff;
  FloatParameter q;
  FloatParameter gain;
  IntParameter slope;
  boost::shared_ptr<DisplayStream> display;
};

class FilterDspModel : public effects::EffectDspModel {
 public:
  FilterDspModel();
  boost::shared_ptr<DisplayStream> display;
};

// One filter: up to six second-order sections run as trapezoidal state-variable filters.
class SvfCascade {
 public:
  static constexpr int kMaxSections = 6;

  void reset();
  bool needsCrossfade(std::int32_t type, std::int32_t order) const;
  void design(std::int32_t type, std::int32_t order, float cutoff, float q, float gain, float sampleRate);
  // Frames of four floats: left, right and two lanes that come out zero.
  void process(float (*frames)[4], std::int32_t n);

  const std::array<BiquadSection, kMaxSections>& sections() const { return designed_; }
  int sectionCount() const { return inUse_; }

 private:
  struct Pair {
    double l = 0.0, r = 0.0;
  };
  int inUse_ = 0;
  std::array<Pair, kMaxSections> s1_{}, s2_{};
  std::array<SvfCoefficients, kMaxSections> current_{};
  std::array<bool, kMaxSections> jump_{};
  std::array<BiquadSection, kMaxSections> designed_{};
  std::int32_t cacheType_ = 0;
  float cacheRate_ = 0.0f, cacheCutoff_ = 0.0f, cacheQ_ = 0.0f, cacheGain_ = 0.0f;
  std::int32_t cacheOrder_ = 0;
  int designedCount_ = 0;
  bool undesigned_ = true;
};

class FilterMasterDsp;

class FilterDsp : public KnotletDsp<FilterDspModel> {
 public:
  FilterDsp() { resetState(); crossfadeRamp_.rearm(); }

  void setSampleRate(float rate) override { rate_ = rate; }
  std::int32_t tailSamples(double) override { return 64; }

  // The master DSP whose display sum this voice adds its output to.
  void attachMaster(FilterMasterDsp* master) { master_ = master; }

  int currentCascade() const { return current_; }
  bool crossfading() const { return crossfading_; }
  const SvfCascade& cascade(int i) const { return cascades_[static_cast<std::size_t>(i)]; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;

 private:
  float rate_ = 44100.0f;
  alignas(16) float work_[64][4] = {};
  alignas(16) float fade_[64][4] = {};
  std::array<SvfCascade, 2> cascades_{};
  int current_ = 0;
  bool crossfading_ = false;
  float elapsed_ = 0.0f;
  effects::BlockRamp crossfadeRamp_;
  FilterMasterDsp* master_ = nullptr;
};

class FilterMasterDsp : public KnotletMasterDsp<FilterDsp, FilterDspModel> {
 public:
  void beginBlock(ProcessContext& context) override;
  void endBlock(ProcessContext& context) override;
  // Called by every voice at the end of its block: adds (left + right) / 2 of each output frame.
  void addToDisplay(const ProcessContext& block);
  const std::array<float, 64>& displayBuffer() const { return display_; }

 private:
  std::array<float, 64> display_{};
};

using FilterController = effects::EffectController<FilterEditorModel, FilterMasterDsp, FilterDsp>;

struct FilterUnit {
  using EditorModel = FilterEditorModel;
  using DspModel = FilterDspModel;
  using Controller = FilterController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getFilterDescriptor(out, hostKind); }
  static void connectPeers(FilterEditorModel& model, const boost::shared_ptr<FilterDspModel>& dsp);
};

bool registerFilter();

}  // namespace corvessa::filter
