#include <corvessa/cairnbox/CairnboxEditorModel.h>

#include <corvessa/braidline/LaneLists.h>

#include <stdexcept>

namespace corvessa::cairnbox {

namespace {

template <typename T, typename... A>
boost::shared_ptr<const T> make(A&&... args) {
  return boost::shared_ptr<const T>(new T(std::forward<A>(args)...));
}

constexpr std::int32_t kCurrentVersion = CairnboxEditorModel::kModelVersion;

VersionRanges from(std::int32_t first, PersistenceLevel level = 2) { return {{first, kCurrentVersion, level}}; }

}  // namespace

CairnboxEditorModel::CairnboxEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EditorModel(&defaultsModel, &globalsModel, &gto, descriptor, context) {
  // Own parameters. Each has mapper and formatter objects of its own, shared by every instance.
  static const auto focusedMapper = make<LinearMapper<std::int32_t>>(0, 100);
  static const auto focusedText = make<RawFormatter<std::int32_t>>(false, false, 3, L"");
  static const auto latencyMapper = make<LinearMapper<float>>(0.0f, 100.0f);
  static const auto latencyText = make<MsFormatter<float>>();
  static const boost::shared_ptr<const BoolMapper> routingMappers[kRoutings] = {
      make<BoolMapper>(), make<BoolMapper>(), make<BoolMapper>(), make<BoolMapper>(), make<BoolMapper>(), make<BoolMapper>()};
  static const boost::shared_ptr<const RawFormatter<bool>> routingTexts[kRoutings] = {
      make<RawFormatter<bool>>(), make<RawFormatter<bool>>(), make<RawFormatter<bool>>(),
      make<RawFormatter<bool>>(), make<RawFormatter<bool>>(), make<RawFormatter<bool>>()};
  static const auto phaseMapper = make<LinearMapper<float>>(0.0f, 1.0f);
  static const auto phaseText = make<RawFormatter<float>>(false, false, 3, L"");
  static const auto gtoMapper = make<LinearMapper<std::int32_t>>(0, 1048576);
  static const auto gtoText = make<RawFormatter<std::int32_t>>(false, false, 3, L"");

  focusedVoice.init(L"Focused Voice", 0, focusedMapper, focusedText, false, L"", false, 2, 0, false, true);
  focusedVoice.ownUnitsModulation = true;
  dspLatency.init(L"DSP Latency", 0.0f, latencyMapper, latencyText, false, L"", false, 2, 0, false, true);
  dspLatency.ownUnitsModulation = true;
  for (int i = 0; i < kRoutings; ++i) {
    const std::wstring a = std::to_wstring(i + 1), b = std::to_wstring(i + 2);
    routing[static_cast<std::size_t>(i)].init(L"Routing " + a + L"-" + b, 0, routingMappers[i], routingTexts[i], false,
                                              L"Process lane " + a + L" and " + b +
                                                  L" in parallel instead of in sequence.",
                                              false, 1, 2, true, true);
  }
  beatPhase.init(L"Beat Phase", 0.0f, phaseMapper, phaseText, false, L"", false, 2, 0, false, true);
  beatPhase.ownUnitsModulation = true;
  gto.init(L"GTO", 0, gtoMapper, gtoText, false, L"", false, 1, 0, false, true);
  gto.ownUnitsModulation = true;

  // Sub-components, their indices and names.
  subComponents_ = {&globalsModel, &defaultsModel};
  globalsModel.setName(L"");
  defaultsModel.setName(L"");
  auto add = [this](EditorModelComponent& c, int index, const std::wstring& name) {
    if (index >= 0) c.setIndex(index);
    c.setName(name);
    subComponents_.push_back(&c);
  };
  for (int i = 0; i < kLanes; ++i) add(lanes[static_cast<std::size_t>(i)], i, L"Lane " + std::to_wstring(i + 1));
  for (int i = 0; i < kMacros; ++i) add(macros[static_cast<std::size_t>(i)], i, L"Macro " + std::to_wstring(i + 1));
  for (int i = 0; i < kModulators; ++i)
    add(modulators[static_cast<std::size_t>(i)], i, L"Modulator " + std::to_wstring(i + 1));
  for (int i = 0; i < 2; ++i) add(lfos[static_cast<std::size_t>(i)], i, L"LFO " + std::to_wstring(i + 1));
  for (int i = 0; i < 2; ++i) add(envelopes[static_cast<std::size_t>(i)], i, L"ENV " + std::to_wstring(i + 1));
  add(pitch, 0, L"PITCH");
  add(legacyMidi, -1, L"MIDI");
  add(midi, -1, L"");
  for (int i = 0; i < kVoices; ++i) add(voiceInfo[static_cast<std::size_t>(i)], i, L"Voice Info " + std::to_wstring(i + 1));
  for (int i = 0; i < kModulators; ++i) add(histories[static_cast<std::size_t>(i)], i, L"");
  add(automation, -1, L"");
  add(master, -1, L"");

  collectComponents(*this, components_);
  if (static_cast<int>(components_.size()) != layout::kComponentCount)
    throw std::logic_error("Cairnbox component tree does not match its tables");

  // Flattened positions (this also numbers the modulation configuration) and host indices.
  std::vector<FlatParameterRow> rows;
  rows.reserve(kFlatParameters);
  for (const braidline::TableEntry& e : flatParameterTable())
    rows.push_back({e.component, e.parameter, &rangeSet(e.rangeSet)});
  buildFlatList(rows);
  std::vector<ParameterBase*> host;
  host.reserve(kHostParameters);
  for (const braidline::TableEntry& e : hostParameterTable())
    host.push_back(components_.at(static_cast<std::size_t>(e.component))->rawParameter(e.parameter));
  buildAutomationList(host);

  // Lanes 5 to 7 joined the state with version 1039.
  for (int i = 0; i < kLanes; ++i) lanes[static_cast<std::size_t>(i)].knotlets.setVersionRanges(from(i < 4 ? 0 : 1039));

  // Input-source slots.
  for (auto& l : lfos) inputSlots_.push_back(&l.inputSource), l.inputSource.setVersionRanges(from(0));
  for (auto& e : envelopes) inputSlots_.push_back(&e.inputSource), e.inputSource.setVersionRanges(from(0));
  inputSlots_.push_back(&pitch.inputSource);
  pitch.inputSource.setVersionRanges(from(1003));
  for (auto& m : modulators) inputSlots_.push_back(&m.audioSource), m.audioSource.setVersionRanges(from(1039));

  // Modulation sources, by id.
  auto addSource = [this](ModulationSourceEditorModel& s, const wchar_t* name) {
    s.setId(static_cast<std::int32_t>(sources_.size()));
    s.setName(name);
    sources_.push_back(&s);
  };
  for (auto& m : macros) addSource(m.source, L"Modulation Source");
  for (auto& l : lfos) addSource(l.source, L"LFO");
  for (auto& e : envelopes) addSource(e.source, L"ENV");
  addSource(pitch.source, L"Pitch");
  addSource(legacyMidi.modWheel.source, L"Mod Wheel");
  addSource(legacyMidi.pitchWheel.source, L"Pitch Wheel");
  for (auto& s : legacyMidi.sources) addSource(s.source, L"MIDI");
  for (auto& m : modulators) addSource(m.source, L"Modulation Source");
  addSource(midi.modWheel.source, L"Mod Wheel");

  // Text values.
  auto addString = [this](ModelString& s, VersionRanges ranges) {
    s.setPersistenceLevel(2);
    s.setVersionRanges(std::move(ranges));
    s.setIndex(static_cast<std::int32_t>(strings_.size()));
    strings_.push_back(&s);
  };
  for (auto& m : macros) addString(m.name, from(1037));
  for (auto& m : modulators) {
    addString(m.curveName(), from(1039));
    addString(m.curvePath(), from(1039));
    addString(m.note.text, from(1039));
  }

  // Data slots.
  auto addSlot = [this](DataSlotEditorBase& s, PersistenceLevel level, VersionRanges ranges) {
    s.setPersistenceLevel(level);
    s.setVersionRanges(std::move(ranges));
    s.index = static_cast<std::int32_t>(dataSlots_.size());
    dataSlots_.push_back(&s);
  };
  addSlot(defaultsModel.automationMapping, 0, {});
  for (auto& m : modulators) {
    addSlot(m.lfo.curve, 2, from(1039));
    addSlot(m.random.curve, 2, from(1039));
  }
  for (int i = 0; i < 36; ++i) addSlot(automation.slot(i).path, 1, from(1039, 1));
  for (auto& m : modulators) {
    addSlot(m.lfo.persistedReference, 2, from(1041));
    addSlot(m.lfo.loadedReference, 0, {});
    addSlot(m.lfo.table, 0, {});
  }
  for (int i = 36; i < 64; ++i) addSlot(automation.slot(i).path, 1, from(1042, 1));
  addSlot(defaultsModel.masterDsp, 0, {});
  for (auto& m : modulators) addSlot(m.dspSlot, 0, {});
}

CairnboxEditorModel::~CairnboxEditorModel() = default;

ParameterBase* CairnboxEditorModel::rawParameter(int i) {
  switch (i) {
    case 0: return &focusedVoice;
    case 1: return &dspLatency;
    case 2: case 3: case 4: case 5: case 6: case 7: return &routing[static_cast<std::size_t>(i - 2)];
    case 8: return &beatPhase;
    case 9: return &gto;
    default: return nullptr;
  }
}

EditorModelComponent* CairnboxEditorModel::rawComponent(int i) {
  return i >= 0 && i < kSubComponents ? subComponents_[static_cast<std::size_t>(i)] : nullptr;
}

boost::shared_ptr<ModulationSourceEditorModel> CairnboxEditorModel::modulationSource(int i) {
  return i >= 0 && i < kModulationSources ? alias(sources_[static_cast<std::size_t>(i)])
                                          : boost::shared_ptr<ModulationSourceEditorModel>();
}

void CairnboxEditorModel::connectChildren() {
  EditorModel::connectChildren();
  // Knotlets a state brings back are made in this instance's context, as added ones are.
  for (auto& lane : lanes) lane.knotlets.setRootContext(getRootContext());
}

void CairnboxEditorModel::readState(StateReadContext& context, bool loadFlag) {
  EditorModel::readState(context, loadFlag);
  // Every read tells the listeners that the routings may have changed; the shared reader leaves
  // that to the host for plug-ins inside a lane, but this one is a host itself.
  if (getHostKind() == HostKnotlet) increaseModulationConfigVersion();
  // A chunk that ends early, or a string or blob whose length runs past it, leaves the stream
  // failed: refuse the chunk instead of passing defaults off as its content.
  if (context.in->fail()) throw std::runtime_error("Cairnbox state ends before its content");
}

void CairnboxEditorModel::writeKnotletLists(StateReadContext& context) { braidline::writeLaneLists(lanes, context); }

void CairnboxEditorModel::readKnotletLists(StateReadContext& context, bool loadFlag) {
  braidline::readLaneLists(lanes, context, loadFlag);
}

void CairnboxEditorModel::clearKnotletLists() { braidline::clearLaneLists(lanes); }

void CairnboxEditorModel::setKnotletListsSampleRate(float rate) { braidline::setLaneListsSampleRate(lanes, rate); }

void CairnboxEditorModel::propagateParameterToKnotlets(int index) {
  braidline::propagateToLaneKnotlets(*this, lanes, index);
}

}  // namespace corvessa::cairnbox
