// The audio-thread side of a Braidline instance's parameter model. It mirrors the editor model
// component for component and parameter for parameter, so that flat index i names the same
// parameter on both sides, and it owns what the audio thread reads and writes at block rate: the
// seven lanes' knotlet lists, the data slots, the input-source selections, the timed-value rings
// through which modulation sources reach their targets, and the display streams shared with the
// editor side. Built once on the thread that creates the plug-in; afterwards only the audio thread
// touches it (through the model synchroniser's queues for the editor's changes), and nothing in it
// allocates while processing.
#pragma once

#include <corvessa/braidline/LaneProcessor.h>
#include <corvessa/braidline/LegacySourceDspModels.h>
#include <corvessa/braidline/ModulationSchedule.h>
#include <corvessa/braidline/ParameterTables.h>
#include <corvessa/dsp/ModulatorDsp.h>
#include <corvessa/dsp/NoteStack.h>
#include <corvessa/effects/DataBlock.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/model/ModulationDspModels.h>
#include <corvessa/modulation/ModulatorDisplayHistory.h>
#include <corvessa/runtime/DspModel.h>

#include <array>
#include <cstdint>
#include <vector>

namespace corvessa::braidline {

using SpectrumBlock = DataBlock<float, 2048>;
using ModulatorHistoryStream = DataStream<float, 100>;
using MidiValueStream = DataStream<int, 256>;

// A reset ring: write index 1, time 0, every entry 0.0 at the earliest time, so that it reads
// 0.0 at any sample time.
void resetTimedValueRing(ModulatorOutputRing& ring);

// One lane's values and its knotlet chain. The lane processor reads it through LaneModel.
class LaneDspModel : public TableDspModel, public LaneModel {
 public:
  enum : int { Enabled, Gain, Pan, Mix, Post, Mute, Solo, VuLevel, LatencyCompensationDelay, Gto, kParameterCount };
  LaneDspModel();

  bool enabled() const override { return record(Enabled).valueAsInt() != 0; }
  float gain() const override { return record(Gain).valueAsFloat(); }
  float pan() const override { return record(Pan).valueAsFloat(); }
  float mix() const override { return record(Mix).valueAsFloat(); }
  float post() const { return record(Post).valueAsFloat(); }
  bool mute() const override { return record(Mute).valueAsInt() != 0; }
  bool solo() const override { return record(Solo).valueAsInt() != 0; }
  std::int32_t latencyCompensationDelay() const override { return record(LatencyCompensationDelay).valueAsInt(); }
  KnotletList& knotletList() override { return knotlets; }
  void publishVuLevel(float meanSquare) override;

  KnotletList knotlets;

 private:
  const DspParameter& record(int i) const { return const_cast<LaneDspModel*>(this)->getParameter(i); }
};

// "Main Gain", the four meters and "Main Mix".
class MasterDspModel : public TableDspModel {
 public:
  enum : int { MainGain, VuLeft, VuRight, PeakLeft, PeakRight, MainMix, kParameterCount };
  MasterDspModel();
  float mainGain() { return getParameter(MainGain).valueAsFloat(); }
  float mainMix() { return getParameter(MainMix).valueAsFloat(); }
  // Stores the four meter values and queues each for the editor, once until taken.
  void publishMeters(float vuLeft, float vuRight, float peakLeft, float peakRight);
};

// Where each of the 32 modulators is for one voice: 32 history components and their streams.
class VoiceInfoDspModel : public DspModelComponent {
 public:
  VoiceInfoDspModel() = default;
  DspParameter& getParameter(int index) override;
  int getParameterCount() const override { return 0; }
  DspModelComponent& getComponent(int index) override { return histories.at(static_cast<std::size_t>(index)); }
  int getComponentCount() const override { return 32; }

  std::array<ModulatorHistoryDspModel, 32> histories;
  std::array<boost::shared_ptr<ModulatorHistoryStream>, 32> historyStreams;
};

class BraidlineDspModel : public DspModel {
 public:
  static constexpr int kOwnParameterCount = 9;
  static constexpr int kComponentCount = 154;
  static constexpr int kLanes = 7;
  static constexpr int kMacros = 8;
  static constexpr int kModulators = 32;
  static constexpr int kVoiceInfos = 64;
  static constexpr int kDataSlots = 258;
  static constexpr int kInputSources = 37;
  static constexpr int kRingVoices = 65;                  // voice slots of the ring store
  static constexpr int kRingSources = ring::kSourceCount;  // 57 per voice slot
  static constexpr int kPublishReserve = 2165;
  // Own parameters.
  enum : int { FocusedVoice, Split1Frequency, Split2Frequency, Split3Frequency, Split4Frequency, DspLatency, Speed,
               OutputMode, Gto };

  BraidlineDspModel();
  ~BraidlineDspModel() override;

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

  // --- values the voice and master DSP read --------------------------------------------------
  float splitFrequency(int split) { return own_[static_cast<std::size_t>(Split1Frequency + split)].valueAsFloat(); }
  float speed() { return own_[Speed].valueAsFloat(); }
  std::int32_t outputMode() { return own_[OutputMode].valueAsInt(); }
  // The plug-in latency in samples (the Defaults "Latency").
  std::int32_t latency() { return defaults.getParameter(DefaultsDspModel::Latency).valueAsInt(); }
  std::int32_t voiceCount() { return defaults.getParameter(DefaultsDspModel::VoiceCount).valueAsInt(); }
  void publishFocusedVoice(std::int32_t voice);

  // --- audio-thread operations ---------------------------------------------------------------
  // Adopts the editor side's requested input sources (the master DSP calls it every block).
  void takeInputSourceChanges();
  // The whole routing applied to one voice slot.
  void applyVoiceModulation(const ProcessContext& block, int voice);
  // The routing entries [first, end) applied to one voice slot.
  void applyModulationRange(const ProcessContext& block, int voice, const ModulationRoutingEntry* first,
                            const ModulationRoutingEntry* end);
  void resetVoiceRings(int voice);
  // The 57 rings of a voice slot (0..64), in ring-index order.
  ModulatorOutputRing* voiceRings(int voice) { return rings_[static_cast<std::size_t>(voice)].data(); }

  // The sources the modulation schedule orders and runs.
  const ScheduledSources& scheduledSources() const { return scheduled_; }

  // --- display data shared with the editor side (set by the factory) -------------------------
  // Offers one block's modulator record to the editor; false when the stream is missing or full
  // (the record is then dropped: the editor only shows the latest ones).
  bool publishGraphEntry(const DspGraphStreamEntry& entry);
  // Adds spectrum values to the display block; returns how many it took (none while the editor
  // has not taken the last full block).
  int fillSpectrum(const float* values, int n);

  boost::shared_ptr<DspGraphStream> graphStream;
  boost::shared_ptr<SpectrumBlock> spectrumBlock;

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

  // The modulators' "Audio Source" selections (dspSource: 0 "External", 1 "Main", 2-6 bands).
  std::array<InputSourceDsp, kModulators> modulatorAudioSources;
  // What each modulator's DSP reads, refreshed from its model before it runs.
  std::array<ModulatorSettings, kModulators> modulatorSettings;
  // The macros' values and range modes as the voices' macro states read them.
  std::array<ModulationSourceValue, kMacros> macroValues;
  bool legato = false;

 private:
  void registerComponentTree(DspModelComponent& component);
  DspParameter& ownRecord(int i) { return own_[static_cast<std::size_t>(i)]; }

  std::array<DspParameter, kOwnParameterCount> own_{};
  std::array<DspModelComponent*, kComponentCount> components_{};
  std::vector<DspModelComponent*> flatComponents_;
  std::array<DataSlotDspBase*, kDataSlots> dataSlots_{};
  std::array<InputSourceDsp*, kInputSources> inputSources_{};
  ScheduledSources scheduled_;
  std::array<std::array<ModulatorOutputRing, kRingSources>, kRingVoices> rings_;
};

}  // namespace corvessa::braidline
