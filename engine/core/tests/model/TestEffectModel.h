/*
 * Defines an editor model whose constructor initialises the parameters and slots, then describes
 * the persisted order as a table of rows and hands it to buildFlatList. Each row names a
 * component, a parameter within it and the version ranges that decide when it belongs to a state.
 * The automation list is built separately from four parameters. The virtual accessors expose the
 * same members by index, so their order has to agree with the row table.
 */
#pragma once

#include <corvessa/model/EditorModel.h>

// A small plug-in model as a test subject: three sound parameters and a "GTO" of its own, the
// standard Globals and Defaults, one side-input slot and one text slot. Model version 1010;
// "Mix" was introduced in 1005.
namespace corvessa::test {

// Count has the value 3, the number of real modes, and has no text of its own.
enum class Mode { Soft, Hard, Clip, Count };

class TestEffectModel : public EditorModel {
 public:
  static constexpr std::int32_t kVersion = 1010;
  // One range list per current level: an item is written by every version at its own level.
  static const VersionRanges kAlways;     // level 2
  static const VersionRanges kFullOnly;   // level 1
  static const VersionRanges kSince1005;  // "Mix", level 2
  static const VersionRanges kNever;      // level 0: never in a state

  // The base class is constructed before the members, so at this point it can keep the three
  // addresses but must not use the objects behind them.
  TestEffectModel(const PluginDescriptor& d, HostContext c) : EditorModel(&defaultsModel, &globalsModel, &gto, d, c) {
    static const boost::shared_ptr<const LinearMapper<float>> gainMapper(new LinearMapper<float>(-24, 24));
    static const boost::shared_ptr<const LinearMapper<float>> unit(new LinearMapper<float>(0, 1));
    static const boost::shared_ptr<const EnumMapper<Mode>> modeMapper(new EnumMapper<Mode>());
    static const boost::shared_ptr<const RawFormatter<float>> db(new RawFormatter<float>(true, false, 1, L"dB"));
    static const boost::shared_ptr<const EnumFormatter<Mode>> modeText(new EnumFormatter<Mode>({L"Soft", L"Hard", L"Clip"}));
    gain.init(L"Gain", 0.0f, gainMapper, db, true, L"Output gain");
    mix.init(L"Mix", 0.5f, unit, formatters::percent(), true);
    // The default 2 is Mode::Clip, counting from Soft as 0.
    mode.init(L"Mode", 2, modeMapper, modeText, false);
    initGlobalTimeOffsetParameter(gto);
    sidechain.setup(L"Sidechain", {{L"Off", -1, -1, true}, {L"Self", -2, -2, true}}, 2);
    sidechain.setVersionRanges(kAlways);
    note.setPersistenceLevel(2);
    note.setVersionRanges(kAlways);
    globalsModel.setName(L"Globals");
    defaultsModel.setName(L"Defaults");

    // Persisted order: Defaults "Enabled" first, then the sound, the configuration, the rest.
    std::vector<FlatParameterRow> rows{{102, 0, &kAlways}, {0, 0, &kAlways}, {0, 1, &kSince1005}, {0, 2, &kAlways}};
    for (int p = 0; p < 8; ++p) rows.push_back({1, p, rangesFor(*globalsModel.rawParameter(p))});
    // Slot s becomes component 2 + s, so slot 99 is 101. After 4 + 8 earlier rows these 600 take
    // positions 12 to 611.
    for (int s = 0; s < 100; ++s)
      for (int p = 0; p < 6; ++p) rows.push_back({2 + s, p, rangesFor(*globalsModel.slot(s).rawParameter(p))});
    for (int p = 1; p < 11; ++p) rows.push_back({102, p, rangesFor(*defaultsModel.rawParameter(p))});
    // "GTO" closes the list at position 622. It has a flat position like the others, but its empty
    // range list keeps it out of saved states.
    rows.push_back({0, 3, &kNever});
    buildFlatList(rows);
    buildAutomationList({&defaultsModel.enabled, &gain, &mix, &mode});
  }

  // Turns a parameter's persistence level into a range list; a level other than 1 or 2 means it is
  // not saved.
  static const VersionRanges* rangesFor(const ParameterBase& p) {
    return p.level == 2 ? &kAlways : (p.level == 1 ? &kFullOnly : &kNever);
  }

  int parameterCount() const override { return 4; }
  // Returns null outside 0 to 3, whereas rawComponent() answers any index but 0 with Defaults.
  ParameterBase* rawParameter(int i) override {
    ParameterBase* t[] = {&gain, &mix, &mode, &gto};
    return i >= 0 && i < 4 ? t[i] : nullptr;
  }
  int componentCount() const override { return 2; }
  EditorModelComponent* rawComponent(int i) override {
    return i == 0 ? static_cast<EditorModelComponent*>(&globalsModel) : &defaultsModel;
  }
  // The 3 is the place of gto in rawParameter() and must follow if that array is reordered.
  boost::shared_ptr<ParameterBase> globalTimeOffsetParameter() override { return parameter(3); }
  MasterInputSlot* rawInputSourceSlot(int i) override { return i == 0 ? &sidechain : nullptr; }
  int inputSourceSlotCount() const override { return 1; }
  ModelString* rawTextSlot(int i) override { return i == 0 ? &note : nullptr; }
  int textSlotCount() const override { return 1; }
  std::int32_t pluginId() const override { return fourCharId("qtst"); }
  std::int32_t modelVersion() const override { return kVersion; }

  GlobalsEditorModel globalsModel;
  DefaultsEditorModel defaultsModel;
  FloatParameter gain;
  FloatParameter mix;
  Parameter<Mode> mode;
  IntParameter gto;
  MasterInputSlot sidechain;
  ModelString note;
};

// Each range reads first version, last version, level. The upper end 1010 is a literal, so raising
// kVersion does not move it.
inline const VersionRanges TestEffectModel::kAlways{{0, 1010, 2}};
inline const VersionRanges TestEffectModel::kFullOnly{{0, 1010, 1}};
inline const VersionRanges TestEffectModel::kSince1005{{1005, 1010, 2}};
inline const VersionRanges TestEffectModel::kNever{};

inline PluginDescriptor testDescriptor() {
  PluginDescriptor d;
  d.displayName = L"Test";
  d.fullName = L"Test Effect";
  // The id and model version repeat what pluginId() and modelVersion() return, so descriptor and
  // model agree.
  d.id = fourCharId("qtst");
  d.modelVersion = TestEffectModel::kVersion;
  d.version = 0x00020100;
  d.isEffect = true;
  return d;
}

}  // namespace corvessa::test
