#include <corvessa/braidline/BraidlineDspModel.h>

#include <corvessa/knotlets/KnotletInstance.h>

#include <limits>
#include <stdexcept>

namespace corvessa::braidline {

namespace {

using enum TwinMapper;

constexpr float kGainMaximum = 3.16228f;
constexpr float kGainOffset = 0.05f;

void initRecord(DspParameter& p, const TwinRow& row) {
  p.mapper = twinMapper(row);
  p.value = row.mapper == Int || row.mapper == None ? ParameterRawData::fromInt(static_cast<std::int32_t>(row.initial))
                                                    : ParameterRawData::fromFloat(row.initial);
  p.baseValue = p.value;
  p.smoothed = row.ramped;
  p.modulatable = row.modulatable;
  if (p.mapper != nullptr) p.normalized = p.normalizedBase = p.mapper->rawToNormalized(p.value);
}

}  // namespace

void resetTimedValueRing(ModulatorOutputRing& ring) {
  ring.head = 1;
  ring.now = 0;
  // Every entry, not only the newest two: a read before the earliest time falls back to the
  // oldest entry, which must not be a value of the slot's previous voice.
  ring.entries.fill({0.0f, ModulatorOutputRing::kUnwritten});
}

// --- lanes, master, voice infos -----------------------------------------------------------------

LaneDspModel::LaneDspModel()
    : TableDspModel({{L"Enabled", Int, 0, 1, 0, 1},
                     {L"Gain", Exp, 0, kGainMaximum, kGainOffset, 1, true, true},
                     {L"Pan", Lin, -1, 1, 0, 0, true, true},
                     {L"Mix", Lin, 0, 1, 0, 1, true, true},
                     {L"Post", Lin, 0, 1, 0, 1, true, true},
                     {L"Mute", Int, 0, 1, 0, 0},
                     {L"Solo", Int, 0, 1, 0, 0},
                     {L"VU Level", Lin, 0, 1000, 0, 0},
                     {L"Latency Compensation Delay", None, 0, 0, 0, 0},
                     {L"GTO", Int, 0, 1048576, 0, 0}}) {}

void LaneDspModel::publishVuLevel(float meanSquare) {
  if (DspModel* m = getModel()) m->publishValue(getParameter(VuLevel).index, ParameterRawData::fromFloat(meanSquare));
}

MasterDspModel::MasterDspModel()
    : TableDspModel({{L"Main Gain", Exp, 0, kGainMaximum, kGainOffset, 1, true, true},
                     {L"VU Left", Lin, 0, 100, 0, 0},
                     {L"VU Right", Lin, 0, 100, 0, 0},
                     {L"Peak Left", Lin, 0, 100, 0, 0},
                     {L"Peak Right", Lin, 0, 100, 0, 0},
                     {L"Main Mix", Lin, 0, 1, 0, 1, true, true}}) {}

void MasterDspModel::publishMeters(float vuLeft, float vuRight, float peakLeft, float peakRight) {
  DspModel* m = getModel();
  if (m == nullptr) return;
  m->publishValue(getParameter(VuLeft).index, ParameterRawData::fromFloat(vuLeft));
  m->publishValue(getParameter(VuRight).index, ParameterRawData::fromFloat(vuRight));
  m->publishValue(getParameter(PeakLeft).index, ParameterRawData::fromFloat(peakLeft));
  m->publishValue(getParameter(PeakRight).index, ParameterRawData::fromFloat(peakRight));
}

DspParameter& VoiceInfoDspModel::getParameter(int) {
  throw std::out_of_range("a voice info has no parameters of its own");
}

// --- the model ------------------------------------------------------------------------------------

BraidlineDspModel::BraidlineDspModel() {
  // Own parameters.
  initRecord(own_[FocusedVoice], {L"Focused Voice", Int, 0, 100, 0, 0});
  static constexpr float kSplitDefaults[4] = {169.0f, 488.0f, 1400.0f, 4040.0f};
  for (int s = 0; s < 4; ++s)
    initRecord(own_[static_cast<std::size_t>(Split1Frequency + s)],
               {L"Split Frequency", Exp, 60, 12000, 0, kSplitDefaults[s], true, true});
  initRecord(own_[DspLatency], {L"DSP Latency", Lin, 0, 100, 0, 0});
  initRecord(own_[Speed], {L"Speed", Exp, 4, 16, 0, 8, true, true});
  initRecord(own_[OutputMode], {L"Output Mode", Int, 0, 2, 0, 0, false, true});
  initRecord(own_[Gto], {L"GTO", Int, 0, 1048576, 0, 0});

  for (auto& voice : rings_)
    for (auto& r : voice) resetTimedValueRing(r);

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
  if (c != components_.size()) throw std::logic_error("Braidline DSP model: component table incomplete");

  flatComponents_.reserve(layout::kComponentCount);
  registerComponentTree(*this);
  if (flatComponentCount() != layout::kComponentCount)
    throw std::logic_error("Braidline DSP model: component tree does not match its tables");

  // Flat parameters, in the editor model's slot order, each timed by its time-offset parameter.
  const std::vector<TableEntry>& table = parameterSlotTable();
  if (static_cast<int>(table.size()) != kParameterSlotCount)
    throw std::logic_error("Braidline DSP model: slot table has the wrong length");
  for (int i = 0; i < kParameterSlotCount; ++i) {
    const TableEntry& e = table[static_cast<std::size_t>(i)];
    DspParameter& p = flatComponent(e.component).getParameter(e.parameter);
    if (e.component >= layout::kLane1 && e.component < layout::kLane1 + kLanes)
      p.delay = &lanes[static_cast<std::size_t>(e.component - layout::kLane1)].getParameter(LaneDspModel::Gto).value;
    else if (e.component >= layout::kAutomationSlot1 && e.component < layout::kAutomationSlot1 + 64)
      p.delay = &automation.slot(e.component - layout::kAutomationSlot1).getParameter(1).value;
    else
      p.delay = &own_[Gto].value;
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
  if (d != dataSlots_.size()) throw std::logic_error("Braidline DSP model: data-slot table incomplete");

  // Input sources, in the editor model's order.
  std::size_t s = 0;
  for (auto& l : lfos) inputSources_[s++] = &l.inputSource;
  for (auto& e : envelopes) inputSources_[s++] = &e.inputSource;
  inputSources_[s++] = &pitch.inputSource;
  for (auto& a : modulatorAudioSources) inputSources_[s++] = &a;
  for (auto& a : modulatorAudioSources) a.init();

  // Ring columns.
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
  scheduled_.forwardTargets[8] = master.getParameter(MasterDspModel::MainGain).index;
  scheduled_.forwardTargets[9] = master.getParameter(MasterDspModel::MainMix).index;
  scheduled_.modWheel = &midi.modWheel.getParameter(0);
  scheduled_.modWheelId = ring::kMidiModWheel;
  scheduled_.legato = &legato;
  scheduled_.rings = rings_[0].data();
  scheduled_.ringStride = kRingSources;
  scheduled_.ringVoices = kRingVoices;
}

BraidlineDspModel::~BraidlineDspModel() = default;

void BraidlineDspModel::registerComponentTree(DspModelComponent& component) {
  component.setModel(this);
  flatComponents_.push_back(&component);
  const int n = component.getComponentCount();
  for (int i = 0; i < n; ++i) registerComponentTree(component.getComponent(i));
}

DspParameter& BraidlineDspModel::getParameter(int index) {
  if (index < 0 || index >= kOwnParameterCount) throw std::out_of_range("Braidline has nine own parameters");
  return own_[static_cast<std::size_t>(index)];
}

DspModelComponent& BraidlineDspModel::getComponent(int index) {
  if (index < 0 || index >= kComponentCount) throw std::out_of_range("no such Braidline component");
  return *components_[static_cast<std::size_t>(index)];
}

KnotletList& BraidlineDspModel::getKnotletList(int index) {
  if (index < 0 || index >= kLanes) throw std::out_of_range("Braidline has seven lanes");
  return lanes[static_cast<std::size_t>(index)].knotlets;
}

boost::shared_ptr<KnotletModulationTarget> BraidlineDspModel::findKnotlet(int id) {
  for (auto& lane : lanes)
    for (int i = 0; i < lane.knotlets.size(); ++i) {
      const boost::shared_ptr<KnotletInstance>& k = lane.knotlets.at(i);
      if (k && static_cast<int>(k->getNameSuffix()) == (id & 0xFFFF)) return k;
    }
  return {};
}

DataSlotDspBase& BraidlineDspModel::getDataSlot(int index) {
  if (index < 0 || index >= kDataSlots) throw std::out_of_range("no such Braidline data slot");
  return *dataSlots_[static_cast<std::size_t>(index)];
}

InputSourceDsp& BraidlineDspModel::getInputSource(int index) {
  if (index < 0 || index >= kInputSources) throw std::out_of_range("no such Braidline input source");
  return *inputSources_[static_cast<std::size_t>(index)];
}

void BraidlineDspModel::publishFocusedVoice(std::int32_t voice) {
  publishValue(own_[FocusedVoice].index, ParameterRawData::fromInt(voice));
}

void BraidlineDspModel::takeInputSourceChanges() {
  for (InputSourceDsp* s : inputSources_) s->takeChange();
}

void BraidlineDspModel::applyVoiceModulation(const ProcessContext& block, int voice) {
  if (voice < 0 || voice >= kRingVoices) return;
  const ExternalModulation external{block.hostModulation, block.hostModulationStart};
  applyAllModulation(&external, voiceRings(voice));
}

void BraidlineDspModel::applyModulationRange(const ProcessContext& block, int voice, const ModulationRoutingEntry* first,
                                             const ModulationRoutingEntry* end) {
  if (voice < 0 || voice >= kRingVoices) return;
  const ExternalModulation external{block.hostModulation, block.hostModulationStart};
  applyModulation(&external, voiceRings(voice), first, end);
}

void BraidlineDspModel::resetVoiceRings(int voice) {
  if (voice < 0 || voice >= kRingVoices) return;
  for (auto& r : rings_[static_cast<std::size_t>(voice)]) resetTimedValueRing(r);
}

bool BraidlineDspModel::publishGraphEntry(const DspGraphStreamEntry& entry) {
  return graphStream && graphStream->push(entry);
}

int BraidlineDspModel::fillSpectrum(const float* values, int n) {
  return spectrumBlock ? spectrumBlock->fill(values, n) : 0;
}

}  // namespace corvessa::braidline
