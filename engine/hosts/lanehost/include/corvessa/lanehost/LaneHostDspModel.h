// The audio-thread side of a lane host's parameter model (Braidline and Cairnbox share it). It
// mirrors the editor model component for component and parameter for parameter, so that flat
// index i names the same parameter on both sides, and it owns what the audio thread reads and
// writes at block rate: the seven lanes' knotlet lists, the data slots, the input-source
// selections, the timed-value rings through which modulation sources reach their targets, and the
// display streams shared with the editor side. Built once on the thread that creates the plug-in;
// afterwards only the audio thread touches it (through the model synchroniser's queues for the
// editor's changes), and nothing in it allocates while processing.
//
// A host gives the template its traits: its name (for error texts), its own parameters (their
// count, how many in words, their records), its master section and its flattened parameter table.
#pragma once

#include <corvessa/lanehost/LaneProcessor.h>
#include <corvessa/lanehost/LegacySourceDspModels.h>
#include <corvessa/lanehost/ModulationSchedule.h>
#include <corvessa/lanehost/ParameterTables.h>
#include <corvessa/lanehost/ResetRingPages.h>
#include <corvessa/dsp/ModulatorDsp.h>
#include <corvessa/dsp/NoteStack.h>
#include <corvessa/effects/DataBlock.h>
#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/model/ModulationDspModels.h>
#include <corvessa/modulation/ModulatorDisplayHistory.h>
#include <corvessa/runtime/DspModel.h>

#include <array>
#include <span>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvessa::lanehost {

using SpectrumBlock = DataBlock<float, 2048>;
using ModulatorHistoryStream = DataStream<float, 100>;
using MidiValueStream = DataStream<int, 256>;

// A reset ring: write index 1, time 0, every entry 0.0 at the earliest time, so that it reads
// 0.0 at any sample time.
void resetTimedValueRing(ModulatorOutputRing& ring);

// Sets a record's mapper, value, base value and flags from its row.
void initRecord(DspParameter& p, const TwinRow& row);

// The own records every lane host has: "Focused Voice" first, "DSP Latency" at `dspLatency` and
// the time offset ("GTO") last.
void initSharedOwnRecords(std::span<DspParameter> own, int dspLatency);

// The top of the exponential range of "Gain" and "Main Gain" on the DSP side. Braidline's twins
// carry 3.16228 (+10 dB to six digits); a host may give its own (Cairnbox: 3.1622777, as its
// editor side), which its DSP model then sets on its lanes and master.
inline constexpr float kBraidlineGainMaximum = 3.16228f;
TwinRow gainRow(const wchar_t* name, float maximum);

// What a host's DSP model says of itself in its error texts, and its flattened table.
struct LaneHostDspDescription {
  const char* name;
  const char* ownParametersInWords;
  const char* tableLengthError;
  int flatParameters;
  const std::vector<braidline::TableEntry>& (*flatParameterTable)();
};

// One lane's values and its knotlet chain. The lane processor reads it through LaneModel.
class LaneDspModel : public TableDspModelOf<10>, public braidline::LaneModel {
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
  // Re-initialises "Gain" with another top of its range (before the record is in use).
  void setGainMaximum(float maximum);

  KnotletList knotlets;

 private:
  const DspParameter& record(int i) const { return const_cast<LaneDspModel*>(this)->getParameter(i); }
};

// "Main Gain", the four meters and "Main Mix", and with kTimeOffset the section's own time offset
// ("GTO", the last parameter).
template <bool kTimeOffset>
class MasterDspModelBase : public TableDspModelOf<kTimeOffset ? 7 : 6> {
 public:
  static constexpr bool kHasTimeOffset = kTimeOffset;
  enum : int { MainGain, VuLeft, VuRight, PeakLeft, PeakRight, MainMix, Gto, kParameterCount = Gto + (kTimeOffset ? 1 : 0) };
  MasterDspModelBase();
  float mainGain() { return this->getParameter(MainGain).valueAsFloat(); }
  // Re-initialises "Main Gain" with another top of its range (before the record is in use).
  void setGainMaximum(float maximum) { initRecord(this->getParameter(MainGain), gainRow(L"Main Gain", maximum)); }
  float mainMix() { return this->getParameter(MainMix).valueAsFloat(); }
  // Stores the four meter values and queues each for the editor, once until taken.
  void publishMeters(float vuLeft, float vuRight, float peakLeft, float peakRight) {
    DspModel* m = this->getModel();
    if (m == nullptr) return;
    m->publishValue(this->getParameter(VuLeft).index, ParameterRawData::fromFloat(vuLeft));
    m->publishValue(this->getParameter(VuRight).index, ParameterRawData::fromFloat(vuRight));
    m->publishValue(this->getParameter(PeakLeft).index, ParameterRawData::fromFloat(peakLeft));
    m->publishValue(this->getParameter(PeakRight).index, ParameterRawData::fromFloat(peakRight));
  }
};

template <>
MasterDspModelBase<false>::MasterDspModelBase();
template <>
MasterDspModelBase<true>::MasterDspModelBase();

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

template <class Traits>
class LaneHostDspModel : public DspModel {
 public:
  using Master = typename Traits::Master;
  static constexpr int kOwnParameterCount = Traits::kOwnParameters;
  static constexpr int kComponentCount = 154;
  static constexpr int kLanes = 7;
  static constexpr int kMacros = 8;
  static constexpr int kModulators = 32;
  static constexpr int kVoiceInfos = 64;
  static constexpr int kDataSlots = 258;
  static constexpr int kInputSources = 37;
  static constexpr int kRingVoices = 65;                             // voices 0-63 and the shared slot 64
  static constexpr int kRingSources = braidline::ring::kSourceCount;  // 57 per voice slot
  static constexpr int kFlatParameters = Traits::kHost.flatParameters;
  static constexpr int kPublishReserve = 2165;
  // The own parameters every lane host has: the focused voice first, the time offset last.
  static constexpr int kFocusedVoice = 0;
  static constexpr int kOwnTimeOffset = kOwnParameterCount - 1;

  LaneHostDspModel();
  ~LaneHostDspModel() override = default;

  // The model is one block of whole pages of its own, so that its construction can reset the
  // voice slots' rings without making every ring page resident (ResetRingPages.h).
  static void* operator new(std::size_t bytes) { return allocateLaneHostModelBlock(bytes); }
  static void operator delete(void* block, std::size_t bytes) noexcept { freeLaneHostModelBlock(block, bytes); }

  // --- the DspModel tables ------------------------------------------------------------------
  DspParameter& getParameter(int index) override {
    if (index < 0 || index >= kOwnParameterCount)
      throw std::out_of_range(std::string(Traits::kHost.name) + " has " + Traits::kHost.ownParametersInWords + " own parameters");
    return own_[static_cast<std::size_t>(index)];
  }
  int getParameterCount() const override { return kOwnParameterCount; }
  DspModelComponent& getComponent(int index) override {
    if (index < 0 || index >= kComponentCount) throw std::out_of_range(noSuch("component"));
    return *components_[static_cast<std::size_t>(index)];
  }
  int getComponentCount() const override { return kComponentCount; }
  KnotletList& getKnotletList(int index) override {
    if (index < 0 || index >= kLanes) throw std::out_of_range(std::string(Traits::kHost.name) + " has seven lanes");
    return lanes[static_cast<std::size_t>(index)].knotlets;
  }
  int getKnotletListCount() const override { return kLanes; }
  // The first knotlet, lanes 1 to 7 in order and each from its start, whose name suffix is id.
  boost::shared_ptr<KnotletModulationTarget> findKnotlet(int id) override {
    for (auto& lane : lanes)
      for (int i = 0; i < lane.knotlets.size(); ++i) {
        const boost::shared_ptr<KnotletInstance>& k = lane.knotlets.at(i);
        if (k && static_cast<int>(k->getNameSuffix()) == (id & 0xFFFF)) return k;
      }
    return {};
  }
  DataSlotDspBase& getDataSlot(int index) override {
    if (index < 0 || index >= kDataSlots) throw std::out_of_range(noSuch("data slot"));
    return *dataSlots_[static_cast<std::size_t>(index)];
  }
  int getDataSlotCount() const override { return kDataSlots; }
  InputSourceDsp& getInputSource(int index) override {
    if (index < 0 || index >= kInputSources) throw std::out_of_range(noSuch("input source"));
    return *inputSources_[static_cast<std::size_t>(index)];
  }
  int getInputSourceCount() const override { return kInputSources; }
  GlobalsDspModel& getGlobals() override { return globals; }
  DefaultsDspModel& getDefaults() override { return defaults; }

  // Every component in pre-order, the model itself at 0 (2862 entries).
  DspModelComponent& flatComponent(int position) { return *flatComponents_.at(static_cast<std::size_t>(position)); }
  int flatComponentCount() const { return static_cast<int>(flatComponents_.size()); }

  // --- values the DSP reads -------------------------------------------------------------------
  // The plug-in latency in samples (the Defaults "Latency").
  std::int32_t latency() { return defaults.getParameter(DefaultsDspModel::Latency).valueAsInt(); }
  std::int32_t voiceCount() { return defaults.getParameter(DefaultsDspModel::VoiceCount).valueAsInt(); }
  void publishFocusedVoice(std::int32_t voice) {
    publishValue(own_[kFocusedVoice].index, ParameterRawData::fromInt(voice));
  }

  // --- audio-thread operations ---------------------------------------------------------------
  // Adopts the editor side's requested input sources (the master DSP calls it every block).
  void takeInputSourceChanges() {
    for (InputSourceDsp* s : inputSources_) s->takeChange();
  }
  // The whole routing applied to one voice slot.
  void applyVoiceModulation(const ProcessContext& block, int voice) {
    if (voice < 0 || voice >= kRingVoices) return;
    const ExternalModulation external{block.hostModulation, block.hostModulationStart};
    applyAllModulation(&external, voiceRings(voice));
  }
  // The 57 rings of a voice slot (0..64), in source-id order.
  ModulatorOutputRing* voiceRings(int voice) { return rings_.all.data() + static_cast<std::size_t>(voice) * kRingSources; }

  // The sources the modulation schedule orders and runs.
  const braidline::ScheduledSources& scheduledSources() const { return scheduled_; }

  // Offers one block's display entry to the editor; false when the stream is missing or full
  // (the entry is then dropped: the editor only shows the latest ones).
  bool publishGraphEntry(const DspGraphStreamEntry& entry) { return graphStream && graphStream->push(entry); }

  boost::shared_ptr<DspGraphStream> graphStream;

  // --- components, in member order -----------------------------------------------------------
  GlobalsDspModel globals;
  DefaultsDspModel defaults;
  std::array<LaneDspModel, kLanes> lanes;
  std::array<MacroModulatorDspModel, kMacros> macros;
  std::array<ModulatorDspModel, kModulators> modulators;
  std::array<braidline::LfoModulationSourceDspModel, 2> lfos;
  std::array<braidline::EnvelopeModulationSourceDspModel, 2> envelopes;
  braidline::PitchModulationSourceDspModel pitch;
  braidline::LegacyMidiDspModel legacyMidi;
  MidiDspModel midi;
  std::array<VoiceInfoDspModel, kVoiceInfos> voiceInfo;
  std::array<ModulatorHistoryDspModel, kModulators> histories;
  std::array<boost::shared_ptr<ModulatorHistoryStream>, kModulators> historyStreams;
  AutomationDspModel automation;
  Master master;

  // The modulators' "Audio Source" selections (dspSource: 0 "External", 1 "Main", then the
  // host's own sources).
  std::array<InputSourceDsp, kModulators> modulatorAudioSources;
  // What each modulator's DSP reads, refreshed from its model before it runs.
  std::array<ModulatorSettings, kModulators> modulatorSettings;
  // The macros' values and range modes as the voices' macro states read them.
  std::array<ModulationSourceValue, kMacros> macroValues;
  bool legato = false;

 protected:
  // One run of routing entries [first, end) applied to one voice slot.
  void applyRoutingRun(const ProcessContext& block, int voice, const ModulationRoutingEntry* first,
                       const ModulationRoutingEntry* end) {
    if (voice < 0 || voice >= kRingVoices) return;
    const ExternalModulation external{block.hostModulation, block.hostModulationStart};
    applyModulation(&external, voiceRings(voice), first, end);
  }
  void resetRings(int voice) {
    if (voice < 0 || voice >= kRingVoices) return;
    ModulatorOutputRing* rings = voiceRings(voice);
    for (int i = 0; i < kRingSources; ++i) resetTimedValueRing(rings[i]);
  }
  DspParameter& ownRecord(int i) { return own_[static_cast<std::size_t>(i)]; }

 private:
  std::string noSuch(const char* what) const { return std::string("no such ") + Traits::kHost.name + " " + what; }
  std::logic_error broken(const char* what) const {
    return std::logic_error(std::string(Traits::kHost.name) + " DSP model: " + what);
  }
  void registerComponentTree(DspModelComponent& component) {
    component.setModel(this);
    flatComponents_.push_back(&component);
    const int n = component.getComponentCount();
    for (int i = 0; i < n; ++i) registerComponentTree(component.getComponent(i));
  }
  void buildTables();
  void bindSchedule();

  std::array<DspParameter, kOwnParameterCount> own_{};
  std::array<DspModelComponent*, kComponentCount> components_{};
  std::vector<DspModelComponent*> flatComponents_;
  std::array<DataSlotDspBase*, kDataSlots> dataSlots_{};
  std::array<InputSourceDsp*, kInputSources> inputSources_{};
  braidline::ScheduledSources scheduled_;
  // Every voice slot's rings, inside the model: the audio thread reaches a voice's records by
  // index. The constructor puts each one in its reset state (ResetRingPages.h), nothing before it.
  struct RingStore {
    RingStore() {}  // writes nothing: the model's constructor resets the rings
    ~RingStore() {}
    RingStore(const RingStore&) = delete;
    RingStore& operator=(const RingStore&) = delete;
    union {
      std::array<ModulatorOutputRing, static_cast<std::size_t>(kRingVoices) * kRingSources> all;
    };
  };
  RingStore rings_;
};

template <class Traits>
LaneHostDspModel<Traits>::LaneHostDspModel() {
  Traits::initOwnParameters(own_);
  for (auto& lane : lanes) lane.setGainMaximum(Traits::kGainMaximum);
  master.setGainMaximum(Traits::kGainMaximum);
  resetTimedValueRingsAtConstruction(rings_.all.data(), rings_.all.size());
  buildTables();
  bindSchedule();
}

template <class Traits>
void LaneHostDspModel<Traits>::buildTables() {
  namespace layout = braidline::layout;
  // Direct components.
  std::size_t c = 0;
  components_[c++] = &globals;
  components_[c++] = &defaults;
  for (auto& l : lanes) components_[c++] = &l;
  for (auto& m : macros) components_[c++] = &m;
  for (auto& m : modulators) components_[c++] = &m;
  for (auto& l : lfos) components_[c++] = &l;
  for (auto& e : envelopes) components_[c++] = &e;
  components_[c++] = &pitch;
  components_[c++] = &legacyMidi;
  components_[c++] = &midi;
  for (auto& v : voiceInfo) components_[c++] = &v;
  for (auto& h : histories) components_[c++] = &h;
  components_[c++] = &automation;
  components_[c++] = &master;
  if (c != components_.size()) throw broken("component table incomplete");

  flatComponents_.reserve(layout::kComponentCount);
  registerComponentTree(*this);
  if (flatComponentCount() != layout::kComponentCount) throw broken("component tree does not match its tables");

  // Flat parameters in the editor model's order, each timed by its owner's time offset: a lane's,
  // an automation slot's or (where it has one) the master's own, the root's for all others.
  const std::vector<braidline::TableEntry>& table = Traits::kHost.flatParameterTable();
  if (static_cast<int>(table.size()) != kFlatParameters) throw broken(Traits::kHost.tableLengthError);
  for (int i = 0; i < kFlatParameters; ++i) {
    const braidline::TableEntry& e = table[static_cast<std::size_t>(i)];
    DspParameter& p = flatComponent(e.component).getParameter(e.parameter);
    if (e.component >= layout::kLane1 && e.component < layout::kLane1 + kLanes)
      p.delay = &lanes[static_cast<std::size_t>(e.component - layout::kLane1)].getParameter(LaneDspModel::Gto).value;
    else if (e.component >= layout::kAutomationSlot1 && e.component < layout::kAutomationSlot1 + 64)
      p.delay = &automation.slot(e.component - layout::kAutomationSlot1).getParameter(1).value;
    else if (Master::kHasTimeOffset && e.component == layout::kMaster)
      p.delay = &master.getParameter(Master::Gto).value;
    else
      p.delay = &own_[kOwnTimeOffset].value;
    addFlatParameter(p);
  }
  finishParameters();
  // A new routing version changes what the modulation pass applies.
  globals.getParameter(GlobalsDspModel::ModulationConfigurationVersion).changesRouting = true;
  publishList().reserve(kPublishReserve);

  // Data slots, in the editor model's order.
  std::size_t d = 0;
  dataSlots_[d++] = &defaults.automationSlot();
  for (auto& m : modulators) {
    dataSlots_[d++] = &m.lfo.curve;
    dataSlots_[d++] = &m.random.curve;
  }
  for (int i = 0; i < 36; ++i) dataSlots_[d++] = &automation.slot(i).path;
  for (auto& m : modulators) {
    dataSlots_[d++] = &m.lfo.persistedReference;
    dataSlots_[d++] = &m.lfo.loadedReference;
    dataSlots_[d++] = &m.lfo.table;
  }
  for (int i = 36; i < 64; ++i) dataSlots_[d++] = &automation.slot(i).path;
  dataSlots_[d++] = &defaults.masterDspSlot();
  for (auto& m : modulators) dataSlots_[d++] = &m.dsp;
  if (d != dataSlots_.size()) throw broken("data-slot table incomplete");

  // Input sources, in the editor model's order.
  std::size_t s = 0;
  for (auto& l : lfos) inputSources_[s++] = &l.inputSource;
  for (auto& e : envelopes) inputSources_[s++] = &e.inputSource;
  inputSources_[s++] = &pitch.inputSource;
  for (auto& a : modulatorAudioSources) inputSources_[s++] = &a;
  for (auto& a : modulatorAudioSources) a.init();
}

template <class Traits>
void LaneHostDspModel<Traits>::bindSchedule() {
  namespace ring = braidline::ring;
  // Ring columns: the position in the editor model's source list.
  for (int i = 0; i < 2; ++i) {
    lfos[static_cast<std::size_t>(i)].ringIndex = ring::kLfo1 + i;
    envelopes[static_cast<std::size_t>(i)].ringIndex = ring::kEnvelope1 + i;
  }
  pitch.ringIndex = ring::kPitch;
  legacyMidi.modWheel.ringIndex = ring::kLegacyModWheel;
  legacyMidi.pitchWheel.ringIndex = ring::kLegacyPitchWheel;
  for (int i = 0; i < 9; ++i) legacyMidi.sources[static_cast<std::size_t>(i)].ringIndex = ring::kLegacyMidi1 + i;

  // What the modulation schedule runs.
  scheduled_.model = this;
  scheduled_.modulatorCount = kModulators;
  for (int i = 0; i < kModulators; ++i) {
    const auto k = static_cast<std::size_t>(i);
    scheduled_.modulators[k] = &modulators[k];
    scheduled_.audioSources[k] = &modulatorAudioSources[k];
    scheduled_.settings[k] = &modulatorSettings[k];
    scheduled_.modulatorIds[k] = ring::kModulator1 + i;
    scheduled_.publishSlots[k].output = histories[k].getParameter(0).index;
  }
  scheduled_.macroCount = kMacros;
  for (int i = 0; i < kMacros; ++i) {
    const auto k = static_cast<std::size_t>(i);
    scheduled_.macros[k] = &macros[k];
    scheduled_.macroValues[k] = &macroValues[k];
    scheduled_.macroIds[k] = ring::kMacro1 + i;
    scheduled_.forwardTargets[k] = macros[k].getParameter(0).index;
  }
  scheduled_.forwardTargets[8] = master.getParameter(Master::MainGain).index;
  scheduled_.forwardTargets[9] = master.getParameter(Master::MainMix).index;
  scheduled_.modWheel = &midi.modWheel.getParameter(0);
  scheduled_.modWheelId = ring::kMidiModWheel;
  scheduled_.legato = &legato;
  scheduled_.rings = rings_.all.data();
  scheduled_.ringStride = kRingSources;
  scheduled_.ringVoices = kRingVoices;
}

}  // namespace corvessa::lanehost
