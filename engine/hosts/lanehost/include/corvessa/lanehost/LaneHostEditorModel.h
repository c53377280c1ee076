#pragma once

#include <corvessa/lanehost/LaneHostModels.h>
#include <corvessa/lanehost/LaneLists.h>
#include <corvessa/lanehost/ParameterTables.h>
#include <corvessa/model/EditorModel.h>
#include <corvessa/modulation/ModulatorDisplayHistory.h>
#include <corvessa/runtime/Services.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

// The parameter model of a lane host (Braidline and Cairnbox share it): seven lanes of knotlets,
// eight macros, 32 modulators, the fixed sources of older versions, the per-voice displays, 64
// automation slots and the master section, with the fixed tables that give every parameter its
// position in a state (and parameter path), its host index (VST2) and its modulation-configuration
// position. A host adds its own parameters, in a constructor that initialises them and then calls
// buildLaneHost(); its traits give its name, id, version, master section, tables, and the versions
// from which each item is stored.
namespace corvessa::lanehost {

// What a host's editor model says of itself beside its master section and own parameters: its
// name in error texts, its plug-in id, the name of its LFO sources, its tables and the first
// version that stores each item.
struct LaneHostEditorDescription {
  const char* name;
  char pluginId[5];
  const wchar_t* lfoSourceName;
  const std::vector<braidline::TableEntry>& (*flatParameterTable)();
  const std::vector<braidline::TableEntry>& (*hostParameterTable)();
  const VersionRanges& (*rangeSet)(int set);
  // Lanes from `firstLateLane` on are stored from version `lateLanes`, the others always.
  int firstLateLane;
  std::int32_t lateLanes;
  std::int32_t pitchInput;
  std::int32_t macroNames;
  std::int32_t modulators;  // their sources, texts, curves and the first 36 automation paths
  std::int32_t curveReferences;
  std::int32_t moreAutomation;  // automation paths 37 to 64

  constexpr std::int32_t lane(int i) const { return i < firstLateLane ? 0 : lateLanes; }
};

template <class Traits>
class LaneHostEditorModel : public EditorModel {
 public:
  using Master = typename Traits::Master;
  static constexpr std::int32_t kModelVersion = Traits::kModelVersion;
  static constexpr int kLanes = 7;
  static constexpr int kMacros = 8;
  static constexpr int kModulators = 32;
  static constexpr int kVoices = 64;
  static constexpr int kOwnParameters = Traits::kOwnParameters;
  static constexpr int kSubComponents = 154;
  static constexpr int kInputSourceSlots = 37;
  static constexpr int kModelStrings = 104;
  static constexpr int kDataSlots = 258;
  static constexpr int kModulationSources = 57;

  ~LaneHostEditorModel() override = default;

  void connectChildren() override {
    EditorModel::connectChildren();
    // Knotlets a state brings back are made in this instance's context, as added ones are.
    for (auto& lane : lanes) lane.knotlets.setRootContext(getRootContext());
  }

  int parameterCount() const override { return kOwnParameters; }
  int componentCount() const override { return kSubComponents; }
  EditorModelComponent* rawComponent(int i) override {
    return i >= 0 && i < kSubComponents ? subComponents_[static_cast<std::size_t>(i)] : nullptr;
  }
  // The time offset is the last own parameter.
  boost::shared_ptr<ParameterBase> globalTimeOffsetParameter() override { return parameter(kOwnParameters - 1); }

  MasterInputSlot* rawInputSourceSlot(int i) override { return inputSlots_.at(static_cast<std::size_t>(i)); }
  int inputSourceSlotCount() const override { return kInputSourceSlots; }
  MasterKnotletList* rawKnotletList(int i) override { return &lanes.at(static_cast<std::size_t>(i)).knotlets; }
  int knotletListCount() const override { return kLanes; }
  ModelString* rawTextSlot(int i) override { return strings_.at(static_cast<std::size_t>(i)); }
  int textSlotCount() const override { return kModelStrings; }
  DataSlotEditorBase* rawFlatDataSlot(int i) override { return dataSlots_.at(static_cast<std::size_t>(i)); }
  int flatDataSlotCount() const override { return kDataSlots; }
  std::int32_t pluginId() const override { return fourCharId(Traits::kHost.pluginId); }
  std::int32_t modelVersion() const override { return kModelVersion; }

  void readState(StateReadContext& context, bool loadFlag) override {
    EditorModel::readState(context, loadFlag);
    afterStateRead();
    // A chunk that ends early, or a string or blob whose length runs past it, leaves the stream
    // failed: refuse the chunk instead of passing defaults off as its content.
    if (context.in->fail()) throw std::runtime_error(std::string(Traits::kHost.name) + " state ends before its content");
  }

  // The modulation sources the model offers: ids 0 to 56 (macros, legacy sources, modulators,
  // the MIDI inputs' mod wheel). The shared form is the list the base model reads for the
  // sources' names (its own and its knotlets' name overrides) and routing limits.
  int modulationSourceCount() const override { return kModulationSources; }
  boost::shared_ptr<ModulationSourceEditorModel> modulationSource(int i) override {
    return i >= 0 && i < kModulationSources ? alias(sources_[static_cast<std::size_t>(i)])
                                            : boost::shared_ptr<ModulationSourceEditorModel>();
  }
  ModulationSourceEditorModel& modulationSourceDescriptor(int i) { return *sources_.at(static_cast<std::size_t>(i)); }
  int modulationSourceDescriptorCount() const { return kModulationSources; }
  // Every component of the tree, depth first (the model at 0).
  EditorModelComponent* componentAt(int position) { return components_.at(static_cast<std::size_t>(position)); }
  int componentListCount() const { return static_cast<int>(components_.size()); }

  // The display stream the master DSP writes and the modulator controller reads (set by the
  // factory before the controller is made; never stored).
  void setGraphStream(boost::shared_ptr<DspGraphStream> stream) { graphStream_ = std::move(stream); }
  const boost::shared_ptr<DspGraphStream>& graphStream() const { return graphStream_; }

  GlobalsEditorModel globalsModel;
  DefaultsEditorModel defaultsModel;
  std::array<braidline::LaneEditorModel, kLanes> lanes;
  std::array<MacroModulatorEditorModel, kMacros> macros;
  std::array<ModulatorEditorModel, kModulators> modulators;
  std::array<braidline::LfoModulationSourceEditorModel, 2> lfos;
  std::array<braidline::EnvelopeModulationSourceEditorModel, 2> envelopes;
  braidline::PitchModulationSourceEditorModel pitch;
  braidline::LegacyMidiEditorModel legacyMidi;
  MidiEditorModel midi;
  std::array<braidline::VoiceInfoEditorModel, kVoices> voiceInfo;
  std::array<ModulatorHistoryEditorModel, kModulators> histories;
  AutomationEditorModel automation;
  Master master;

  // The MIDI bindings of the plug-in type, shared with the DSP side (set by the factory).
  boost::shared_ptr<MidiBindings> midiBindings;

  // The host's time offset, its last own parameter (the base model times everything by it).
  IntParameter gto;

 protected:
  // A host keeps its own modulation configuration (its macros' and modulators' routing to its
  // lanes), also when it sits in another host's lane: writing it out and reading it back is the
  // only way a nested host's routing survives a save.
  bool leavesModulationConfigToHost() const override { return false; }
  LaneHostEditorModel(const PluginDescriptor& descriptor, HostContext context)
      : EditorModel(&defaultsModel, &globalsModel, &gto, descriptor, context) {}

  // Initialises the shared own parameters (the focused voice, the DSP latency and the time
  // offset; each has mapper and formatter objects of its own, shared by every instance).
  void initSharedParameters(IntParameter& focusedVoice, FloatParameter& dspLatency) {
    static const auto focusedMapper = make<LinearMapper<std::int32_t>>(0, 100);
    static const auto focusedText = make<RawFormatter<std::int32_t>>(false, false, 3, L"");
    static const auto latencyMapper = make<LinearMapper<float>>(0.0f, 100.0f);
    static const auto latencyText = make<MsFormatter<float>>();
    static const auto gtoMapper = make<LinearMapper<std::int32_t>>(0, 1048576);
    static const auto gtoText = make<RawFormatter<std::int32_t>>(false, false, 3, L"");
    focusedVoice.init(L"Focused Voice", 0, focusedMapper, focusedText, false, L"", false, 2, 0, false, true);
    focusedVoice.ownUnitsModulation = true;
    dspLatency.init(L"DSP Latency", 0.0f, latencyMapper, latencyText, false, L"", false, 2, 0, false, true);
    dspLatency.ownUnitsModulation = true;
    gto.init(L"GTO", 0, gtoMapper, gtoText, false, L"", false, 1, 0, false, true);
    gto.ownUnitsModulation = true;
  }

  // Names the components, builds the tables and registers the input sources, modulation
  // sources, texts and data slots. Called from the host's constructor once its own parameters
  // are set up (the tables reach them through rawParameter).
  void buildLaneHost();

  // Runs after every state read, before the read is checked for a short chunk.
  virtual void afterStateRead() {}

  void writeKnotletLists(StateReadContext& context) override { braidline::writeLaneLists(lanes, context); }
  void readKnotletLists(StateReadContext& context, bool loadFlag) override {
    braidline::readLaneLists(lanes, context, loadFlag);
  }
  void clearKnotletLists() override { braidline::clearLaneLists(lanes); }
  void setKnotletListsSampleRate(float rate) override { braidline::setLaneListsSampleRate(lanes, rate); }
  void propagateParameterToKnotlets(int index) override { braidline::propagateToLaneKnotlets(*this, lanes, index); }

  template <typename T, typename... A>
  static boost::shared_ptr<const T> make(A&&... args) {
    return boost::shared_ptr<const T>(new T(std::forward<A>(args)...));
  }

 private:
  // Stored from version `first` to this one, at `level`.
  static VersionRanges from(std::int32_t first, PersistenceLevel level = 2) { return {{first, kModelVersion, level}}; }

  std::vector<EditorModelComponent*> subComponents_;
  std::vector<EditorModelComponent*> components_;
  std::vector<MasterInputSlot*> inputSlots_;
  std::vector<ModelString*> strings_;
  std::vector<DataSlotEditorBase*> dataSlots_;
  std::vector<ModulationSourceEditorModel*> sources_;
  boost::shared_ptr<DspGraphStream> graphStream_;
};

template <class Traits>
void LaneHostEditorModel<Traits>::buildLaneHost() {
  constexpr const LaneHostEditorDescription& V = Traits::kHost;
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
  // Names numbered from 1: "Lane 1", "Macro 1", "Modulator 1", "LFO 1", "ENV 1" and on.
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
  if (static_cast<int>(components_.size()) != braidline::layout::kComponentCount)
    throw std::logic_error(std::string(Traits::kHost.name) + " component tree does not match its tables");

  // Flattened positions (this also numbers the modulation configuration) and host indices.
  const std::vector<braidline::TableEntry>& flat = Traits::kHost.flatParameterTable();
  std::vector<FlatParameterRow> rows;
  rows.reserve(flat.size());
  for (const braidline::TableEntry& e : flat) rows.push_back({e.component, e.parameter, &Traits::kHost.rangeSet(e.rangeSet)});
  buildFlatList(rows);
  const std::vector<braidline::TableEntry>& hostTable = Traits::kHost.hostParameterTable();
  std::vector<ParameterBase*> host;
  host.reserve(hostTable.size());
  for (const braidline::TableEntry& e : hostTable)
    host.push_back(components_.at(static_cast<std::size_t>(e.component))->rawParameter(e.parameter));
  buildAutomationList(host);

  for (int i = 0; i < kLanes; ++i) lanes[static_cast<std::size_t>(i)].knotlets.setVersionRanges(from(V.lane(i)));

  // Input-source slots.
  for (auto& l : lfos) inputSlots_.push_back(&l.inputSource), l.inputSource.setVersionRanges(from(0));
  for (auto& e : envelopes) inputSlots_.push_back(&e.inputSource), e.inputSource.setVersionRanges(from(0));
  inputSlots_.push_back(&pitch.inputSource);
  pitch.inputSource.setVersionRanges(from(V.pitchInput));
  for (auto& m : modulators) inputSlots_.push_back(&m.audioSource), m.audioSource.setVersionRanges(from(V.modulators));

  // Modulation sources, by id.
  auto addSource = [this](ModulationSourceEditorModel& s, const wchar_t* name) {
    s.setId(static_cast<std::int32_t>(sources_.size()));
    s.setName(name);
    sources_.push_back(&s);
  };
  for (auto& m : macros) addSource(m.source, L"Modulation Source");
  for (auto& l : lfos) addSource(l.source, Traits::kHost.lfoSourceName);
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
  for (auto& m : macros) addString(m.name, from(V.macroNames));
  for (auto& m : modulators) {
    addString(m.curveName(), from(V.modulators));
    addString(m.curvePath(), from(V.modulators));
    addString(m.note.text, from(V.modulators));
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
    addSlot(m.lfo.curve, 2, from(V.modulators));
    addSlot(m.random.curve, 2, from(V.modulators));
  }
  for (int i = 0; i < 36; ++i) addSlot(automation.slot(i).path, 1, from(V.modulators, 1));
  for (auto& m : modulators) {
    addSlot(m.lfo.persistedReference, 2, from(V.curveReferences));
    addSlot(m.lfo.loadedReference, 0, {});
    addSlot(m.lfo.table, 0, {});
  }
  for (int i = 36; i < 64; ++i) addSlot(automation.slot(i).path, 1, from(V.moreAutomation, 1));
  addSlot(defaultsModel.masterDsp, 0, {});
  for (auto& m : modulators) addSlot(m.dspSlot, 0, {});
}

}  // namespace corvessa::lanehost
