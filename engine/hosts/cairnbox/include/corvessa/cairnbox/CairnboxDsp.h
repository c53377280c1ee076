// The signal path of a Cairnbox instance: one voice DSP per voice and the master that brackets
// every sub-block. A voice runs its modulation in the order of the master's schedule, passes the
// signal through seven lanes of knotlets (one after another, or side by side where a routing
// switch joins two lanes into a parallel group), applies "Main Gain" and "Main Mix" against a dry
// copy delayed by the instance's latency, meters the result and keeps to a cheap silent pass while
// nothing sounds. The lanes, the ramps, the meters, the note handling and the schedule are shared
// with Braidline; only the routing of the lanes into groups is Cairnbox's own. Audio thread only; nothing allocates or locks
// after construction.
#pragma once

#include <corvessa/braidline/BraidlineDsp.h>
#include <corvessa/braidline/LaneHostDsp.h>
#include <corvessa/braidline/LaneProcessor.h>
#include <corvessa/braidline/LinearRamp.h>
#include <corvessa/braidline/ModulationSchedule.h>
#include <corvessa/braidline/VoiceNotes.h>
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
using braidline::ModulationSchedule;
using braidline::OutputMeters;

// The audio sources a knotlet in a lane or an audio-driven modulator can listen to: the side
// input the instance selects ("External") and the instance's own input ("Main").
enum AudioSource : int { kSourceExternal = 0, kSourceMain = 1, kAudioSources = 2 };

class CairnboxDsp : public braidline::LaneHostDsp<CairnboxDspModel> {
 public:
  CairnboxDsp(bool polyphonic, const HostContext& context);
  ~CairnboxDsp() override;

  void process(ProcessContext& context) override;
  bool isSleeping() const override { return silent_; }

  // The voice is on its silent pass: its input and every lane were silent.
  bool silent() const { return silent_; }

 protected:
  void updateParameters(ProcessContext& context) override;
  void processAudio(ProcessContext& context) override;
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

class CairnboxMasterDsp : public KnotletMasterDsp<CairnboxDsp, CairnboxDspModel> {
 public:
  explicit CairnboxMasterDsp(const HostContext& context);
  ~CairnboxMasterDsp() override;

  void beginBlock(ProcessContext& context) override;
  void endBlock(ProcessContext& context) override;
  void onModelChanged() override;

  void setParameterOwners(std::span<const std::int32_t> owners) { owners_ = owners; }

  ModulationSchedule& schedule() { return schedule_; }
  hostproxy::HostProxyDspModel* parentProxy() const { return parentProxy_; }
  const DspGraphStreamEntry& display() const { return *display_; }

 private:
  ModulationSchedule schedule_;
  std::span<const std::int32_t> owners_;
  hostproxy::HostProxyDspModel* parentProxy_ = nullptr;
  std::unique_ptr<DspGraphStreamEntry> display_;  // 25 kB: kept off the master's own block
};

// For every flattened parameter of the Cairnbox model, the source id of the macro or modulator
// whose component holds it (-1 for all others). One table for the process, built under a
// once-only guard by the first call; later calls do not read the model.
std::span<const std::int32_t> parameterOwnerTable(CairnboxEditorModel& model);

// A master DSP with one voice per "Voice Count" at the model's sample rate (polyphonic voices
// when there is more than one), for the controller.
boost::shared_ptr<CairnboxMasterDsp> createCairnboxMasterDsp(CairnboxEditorModel& model, const HostContext& context);

}  // namespace corvessa::cairnbox
