#include <corvessa/braidline/BraidlineDsp.h>

#include <corvessa/knotlets/HostProxy.h>
#include <corvessa/knotlets/KnotletList.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvessa::braidline {

namespace {

// Positions in the DSP model: its own parameters and its direct components.
enum : int { kLane6 = 5, kLane7 = 6 };

constexpr float kQuiet = 9.5367432e-7f;     // 2^-20
constexpr float kNearlyOne = 0.99999905f;  // 1 - 2^-20

void clearPair(float* left, float* right, std::int32_t n) {
  std::fill_n(left, n, 0.0f);
  std::fill_n(right, n, 0.0f);
}

}  // namespace

// --- voice ------------------------------------------------------------------------------------

BraidlineDsp::BraidlineDsp(bool polyphonic, BraidlineMasterDsp* master, const HostContext& context)
    : LaneHostDsp(polyphonic, context), master_(master) {
  crossover_.init();
  for (auto* sections : {&dryAllPassLeft_, &dryAllPassRight_})
    for (SvfSection<1>& s : *sections) s.restart();
}

BraidlineDsp::~BraidlineDsp() = default;

void BraidlineDsp::setSampleRate(float rate) {
  // The crossover restarts; the dry all-passes keep their state and ramp to the new rate's
  // coefficients over the next block.
  crossover_.setSampleRate(rate);
  LaneHostDsp::setSampleRate(rate);
}

void BraidlineDsp::resetState() {
  crossover_.setSampleRate(sampleRate_);  // restarts every section
  for (auto* sections : {&dryAllPassLeft_, &dryAllPassRight_})
    for (SvfSection<1>& s : *sections) s.restart();
  resetLanesAndOutput();
  for (LatencyBuffer* line : {&bypassLeft_, &bypassRight_, &lane6SoloLeft_, &lane6SoloRight_}) restart(*line);
  for (LatencyBuffer& line : auxDelays_) restart(line);
  if (BraidlineDspModel* m = model(); m != nullptr && voiceIndex() >= 0) m->resetVoiceRings(voiceIndex());
  sleeping_ = false;
  countdown_ = 0;
}

// The schedule updates the block itself: the rest of it, the lanes included, sees a nested
// instance's forwarded modulation.
void BraidlineDsp::updateParameters(ProcessContext& context) { runModulation(context); }

void BraidlineDsp::refreshCountdown(const LaneProcessor& lane) {
  if (!lane.isSilent() || lane.delaysHoldSignal()) {
    BraidlineDspModel* m = model();
    countdown_ = std::max(countdown_, m != nullptr ? std::max(0, Traits::latency(*m)) : 0);
  }
}

void BraidlineDsp::processVoice(ProcessContext& c, BraidlineDspModel& m, std::int32_t n) {
  const std::int32_t total = std::max(0, Traits::latency(m));
  float* left = c.main.left;
  float* right = c.main.right;

  // 1. Delays: the aux outputs and the bypass wait for "Lane 7", the Lane-6 solo path for the band
  // lanes and "Lane 7", the dry copy for the whole instance.
  std::int32_t bandLatency = 0;
  for (int b = 0; b < kBandCount; ++b) bandLatency = std::max(bandLatency, m.getKnotletList(b).getDspLatency());
  const std::int32_t lane7Latency = std::max(0, m.getKnotletList(kLane7).getDspLatency());
  for (int b = 0; b < kBandCount; ++b)
    setPairDelay(auxDelays_[static_cast<std::size_t>(b)], auxDelays_[static_cast<std::size_t>(kBandCount + b)], lane7Latency);
  setPairDelay(bypassLeft_, bypassRight_, lane7Latency);
  setPairDelay(lane6SoloLeft_, lane6SoloRight_, std::max(0, lane7Latency + bandLatency));
  setPairDelay(dryLeft_, dryRight_, total);

  // 2. The voice the editor follows.
  if (c.publish) m.publishFocusedVoice(voiceIndex());

  // 3. The external source: side input 0, or the one the Host Proxy in front selects.
  const std::int32_t externalIndex = selectedSideInput(parentProxy_);
  const StereoBlock external = sideInput(c, externalIndex);

  // 4. Any sound in wakes the voice and holds it awake for the length of the latency.
  if (!c.main.silent || (externalIndex != -1 && !external.silent)) {
    countdown_ = std::max(countdown_, total);
    sleeping_ = false;
  }

  // 5. Which bands exist.
  std::array<bool, kBandCount> enabled{};
  for (int b = 0; b < kBandCount; ++b) enabled[static_cast<std::size_t>(b)] = m.lanes[static_cast<std::size_t>(b)].enabled();
  ActiveBands active;
  computeActiveBands(active, enabled);

  // 6. The audio sources the lanes' knotlets may listen to.
  sourceBlocks_[kSourceExternal] = external;
  Pair& mainSource = sources_[kSourceMain];
  if (c.main.silent) {
    clearPair(mainSource.left.data(), mainSource.right.data(), n);
  } else {
    std::memcpy(mainSource.left.data(), left, sizeof(float) * static_cast<std::size_t>(n));
    std::memcpy(mainSource.right.data(), right, sizeof(float) * static_cast<std::size_t>(n));
  }
  sourceBlocks_[kSourceMain].set(mainSource.left.data(), mainSource.right.data());
  sourceBlocks_[kSourceMain].silent = c.main.silent;
  for (int s = kSourceBand1; s < kAudioSources; ++s) sourceBlocks_[static_cast<std::size_t>(s)].set(zeros_.left.data(), zeros_.right.data());

  // 7. Audio-driven modulators on the external and main sources.
  feedModulators(kSourceExternal, sourceBlocks_[kSourceExternal], n);
  feedModulators(kSourceMain, sourceBlocks_[kSourceMain], n);

  // 8. The dry copy, late by the instance's latency.
  delayDry(left, right, n);

  ProcessContext laneBlock = laneContext(c, sourceBlocks_.data(), kAudioSources);
  const std::int32_t mode = m.outputMode();

  if (sleeping_) {
    // 9. Knotlets see silence so that their states and meters move on; the audio stays as it is.
    for (StereoBlock& s : sourceBlocks_) s.silent = true;
    for (LaneProcessor& lane : lanes_) lane.processSilent(laneBlock);
  } else {
    // 10. A lane switched off forgets what it held (once, after it last ran).
    for (int i = 0; i < 7; ++i)
      if (!m.lanes[static_cast<std::size_t>(i)].enabled()) lanes_[static_cast<std::size_t>(i)].reset();

    // 11. "Lane 6" on the whole input.
    laneBlock.main = c.main;
    lanes_[kLane6].run(laneBlock, false);
    refreshCountdown(lanes_[kLane6]);
    lane6SoloLeft_.process(lane6Solo_.left.data(), left, n, false);
    lane6SoloRight_.process(lane6Solo_.right.data(), right, n, false);
    if (master_ != nullptr) master_->accumulateSpectrum(left, right, n);

    if (active.count > 0) {
      runBands(c, laneBlock, active, mode, n);
    } else {
      // 13. No band: only the delays of "Lane 1".
      laneBlock.main = c.main;
      lanes_[0].passThrough(laneBlock);
      clearPair(bypass_.left.data(), bypass_.right.data(), n);
    }

    // 14. Output mode.
    const bool lane6Solo = m.lanes[kLane6].solo();
    if (mode != kOutputAuxOnly) {
      if (active.count > 0) mixPost(c, active, n);
      laneBlock.main = c.main;
      laneBlock.main.silent = true;
      detectSilence(laneBlock.main, n);
      lanes_[kLane7].run(laneBlock, false);
      refreshCountdown(lanes_[kLane7]);
      bypassLeft_.process(bypass_.left.data(), bypass_.left.data(), n, false);
      bypassRight_.process(bypass_.right.data(), bypass_.right.data(), n, false);
      if (lane6Solo) {
        std::memcpy(left, lane6Solo_.left.data(), sizeof(float) * static_cast<std::size_t>(n));
        std::memcpy(right, lane6Solo_.right.data(), sizeof(float) * static_cast<std::size_t>(n));
      } else {
        for (std::int32_t i = 0; i < n; ++i) {
          left[i] += bypass_.left[static_cast<std::size_t>(i)];
          right[i] += bypass_.right[static_cast<std::size_t>(i)];
        }
      }
    } else if (lane6Solo) {
      std::memcpy(left, lane6Solo_.left.data(), sizeof(float) * static_cast<std::size_t>(n));
      std::memcpy(right, lane6Solo_.right.data(), sizeof(float) * static_cast<std::size_t>(n));
    } else {
      clearPair(left, right, n);
    }
  }

  // 15.-18. "Main Gain", "Main Mix" against the dry copy, the meters.
  finishOutput(c, m, n);

  // 19. Sleep once the tail has passed and the output is silent.
  if (countdown_ >= 0) {
    countdown_ -= n;
  } else {
    StereoBlock output = c.main;
    if (detectSilence(output, n))
      sleeping_ = true;
    else
      countdown_ = std::max(countdown_, total);
  }
}

void BraidlineDsp::runBands(ProcessContext& c, ProcessContext& laneBlock, const ActiveBands& active, std::int32_t mode,
                            std::int32_t n) {
  BraidlineDspModel& m = *model();
  // 12.1 The boundaries' frequencies.
  crossover_.activeCount = active.count;
  for (int k = 0; k < active.boundaryCount; ++k)
    crossover_.boundaryFrequencies[static_cast<std::size_t>(k)] =
        m.splitFrequency(active.boundarySplit[k]);

  // 12.2 Split.
  float* bandLeft[kBandCount];
  float* bandRight[kBandCount];
  for (int k = 0; k < active.count; ++k) {
    Pair& band = bands_[static_cast<std::size_t>(active.bands[k])];
    bandLeft[k] = band.left.data();
    bandRight[k] = band.right.data();
  }
  BraidlineDsp::splitBands(crossover_, c.main.left, c.main.right, bandLeft, bandRight, n);

  // 12.3, 12.4 The bands as sources, and the dry copy through the same all-passes.
  std::array<bool, kBandCount> isActive{};
  for (int k = 0; k < active.count; ++k) {
    const int b = active.bands[k];
    isActive[static_cast<std::size_t>(b)] = true;
    Pair& source = sources_[static_cast<std::size_t>(kSourceBand1 + b)];
    std::memcpy(source.left.data(), bandLeft[k], sizeof(float) * static_cast<std::size_t>(n));
    std::memcpy(source.right.data(), bandRight[k], sizeof(float) * static_cast<std::size_t>(n));
    sourceBlocks_[static_cast<std::size_t>(kSourceBand1 + b)].set(source.left.data(), source.right.data());
    feedModulators(kSourceBand1 + b, sourceBlocks_[static_cast<std::size_t>(kSourceBand1 + b)], n);
    if (k < active.count - 1)
      crossoverDryAllPass(dryAllPassLeft_[static_cast<std::size_t>(k)], dryAllPassRight_[static_cast<std::size_t>(k)],
                          dry_.left.data(), dry_.right.data(), n, sampleRate_,
                          crossover_.boundaryFrequencies[static_cast<std::size_t>(k)]);
  }
  StereoBlock silence;
  silence.set(zeros_.left.data(), zeros_.right.data());
  silence.silent = true;
  for (int b = 0; b < kBandCount; ++b)
    if (!isActive[static_cast<std::size_t>(b)]) feedModulators(kSourceBand1 + b, silence, n);

  // 12.5, 12.6 The band lanes, in solo mode when any of them is soloed.
  bool soloMode = false;
  for (int k = 0; k < active.count; ++k) soloMode = soloMode || m.lanes[static_cast<std::size_t>(active.bands[k])].solo();
  const bool toAux = mode != kOutputMain && c.auxOutputs != nullptr;
  for (int k = 0; k < active.count; ++k) {
    const int b = active.bands[k];
    Pair& band = bands_[static_cast<std::size_t>(b)];
    laneBlock.main.set(band.left.data(), band.right.data());
    // A band that carries nothing is marked so, or its lane's delay lines would count as holding
    // signal for ever and the voice would never sleep.
    laneBlock.main.silent = true;
    detectSilence(laneBlock.main, n);
    lanes_[static_cast<std::size_t>(b)].run(laneBlock, soloMode);
    refreshCountdown(lanes_[static_cast<std::size_t>(b)]);
    if (toAux && c.auxOutputs[b].left != nullptr && c.auxOutputs[b].right != nullptr) {
      auxDelays_[static_cast<std::size_t>(b)].process(c.auxOutputs[b].left, band.left.data(), n, false);
      auxDelays_[static_cast<std::size_t>(kBandCount + b)].process(c.auxOutputs[b].right, band.right.data(), n, false);
    }
  }
}

void BraidlineDsp::mixPost(ProcessContext& c, const ActiveBands& active, std::int32_t n) {
  float* left = c.main.left;
  float* right = c.main.right;
  clearPair(left, right, n);
  clearPair(bypass_.left.data(), bypass_.right.data(), n);
  for (int k = 0; k < active.count; ++k) {
    const int b = active.bands[k];
    const Pair& band = bands_[static_cast<std::size_t>(b)];
    LinearRamp& ramp = postRamps_[static_cast<std::size_t>(b)];
    const float post = model()->lanes[static_cast<std::size_t>(b)].post();
    if (updateRamp(ramp, post, n)) {
      for (std::int32_t i = 0; i < n; ++i) {
        const float p = ramp.current;
        left[i] += band.left[static_cast<std::size_t>(i)] * p;
        right[i] += band.right[static_cast<std::size_t>(i)] * p;
        bypass_.left[static_cast<std::size_t>(i)] += band.left[static_cast<std::size_t>(i)] * (1.0f - p);
        bypass_.right[static_cast<std::size_t>(i)] += band.right[static_cast<std::size_t>(i)] * (1.0f - p);
        advanceRamp(ramp);
      }
      continue;
    }
    float* toMainL = left;
    float* toMainR = right;
    if (post < kQuiet) {
      toMainL = bypass_.left.data();
      toMainR = bypass_.right.data();
    } else if (post <= kNearlyOne) {
      for (std::int32_t i = 0; i < n; ++i) {
        left[i] += band.left[static_cast<std::size_t>(i)] * post;
        right[i] += band.right[static_cast<std::size_t>(i)] * post;
        bypass_.left[static_cast<std::size_t>(i)] += band.left[static_cast<std::size_t>(i)] * (1.0f - post);
        bypass_.right[static_cast<std::size_t>(i)] += band.right[static_cast<std::size_t>(i)] * (1.0f - post);
      }
      continue;
    }
    for (std::int32_t i = 0; i < n; ++i) {
      toMainL[i] += band.left[static_cast<std::size_t>(i)];
      toMainR[i] += band.right[static_cast<std::size_t>(i)];
    }
  }
}

}  // namespace corvessa::braidline
