// 3-Band EQ ("qnqe"): levels of the lows, the mids and the highs, split at two adjustable
// frequencies. A gain for the middle band shared by two shelves, one per split, each run as a
// ramped state-variable stage; the voices' mono sum feeds the editor's display ring.
#pragma once

#include <corvessa/runtime/Registry.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/effects/RampedSvfStage.h>
#include <corvessa/runtime/DataStream.h>

#include <array>
#include <cstdint>

namespace corvessa::quickeq {

// The effect's four-character code: its id in the engine's registry and the hosts' plug-in lists.
inline constexpr std::int32_t kCode = fourCharId("qnqe");

inline constexpr std::int32_t kModelVersion = 1026;
inline constexpr int kFlatParameterCount = 624;

enum Own : int { Low, Mid, High, LowSplit, HighSplit, Gto };
inline constexpr int kOwnParameters = Gto;

// The display excerpt the editor reads: the voices' (left + right) / 2, summed.
using DisplayStream = DataStream<float, 65536>;

// Both shelves share this Q (0.6 as the single-precision value it has always been designed with).
inline constexpr double kShelfQ = static_cast<double>(0.6f);

void getQuickEqDescriptor(PluginDescriptor& out, std::int32_t hostKind);

class QuickEqEditorModel : public effects::EffectEditorModel {
 public:
  QuickEqEditorModel(const PluginDescriptor& descriptor, HostContext context);

  FloatParameter low;
  FloatParameter mid;
  FloatParameter high;
  FloatParameter lowSplit;
  FloatParameter highSplit;
  boost::shared_ptr<DisplayStream> displayStream;
};

class QuickEqDspModel : public effects::EffectDspModel {
 public:
  QuickEqDspModel();
  boost::shared_ptr<DisplayStream> displayStream;
};

using ShelfStage = effects::RampedSvfStage;

// The two sections for a setting: a low shelf at the low split carrying Low - Mid, a high shelf
// at the high split carrying High - Mid, each scaled by the square root of the Mid gain.
void designShelves(BiquadSection& lowShelf, BiquadSection& highShelf, float low, float mid, float high,
                   float lowSplit, float highSplit, float sampleRate);

class QuickEqMasterDsp;

class QuickEqDsp : public KnotletDsp<QuickEqDspModel> {
 public:
  using OwningMasterDsp = QuickEqMasterDsp;
  // `master` owns this voice; each processed block adds its mono output to master's display block.
  explicit QuickEqDsp(QuickEqMasterDsp* master) : master_(master) { resetState(); }

  void setSampleRate(float rate) override { sampleRate_ = rate; }

 protected:
  void resetState() override;
  void processAudio(ProcessContext& context) override;

 private:
  ShelfStage lowShelf_;
  ShelfStage highShelf_;
  float sampleRate_ = 1.0f;
  QuickEqMasterDsp* master_;
  alignas(16) float work_[64][2] = {};
};

class QuickEqMasterDsp : public KnotletMasterDsp<QuickEqDsp, QuickEqDspModel> {
 public:
  void beginBlock(ProcessContext& context) override;
  void endBlock(ProcessContext& context) override;
  const std::array<float, 64>& displayBlock() const { return displayBlock_; }
  // A voice's share of the current sub-block's display sum.
  void addToDisplay(std::int32_t i, float v) { displayBlock_[static_cast<std::size_t>(i)] += v; }

 private:
  std::array<float, 64> displayBlock_{};
};

using QuickEqController = effects::EffectController<QuickEqEditorModel, QuickEqMasterDsp, QuickEqDsp>;

struct QuickEqUnit {
  using EditorModel = QuickEqEditorModel;
  using DspModel = QuickEqDspModel;
  using Controller = QuickEqController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getQuickEqDescriptor(out, hostKind); }
  static void connectPeers(QuickEqEditorModel& model, const boost::shared_ptr<QuickEqDspModel>& dsp);
};

bool registerQuickEq();

}  // namespace corvessa::quickeq
