#include <corvessa/cairnbox/CairnboxDsp.h>

#include <corvessa/knotlets/HostProxy.h>
#include <corvessa/knotlets/KnotletList.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvessa::cairnbox {

namespace {

void restart(LatencyBuffer& line) { line.writePos = line.filled = line.tail = 0; }

// Delay = min(10112, max(requested, 0)); a new delay above 0 starts from an empty line.
void setPairDelay(LatencyBuffer& left, LatencyBuffer& right, std::int32_t delay) {
  const std::int32_t d = std::clamp(delay, 0, LatencyBuffer::kMaxDelay);
  for (LatencyBuffer* line : {&left, &right}) {
    if (line->delay == d) continue;
    line->delay = d;
    if (d > 0) restart(*line);
  }
}

void copyPair(float* toLeft, float* toRight, const float* left, const float* right, std::int32_t n) {
  std::memcpy(toLeft, left, sizeof(float) * static_cast<std::size_t>(n));
  std::memcpy(toRight, right, sizeof(float) * static_cast<std::size_t>(n));
}

}  // namespace

CairnboxDsp::CairnboxDsp(bool polyphonic, const HostContext& context)
    : parentProxy_(braidline::parentProxyModel(context)), hostKind_(context.kind), polyphonic_(polyphonic) {
  meters_.setSampleRate(sampleRate_);
  meters_.reset();
}

CairnboxDsp::~CairnboxDsp() = default;

template <typename F>
void CairnboxDsp::forEachModulator(F&& f) {
  if (CairnboxDspModel* m = model()) braidline::VoiceNotes::forEachModulator(&m->scheduledSources(), voiceIndex(), f);
}

// --- events -----------------------------------------------------------------------------------

namespace {
const braidline::ScheduledSources* sourcesOf(CairnboxDspModel* m) { return m != nullptr ? &m->scheduledSources() : nullptr; }
}  // namespace

void CairnboxDsp::noteOn(const NoteOnPayload& p, const DspTiming&) { notes_.noteOn(sourcesOf(model()), voiceIndex(), p); }

void CairnboxDsp::noteOff(const NoteOffPayload& p, const DspTiming&) { notes_.noteOff(sourcesOf(model()), voiceIndex(), p); }

void CairnboxDsp::controller(const ControllerPayload& p, const DspTiming&) {
  notes_.controller(sourcesOf(model()), voiceIndex(), p);
}

void CairnboxDsp::noteExpression(const NoteExpressionPayload& p, const DspTiming&) {
  notes_.noteExpression(sourcesOf(model()), voiceIndex(), p);
}

void CairnboxDsp::allNotesOff(const DspTiming&) { notes_.allNotesOff(sourcesOf(model()), voiceIndex()); }

void CairnboxDsp::handleEvents(const DspEvent* events, std::int32_t count, const DspTiming& timing) {
  Dsp::handleEvents(events, count, timing);
  // Disabled lanes hear the events too, so their knotlets keep track of held notes.
  for (LaneProcessor& lane : lanes_) lane.handleEvents(events, count, timing);
}

// --- set-up -----------------------------------------------------------------------------------

void CairnboxDsp::onModelChanged() {
  CairnboxDspModel* m = model();
  for (int i = 0; i < kLanes; ++i)
    lanes_[static_cast<std::size_t>(i)].bind(m != nullptr ? &m->lanes[static_cast<std::size_t>(i)] : nullptr, voiceIndex());
  for (int i = 0; i < 8; ++i)
    macroStates_[static_cast<std::size_t>(i)].bind(m != nullptr ? &m->macroValues[static_cast<std::size_t>(i)] : nullptr);
}

void CairnboxDsp::setSampleRate(float rate) {
  sampleRate_ = rate;
  for (LaneProcessor& lane : lanes_) lane.setSampleRate(rate);
  meters_.setSampleRate(rate);
}

void CairnboxDsp::resetState() {
  for (LaneProcessor& lane : lanes_) lane.reset();
  restart(dryLeft_);
  restart(dryRight_);
  notes_.reset(sourcesOf(model()), voiceIndex());
  if (CairnboxDspModel* m = model(); m != nullptr && voiceIndex() >= 0) m->resetVoiceModulation(voiceIndex());
  mainGainRamp_.reset = true;
  meters_.reset();
  silent_ = false;
}

// --- per sub-block ----------------------------------------------------------------------------

float CairnboxDsp::notePitch(const ProcessContext& context) {
  return hostKind_ == HostKnotlet ? context.hostHint : notes_.currentPitch();
}

void CairnboxDsp::process(ProcessContext& context) {
  KnotletDsp::process(context);
  CairnboxDspModel* m = model();
  // A missing transport position (negative) leaves the last phase standing.
  if (m == nullptr || !(context.beats >= 0.0)) return;
  const double bars = context.beats / 4.0;
  m->publishBeatPhase(static_cast<float>(bars - std::floor(bars)));
}

void CairnboxDsp::updateParameters(ProcessContext& context) {
  if (model() == nullptr || schedule_ == nullptr || display_ == nullptr) return;
  // The proxy's forwarded values replace the block's arrays for this voice's modulation only; the
  // lanes still see what the host handed down.
  ProcessContext block = context;
  braidline::updateScheduledParameters(*schedule_, block, voiceIndex(), macroStates_.data(), notePitch(context),
                                       sampleRate_, *display_);
}

void CairnboxDsp::feedModulators(int source, const StereoBlock& block, std::int32_t n) {
  CairnboxDspModel* m = model();
  if (schedule_ == nullptr || m == nullptr) return;
  for (const std::int32_t slot : schedule_->audioListeners(source)) {
    const ModulatorDsp* dsp = m->modulators[static_cast<std::size_t>(slot)].dsp.get();
    if (dsp == nullptr || voiceIndex() < 0 || voiceIndex() >= dsp->voiceCount()) continue;
    const bool silent = block.silent || block.left == nullptr;
    const_cast<ModulatorDsp*>(dsp)->render(voiceIndex(), silent ? nullptr : block.left, silent ? nullptr : block.right, n);
  }
}

void CairnboxDsp::processAudio(ProcessContext& c) {
  CairnboxDspModel* mp = model();
  if (mp == nullptr) return;
  CairnboxDspModel& m = *mp;
  const std::int32_t n = std::clamp(c.frames, 0, kMaxBlock);
  if (n == 0) return;
  float* left = c.main.left;
  float* right = c.main.right;

  // 1. The dry copy waits for the instance's latency.
  setPairDelay(dryLeft_, dryRight_, m.latency());

  // 2. The voice the editor follows.
  if (c.publish) m.publishFocusedVoice(voiceIndex());

  // 3. The side input: the host's first side input, or the one the Host Proxy in front selects.
  // A selection the block does not carry (none, or beyond its inputs) is the silent zero block.
  const std::int32_t sideIndex =
      parentProxy_ != nullptr ? parentProxy_->externalInput.current.load(std::memory_order_relaxed) : 0;
  StereoBlock side;
  if (const StereoBlock* s = c.auxInput(sideIndex); s != nullptr && s->left != nullptr && s->right != nullptr) {
    side = *s;
  } else {
    side.set(zeros_.left.data(), zeros_.right.data());
    side.silent = true;
  }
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
  dryLeft_.process(dry_.left.data(), left, n, false);
  dryRight_.process(dry_.right.data(), right, n, false);

  // What every lane's knotlets receive: their sources ("External", "Main") and the note pitch. The
  // aux outputs belong to the host around this instance, never to a knotlet in a lane.
  ProcessContext laneBlock = c;
  laneBlock.auxInputs = sourceBlocks_.data();
  laneBlock.auxInputCount = kAudioSources;
  laneBlock.auxOutputs = nullptr;
  laneBlock.hostHint = notePitch(c);

  // 8. The silent pass while nothing comes in and nothing rings on; else the lanes.
  bool stillSilent = inputsSilent;
  if (silent_ && inputsSilent) {
    for (StereoBlock& s : sourceBlocks_) s.silent = true;
    runSilentPass(laneBlock);
  } else {
    silent_ = false;
    stillSilent = runLanes(c, laneBlock, inputsSilent, n);
  }

  // 9. "Main Gain".
  braidline::applyStereoGainRamp(mainGainRamp_, left, right, n, m.master.mainGain());

  // 10. "Main Mix" against the dry copy.
  mixDryWetStereo(mainMixRamp_, left, right, dry_.left.data(), dry_.right.data(), n, 1.0f - m.master.mainMix());

  // 11, 12. Meters, published when the block asks for display values.
  meters_.run(left, right, n);
  if (c.publish) m.master.publishMeters(meters_.meanSquare[0], meters_.meanSquare[1], meters_.peak[0], meters_.peak[1]);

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
