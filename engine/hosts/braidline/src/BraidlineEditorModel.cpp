#include <corvessa/braidline/BraidlineEditorModel.h>

#include <corvessa/braidline/LaneLists.h>

#include <corvessa/knotlets/KnotletInstance.h>

#include <stdexcept>

namespace corvessa::braidline {

namespace {

template <typename T, typename... A>
boost::shared_ptr<const T> make(A&&... args) {
  return boost::shared_ptr<const T>(new T(std::forward<A>(args)...));
}

const VersionRanges kAllVersions{{0, 1058, 2}};

}  // namespace

BraidlineEditorModel::BraidlineEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EditorModel(&defaultsModel, &globalsModel, &gto, descriptor, context) {
  // Own parameters.
  static const auto focusedMapper = make<LinearMapper<std::int32_t>>(0, 100);
  static const auto focusedText = make<RawFormatter<std::int32_t>>(false, false, 3, L"");
  static const boost::shared_ptr<const ExponentialMapper<float>> splitMappers[4] = {
      make<ExponentialMapper<float>>(60.0f, 12000.0f, 0.0f), make<ExponentialMapper<float>>(60.0f, 12000.0f, 0.0f),
      make<ExponentialMapper<float>>(60.0f, 12000.0f, 0.0f), make<ExponentialMapper<float>>(60.0f, 12000.0f, 0.0f)};
  static const boost::shared_ptr<const HzFormatter<float>> splitTexts[4] = {
      make<HzFormatter<float>>(false), make<HzFormatter<float>>(false), make<HzFormatter<float>>(false),
      make<HzFormatter<float>>(false)};
  static const auto latencyMapper = make<LinearMapper<float>>(0.0f, 100.0f);
  static const auto latencyText = make<MsFormatter<float>>();
  static const auto speedMapper = make<ExponentialMapper<float>>(4.0f, 16.0f, 0.0f);
  static const auto speedText = make<RawFormatter<float>>(false, false, 1, L"");
  static const auto outputMapper = make<EnumMapper<BraidlineConstants::OutputMode>>();
  static const auto gtoMapper = make<LinearMapper<std::int32_t>>(0, 1048576);
  static const auto gtoText = make<RawFormatter<std::int32_t>>(false, false, 3, L"");
  focusedVoice.init(L"Focused Voice", 0, focusedMapper, focusedText, false, L"", false, 2, 0, false, true);
  focusedVoice.ownUnitsModulation = true;
  static const float kSplitDefaults[4] = {169.0f, 488.0f, 1400.0f, 4040.0f};
  for (int i = 0; i < 4; ++i)
    splitFrequency[static_cast<std::size_t>(i)].init(L"Split " + std::to_wstring(i + 1) + L" Frequency",
                                                     kSplitDefaults[i], splitMappers[i], splitTexts[i], true, L"",
                                                     false, 1, 2, true, true);
  dspLatency.init(L"DSP Latency", 0.0f, latencyMapper, latencyText, false, L"", false, 2, 0, false, true);
  dspLatency.ownUnitsModulation = true;
  speed.init(L"Speed", 8.0f, speedMapper, speedText, true, L"", false, 1, 2, true, true);
  outputMode.init(L"Output Mode", 0, outputMapper, outputModeFormatter(), true,
                  L"\u00B7 MAIN: All audio is mixed to the main plugin output. \u00B7 MAIN + AUX: All audio is mixed "
                  L"to the main plugin output, but the individual bands are also routed to aux plugin outputs. "
                  L"\u00B7 AUX ONLY: Individual bands are routed to aux plugin outputs, and main plugin output is "
                  L"silent.",
                  false, 1, 1, true, true);
  gto.init(L"GTO", 0, gtoMapper, gtoText, false, L"", false, 1, 0, false, true);
  gto.ownUnitsModulation = true;

  // Sub-components and their names.
  subComponents_ = {&globalsModel, &defaultsModel};
  globalsModel.setName(L"");
  defaultsModel.setName(L"");
  for (int i = 0; i < kLanes; ++i) {
    LaneEditorModel& lane = lanes[static_cast<std::size_t>(i)];
    lane.setIndex(i);
    lane.setName(L"Lane " + std::to_wstring(i + 1));
    subComponents_.push_back(&lane);
  }
  for (int i = 0; i < kMacros; ++i) {
    auto& m = macros[static_cast<std::size_t>(i)];
    m.setIndex(i);
    m.setName(L"Macro " + std::to_wstring(i + 1));
    subComponents_.push_back(&m);
  }
  for (int i = 0; i < kModulators; ++i) {
    auto& m = modulators[static_cast<std::size_t>(i)];
    m.setIndex(i);
    m.setName(L"Modulator " + std::to_wstring(i + 1));
    subComponents_.push_back(&m);
  }
  for (int i = 0; i < 2; ++i) {
    lfos[static_cast<std::size_t>(i)].setIndex(i);
    lfos[static_cast<std::size_t>(i)].setName(L"LFO " + std::to_wstring(i + 1));
    subComponents_.push_back(&lfos[static_cast<std::size_t>(i)]);
  }
  for (int i = 0; i < 2; ++i) {
    envelopes[static_cast<std::size_t>(i)].setIndex(i);
    envelopes[static_cast<std::size_t>(i)].setName(L"ENV " + std::to_wstring(i + 1));
    subComponents_.push_back(&envelopes[static_cast<std::size_t>(i)]);
  }
  pitch.setIndex(0);
  pitch.setName(L"PITCH");
  legacyMidi.setName(L"MIDI");
  midi.setName(L"");
  subComponents_.insert(subComponents_.end(), {&pitch, &legacyMidi, &midi});
  for (int i = 0; i < kVoices; ++i) {
    auto& v = voiceInfo[static_cast<std::size_t>(i)];
    v.setIndex(i);
    v.setName(L"Voice Info " + std::to_wstring(i + 1));
    subComponents_.push_back(&v);
  }
  for (int i = 0; i < kModulators; ++i) {
    histories[static_cast<std::size_t>(i)].setIndex(i);
    histories[static_cast<std::size_t>(i)].setName(L"");
    subComponents_.push_back(&histories[static_cast<std::size_t>(i)]);
  }
  automation.setName(L"");
  master.setName(L"");
  subComponents_.insert(subComponents_.end(), {&automation, &master});

  collectComponents(*this, components_);
  if (static_cast<int>(components_.size()) != layout::kComponentCount)
    throw std::logic_error("Braidline component tree does not match its tables");

  // Slots (this also numbers the modulation configuration) and host indices.
  std::vector<FlatParameterRow> rows;
  rows.reserve(kParameterSlotCount);
  for (const TableEntry& e : parameterSlotTable()) rows.push_back({e.component, e.parameter, &rangeSet(e.rangeSet)});
  buildFlatList(rows);
  std::vector<ParameterBase*> host;
  host.reserve(kHostParameterCount);
  for (const TableEntry& e : hostParameterTable())
    host.push_back(components_.at(static_cast<std::size_t>(e.component))->rawParameter(e.parameter));
  buildAutomationList(host);

  for (auto& lane : lanes) lane.knotlets.setVersionRanges(kAllVersions);

  // Input-source slots.
  for (auto& l : lfos) inputSlots_.push_back(&l.inputSource), l.inputSource.setVersionRanges(kAllVersions);
  for (auto& e : envelopes) inputSlots_.push_back(&e.inputSource), e.inputSource.setVersionRanges(kAllVersions);
  inputSlots_.push_back(&pitch.inputSource);
  pitch.inputSource.setVersionRanges({{1009, 1058, 2}});
  for (auto& m : modulators) inputSlots_.push_back(&m.audioSource), m.audioSource.setVersionRanges({{1045, 1058, 2}});

  // Modulation sources, by id.
  auto addSource = [this](ModulationSourceEditorModel& s, const wchar_t* name) {
    s.setId(static_cast<std::int32_t>(sources_.size()));
    s.setName(name);
    sources_.push_back(&s);
  };
  for (auto& m : macros) addSource(m.source, L"Modulation Source");
  for (auto& l : lfos) addSource(l.source, L"LFO #");
  for (auto& e : envelopes) addSource(e.source, L"ENV");
  addSource(pitch.source, L"Pitch");
  addSource(legacyMidi.modWheel.source, L"Mod Wheel");
  addSource(legacyMidi.pitchWheel.source, L"Pitch Wheel");
  for (auto& s : legacyMidi.sources) addSource(s.source, L"MIDI");
  for (auto& m : modulators) addSource(m.source, L"Modulation Source");
  addSource(midi.modWheel.source, L"Mod Wheel");

  // Model strings.
  auto addString = [this](ModelString& s, VersionRanges ranges) {
    s.setPersistenceLevel(2);
    s.setVersionRanges(std::move(ranges));
    s.setIndex(static_cast<std::int32_t>(strings_.size()));
    strings_.push_back(&s);
  };
  for (auto& m : macros) addString(m.name, {{1043, 1058, 2}});
  for (auto& m : modulators) {
    addString(m.curveName(), {{1045, 1058, 2}});
    addString(m.curvePath(), {{1045, 1058, 2}});
    addString(m.note.text, {{1045, 1058, 2}});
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
    addSlot(m.lfo.curve, 2, {{1045, 1058, 2}});
    addSlot(m.random.curve, 2, {{1045, 1058, 2}});
  }
  for (int i = 0; i < 36; ++i) addSlot(automation.slot(i).path, 1, {{1045, 1058, 1}});
  for (auto& m : modulators) {
    addSlot(m.lfo.persistedReference, 2, {{1047, 1058, 2}});
    addSlot(m.lfo.loadedReference, 0, {});
    addSlot(m.lfo.table, 0, {});
  }
  for (int i = 36; i < 64; ++i) addSlot(automation.slot(i).path, 1, {{1048, 1058, 1}});
  addSlot(defaultsModel.masterDsp, 0, {});
  for (auto& m : modulators) addSlot(m.dspSlot, 0, {});
}

BraidlineEditorModel::~BraidlineEditorModel() = default;

ParameterBase* BraidlineEditorModel::rawParameter(int i) {
  switch (i) {
    case 0: return &focusedVoice;
    case 1: case 2: case 3: case 4: return &splitFrequency[static_cast<std::size_t>(i - 1)];
    case 5: return &dspLatency;
    case 6: return &speed;
    case 7: return &outputMode;
    case 8: return &gto;
    default: return nullptr;
  }
}

EditorModelComponent* BraidlineEditorModel::rawComponent(int i) {
  return i >= 0 && i < kSubComponents ? subComponents_[static_cast<std::size_t>(i)] : nullptr;
}

boost::shared_ptr<ModulationSourceEditorModel> BraidlineEditorModel::modulationSource(int i) {
  return i >= 0 && i < kModulationSources ? alias(sources_[static_cast<std::size_t>(i)])
                                          : boost::shared_ptr<ModulationSourceEditorModel>();
}

void BraidlineEditorModel::connectChildren() {
  EditorModel::connectChildren();
  displayBlockEntry_ = displayBlock_;
  // Knotlets a state brings back are made in this instance's context, as added ones are.
  for (auto& lane : lanes) lane.knotlets.setRootContext(getRootContext());
}

void BraidlineEditorModel::readState(StateReadContext& context, bool loadFlag) {
  EditorModel::readState(context, loadFlag);
  // A chunk that ends early, or a string or blob whose length runs past it, leaves the stream
  // failed: refuse the chunk instead of passing defaults off as its content.
  if (context.in->fail()) throw std::runtime_error("Braidline state ends before its content");
}

void BraidlineEditorModel::writeKnotletLists(StateReadContext& context) { writeLaneLists(lanes, context); }

void BraidlineEditorModel::readKnotletLists(StateReadContext& context, bool loadFlag) {
  readLaneLists(lanes, context, loadFlag);
}

void BraidlineEditorModel::clearKnotletLists() { clearLaneLists(lanes); }

void BraidlineEditorModel::setKnotletListsSampleRate(float rate) { setLaneListsSampleRate(lanes, rate); }

void BraidlineEditorModel::propagateParameterToKnotlets(int index) { propagateToLaneKnotlets(*this, lanes, index); }

}  // namespace corvessa::braidline
