// The signal path of a Braidline instance: one voice DSP per voice and the master that brackets
// every sub-block. A voice runs "Lane 6" on the whole input, splits it into the enabled bands,
// runs "Lane 1".."Lane 5" on them, sends each band by its "Post" amount through "Lane 7" or around
// it on a delayed bypass, then applies "Main Gain" and "Main Mix" against a dry copy delayed by the
// instance's latency, meters the result, offers the bands on the aux outputs and sleeps while
// nothing sounds. Audio thread only; nothing allocates or locks after construction.
#pragma once

#include <corvessa/braidline/BraidlineDspModel.h>
#include <corvessa/braidline/Crossover.h>
#include <corvessa/lanehost/LaneHostDsp.h>
#include <corvessa/lanehost/LaneHostMasterDsp.h>
#include <corvessa/lanehost/LaneProcessor.h>
#include <corvessa/lanehost/LinearRamp.h>
#include <corvessa/lanehost/ModulationSchedule.h>
#include <corvessa/lanehost/VoiceNotes.h>
#include <corvessa/dsp/BlockDriver.h>
#include <corvessa/dsp/KnotletDsp.h>
#include <corvessa/dsp/ModulatorDsp.h>
#include <corvessa/dsp/NoteStack.h>
#include <corvessa/modulation/ModulatorDisplayHistory.h>
#include <corvessa/runtime/Registry.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace corvessa::hostproxy {
class HostProxyDspModel;
}

namespace corvessa::braidline {

class BraidlineMasterDsp;

// Audio sources a knotlet or modulator of the instance can listen to.
enum AudioSource : int { kSourceExternal = 0, kSourceMain = 1, kSourceBand1 = 2, kAudioSources = 7 };

// Output modes of the instance's "Output Mode".
enum OutputModeValue : std::int32_t { kOutputMain = 0, kOutputMainAndAux = 1, kOutputAuxOnly = 2 };

class BraidlineDsp : public LaneHostDsp<BraidlineDspModel> {
 public:
  BraidlineDsp(bool polyphonic, BraidlineMasterDsp* master, const HostContext& context);
  ~BraidlineDsp() override;

  void setSampleRate(float rate) override;
  bool isSleeping() const override { return sleeping_; }

  std::int32_t tailCountdown() const { return countdown_; }

  // Splits a block into the crossover's active bands (the crossover's own pass, Crossover.h).
  static void splitBands(Crossover& crossover, const float* inLeft, const float* inRight, float* const* left,
                         float* const* right, int n) {
    braidline::splitBands(crossover, inLeft, inRight, left, right, n);
  }

 protected:
  void updateParameters(ProcessContext& context) override;
  void processVoice(ProcessContext& context, BraidlineDspModel& model, std::int32_t frames) override;
  void resetState() override;

 private:
  void refreshCountdown(const LaneProcessor& lane);
  void runBands(ProcessContext& context, ProcessContext& laneBlock, const ActiveBands& active, std::int32_t mode,
                std::int32_t n);
  void mixPost(ProcessContext& context, const ActiveBands& active, std::int32_t n);

  std::array<Pair, kAudioSources> sources_{};
  std::array<Pair, kBandCount> bands_{};
  Pair bypass_{};
  LatencyBuffer bypassLeft_, bypassRight_;
  std::array<LinearRamp, kBandCount> postRamps_{};
  Pair lane6Solo_{};
  LatencyBuffer lane6SoloLeft_, lane6SoloRight_;
  std::array<LatencyBuffer, 2 * kBandCount> auxDelays_;  // lefts of bands 1..5, then rights
  Crossover crossover_;
  std::array<SvfSection<1>, kSplitCount> dryAllPassLeft_, dryAllPassRight_;
  std::int32_t countdown_ = 0;
  bool sleeping_ = false;
  BraidlineMasterDsp* master_ = nullptr;
  std::array<StereoBlock, kAudioSources> sourceBlocks_{};
};

class BraidlineMasterDsp : public lanehost::LaneHostMasterDsp<BraidlineDsp, BraidlineDspModel> {
 public:
  static constexpr int kSpectrumSize = 2048;

  explicit BraidlineMasterDsp(const HostContext& context);
  ~BraidlineMasterDsp() override;

  // Also starts the block's spectrum sum.
  void beginBlock(ProcessContext& context) override;
  void accumulateSpectrum(const float* left, const float* right, std::int32_t n);

  const float* spectrumSum() const { return spectrum_.data(); }
  std::int32_t spectrumFill() const { return spectrumFill_; }

 protected:
  // The spectrum sum goes to the display block the editor reads.
  void publishBlock(BraidlineDspModel& model, ProcessContext& context) override;

 private:
  std::array<float, kMaxSubBlock> spectrum_{};
  std::int32_t spectrumFill_ = 0;
};

}  // namespace corvessa::braidline
