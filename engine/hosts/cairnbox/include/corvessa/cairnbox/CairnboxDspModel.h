// The audio-thread side of a Cairnbox instance's parameter model: the lane-host core (see
// LaneHostDspModel.h) with Cairnbox's own parameters (the six routing switches and the beat
// phase) and a master section that runs at its own time offset.
#pragma once

#include <corvessa/cairnbox/CairnboxEditorModel.h>
#include <corvessa/lanehost/LaneHostDspModel.h>

#include <array>
#include <cstdint>
#include <vector>

namespace corvessa::cairnbox {

using braidline::EnvelopeModulationSourceDspModel;
using braidline::LegacyMidiDspModel;
using braidline::LfoModulationSourceDspModel;
using braidline::PitchModulationSourceDspModel;
using lanehost::LaneDspModel;
using lanehost::ModulatorHistoryStream;
using lanehost::VoiceInfoDspModel;

// "Main Gain", the four meters, "Main Mix" and the section's time offset.
using MasterDspModel = lanehost::MasterDspModelBase<true>;

// What Cairnbox's DSP model adds to the lane-host core: its ten own parameters (the routing
// switches and the beat phase among them), its flattened table and its name in error texts.
struct CairnboxDspTraits {
  static void initOwnParameters(std::array<DspParameter, CairnboxEditorModel::kOwnParameters>& own);
  static constexpr int kOwnParameters = CairnboxEditorModel::kOwnParameters;
  static constexpr lanehost::LaneHostDspDescription kHost{"Cairnbox", "ten", "parameter table has the wrong length",
                                                          CairnboxEditorModel::kFlatParameters, &flatParameterTable};
  using Master = MasterDspModel;
  static constexpr float kGainMaximum = 3.1622777f;  // lanes' "Gain" and "Main Gain", as the editor side
};

class CairnboxDspModel : public lanehost::LaneHostDspModel<CairnboxDspTraits> {
 public:
  static constexpr int kRoutings = CairnboxEditorModel::kRoutings;
  // Own parameters.
  enum : int { FocusedVoice, DspLatency, Routing12, BeatPhase = Routing12 + kRoutings, Gto };

  CairnboxDspModel() = default;
  ~CairnboxDspModel() override;

  // --- values the lanes and the master DSP read ----------------------------------------------
  // "Routing k-(k+1)" (k = 0..5): on, lanes k and k+1 run in one parallel group.
  bool routing(int k) { return ownRecord(Routing12 + k).valueAsInt() != 0; }
  float beatPhase() { return ownRecord(BeatPhase).valueAsFloat(); }
  // Writes "Beat Phase" (the position inside a four-beat bar) and queues it once until taken.
  void publishBeatPhase(float phase);

  // --- audio-thread operations ---------------------------------------------------------------
  // One run of routing entries [first, end) applied to one voice slot.
  void applyModulationTarget(const ProcessContext& block, int voice, const ModulationRoutingEntry* first,
                             const ModulationRoutingEntry* end) {
    applyRoutingRun(block, voice, first, end);
  }
  void resetVoiceModulation(int voice) { resetRings(voice); }
};

}  // namespace corvessa::cairnbox
