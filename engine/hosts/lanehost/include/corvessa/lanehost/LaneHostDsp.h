// What the voices of the effects hosts share: seven lanes of knotlets bound to the DSP model's
// lanes, the macros' values, the note handling that feeds note-driven modulators, the modulation
// schedule the master hands over, the audio-driven modulators, the dry copy of the input and the
// output stage ("Main Gain" and "Main Mix" ramps, the meters). Each host adds its own routing of
// the lanes and its own way of falling silent. Audio thread only; nothing allocates or locks after
// construction.
#pragma once

#include <corvessa/lanehost/LaneProcessor.h>
#include <corvessa/lanehost/LinearRamp.h>
#include <corvessa/lanehost/ModulationSchedule.h>
#include <corvessa/lanehost/VoiceNotes.h>
#include <corvessa/dsp/KnotletDsp.h>
#include <corvessa/dsp/ModulatorDsp.h>
#include <corvessa/dsp/NoteStack.h>
#include <corvessa/modulation/ModulatorDisplayHistory.h>
#include <corvessa/runtime/Registry.h>
#include <corvessa/runtime/Services.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace corvessa::hostproxy {
class HostProxyDspModel;
}

namespace corvessa::braidline {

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

// The Host Proxy's DSP model in front of a nested instance, or null.
hostproxy::HostProxyDspModel* parentProxyModel(const HostContext& context);

// The side input a voice listens to: the one the Host Proxy in front selects (-1: none), else the
// host's first.
std::int32_t selectedSideInput(const hostproxy::HostProxyDspModel* proxy);

template <class Model>
class LaneHostDsp : public KnotletDsp<Model> {
 public:
  static constexpr std::int32_t kMaxBlock = 64;
  static constexpr int kLanes = Model::kLanes;

  void noteOn(const NoteOnPayload& p, const DspTiming&) override { notes_.noteOn(sources(), this->voiceIndex(), p); }
  void noteOff(const NoteOffPayload& p, const DspTiming&) override { notes_.noteOff(sources(), this->voiceIndex(), p); }
  void controller(const ControllerPayload& p, const DspTiming&) override {
    notes_.controller(sources(), this->voiceIndex(), p);
  }
  void noteExpression(const NoteExpressionPayload& p, const DspTiming&) override {
    notes_.noteExpression(sources(), this->voiceIndex(), p);
  }
  void allNotesOff(const DspTiming&) override { notes_.allNotesOff(sources(), this->voiceIndex()); }

  void handleEvents(const DspEvent* events, std::int32_t count, const DspTiming& timing) override {
    this->Dsp::handleEvents(events, count, timing);
    // Disabled lanes hear the events too, so their knotlets keep track of held notes.
    for (LaneProcessor& lane : lanes_) lane.handleEvents(events, count, timing);
  }

  void onModelChanged() override {
    Model* m = this->model();
    for (int i = 0; i < kLanes; ++i)
      lanes_[static_cast<std::size_t>(i)].bind(m != nullptr ? &m->lanes[static_cast<std::size_t>(i)] : nullptr,
                                               this->voiceIndex());
    for (std::size_t i = 0; i < macroStates_.size(); ++i) macroStates_[i].bind(m != nullptr ? &m->macroValues[i] : nullptr);
  }

  void setSampleRate(float rate) override {
    sampleRate_ = rate;
    for (LaneProcessor& lane : lanes_) lane.setSampleRate(rate);
    meters_.setSampleRate(rate);
  }

  void setSchedule(ModulationSchedule* schedule) { schedule_ = schedule; }
  void setVoiceDisplay(DspGraphStreamEntry* display) { display_ = display; }

  float sampleRate() const { return sampleRate_; }
  bool polyphonic() const { return polyphonic_; }
  const OutputMeters& meters() const { return meters_; }
  const LaneProcessor& lane(int i) const { return lanes_[static_cast<std::size_t>(i)]; }

 protected:
  using Channel = std::array<float, kMaxBlock>;
  struct Pair {
    Channel left{};
    Channel right{};
  };

  LaneHostDsp(bool polyphonic, const HostContext& context)
      : parentProxy_(parentProxyModel(context)), hostKind_(context.kind), polyphonic_(polyphonic) {
    meters_.setSampleRate(sampleRate_);
    meters_.reset();
  }

  // The host's own pass over a block of 1 to kMaxBlock frames, with its model.
  virtual void processVoice(ProcessContext& context, Model& model, std::int32_t frames) = 0;
  void processAudio(ProcessContext& context) override {
    Model* m = this->model();
    const std::int32_t n = std::clamp(context.frames, 0, kMaxBlock);
    if (m != nullptr && n > 0) processVoice(context, *m, n);
  }

  void processSilent(ProcessContext&) override {}
  // The host decides on silence itself, from its input, its lanes and its output, so the base
  // never puts it to sleep.
  bool isInputSilent(ProcessContext&) override { return false; }

  // Empties a delay line; its delay stays.
  static void restart(LatencyBuffer& line) { line.writePos = line.filled = line.tail = 0; }
  // Delay = min(10112, max(requested, 0)); a new delay above 0 starts from an empty line.
  static void setPairDelay(LatencyBuffer& left, LatencyBuffer& right, std::int32_t delay) {
    const std::int32_t d = std::clamp(delay, 0, LatencyBuffer::kMaxDelay);
    for (LatencyBuffer* line : {&left, &right}) {
      if (line->delay == d) continue;
      line->delay = d;
      if (d > 0) restart(*line);
    }
  }

  // Inside another host the pitch comes with the block; on its own, from the voice's notes.
  float notePitch(const ProcessContext& context) {
    return hostKind_ == HostKnotlet ? context.hostHint : notes_.currentPitch();
  }

  // The voice's modulation for this sub-block. A nested instance's forwarded modulation replaces
  // the arrays of `block`, so a host that keeps its lanes on what the outer host handed down
  // passes a copy.
  void runModulation(ProcessContext& block) {
    if (this->model() == nullptr || schedule_ == nullptr || display_ == nullptr) return;
    updateScheduledParameters(*schedule_, block, this->voiceIndex(), macroStates_.data(), notePitch(block),
                              sampleRate_, *display_);
  }
  // The same with the schedule's run and the display step as the host names them:
  // `evaluate(block, seconds)` and `publishValues(publish)` (see runSchedule and publishValues).
  template <class Evaluate, class PublishValues>
  void runModulation(ProcessContext& block, Evaluate&& evaluate, PublishValues&& publishValues) {
    if (this->model() == nullptr || schedule_ == nullptr || display_ == nullptr) return;
    updateScheduledParametersWith(*schedule_, block, this->voiceIndex(), notePitch(block), sampleRate_, evaluate,
                                  publishValues, *display_);
  }
  // The two steps themselves, for a host's own names of them; only while runModulation runs them.
  void runSchedule(const ProcessContext& block, double seconds) {
    evaluateSchedule(*schedule_, block, this->voiceIndex(), macroStates_.data(), seconds);
  }
  void publishValues(bool publish) { publishModulatorDisplay(*schedule_, *display_, publish, this->voiceIndex()); }

  // Side input `index` of the block; one the block does not carry (none, or beyond its inputs) is
  // the silent zero block.
  StereoBlock sideInput(const ProcessContext& c, std::int32_t index) {
    StereoBlock side;
    if (const StereoBlock* s = c.auxInput(index); s != nullptr && s->left != nullptr && s->right != nullptr) {
      side = *s;
    } else {
      side.set(zeros_.left.data(), zeros_.right.data());
      side.silent = true;
    }
    return side;
  }

  // The dry copy of the input, late by the dry lines' delay.
  void delayDry(const float* left, const float* right, std::int32_t n) {
    dryLeft_.process(dry_.left.data(), left, n, false);
    dryRight_.process(dry_.right.data(), right, n, false);
  }

  // What every lane's knotlets receive: the block with the host's audio sources as side inputs and
  // the note pitch. The aux outputs belong to the host around this instance, never to a knotlet in
  // a lane (a nested host among them). Every source the controller offers the knotlets is here,
  // not just the first: a knotlet set to listen to a later one (Cairnbox's "Main") would
  // otherwise not get the input it was offered.
  ProcessContext laneContext(const ProcessContext& c, StereoBlock* sources, int count) {
    ProcessContext lane = c;
    lane.setAuxInputs(sources, count);
    lane.auxOutputs = nullptr;
    lane.hostHint = notePitch(c);
    return lane;
  }

  // Runs the audio-driven modulators that listen to `source` on this voice's block.
  void feedModulators(int source, const StereoBlock& block, std::int32_t n) {
    Model* m = this->model();
    if (schedule_ == nullptr || m == nullptr) return;
    for (const std::int32_t slot : schedule_->audioListeners(source)) {
      const ModulatorDsp* dsp = m->modulators[static_cast<std::size_t>(slot)].dsp.get();
      if (dsp == nullptr || this->voiceIndex() < 0 || this->voiceIndex() >= dsp->voiceCount()) continue;
      const bool silent = block.silent || block.left == nullptr;
      const_cast<ModulatorDsp*>(dsp)->render(this->voiceIndex(), silent ? nullptr : block.left,
                                             silent ? nullptr : block.right, n);
    }
  }

  // The shared part of a restart: the lanes, the dry line, the notes, the gain ramp and the meters.
  void resetLanesAndOutput() {
    for (LaneProcessor& lane : lanes_) lane.reset();
    restart(dryLeft_);
    restart(dryRight_);
    notes_.reset(sources(), this->voiceIndex());
    mainGainRamp_.reset = true;
    meters_.reset();
  }

  // "Main Gain" (one ramp for both channels), "Main Mix" against the dry copy, then the meters,
  // published when the block asks for display values.
  void finishOutput(ProcessContext& c, Model& m, std::int32_t n) {
    float* left = c.main.left;
    float* right = c.main.right;
    applyStereoGainRamp(mainGainRamp_, left, right, n, m.master.mainGain());
    mixDryWetStereo(mainMixRamp_, left, right, dry_.left.data(), dry_.right.data(), n, 1.0f - m.master.mainMix());
    meters_.run(left, right, n);
    if (c.publish) m.master.publishMeters(meters_.meanSquare[0], meters_.meanSquare[1], meters_.peak[0], meters_.peak[1]);
  }

  const ScheduledSources* sources() const {
    const Model* m = this->model();
    return m != nullptr ? &m->scheduledSources() : nullptr;
  }

  hostproxy::HostProxyDspModel* parentProxy_ = nullptr;
  std::array<ParameterSourceState, 8> macroStates_{};
  std::array<LaneProcessor, kLanes> lanes_;
  LatencyBuffer dryLeft_, dryRight_;
  float sampleRate_ = 44100.0f;
  VoiceNotes notes_;
  ModulationSchedule* schedule_ = nullptr;
  LinearRamp mainMixRamp_{};  // starts at 0.5 and ramps from there
  LinearRamp mainGainRamp_ = firstUseRamp();
  OutputMeters meters_;
  DspGraphStreamEntry* display_ = nullptr;
  std::int32_t hostKind_ = HostVst2;
  bool polyphonic_ = false;
  Pair dry_{};
  Pair zeros_{};  // the silent source, never written
};

}  // namespace corvessa::braidline
