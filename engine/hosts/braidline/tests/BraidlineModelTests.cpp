/*
 * Checks the Braidline editor model against fixed numbers: table sizes, the order of its component
 * tree, and the positions of parameters, texts, data and sources in their flat lists. A parameter
 * can be reached as a tree member, a flat slot, a host index or a modulation configuration index,
 * and the tests compare addresses so that these routes must agree. Version ranges tell in which
 * model versions and state kinds a slot is stored. The later tests cover component shapes, text
 * parsing and formatting, normalised positions and clamping.
 */
#include "StateFixtures.h"
#include <corvessa/braidline/BraidlineEditorModel.h>

#include <corvessa/runtime/RootContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using namespace corvessa;
using namespace corvessa::braidline;

namespace {

// The model is given the address of root, so root is declared first and is destroyed last.
struct ModelFixture : ::testing::Test {
  RootContext root;
  boost::shared_ptr<BraidlineEditorModel> model =
      makeEditorModel<BraidlineEditorModel>(statefixtures::descriptor(), HostContext{HostVst2, &root, nullptr});
};

// Both ends of a range count as inside. The first range that holds the version decides alone, and
// its level must reach the kind: with {1009, 1058, 1}, version 1058 is present for kind 1 but not
// for kind 2, and version 1008 finds no range and is absent. An empty set is absent for any
// version.
bool present(const VersionRanges& set, int version, int kind) {
  for (const VersionRange& r : set)
    if (r.firstVersion <= version && version <= r.lastVersion) return r.level >= kind;
  return false;
}

}  // namespace

// --- tables ------------------------------------------------------------------------------------------

TEST_F(ModelFixture, TablesAndListsHaveTheirFixedSizes) {
  // Several of these counts are one more than the last position checked further down: host index
  // 178, component 2861, input source 36, modulation source 56, data slot 257 and parameter slot
  // 5102. A new item changes the count and can shift the positions after it.
  EXPECT_EQ(model->automatableParameterCount(), 179);
  EXPECT_EQ(model->flatParameterCount(), 5103);
  EXPECT_EQ(model->modulationConfigParameterCount(), 608);
  EXPECT_EQ(model->inputSourceSlotCount(), 37);
  EXPECT_EQ(model->knotletListCount(), 7);
  EXPECT_EQ(model->textSlotCount(), 104);
  EXPECT_EQ(model->flatDataSlotCount(), 258);
  EXPECT_EQ(model->modulationSourceDescriptorCount(), 57);
  EXPECT_EQ(model->componentCount(), 154);
  EXPECT_EQ(model->componentListCount(), 2862);
  EXPECT_EQ(model->parameterCount(), 9);
  EXPECT_EQ(model->modelVersion(), 1058);
  EXPECT_EQ(model->pluginId(), fourCharId("qbrd"));
  EXPECT_EQ(parameterSlotTable().size(), 5103u);
  EXPECT_EQ(hostParameterTable().size(), 179u);
  EXPECT_EQ(modulationConfigTable().size(), 608u);
}

// Tests the mapping from both sides. The slots must point to 5103 different parameters; then the
// component tree is walked, where a parameter without a slot fails the lookup and a differing
// number of parameters fails the total.
TEST_F(ModelFixture, EveryParameterOfTheTreeHasExactlyOneSlot) {
  std::map<const ParameterBase*, int> slots;
  for (int i = 0; i < model->flatParameterCount(); ++i) {
    ParameterBase* p = &model->flatParameterRef(i);
    // A failed emplace means the pointer is already a key, so slots[p] in the message gives the
    // earlier slot and inserts nothing.
    ASSERT_TRUE(slots.emplace(p, i).second) << "slot " << i << " repeats slot " << slots[p];
    EXPECT_EQ(p->index, i);
    // A parameter's target id is its slot number under the owner 0xFFFF, so moving a slot also
    // changes the id by which modulations address it.
    EXPECT_EQ(p->targetId, (ModulationTargetId{0xFFFF, static_cast<std::uint16_t>(i)}));
  }
  int total = 0;
  for (int c = 0; c < model->componentListCount(); ++c) {
    EditorModelComponent* comp = model->componentAt(c);
    for (int p = 0; p < comp->parameterCount(); ++p) {
      ++total;
      EXPECT_TRUE(slots.count(comp->rawParameter(p))) << "component " << c << " parameter " << p;
    }
  }
  EXPECT_EQ(total, 5103);
}

// A parent comes directly before its children, and a whole subtree comes before the next sibling.
// The globals are at 1, their 100 slots at 2 to 101, and the defaults at 102. A modulator takes 16
// positions, so 32 of them starting at 118 end just before the first LFO at 630. A voice takes 33,
// itself and 32 positions: voice 63 is at 652 + 63 * 33 = 2731, and its last position at 2731 + 32
// = 2763.
TEST_F(ModelFixture, ComponentListFollowsTheTreeDepthFirst) {
  struct Case { int position; EditorModelComponent* component; };
  const Case cases[] = {
      {0, model.get()}, {1, &model->globalsModel}, {2, &model->globalsModel.slot(0)},
      {101, &model->globalsModel.slot(99)}, {102, &model->defaultsModel}, {103, &model->lanes[0]},
      {109, &model->lanes[6]}, {110, &model->macros[0]}, {118, &model->modulators[0]},
      {119, &model->modulators[0].rate}, {122, &model->modulators[0].lfo.grid},
      {132, &model->modulators[0].curveModulator.loop}, {133, &model->modulators[0].slew},
      {134, &model->modulators[1]}, {630, &model->lfos[0]}, {633, &model->envelopes[1]}, {634, &model->pitch},
      {635, &model->legacyMidi}, {636, &model->legacyMidi.modWheel}, {646, &model->legacyMidi.sources[8]},
      {649, &model->legacyMidi.outputs[2]}, {650, &model->midi}, {651, &model->midi.modWheel},
      {652, &model->voiceInfo[0]}, {653, &model->voiceInfo[0].positions[0]}, {2763, &model->voiceInfo[63].positions[31]},
      {2764, &model->histories[0]}, {2796, &model->automation}, {2797, &model->automation.slot(0)},
      {2860, &model->automation.slot(63)}, {2861, &model->master}};
  for (const Case& c : cases) EXPECT_EQ(model->componentAt(c.position), c.component) << c.position;
}

// The host index does not simply follow the tree. A lane takes six indices, so lane 5 starts at 4
// + 5 * 6 = 34. The automation slots are split around the two master parameters at 149 and 150:
// slots 0 to 35 are at 113 + slot, slots 36 to 63 at 115 + slot, which gives 151 for slot 36 and
// 178 for slot 63.
TEST_F(ModelFixture, HostIndicesNameTheParametersTheBridgeSets) {
  struct Case { int index; ParameterBase* parameter; };
  const Case cases[] = {
      {0, &model->splitFrequency[0]}, {3, &model->splitFrequency[3]}, {4, &model->lanes[0].gain},
      {9, &model->lanes[0].solo}, {34, &model->lanes[5].gain}, {40, &model->lanes[6].gain},
      {45, &model->lanes[6].solo}, {46, &model->macros[0].value}, {54, &model->lfos[0].rate},
      {62, &model->lfos[0].retrigger}, {72, &model->envelopes[0].attack}, {89, &model->envelopes[1].mode},
      {90, &model->legacyMidi.modWheel.value}, {91, &model->legacyMidi.pitchWheel.value},
      {100, &model->legacyMidi.sources[8].value}, {101, &model->defaultsModel.enabled}, {102, &model->outputMode},
      {103, &model->pitch.lowestNote}, {107, &model->pitch.threshold}, {110, &model->legacyMidi.outputs[2].value},
      {111, &model->midi.pitchWheel}, {112, &model->midi.modWheel.modWheel},
      {113, &model->automation.slot(0).value}, {148, &model->automation.slot(35).value},
      {149, &model->master.mainGain}, {150, &model->master.mainMix}, {151, &model->automation.slot(36).value},
      {178, &model->automation.slot(63).value}};
  for (const Case& c : cases) {
    EXPECT_EQ(model->automatableParameter(c.index).get(), c.parameter) << c.index;
    // The reverse direction: the parameter itself must carry the index under which the table lists
    // it.
    EXPECT_EQ(c.parameter->automationIndex, c.index);
  }
  EXPECT_FLOAT_EQ(model->automatableParameter(0)->getRawData().asFloat(), 169.0f);
  EXPECT_FLOAT_EQ(model->automatableParameter(3)->getRawData().asFloat(), 4040.0f);
  // An index of -1 marks a parameter that has no place in the host's list.
  EXPECT_EQ(model->lanes[0].enabled.automationIndex, -1);
  EXPECT_EQ(model->gto.automationIndex, -1);
}

// A range holds the first version, the last version and the level. In these cases the first
// version never falls as the slot number rises, so parts of one component can lie far apart: the
// source of globals slot 0 is at 125, from version 0, while its curve is at 545, from version
// 1045. A range that ends at 1001 belongs to a slot that later versions no longer store.
TEST_F(ModelFixture, SlotsNameTheirParametersAndRangeSets) {
  struct Case { int slot; ParameterBase* parameter; VersionRange range; };
  const Case cases[] = {
      {0, &model->splitFrequency[0], {0, 1058, 2}}, {4, &model->dspLatency, {0, 1001, 2}},
      {5, &model->speed, {0, 1058, 2}}, {6, &model->lanes[0].enabled, {0, 1058, 2}},
      {13, &model->lanes[0].vuLevel, {0, 1001, 2}}, {61, &model->lanes[6].vuLevel, {0, 1001, 2}},
      {62, &model->macros[0].value, {0, 1058, 2}}, {79, &model->lfos[0].inputLevel, {0, 1001, 2}},
      {110, &model->legacyMidi.modWheel.value, {0, 1058, 2}}, {121, &model->globalsModel.activeModulations, {0, 1058, 2}},
      {125, &model->globalsModel.slot(0).source, {0, 1058, 2}}, {424, &model->globalsModel.slot(99).amount, {0, 1058, 2}},
      {425, &model->defaultsModel.reserved, {1001, 1002, 2}}, {427, &model->defaultsModel.enabled, {1003, 1058, 2}},
      {428, &model->outputMode, {1009, 1058, 1}}, {529, &model->pitch.lowestNote, {1009, 1058, 2}},
      {535, &model->defaultsModel.minimized, {1013, 1058, 1}},
      {536, &model->defaultsModel.useLowPrecisionLogicWorkaround, {1033, 1058, 1}},
      {539, &model->defaultsModel.locked, {1042, 1058, 2}}, {545, &model->globalsModel.slot(0).curve, {1045, 1058, 2}},
      {745, &model->defaultsModel.parentGroup, {1045, 1058, 1}}, {746, &model->macros[0].rangeMode, {1045, 1058, 2}},
      {754, &model->modulators[0].type, {1045, 1058, 2}}, {787, &model->modulators[0].random.depth, {1045, 1058, 2}},
      {806, &model->modulators[0].velocity.velocityMode, {1045, 1058, 2}},
      {807, &model->modulators[1].type, {1045, 1058, 2}}, {2449, &model->modulators[31].velocity.velocityMode, {1045, 1058, 2}},
      {2451, &model->midi.modWheel.modWheel, {1045, 1058, 2}}, {4532, &model->automation.slot(0).value, {1045, 1058, 1}},
      {4568, &model->master.mainGain, {1046, 1058, 2}}, {4573, &model->master.mainMix, {1046, 1058, 2}},
      {4575, &model->modulators[0].lfo.frame, {1047, 1058, 2}}, {4607, &model->automation.slot(36).value, {1048, 1058, 1}},
      {4635, &model->modulators[0].curveModulator.speed, {1049, 1058, 2}},
      {4795, &model->modulators[0].rate.length, {1050, 1058, 2}},
      {4943, &model->modulators[0].envelope.seamless, {1055, 1058, 2}},
      {5007, &model->modulators[0].slew.attack, {1057, 1058, 2}},
      {5102, &model->modulators[31].slew.link, {1058, 1058, 2}}};
  for (const Case& c : cases) {
    ASSERT_EQ(&model->flatParameterRef(c.slot), c.parameter) << c.slot;
    // This has to be an assertion that stops the test, because front() on an empty set is
    // undefined, and slots with empty sets do exist, as the loop below shows.
    ASSERT_EQ(c.parameter->versionRanges->size(), 1u) << c.slot;
    EXPECT_EQ(c.parameter->versionRanges->front(), c.range) << c.slot;
  }
  // These slots hold a parameter and count towards the 5103, but with an empty set they are
  // present in no version.
  for (int never : {122, 426, 429, 534, 537, 540, 544, 764, 4500, 4569, 4859, 4863, 4864, 4941, 4942})
    EXPECT_TRUE(model->flatParameterRef(never).versionRanges->empty()) << never;
}

// A table entry names a component by its position in the depth-first list and a parameter by its
// number within that component. Resolving the pair must lead to the same object as the direct
// accessor, so a shift in the component list breaks this table too.
TEST_F(ModelFixture, ModulationConfigurationTableMatchesTheGlobals) {
  for (int i = 0; i < 608; ++i) {
    const TableEntry& e = modulationConfigTable()[static_cast<std::size_t>(i)];
    EXPECT_EQ(model->componentAt(e.component)->rawParameter(e.parameter), &model->modulationConfigParameterRef(i));
    EXPECT_EQ(model->modulationConfigParameterRef(i).modulationConfigIndex, i);
  }
  // As with the host index, -1 stands for a parameter outside the table.
  EXPECT_EQ(model->speed.modulationConfigIndex, -1);
}

// Needs no model, since the slot table and the range sets are free functions. The cases sit on the
// edges of the ranges: slot 425 is stored in 1001 and 1002 but not in 1000 or 1003, and slot 4 is
// present in 1001 and gone by 1058.
TEST(BraidlineTables, PresenceByVersionAndKind) {
  struct Case { int slot; int version; int kind; bool present; };
  const Case cases[] = {
      {0, 1058, 1, true},  {5, 1058, 2, true},  {4, 1058, 1, false}, {4, 1001, 1, true},
      {125, 1044, 1, true}, {545, 1044, 1, false}, {545, 1045, 2, true},
      {428, 1009, 1, true}, {428, 1008, 1, false}, {428, 1058, 2, false},
      {425, 1001, 1, true}, {425, 1002, 2, true}, {425, 1003, 1, false}, {425, 1000, 1, false},
      {122, 1058, 1, false}, {4569, 1030, 1, false}, {4568, 1045, 1, false}, {4568, 1046, 2, true}};
  for (const Case& c : cases) {
    // The slot table does not hold the ranges themselves but a key, which rangeSet() turns into
    // the set.
    const VersionRanges& set = rangeSet(parameterSlotTable()[static_cast<std::size_t>(c.slot)].rangeSet);
    EXPECT_EQ(present(set, c.version, c.kind), c.present) << c.slot << " v" << c.version << " k" << c.kind;
  }
}

TEST_F(ModelFixture, ListsAndSourcesInTheirOrder) {
  EXPECT_EQ(model->rawInputSourceSlot(0), &model->lfos[0].inputSource);
  EXPECT_EQ(model->rawInputSourceSlot(4), &model->pitch.inputSource);
  EXPECT_EQ(model->rawInputSourceSlot(36), &model->modulators[31].audioSource);
  EXPECT_EQ(model->pitch.inputSource.getVersionRanges(), (VersionRanges{{1009, 1058, 2}}));
  // Names are not unique, as ids 0 and 24 share one, so a source has to be identified by its id.
  struct Source { int id; const wchar_t* name; ModulationSourceEditorModel* s; };
  const Source sources[] = {{0, L"Modulation Source", &model->macros[0].source}, {8, L"LFO #", &model->lfos[0].source},
                            {11, L"ENV", &model->envelopes[1].source}, {12, L"Pitch", &model->pitch.source},
                            {13, L"Mod Wheel", &model->legacyMidi.modWheel.source},
                            {14, L"Pitch Wheel", &model->legacyMidi.pitchWheel.source},
                            {23, L"MIDI", &model->legacyMidi.sources[8].source},
                            {24, L"Modulation Source", &model->modulators[0].source},
                            {56, L"Mod Wheel", &model->midi.modWheel.source}};
  for (const Source& s : sources) {
    EXPECT_EQ(&model->modulationSourceDescriptor(s.id), s.s);
    EXPECT_EQ(s.s->id(), s.id);
    EXPECT_EQ(s.s->name(), s.name);
  }
  EXPECT_EQ(model->rawTextSlot(0), &model->macros[0].name);
  EXPECT_EQ(model->rawTextSlot(8), &model->modulators[0].curveName());
  EXPECT_EQ(model->rawTextSlot(10), &model->modulators[0].note.text);
  EXPECT_EQ(model->rawFlatDataSlot(0), &model->defaultsModel.automationMapping);
  EXPECT_EQ(model->rawFlatDataSlot(2), &model->modulators[0].random.curve);
  // The automation paths are split at slot 36 like the automation values: slots 0 to 35 fill 65 to
  // 100, and slot 36 continues at 197, after the entries that begin with the persisted reference
  // at 101.
  EXPECT_EQ(model->rawFlatDataSlot(65), &model->automation.slot(0).path);
  EXPECT_EQ(model->rawFlatDataSlot(101), &model->modulators[0].lfo.persistedReference);
  EXPECT_EQ(model->rawFlatDataSlot(197), &model->automation.slot(36).path);
  EXPECT_EQ(model->rawFlatDataSlot(225), &model->defaultsModel.masterDsp);
  EXPECT_EQ(model->rawFlatDataSlot(257), &model->modulators[31].dspSlot);
  for (int i = 0; i < 258; ++i) EXPECT_EQ(model->rawFlatDataSlot(i)->index, i);
  // Shown names count from one while the arrays count from zero, so lane 0 is "Lane 1" and voice
  // 63 is "Voice Info 64".
  for (int i = 0; i < 7; ++i) EXPECT_EQ(model->lanes[static_cast<std::size_t>(i)].getName(), L"Lane " + std::to_wstring(i + 1));
  EXPECT_EQ(model->voiceInfo[63].getName(), L"Voice Info 64");
  EXPECT_EQ(model->legacyMidi.getName(), L"MIDI");
}

// Builds its own model instead of using the fixture's, because it has to look at the state before
// the children are connected. A display block that was set stays invisible to displayBlock() until
// connectChildren() has run, although the extra state item is already counted.
TEST_F(ModelFixture, DisplayBlockEntryIsSetWhenChildrenConnect) {
  RootContext r;
  auto m = boost::make_shared<BraidlineEditorModel>(statefixtures::descriptor(), HostContext{HostVst2, &r, nullptr});
  auto block = boost::make_shared<BraidlineEditorModel::DisplayBlock>();
  m->setDisplayBlock(block);
  EXPECT_FALSE(m->displayBlock());
  EXPECT_EQ(m->extraStateItemCount(), 1);
  // The model is passed a weak pointer to itself, so a shared pointer must already own it at this
  // point.
  m->attach(boost::weak_ptr<EditorModel>(m), boost::weak_ptr<EditorModelComponent>());
  m->connectChildren();
  EXPECT_EQ(m->displayBlock(), block);
}

// --- components ----------------------------------------------------------------------------------

TEST_F(ModelFixture, ComponentShapes) {
  // The three numbers count a component's direct members only: a voice has 32 components, and the
  // legacy MIDI block 14. Among these cases only the lane has a global time offset parameter.
  struct Case { EditorModelComponent* c; int parameters; int sources; int components; bool gto; };
  const Case cases[] = {
      {&model->lanes[0], 10, 0, 0, true},       {&model->master, 6, 0, 0, false},
      {&model->voiceInfo[0], 0, 0, 32, false},   {&model->lfos[0], 10, 1, 0, false},
      {&model->envelopes[0], 10, 1, 0, false},   {&model->pitch, 7, 1, 0, false},
      {&model->legacyMidi, 0, 0, 14, false},     {&model->legacyMidi.sources[0], 1, 1, 0, false},
      {&model->legacyMidi.outputs[0], 1, 0, 0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.c->parameterCount(), c.parameters);
    EXPECT_EQ(c.c->modulationSourceCount(), c.sources);
    EXPECT_EQ(c.c->componentCount(), c.components);
    EXPECT_EQ(static_cast<bool>(c.c->globalTimeOffsetParameter()), c.gto);
  }
  EXPECT_EQ(model->lanes[2].globalTimeOffsetParameter().get(), &model->lanes[2].gto);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(model->voiceInfo[5].component(i)->getIndex(), i);
  // A child's own index is not its position in the parent. Components 2 to 10 are sources[0] to
  // sources[8], but their indices run 0 to 2 and then start again at 0, so sources[3] is component
  // 5 with index 0. The three outputs start at 0 once more. The loop begins at 2, so the first two
  // entries are not used.
  const int midiIndexes[14] = {0, 0, 0, 1, 2, 0, 1, 2, 3, 4, 5, 0, 1, 2};
  for (int i = 2; i < 14; ++i) EXPECT_EQ(model->legacyMidi.rawComponent(i)->getIndex(), midiIndexes[i]) << i;
  EXPECT_EQ(model->lfos[0].inputSource.selectedSourceId(), kMainInputId);
  EXPECT_EQ(model->lfos[0].inputSource.selectedName(), L"Note On");
  EXPECT_EQ(model->pitch.inputSource.selectedSourceId(), kMainInputId);
  EXPECT_EQ(model->lanes[0].knotlets.getPersistenceLevel(), 2);
}

TEST_F(ModelFixture, TextsAndMappings) {
  struct Case { ParameterBase* p; const wchar_t* text; float expected; };
  // Texts read back into values.
  const Case parsed[] = {
      {&model->outputMode, L"AUX", 2}, {&model->outputMode, L"main + a", 1}, {&model->outputMode, L"m", 0},
      {&model->outputMode, L"x", 0}, {&model->lfos[0].retrigger, L"S", 2}, {&model->lfos[0].retrigger, L"O", 0},
      {&model->lfos[0].shape, L"sm", 4}, {&model->lfos[0].shape, L"SMOOTH", 4}, {&model->lfos[0].shape, L"s", 0},
      {&model->lfos[0].rateDenominator, L"1", 4}, {&model->lfos[0].rateDenominator, L"8T", 3},
      {&model->lfos[0].syncMode, L"Sync", 1}, {&model->envelopes[0].mode, L"rms", 1},
      {&model->envelopes[0].mode, L"ADS", 2}, {&model->envelopes[0].mode, L"x", 0},
      {&model->pitch.root, L"A4 (440.0\u202FHz)", 69}, {&model->pitch.lowestNote, L"Bb3", 58},
      {&model->pitch.lowestNote, L"60", 24},  // 12, held at the parameter's lowest note
      {&model->pitch.root, L"C8", 108}};
  // The cases run in order on one model, so a value stays until the next text for that parameter.
  // Choices match by their beginning, ignoring case, and the first match wins: "sm" gives 4 but
  // "s" gives 0. A text that matches nothing selects 0 and does not keep the old value, as "x"
  // shows after "ADS" had set 2.
  for (const Case& c : parsed) {
    c.p->setFromText(c.text);
    // The raw data has to be read as the type the parameter holds, so the value type picks the
    // accessor.
    const float v = c.p->getValueType() == typeid(float) ? c.p->getRawData().asFloat()
                                                         : static_cast<float>(c.p->getRawData().asInt());
    EXPECT_EQ(v, c.expected) << std::string(c.text, c.text + std::wcslen(c.text));
  }
  // Used directly, the formatters know nothing of a parameter's limits: "60" gives 12 here but 24
  // through the lowest note parameter. A note is 12 * (octave + 1) plus its semitone, so Bb3 is 48
  // + 10 = 58, and B#3 and Cb4 cross the octave to 60 and 59. Without an octave, 4 is assumed, and
  // an empty text gives C4.
  const PitchLimitFormatter<std::int32_t> limit;
  const PitchRootFormatter<std::int32_t> root;
  struct Note { const wchar_t* text; int note; };
  for (const Note& n : {Note{L"Bb3", 58}, Note{L"60", 12}, Note{L"C4", 60}, Note{L"c#4", 61}, Note{L"Eb2", 39},
                        Note{L"B#3", 60}, Note{L"Cb4", 59}, Note{L"G", 67}, Note{L"H4", 60}, Note{L"C 5", 72},
                        Note{L"C-1", 0}, Note{L"", 60}, Note{L"Db4", 61}})
    EXPECT_EQ(limit.parse(n.text), n.note) << n.note;
  for (const Note& n : {Note{L"C4", 60}, Note{L"B3", 59}, Note{L"B4", 71}, Note{L"C5", 72}, Note{L"B1", 35},
                        Note{L"C-1", 0}, Note{L"C8", 108}})
    EXPECT_EQ(limit.format(n.note), n.text);
  for (const Note& n : {Note{L"A4 (440.0\u202FHz)", 69}, Note{L"A1 (55.00\u202FHz)", 33}, Note{L"A3 (220.0\u202FHz)", 57},
                        Note{L"C4 (261.6\u202FHz)", 60}, Note{L"C1 (32.70\u202FHz)", 24}, Note{L"C6 (1047\u202FHz)", 84},
                        Note{L"C8 (4186\u202FHz)", 108}}) {
    // The frequency is 440 * 2^((note - 69) / 12), shown with four significant digits: note 33 is
    // three octaves below 69, so 440 / 8 gives 55.00. The text must also parse back to the same
    // note.
    EXPECT_EQ(root.format(n.note), n.text);
    EXPECT_EQ(root.parse(root.format(n.note)), n.note);
  }
  EXPECT_EQ(outputModeFormatter()->format(1), L"Main + Aux");
  // An index past the last choice gives an empty text.
  EXPECT_EQ(outputModeFormatter()->format(3), L"");
  EXPECT_EQ(model->lfos[0].syncMode.getFormatter()->format(1), L"sync");
  EXPECT_EQ(model->lfos[0].rateDenominator.getFormatter()->format(7), L"");

  // Normalised positions.
  EXPECT_NEAR(model->lanes[0].gain.getNormalized(), (std::log(1.05) - std::log(0.05)) / (std::log(3.2122777) - std::log(0.05)), 1e-5);
  // The gain scale is logarithmic with 0.05 added to the value, so that silence has a finite
  // position. The default gain of 1 gives ln(1.05 / 0.05) / ln(3.2122777 / 0.05) = 3.0445 / 4.1627
  // = 0.7314.
  EXPECT_NEAR(model->lanes[0].gain.getNormalized(), 0.7314, 1e-4);
  EXPECT_NEAR(model->envelopes[0].attack.getNormalized(), 0.316, 1e-3);
  EXPECT_NEAR(model->lfos[0].rate.getNormalized(), 0.3705, 1e-4);
  EXPECT_NEAR(model->speed.getNormalized(), 0.5, 1e-6);
  // The attack follows a fourth power with a top of 10: 10 * 0.5^4 = 0.625, and 0.1 lies at 0.316.
  // This moves envelope 0 off its default, so the default attack text further down is read from
  // envelope 1.
  model->envelopes[0].attack.setNormalized(0.5f, ChangeFlags::Interactive);
  EXPECT_NEAR(model->envelopes[0].attack.getValue(), 0.625f, 1e-6);
  model->lanes[0].gain.setNormalized(1.0f, ChangeFlags::Interactive);
  // The top of the range is the square root of 10, which is a gain of +10 dB.
  EXPECT_NEAR(model->lanes[0].gain.getValue(), 3.1622777f, 1e-5);
  model->lanes[0].gain.setNormalized(0.0f, ChangeFlags::Interactive);
  EXPECT_NEAR(model->lanes[0].gain.getValue(), 0.0f, 1e-6);
  // setValue() holds a value at the parameter's limits instead of refusing it: 200 becomes 108 and
  // 10 becomes 24.
  model->pitch.root.setValue(200, ChangeFlags::Interactive);
  EXPECT_EQ(model->pitch.root.getValue(), 108);
  model->pitch.lowestNote.setValue(10, ChangeFlags::Interactive);
  EXPECT_EQ(model->pitch.lowestNote.getValue(), 24);

  // Shown texts at the defaults.
  EXPECT_EQ(model->envelopes[1].attack.getText(), L"100\u202Fms");
  // The expected texts use the minus sign U+2212 and the narrow no-break space U+202F; a plain
  // hyphen or space would not compare equal.
  EXPECT_EQ(model->envelopes[0].threshold.getText(), L"\u221220.00\u202FdB");
  EXPECT_EQ(model->pitch.threshold.getText(), L"\u221250.00\u202FdB");
  EXPECT_EQ(model->envelopes[0].linear.getText(), L"Lin");
  // The mode was changed by the text cases above, and the last of them, "x", left it at 0, whose
  // text is "Peak".
  EXPECT_EQ(model->envelopes[0].mode.getText(), L"Peak");
  EXPECT_EQ(model->pitch.visible.getText(), L"false");
  EXPECT_EQ(model->pitch.sensitivity.getText(), L"50\u202F%");
}
