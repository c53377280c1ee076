// The signal path of a Cairnbox instance: one voice DSP per voice and the master that brackets
// every sub-block. A voice runs its modulation in the order of the master's schedule, passes the
// signal through seven lanes of knotlets (one after another, or side by side where a routing
// switch joins two lanes into a parallel group), applies "Main Gain" and "Main Mix" against a dry
// copy delayed by the instance's latency, meters the result and keeps to a cheap silent pass while
// nothing sounds. The lanes, the ramps, the meters, the note handling and the schedule are shared
// with Braidline; only the routing of the lanes into groups is Cairnbox's own. Audio thread only; nothing allocates or locks
// after construction.
#pragma once

#include <corvessa/lanehost/LaneHostDsp.h>
#include <corvessa/lanehost/LaneHostMasterDsp.h>
#include <corvessa/lanehost/LaneProcessor.h>
#include <corvessa/lanehost/LinearRamp.h>
#include <corvessa/lanehost/ModulationSchedule.h>
#include <corvessa/lanehost/VoiceNotes.h>
#include <corvessa/cairnbox/CairnboxDspModel.h>
#include <corvessa/dsp/KnotletDsp.h>
#include <corvessa/dsp/NoteStack.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace corvessa::hostproxy {
class HostProxyDspModel;
}

namespace corvessa::cairnbox {

class CairnboxEditorModel;
class CairnboxMasterDsp;

using braidline::LaneProcessor;
using braidline::LinearRamp;
using braidline::OutputMeters;

// The audio sources a knotlet in a lane or an audio-driven modulator can listen to: the side
// input the instance selects ("External") and the instance's own input ("Main").
enum AudioSource : int { kSourceExternal = 0, kSourceMain = 1, kAudioSources = 2 };

// The order in which a voice computes the modulation sources and applies the target groups: the
// lane hosts' shared schedule, under the names Cairnbox's master DSP gives its operations.
class ModulationSchedule : public braidline::ModulationSchedule {
 public:
  // Empty lists and impossible stored generations and signatures: the first block builds it.
  void clear() { init(); }
  // The own model's sources, and the mapping of the Host Proxy in front (null at the top level)
  // onto the own macros, "Main Gain" and "Main Mix".
  void updateProxyMapping(CairnboxDspModel* model, hostproxy::HostProxyDspModel* proxy) {
    bindModel(model != nullptr ? &model->scheduledSources() : nullptr, proxy);
  }
  // Builds when the routing of the model or of the proxy, a modulator's type, index or audio
  // source, or the configuration counter changed; true when it built.
  bool rebuildIfChanged(CairnboxDspModel& model, std::span<const std::int32_t> owners, hostproxy::HostProxyDspModel* proxy) {
    followModel(model, proxy);
    return refresh(owners);
  }
  // Builds the steps and the audio-input lists from the routing as it stands.
  void build(CairnboxDspModel& model, std::span<const std::int32_t> owners, hostproxy::HostProxyDspModel* proxy) {
    followModel(model, proxy);
    rebuild(owners);
  }

 private:
  // The schedule works on the model and proxy it was mapped to; given others, it maps them first.
  void followModel(CairnboxDspModel& model, hostproxy::HostProxyDspModel* proxy) {
    if (sources() != &model.scheduledSources() || this->proxy() != proxy) updateProxyMapping(&model, proxy);
  }
};

class CairnboxDsp : public braidline::LaneHostDsp<CairnboxDspModel> {
 public:
  CairnboxDsp(bool polyphonic, const HostContext& context);
  ~CairnboxDsp() override;

  void process(ProcessContext& context) override;
  // "Beat Phase" for a host position in beats: frac(beats / 4), 0 <= value < 1.
  static float beatPhaseOf(double beats);
  bool isSleeping() const override { return silent_; }

  // The voice is on its silent pass: its input and every lane were silent.
  bool silent() const { return silent_; }

  // The schedule's steps for this voice, over a sub-block of `seconds`: group steps apply their
  // routing, source steps compute a value and append it to the voice's history of that source.
  void evaluateModulation(const ProcessContext& block, double seconds) { runSchedule(block, seconds); }
  // This voice's entry in the display record: its computed modulators' outputs, and with publish
  // set their rate information and current values too.
  void publishModulatorValues(bool publish) { publishValues(publish); }

 protected:
  void updateParameters(ProcessContext& context) override;
  void processVoice(ProcessContext& context, CairnboxDspModel& model, std::int32_t frames) override;
  void resetState() override;

 private:
  // The lanes in their groups; returns whether everything stayed silent.
  bool runLanes(ProcessContext& context, ProcessContext& laneBlock, bool inputsSilent, std::int32_t n);
  void runSilentPass(ProcessContext& laneBlock);
  template <typename F>
  void forEachModulator(F&& f);

  Pair input_{};  // the voice's copy of its input, for audio-driven modulators and "Main"
  bool silent_ = false;
  Pair group_{};  // the signal that entered the current group
  std::array<Pair, kLanes> work_{};
  std::array<StereoBlock, kAudioSources> sourceBlocks_{};
};

class CairnboxMasterDsp : public lanehost::LaneHostMasterDsp<CairnboxDsp, CairnboxDspModel, ModulationSchedule> {
 public:
  explicit CairnboxMasterDsp(const HostContext& context) : LaneHostMasterDsp(context) { schedule().clear(); }

  // Appends a voice DSP at the sample rate, with the next voice index, and takes it over.
  CairnboxDsp& addDsp(std::unique_ptr<CairnboxDsp> dsp, float sampleRate) { return addVoice(std::move(dsp), sampleRate); }

 protected:
  void bindSchedule(CairnboxDspModel* model) override { schedule().updateProxyMapping(model, parentProxy()); }
  void refreshSchedule(CairnboxDspModel& model) override {
    schedule().rebuildIfChanged(model, parameterOwners(), parentProxy());
  }
};

// The owner table of Cairnbox's flattened parameters (see ParameterOwnerTable.h).
std::span<const std::int32_t> parameterOwnerTable(CairnboxEditorModel& model);

// A master DSP with one voice per "Voice Count" at the model's sample rate (polyphonic voices
// when there is more than one), for the controller.
boost::shared_ptr<CairnboxMasterDsp> createCairnboxMasterDsp(CairnboxEditorModel& model, const HostContext& context);

}  // namespace corvessa::cairnbox
