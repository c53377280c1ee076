// The audio-thread side of a Braidline instance's parameter model: the lane-host core (see
// LaneHostDspModel.h) with Braidline's own parameters and its spectrum display block.
#pragma once

#include <corvessa/braidline/ParameterTables.h>
#include <corvessa/lanehost/LaneHostDspModel.h>

#include <array>
#include <cstdint>
#include <vector>

namespace corvessa::braidline {

using lanehost::LaneDspModel;
using lanehost::MidiValueStream;
using lanehost::ModulatorHistoryStream;
using lanehost::resetTimedValueRing;
using lanehost::SpectrumBlock;
using lanehost::VoiceInfoDspModel;

// "Main Gain", the four meters and "Main Mix".
using MasterDspModel = lanehost::MasterDspModelBase<false>;

// What Braidline's DSP model adds to the lane-host core: its nine own parameters (the four
// splits, speed and output mode among them), its slot table and its name in error texts.
struct BraidlineDspTraits {
  using Master = MasterDspModel;
  static constexpr float kGainMaximum = lanehost::kBraidlineGainMaximum;
  static constexpr int kOwnParameters = 9;
  static constexpr lanehost::LaneHostDspDescription kHost{"Braidline", "nine", "slot table has the wrong length",
                                                          kParameterSlotCount, &parameterSlotTable};
  static void initOwnParameters(std::array<DspParameter, kOwnParameters>& own);
};

class BraidlineDspModel : public lanehost::LaneHostDspModel<BraidlineDspTraits> {
 public:
  // Own parameters.
  enum : int { FocusedVoice, Split1Frequency, Split2Frequency, Split3Frequency, Split4Frequency, DspLatency, Speed,
               OutputMode, Gto };

  BraidlineDspModel() = default;
  ~BraidlineDspModel() override;

  // --- values the voice and master DSP read --------------------------------------------------
  float splitFrequency(int split) { return ownRecord(Split1Frequency + split).valueAsFloat(); }
  float speed() { return ownRecord(Speed).valueAsFloat(); }
  std::int32_t outputMode() { return ownRecord(OutputMode).valueAsInt(); }

  // --- audio-thread operations ---------------------------------------------------------------
  // The routing entries [first, end) applied to one voice slot.
  void applyModulationRange(const ProcessContext& block, int voice, const ModulationRoutingEntry* first,
                            const ModulationRoutingEntry* end) {
    applyRoutingRun(block, voice, first, end);
  }
  void resetVoiceRings(int voice) { resetRings(voice); }

  // Adds spectrum values to the display block; returns how many it took (none while the editor
  // has not taken the last full block).
  int fillSpectrum(const float* values, int n);

  boost::shared_ptr<SpectrumBlock> spectrumBlock;
};

}  // namespace corvessa::braidline
