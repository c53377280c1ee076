// The audio-thread side of a Cairnbox instance's parameter model. It mirrors the editor model
// component for component and parameter for parameter (flat index i names the same parameter on
// both sides) and owns what the audio thread reads and writes at block rate: the seven lanes'
// knotlet lists, the data slots, the input-source selections, the per-voice timed-value rings of
// the modulation sources and the display streams shared with the editor side. Lanes, voice
// displays and the fixed legacy sources are Braidline's components (same tables and rules); the
// master section adds its own time offset. Built once; afterwards only the audio thread touches
// it, and nothing in it allocates while processing.
#pragma once

#include <corvessa/braidline/BraidlineDspModel.h>
#include <corvessa/cairnbox/CairnboxEditorModel.h>

#include <array>
#include <cstdint>
#include <vector>

namespace corvessa::cairnbox {

using braidline::LaneDspModel;
using braidline::EnvelopeModulationSourceDspModel;
using braidline::LegacyMidiDspModel;
using braidline::LfoModulationSourceDspModel;
using braidline::ModulatorHistoryStream;
using braidline::PitchModulationSourceDspModel;
using braidline::VoiceInfoDspModel;

// "Main Gain", the four meters, "Main Mix" and the section's time offset.
class MasterDspModel : public TableDspModel {
 public:
  enum : int { MainGain, VuLeft, VuRight, PeakLeft, PeakRight, MainMix, Gto, kParameterCount };
  MasterDspModel();
  float mainGain() { return getParameter(MainGain).valueAsFloat(); }
  float mainMix() { return getParameter(MainMix).valueAsFloat(); }
  // Stores the four meter values and queues each for the editor, once until taken.
  void publishMeters(float vuLeft, float vuRight, float peakLeft, float peakRight);
};

class CairnboxDspModel : public DspModel {
 public:
  static constexpr int kOwnParameterCount = CairnboxEditorModel::kOwnParameters;
  static constexpr int kComponentCount = CairnboxEditorModel::kSubComponents;
  static constexpr int kLanes = CairnboxEditorModel::kLanes;
  static constexpr int kRoutings = CairnboxEditorModel::kRoutings;
  static constexpr int kMacros = 8;
  static constexpr int kModulators = 32;
  static constexpr int kVoiceInfos = 64;
  static constexpr int kDataSlots = CairnboxEditorModel::kDataSlots;
  static constexpr int kInputSources = CairnboxEditorModel::kInputSourceSlots;
  static constexpr int kRingVoices = 65;  // voices 0-63 and the shared slot 64
  static constexpr int kRingSources = braidline::ring::kSourceCount;  // 57
  static constexpr int kFlatParameters = CairnboxEditorModel::kFlatParameters;
  static constexpr int kPublishReserve = 2165;
  // Own parameters.
  enum : int { FocusedVoice, DspLatency, Routing12, BeatPhase = Routing12 + kRoutings, Gto };

  CairnboxDspModel();
  ~CairnboxDspModel() override;

  // --- the DspModel tables ------------------------------------------------------------------
  DspParameter& getParameter(int index) override;
  int getParameterCount() const override { return kOwnParameterCount; }
  DspModelComponent& getComponent(int index) override;
  int getComponentCount() const override { return kComponentCount; }
  KnotletList& getKnotletList(int index) override;
  int getKnotletListCount() const override { return kLanes; }
  // The first knotlet, lanes 1 to 7 in order and each from its start, whose name suffix is id.
  boost::shared_ptr<KnotletModulationTarget> findKnotlet(int id) override;
  DataSlotDspBase& getDataSlot(int index) override;
  int getDataSlotCount() const override { return kDataSlots; }
  InputSourceDsp& getInputSource(int index) override;
  int getInputSourceCount() const override { return kInputSources; }
  GlobalsDspModel& getGlobals() override { return globals; }
  DefaultsDspModel& getDefaults() override { return defaults; }

  // Every component in pre-order, the model itself at 0 (2862 entries).
  DspModelComponent& flatComponent(int position) { return *flatComponents_.at(static_cast<std::size_t>(position)); }
  int flatComponentCount() const { return static_cast<int>(flatComponents_.size()); }

  // --- values the lanes and the master DSP read ----------------------------------------------
  // "Routing k-(k+1)" (k = 0..5): on, lanes k and k+1 run in one parallel group.
  bool routing(int k) { return own_[static_cast<std::size_t>(Routing12 + k)].valueAsInt() != 0; }
  float beatPhase() { return own_[BeatPhase].valueAsFloat(); }
  // The plug-in latency in samples (the Defaults "Latency").
  std::int32_t latency() { return defaults.getParameter(DefaultsDspModel::Latency).valueAsInt(); }
  std::int32_t voiceCount() { return defaults.getParameter(DefaultsDspModel::VoiceCount).valueAsInt(); }
  void publishFocusedVoice(std::int32_t voice);
  // Writes "Beat Phase" (the position inside a four-beat bar) and queues it once until taken.
  void publishBeatPhase(float phase);

  // --- audio-thread operations ---------------------------------------------------------------
  // Adopts the editor side's requested input sources (the master DSP calls it every sub-block).
  void takeInputSourceChanges();
  // The whole routing applied to one voice slot.
  void applyVoiceModulation(const ProcessContext& block, int voice);
  // One run of routing entries [first, end) applied to one voice slot.
  void applyModulationTarget(const ProcessContext& block, int voice, const ModulationRoutingEntry* first,
                             const ModulationRoutingEntry* end);
  void resetVoiceModulation(int voice);
  // The 57 rings of a voice slot (0..64), in source-id order.
  ModulatorOutputRing* voiceRings(int voice) { return rings_[static_cast<std::size_t>(voice)].data(); }

  // The sources the modulation schedule orders and runs.
  const braidline::ScheduledSources& scheduledSources() const { return scheduled_; }

  // Offers one sub-block's display entry to the editor; false when the stream is missing or full
  // (the entry is then dropped: the editor only shows the latest ones).
  bool publishGraphEntry(const DspGraphStreamEntry& entry);

  boost::shared_ptr<DspGraphStream> graphStream;

  // --- components, in member order -----------------------------------------------------------
  GlobalsDspModel globals;
  DefaultsDspModel defaults;
  std::array<LaneDspModel, kLanes> lanes;
  std::array<MacroModulatorDspModel, kMacros> macros;
  std::array<ModulatorDspModel, kModulators> modulators;
  std::array<LfoModulationSourceDspModel, 2> lfos;
  std::array<EnvelopeModulationSourceDspModel, 2> envelopes;
  PitchModulationSourceDspModel pitch;
  LegacyMidiDspModel legacyMidi;
  MidiDspModel midi;
  std::array<VoiceInfoDspModel, kVoiceInfos> voiceInfo;
  std::array<ModulatorHistoryDspModel, kModulators> histories;
  std::array<boost::shared_ptr<ModulatorHistoryStream>, kModulators> historyStreams;
  AutomationDspModel automation;
  MasterDspModel master;

  // The modulators' "Audio Source" selections (0 "External", 1 "Main").
  std::array<InputSourceDsp, kModulators> modulatorAudioSources;
  // What each modulator's DSP reads, refreshed from its model before it runs.
  std::array<ModulatorSettings, kModulators> modulatorSettings;
  // The macros' values and range modes as the voices' macro states read them.
  std::array<ModulationSourceValue, kMacros> macroValues;
  bool legato = false;

 private:
  void registerComponentTree(DspModelComponent& component);

  std::array<DspParameter, kOwnParameterCount> own_{};
  std::array<DspModelComponent*, kComponentCount> components_{};
  std::vector<DspModelComponent*> flatComponents_;
  std::array<DataSlotDspBase*, kDataSlots> dataSlots_{};
  std::array<InputSourceDsp*, kInputSources> inputSources_{};
  braidline::ScheduledSources scheduled_;
  std::array<std::array<ModulatorOutputRing, kRingSources>, kRingVoices> rings_;
};

}  // namespace corvessa::cairnbox
