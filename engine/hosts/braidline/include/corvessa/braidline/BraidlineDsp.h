// The signal path of a Braidline instance: one voice DSP per voice and the master that brackets
// every sub-block. A voice runs "Lane 6" on the whole input, splits it into the enabled bands,
// runs "Lane 1".."Lane 5" on them, sends each band by its "Post" amount through "Lane 7" or around
// it on a delayed bypass, then applies "Main Gain" and "Main Mix" against a dry copy delayed by the
// instance's latency, meters the result, offers the bands on the aux outputs and sleeps while
// nothing sounds. Audio thread only; nothing allocates or locks after construction.
#pragma once

#include <corvessa/braidline/BraidlineDspModel.h>
#include <corvessa/braidline/Crossover.h>
#include <corvessa/braidline/LaneProcessor.h>
#include <corvessa/braidline/LinearRamp.h>
#include <corvessa/braidline/ModulationSchedule.h>
#include <corvessa/braidline/ParameterOwnerTable.h>
#include <corvessa/braidline/VoiceNotes.h>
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

// The level meters of the voice's output: mean squares with a 25 ms half-life and peaks with an
// instant attack and a 250 ms release half-life.
struct OutputMeters {
  float sampleRate = 0.0f;
  float vuHalfLife = 0.025f;
  float vuCoefficient = 0.0f;
  std::array<float, 2> meanSquare{};
  float peakRate = 0.0f;  // the rate the peak coefficients were made for
  float attackTime = 0.0f;
  float releaseHalfLife = 0.25f;
  float attackCoefficient = 1.0f;
  float releaseCoefficient = 0.0f;
  float peakFloor = 0.0f;
  std::array<float, 2> peak{};

  void setSampleRate(float rate);
  void reset();
  void run(const float* left, const float* right, std::int32_t n);
};

class BraidlineDsp : public KnotletDsp<BraidlineDspModel> {
 public:
  static constexpr std::int32_t kMaxBlock = 64;

  BraidlineDsp(bool polyphonic, BraidlineMasterDsp* master, const HostContext& context);
  ~BraidlineDsp() override;

  void noteOn(const NoteOnPayload& p, const DspTiming& timing) override;
  void noteOff(const NoteOffPayload& p, const DspTiming& timing) override;
  void controller(const ControllerPayload& p, const DspTiming& timing) override;
  void noteExpression(const NoteExpressionPayload& p, const DspTiming& timing) override;
  void allNotesOff(const DspTiming& timing) override;
  void setSampleRate(float rate) override;
  bool isSleeping() const override { return sleeping_; }
  void handleEvents(const DspEvent* events, std::int32_t count, const DspTiming& timing) override;
  void onModelChanged() override;

  void setSchedule(ModulationSchedule* schedule) { schedule_ = schedule; }
  void setVoiceDisplay(DspGraphStreamEntry* display) { display_ = display; }

  float sampleRate() const { return sampleRate_; }
  bool polyphonic() const { return polyphonic_; }
  std::int32_t tailCountdown() const { return countdown_; }
  const OutputMeters& meters() const { return meters_; }
  const LaneProcessor& lane(int i) const { return lanes_[static_cast<std::size_t>(i)]; }

 protected:
  void updateParameters(ProcessContext& context) override;
  void processSilent(ProcessContext&) override {}
  void processAudio(ProcessContext& context) override;
  void resetState() override;
  void onSleep() override {}
  void onWake() override {}
  // Braidline decides on sleep itself, from its input, its lanes and its output.
  bool isInputSilent(ProcessContext&) override { return false; }

 private:
  using Channel = std::array<float, kMaxBlock>;
  struct Pair {
    Channel left{};
    Channel right{};
  };

  float notePitch(const ProcessContext& context);
  void refreshCountdown(const LaneProcessor& lane);
  void setPairDelay(LatencyBuffer& left, LatencyBuffer& right, std::int32_t delay);
  void feedModulators(int source, const StereoBlock& block, std::int32_t n);
  void runBands(ProcessContext& context, ProcessContext& laneBlock, const ActiveBands& active, std::int32_t mode,
                std::int32_t n);
  void mixPost(ProcessContext& context, const ActiveBands& active, std::int32_t n);

  hostproxy::HostProxyDspModel* parentProxy_ = nullptr;
  std::array<ParameterSourceState, 8> macroStates_{};
  std::array<Pair, kAudioSources> sources_{};
  std::array<Pair, kBandCount> bands_{};
  Pair bypass_{};
  LatencyBuffer bypassLeft_, bypassRight_;
  std::array<LinearRamp, kBandCount> postRamps_{};
  LatencyBuffer dryLeft_, dryRight_;
  Pair lane6Solo_{};
  LatencyBuffer lane6SoloLeft_, lane6SoloRight_;
  std::array<LatencyBuffer, 2 * kBandCount> auxDelays_;  // lefts of bands 1..5, then rights
  Crossover crossover_;
  std::array<SvfSection<1>, kSplitCount> dryAllPassLeft_, dryAllPassRight_;
  std::array<LaneProcessor, 7> lanes_;
  float sampleRate_ = 44100.0f;
  std::int32_t countdown_ = 0;
  bool sleeping_ = false;
  VoiceNotes notes_;
  ModulationSchedule* schedule_ = nullptr;
  LinearRamp mainMixRamp_{};  // starts at 0.5 and ramps from there
  LinearRamp mainGainRamp_ = firstUseRamp();
  OutputMeters meters_;
  DspGraphStreamEntry* display_ = nullptr;
  BraidlineMasterDsp* master_ = nullptr;
  std::int32_t hostKind_ = HostVst2;
  bool polyphonic_ = false;
  Pair dry_{};
  Pair zeros_{};  // the silent source, never written
  std::array<StereoBlock, kAudioSources> sourceBlocks_{};
};

class BraidlineMasterDsp : public KnotletMasterDsp<BraidlineDsp, BraidlineDspModel> {
 public:
  static constexpr int kSpectrumSize = 2048;

  explicit BraidlineMasterDsp(const HostContext& context);
  ~BraidlineMasterDsp() override;

  void beginBlock(ProcessContext& context) override;
  void endBlock(ProcessContext& context) override;
  void onModelChanged() override;

  void setParameterOwners(std::span<const std::int32_t> owners) { owners_ = owners; }
  void accumulateSpectrum(const float* left, const float* right, std::int32_t n);

  ModulationSchedule& schedule() { return schedule_; }
  hostproxy::HostProxyDspModel* parentProxy() const { return parentProxy_; }
  const DspGraphStreamEntry& display() const { return *display_; }
  const float* spectrumSum() const { return spectrum_.data(); }
  std::int32_t spectrumFill() const { return spectrumFill_; }

 private:
  void publishDisplay();
  void publishSpectrum(std::int32_t n);

  ModulationSchedule schedule_;
  std::span<const std::int32_t> owners_;
  hostproxy::HostProxyDspModel* parentProxy_ = nullptr;
  std::unique_ptr<DspGraphStreamEntry> display_;  // 25 kB: kept off the master's own block
  std::array<float, kMaxSubBlock> spectrum_{};
  std::int32_t spectrumFill_ = 0;
};

// The Host Proxy's DSP model in front of a nested instance, or null.
hostproxy::HostProxyDspModel* parentProxyModel(const HostContext& context);

}  // namespace corvessa::braidline
