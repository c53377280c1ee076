/*
 * Assembles an editor model with a full set of modulation components for tests. The constructor
 * gives its member components their indices and ids, notes pointers to them in four private lists,
 * and then flattens all parameters with their version ranges. The overridden accessors answer from
 * those lists, so the order of the pushes fixes the index under which a component, text, input or
 * data slot is found.
 */
#pragma once

#include <corvessa/model/EditorModel.h>
#include <corvessa/modulation/ModulatorModels.h>

#include <array>

// A host model with the modulation components: 32 modulators, 8 macros, the MIDI inputs and the
// automation slots, beside the standard Globals and Defaults. Every parameter is in the flat
// list in component order; curves, references, strings and audio sources are persisted as a
// host persists them. Model version 1058.
namespace corvessa::test {

// The private lists point into this object's own members, so a member-wise copy would still refer
// to the original; keep an instance in one place.
class TestHostModel : public EditorModel {
 public:
  static constexpr std::int32_t kVersion = 1058;
  static constexpr int kModulators = 32;
  static constexpr int kMacros = 8;
  // Flat list rows carry the addresses of these ranges, so they are static rather than locals of
  // the constructor.
  static inline const VersionRanges kLevel2{{0, kVersion, 2}};
  static inline const VersionRanges kLevel1{{0, kVersion, 1}};
  static inline const VersionRanges kNone{};

  // The base is built before the members, so it receives addresses of components that are not
  // constructed yet; all work on them waits for the body.
  TestHostModel(const PluginDescriptor& d, HostContext c) : EditorModel(&defaultsModel, &globalsModel, &gto, d, c) {
    initGlobalTimeOffsetParameter(gto);
    globalsModel.setName(L"Globals");
    defaultsModel.setName(L"Defaults");
    // Push order is component order: Globals 0, Defaults 1, modulators 2 to 33, macros 34 to 41,
    // MIDI 42, automation 43.
    components_.push_back(&globalsModel);
    components_.push_back(&defaultsModel);
    for (int k = 0; k < kModulators; ++k) {
      ModulatorEditorModel& m = modulators[static_cast<std::size_t>(k)];
      m.setIndex(k);
      m.source.setId(24 + k);
      m.source.setName(L"Modulation Source");
      components_.push_back(&m);
      // Three texts per modulator, so modulator k has text slots 3k to 3k + 2 and the macro names
      // follow at 96 to 103.
      for (ModelString* s : {&m.curveName(), &m.curvePath(), &m.note.text}) persist(*s);
      m.audioSource.setVersionRanges(kLevel2);
      inputs_.push_back(&m.audioSource);
      // Three of the six slots get a persistence level and ranges here; loadedReference, table and
      // dspSlot join the flat list below without them.
      for (DataSlotEditorBase* s : std::initializer_list<DataSlotEditorBase*>{
               &m.lfo.curve, &m.lfo.persistedReference, &m.random.curve})
        s->setPersistenceLevel(2), s->setVersionRanges(kLevel2);
      for (DataSlotEditorBase* s : std::initializer_list<DataSlotEditorBase*>{
               &m.lfo.curve, &m.lfo.persistedReference, &m.lfo.loadedReference, &m.lfo.table, &m.random.curve,
               &m.dspSlot})
        dataSlots_.push_back(s);
    }
    for (int i = 0; i < kMacros; ++i) {
      MacroModulatorEditorModel& m = macros[static_cast<std::size_t>(i)];
      m.setIndex(i);
      m.source.setId(8 + i);
      components_.push_back(&m);
      persist(m.name);
    }
    midi.modWheel.source.setId(1);
    components_.push_back(&midi);
    components_.push_back(&automation);
    // Flat positions 0 and 1 belong to the base model, so slot j of modulator k gets index 2 + 6k
    // + j; with 192 slots here the last index is 193.
    for (int i = 0; i < static_cast<int>(dataSlots_.size()); ++i) dataSlots_[static_cast<std::size_t>(i)]->index = 2 + i;

    std::vector<EditorModelComponent*> all;
    // Needs components_ complete: a component pushed after this would get no rows in the flat
    // list.
    collectComponents(*this, all);
    std::vector<FlatParameterRow> rows;
    for (std::size_t c = 0; c < all.size(); ++c)
      for (int p = 0; p < all[c]->parameterCount(); ++p) {
        const ParameterBase* q = all[c]->rawParameter(p);
        rows.push_back({static_cast<int>(c), p, q->level == 2 ? &kLevel2 : (q->level == 1 ? &kLevel1 : &kNone)});
      }
    buildFlatList(rows);
  }

  int parameterCount() const override { return 1; }
  ParameterBase* rawParameter(int i) override { return i == 0 ? &gto : nullptr; }
  int componentCount() const override { return static_cast<int>(components_.size()); }
  EditorModelComponent* rawComponent(int i) override {
    return i >= 0 && i < componentCount() ? components_[static_cast<std::size_t>(i)] : nullptr;
  }
  boost::shared_ptr<ParameterBase> globalTimeOffsetParameter() override { return parameter(0); }
  // An index out of range throws from at(), and so does a negative one because the cast makes it
  // huge; rawComponent returns null instead.
  MasterInputSlot* rawInputSourceSlot(int i) override { return inputs_.at(static_cast<std::size_t>(i)); }
  int inputSourceSlotCount() const override { return static_cast<int>(inputs_.size()); }
  ModelString* rawTextSlot(int i) override { return texts_.at(static_cast<std::size_t>(i)); }
  int textSlotCount() const override { return static_cast<int>(texts_.size()); }
  DataSlotEditorBase* rawFlatDataSlot(int i) override {
    return i < 2 ? EditorModel::rawFlatDataSlot(i) : dataSlots_.at(static_cast<std::size_t>(i - 2));
  }
  int flatDataSlotCount() const override { return 2 + static_cast<int>(dataSlots_.size()); }
  std::int32_t pluginId() const override { return fourCharId("qhst"); }
  std::int32_t modelVersion() const override { return kVersion; }

  boost::shared_ptr<ModulatorEditorModel> modulator(int k) { return alias(&modulators.at(static_cast<std::size_t>(k))); }
  std::vector<boost::shared_ptr<ModulatorEditorModel>> modulatorList() {
    std::vector<boost::shared_ptr<ModulatorEditorModel>> out;
    for (int k = 0; k < kModulators; ++k) out.push_back(modulator(k));
    return out;
  }
  std::vector<boost::shared_ptr<MacroModulatorEditorModel>> macroList() {
    std::vector<boost::shared_ptr<MacroModulatorEditorModel>> out;
    for (auto& m : macros) out.push_back(alias(&m));
    return out;
  }

  GlobalsEditorModel globalsModel;
  DefaultsEditorModel defaultsModel;
  IntParameter gto;
  std::array<ModulatorEditorModel, kModulators> modulators;
  std::array<MacroModulatorEditorModel, kMacros> macros;
  MidiEditorModel midi;
  AutomationEditorModel automation;

 private:
  // The index is taken before the push, so it equals the position that rawTextSlot looks up.
  void persist(ModelString& s) {
    s.setPersistenceLevel(2);
    s.setVersionRanges(kLevel2);
    s.setIndex(static_cast<std::int32_t>(texts_.size()));
    texts_.push_back(&s);
  }

  std::vector<EditorModelComponent*> components_;
  std::vector<MasterInputSlot*> inputs_;
  std::vector<ModelString*> texts_;
  std::vector<DataSlotEditorBase*> dataSlots_;
};

inline PluginDescriptor hostDescriptor() {
  PluginDescriptor d;
  d.displayName = L"Host";
  d.fullName = L"Test Host";
  d.id = fourCharId("qhst");
  d.modelVersion = TestHostModel::kVersion;
  d.version = 0x00020100;
  d.isEffect = true;
  d.isEffectsHost = true;
  return d;
}

}  // namespace corvessa::test
