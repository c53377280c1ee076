#include <corvessa/cairnbox/CairnboxDsp.h>

#include <corvessa/knotlets/HostProxy.h>
#include <corvessa/knotlets/KnotletList.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvessa::cairnbox {

namespace {

void copyPair(float* toLeft, float* toRight, const float* left, const float* right, std::int32_t n) {
  std::memcpy(toLeft, left, sizeof(float) * static_cast<std::size_t>(n));
  std::memcpy(toRight, right, sizeof(float) * static_cast<std::size_t>(n));
}

}  // namespace

CairnboxDsp::CairnboxDsp(bool polyphonic, const HostContext& context) : LaneHostDsp(polyphonic, context) {
  for (LaneProcessor& lane : lanes_) lane.setGainLeadsPanFactors(true);
}

CairnboxDsp::~CairnboxDsp() = default;

template <typename F>
void CairnboxDsp::forEachModulator(F&& f) {
  if (CairnboxDspModel* m = model()) braidline::VoiceNotes::forEachModulator(&m->scheduledSources(), voiceIndex(), f);
}

// --- set-up -----------------------------------------------------------------------------------

void CairnboxDsp::resetState() {
  resetLanesAndOutput();
  if (CairnboxDspModel* m = model(); m != nullptr && voiceIndex() >= 0) m->resetVoiceModulation(voiceIndex());
  silent_ = false;
}

// --- per sub-block ----------------------------------------------------------------------------

void CairnboxDsp::process(ProcessContext& context) {
  KnotletDsp::process(context);
  if (CairnboxDspModel* m = model()) m->publishBeatPhase(beatPhaseOf(context.beats));
}

float CairnboxDsp::beatPhaseOf(double beats) {
  // Written every sub-block. A host that reports no time information gives position 0 (the
  // adapter's zeros), so the phase reads as the start of a bar, as in any host without a
  // transport; a negative position (a host's pre-roll) keeps its place in the bar. A position
  // that is no number at all reads as 0 too.
  if (!std::isfinite(beats)) return 0.0f;
  const double bars = beats / 4.0;
  const auto phase = static_cast<float>(bars - std::floor(bars));
  // Just below a bar line the difference can round up to 1 in single precision: that is the
  // next bar's start.
  return phase < 1.0f ? phase : 0.0f;
}

void CairnboxDsp::updateParameters(ProcessContext& context) {
  // The proxy's forwarded values replace the block's arrays for this voice's modulation only; the
  // lanes still see what the host handed down.
  ProcessContext block = context;
  runModulation(
      block, [this](const ProcessContext& b, double seconds) { evaluateModulation(b, seconds); },
      [this](bool publish) { publishModulatorValues(publish); });
}

void CairnboxDsp::processVoice(ProcessContext& c, CairnboxDspModel& m, std::int32_t n) {
  float* left = c.main.left;
  float* right = c.main.right;

  // 1. The dry copy waits for the instance's latency.
  setPairDelay(dryLeft_, dryRight_, m.latency());

  // 2. The voice the editor follows.
  if (c.publish) m.publishFocusedVoice(voiceIndex());

  // 3. The side input: the host's first side input, or the one the Host Proxy in front selects.
  // A selection the block does not carry (none, or beyond its inputs) is the silent zero block.
  const StereoBlock side = sideInput(c, braidline::selectedSideInput(parentProxy_));
  const bool inputsSilent = c.main.silent && side.silent;

  // 5. The voice's copy of its input.
  StereoBlock input;
  if (c.main.silent) {
    std::fill_n(input_.left.begin(), n, 0.0f);
    std::fill_n(input_.right.begin(), n, 0.0f);
    input.set(input_.left.data(), input_.right.data());
    input.silent = true;
  } else {
    copyPair(input_.left.data(), input_.right.data(), left, right, n);
    input.set(input_.left.data(), input_.right.data());
  }
  sourceBlocks_[kSourceExternal] = side;
  sourceBlocks_[kSourceMain] = input;

  // 6. Audio-driven modulators.
  feedModulators(kSourceExternal, side, n);
  feedModulators(kSourceMain, input, n);

  // 7. The dry path.
  delayDry(left, right, n);

  // The lanes' knotlets hear "External" and "Main".
  ProcessContext laneBlock = laneContext(c, sourceBlocks_.data(), kAudioSources);

  // 8. The silent pass while nothing comes in and nothing rings on; else the lanes.
  bool stillSilent = inputsSilent;
  if (silent_ && inputsSilent) {
    for (StereoBlock& s : sourceBlocks_) s.silent = true;
    runSilentPass(laneBlock);
  } else {
    silent_ = false;
    stillSilent = runLanes(c, laneBlock, inputsSilent, n);
  }

  // 9.-12. "Main Gain", "Main Mix" against the dry copy, the meters.
  finishOutput(c, m, n);

  // 13.
  silent_ = stillSilent;
}

bool CairnboxDsp::runLanes(ProcessContext& c, ProcessContext& laneBlock, bool inputsSilent, std::int32_t n) {
  CairnboxDspModel& m = *model();
  bool silent = inputsSilent;
  std::array<bool, kLanes> routed{};  // lane j runs beside lane j + 1
  std::array<bool, kLanes> enabled{};
  bool anySolo = false;
  for (int j = 0; j < kLanes; ++j) {
    const auto k = static_cast<std::size_t>(j);
    routed[k] = j < kLanes - 1 && m.routing(j);
    enabled[k] = m.lanes[k].enabled();
    anySolo = anySolo || (enabled[k] && m.lanes[k].solo());
  }
  auto audible = [&](int j) {
    const LaneDspModel& lane = m.lanes[static_cast<std::size_t>(j)];
    return !lane.mute() && (!anySolo || lane.solo());
  };

  bool wantGroupInput = true;
  bool accumulate = false;
  bool groupHasOutput = false;
  bool audibleLater = false;
  for (int j = 0; j < kLanes; ++j) {
    const auto k = static_cast<std::size_t>(j);
    // Look ahead: does a later lane of this group sound? If not, the first lane that runs is the
    // group's only voice and passes its dry signal when it is silenced.
    if (!groupHasOutput && enabled[k])
      for (int next = j; next < kLanes - 1 && routed[static_cast<std::size_t>(next)]; ++next)
        if (audible(next + 1)) {
          audibleLater = true;
          break;
        }
    const bool inGroup = routed[k] || (j > 0 && routed[k - 1]);

    if (enabled[k]) {
      if (wantGroupInput) {
        copyPair(group_.left.data(), group_.right.data(), c.main.left, c.main.right, n);
        wantGroupInput = false;
      }
      Pair& work = work_[k];
      copyPair(work.left.data(), work.right.data(), group_.left.data(), group_.right.data(), n);
      laneBlock.main.set(work.left.data(), work.right.data());
      laneBlock.main.silent = silent;
      const bool transparent = !inGroup || (!groupHasOutput && !audibleLater);
      LaneProcessor& lane = lanes_[k];
      lane.run(laneBlock, anySolo, transparent);
      silent = silent && lane.isSilent() && !lane.delaysHoldSignal();
      if (accumulate) {
        for (std::int32_t i = 0; i < n; ++i) {
          c.main.left[i] += work.left[static_cast<std::size_t>(i)];
          c.main.right[i] += work.right[static_cast<std::size_t>(i)];
        }
      } else {
        copyPair(c.main.left, c.main.right, work.left.data(), work.right.data(), n);
        accumulate = true;
      }
      c.main.silent = silent;
      groupHasOutput = true;
    } else if (!routed[k] && !groupHasOutput) {
      // A disabled lane that closes a group in which nothing ran still delays the signal.
      laneBlock.main = c.main;
      lanes_[k].passThrough(laneBlock);
      c.main.silent = laneBlock.main.silent;
    }

    if (!routed[k]) {
      wantGroupInput = true;
      accumulate = false;
      groupHasOutput = false;
      audibleLater = false;
    }
  }
  return silent;
}

void CairnboxDsp::runSilentPass(ProcessContext& laneBlock) {
  for (LaneProcessor& lane : lanes_) {
    // The lane's delays move on with the (silent) signal; its knotlets see silence so that their
    // states and meters move on too.
    laneBlock.main.silent = true;
    lane.passThrough(laneBlock);
    laneBlock.main.silent = true;
    lane.processSilent(laneBlock);
  }
}

}  // namespace corvessa::cairnbox
