#include <corvessa/cairnbox/CairnboxDspModel.h>

#include <corvessa/knotlets/KnotletInstance.h>

#include <stdexcept>

namespace corvessa::cairnbox {

namespace {

constexpr auto Lin = TwinMapper::Lin;
constexpr auto Int = TwinMapper::Int;
constexpr auto Exp = TwinMapper::Exp;

constexpr float kGainMaximum = 3.16228f;
constexpr float kGainOffset = 0.05f;
constexpr float kGtoMaximum = 1048576.0f;

void initRecord(DspParameter& p, const TwinRow& row) {
  p.mapper = twinMapper(row);
  p.value = row.mapper == Int || row.mapper == TwinMapper::None
                ? ParameterRawData::fromInt(static_cast<std::int32_t>(row.initial))
                : ParameterRawData::fromFloat(row.initial);
  p.baseValue = p.value;
  p.smoothed = row.ramped;
  p.modulatable = row.modulatable;
  if (p.mapper != nullptr) p.normalized = p.normalizedBase = p.mapper->rawToNormalized(p.value);
}

}  // namespace

MasterDspModel::MasterDspModel()
    : TableDspModel({{L"Main Gain", Exp, 0, kGainMaximum, kGainOffset, 1, true, true},
                     {L"VU Left", Lin, 0, 100, 0, 0},
                     {L"VU Right", Lin, 0, 100, 0, 0},
                     {L"Peak Left", Lin, 0, 100, 0, 0},
                     {L"Peak Right", Lin, 0, 100, 0, 0},
                     {L"Main Mix", Lin, 0, 1, 0, 1, true, true},
                     {L"GTO", Int, 0, kGtoMaximum, 0, 0}}) {}

void MasterDspModel::publishMeters(float vuLeft, float vuRight, float peakLeft, float peakRight) {
  DspModel* m = getModel();
  if (m == nullptr) return;
  m->publishValue(getParameter(VuLeft).index, ParameterRawData::fromFloat(vuLeft));
  m->publishValue(getParameter(VuRight).index, ParameterRawData::fromFloat(vuRight));
  m->publishValue(getParameter(PeakLeft).index, ParameterRawData::fromFloat(peakLeft));
  m->publishValue(getParameter(PeakRight).index, ParameterRawData::fromFloat(peakRight));
}

CairnboxDspModel::CairnboxDspModel() {
  initRecord(own_[FocusedVoice], {L"Focused Voice", Int, 0, 100, 0, 0});
  initRecord(own_[DspLatency], {L"DSP Latency", Lin, 0, 100, 0, 0});
  for (int k = 0; k < kRoutings; ++k) initRecord(own_[static_cast<std::size_t>(Routing12 + k)], {L"Routing", Int, 0, 1, 0, 0});
  initRecord(own_[BeatPhase], {L"Beat Phase", Lin, 0, 1, 0, 0});
  initRecord(own_[Gto], {L"GTO", Int, 0, kGtoMaximum, 0, 0});

  for (int v = 0; v < kRingVoices; ++v) resetVoiceModulation(v);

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
  if (c != components_.size()) throw std::logic_error("Cairnbox DSP model: component table incomplete");

  flatComponents_.reserve(layout::kComponentCount);
  registerComponentTree(*this);
  if (flatComponentCount() != layout::kComponentCount)
    throw std::logic_error("Cairnbox DSP model: component tree does not match its tables");

  // Flat parameters in the editor model's order, each timed by its owner's time offset: a lane's,
  // the master's or an automation slot's own, the root's for all others.
  const std::vector<braidline::TableEntry>& table = flatParameterTable();
  if (static_cast<int>(table.size()) != kFlatParameters)
    throw std::logic_error("Cairnbox DSP model: parameter table has the wrong length");
  for (int i = 0; i < kFlatParameters; ++i) {
    const braidline::TableEntry& e = table[static_cast<std::size_t>(i)];
    DspParameter& p = flatComponent(e.component).getParameter(e.parameter);
    if (e.component >= layout::kLane1 && e.component < layout::kLane1 + kLanes)
      p.delay = &lanes[static_cast<std::size_t>(e.component - layout::kLane1)].getParameter(LaneDspModel::Gto).value;
    else if (e.component >= layout::kAutomationSlot1 && e.component < layout::kAutomationSlot1 + 64)
      p.delay = &automation.slot(e.component - layout::kAutomationSlot1).getParameter(1).value;
    else if (e.component == layout::kMaster)
      p.delay = &master.getParameter(MasterDspModel::Gto).value;
    else
      p.delay = &own_[Gto].value;
    addFlatParameter(p);
  }
  finishParameters();
  // A new routing version changes what the modulation pass applies.
  globals.getParameter(GlobalsDspModel::ModulationConfigurationVersion).changesRouting = true;
  publishList().reserve(kPublishReserve);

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
  if (d != dataSlots_.size()) throw std::logic_error("Cairnbox DSP model: data-slot table incomplete");

  std::size_t s = 0;
  for (auto& l : lfos) inputSources_[s++] = &l.inputSource;
  for (auto& e : envelopes) inputSources_[s++] = &e.inputSource;
  inputSources_[s++] = &pitch.inputSource;
  for (auto& a : modulatorAudioSources) inputSources_[s++] = &a;
  for (auto& a : modulatorAudioSources) a.init();

  // Modulation source ids: the position in the editor model's source list.
  for (int i = 0; i < 2; ++i) {
    lfos[static_cast<std::size_t>(i)].ringIndex = braidline::ring::kLfo1 + i;
    envelopes[static_cast<std::size_t>(i)].ringIndex = braidline::ring::kEnvelope1 + i;
  }
  pitch.ringIndex = braidline::ring::kPitch;
  legacyMidi.modWheel.ringIndex = braidline::ring::kLegacyModWheel;
  legacyMidi.pitchWheel.ringIndex = braidline::ring::kLegacyPitchWheel;
  for (int i = 0; i < 9; ++i)
    legacyMidi.sources[static_cast<std::size_t>(i)].ringIndex = braidline::ring::kLegacyMidi1 + i;

  scheduled_.model = this;
  scheduled_.modulatorCount = kModulators;
  for (int i = 0; i < kModulators; ++i) {
    const auto k = static_cast<std::size_t>(i);
    scheduled_.modulators[k] = &modulators[k];
    scheduled_.audioSources[k] = &modulatorAudioSources[k];
    scheduled_.settings[k] = &modulatorSettings[k];
    scheduled_.modulatorIds[k] = braidline::ring::kModulator1 + i;
    scheduled_.publishSlots[k].output = histories[k].getParameter(0).index;
  }
  scheduled_.macroCount = kMacros;
  for (int i = 0; i < kMacros; ++i) {
    const auto k = static_cast<std::size_t>(i);
    scheduled_.macros[k] = &macros[k];
    scheduled_.macroValues[k] = &macroValues[k];
    scheduled_.macroIds[k] = braidline::ring::kMacro1 + i;
    scheduled_.forwardTargets[k] = macros[k].getParameter(0).index;
  }
  scheduled_.forwardTargets[8] = master.getParameter(MasterDspModel::MainGain).index;
  scheduled_.forwardTargets[9] = master.getParameter(MasterDspModel::MainMix).index;
  scheduled_.modWheel = &midi.modWheel.getParameter(0);
  scheduled_.modWheelId = braidline::ring::kMidiModWheel;
  scheduled_.legato = &legato;
  scheduled_.rings = rings_[0].data();
  scheduled_.ringStride = kRingSources;
  scheduled_.ringVoices = kRingVoices;
}

CairnboxDspModel::~CairnboxDspModel() = default;

void CairnboxDspModel::registerComponentTree(DspModelComponent& component) {
  component.setModel(this);
  flatComponents_.push_back(&component);
  const int n = component.getComponentCount();
  for (int i = 0; i < n; ++i) registerComponentTree(component.getComponent(i));
}

DspParameter& CairnboxDspModel::getParameter(int index) {
  if (index < 0 || index >= kOwnParameterCount) throw std::out_of_range("Cairnbox has ten own parameters");
  return own_[static_cast<std::size_t>(index)];
}

DspModelComponent& CairnboxDspModel::getComponent(int index) {
  if (index < 0 || index >= kComponentCount) throw std::out_of_range("no such Cairnbox component");
  return *components_[static_cast<std::size_t>(index)];
}

KnotletList& CairnboxDspModel::getKnotletList(int index) {
  if (index < 0 || index >= kLanes) throw std::out_of_range("Cairnbox has seven lanes");
  return lanes[static_cast<std::size_t>(index)].knotlets;
}

boost::shared_ptr<KnotletModulationTarget> CairnboxDspModel::findKnotlet(int id) {
  for (auto& lane : lanes)
    for (int i = 0; i < lane.knotlets.size(); ++i) {
      const boost::shared_ptr<KnotletInstance>& k = lane.knotlets.at(i);
      if (k && static_cast<int>(k->getNameSuffix()) == (id & 0xFFFF)) return k;
    }
  return {};
}

DataSlotDspBase& CairnboxDspModel::getDataSlot(int index) {
  if (index < 0 || index >= kDataSlots) throw std::out_of_range("no such Cairnbox data slot");
  return *dataSlots_[static_cast<std::size_t>(index)];
}

InputSourceDsp& CairnboxDspModel::getInputSource(int index) {
  if (index < 0 || index >= kInputSources) throw std::out_of_range("no such Cairnbox input source");
  return *inputSources_[static_cast<std::size_t>(index)];
}

void CairnboxDspModel::publishFocusedVoice(std::int32_t voice) {
  publishValue(own_[FocusedVoice].index, ParameterRawData::fromInt(voice));
}

void CairnboxDspModel::publishBeatPhase(float phase) {
  publishValue(own_[BeatPhase].index, ParameterRawData::fromFloat(phase));
}

void CairnboxDspModel::takeInputSourceChanges() {
  for (InputSourceDsp* s : inputSources_) s->takeChange();
}

void CairnboxDspModel::applyVoiceModulation(const ProcessContext& block, int voice) {
  if (voice < 0 || voice >= kRingVoices) return;
  const ExternalModulation external{block.hostModulation, block.hostModulationStart};
  applyAllModulation(&external, voiceRings(voice));
}

void CairnboxDspModel::applyModulationTarget(const ProcessContext& block, int voice, const ModulationRoutingEntry* first,
                                             const ModulationRoutingEntry* end) {
  if (voice < 0 || voice >= kRingVoices) return;
  const ExternalModulation external{block.hostModulation, block.hostModulationStart};
  applyModulation(&external, voiceRings(voice), first, end);
}

void CairnboxDspModel::resetVoiceModulation(int voice) {
  if (voice < 0 || voice >= kRingVoices) return;
  for (auto& r : rings_[static_cast<std::size_t>(voice)]) braidline::resetTimedValueRing(r);
}

bool CairnboxDspModel::publishGraphEntry(const DspGraphStreamEntry& entry) {
  return graphStream && graphStream->push(entry);
}

}  // namespace corvessa::cairnbox
