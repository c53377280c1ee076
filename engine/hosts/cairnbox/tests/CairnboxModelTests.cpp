/*
 * Pins the layout of the editor model: how many items each list has, which object sits at which
 * index, and which model version first stored it. Most tests compare addresses from an index
 * lookup with the named member, so a moved or swapped entry fails even where values are equal. The
 * rest cover change notification and the conversion between text, normalized and real values.
 * Saved chunks and host automation address items by these positions, which makes the tables a
 * compatibility contract.
 */
#include "CairnboxFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cwchar>
#include <set>

using namespace corvessa;
using namespace corvessa::cairnbox;
using namespace corvessa::cairnbox::fixtures;

namespace {

// The framework builds a new fixture for each test, so edits made in one test never reach another.
// instance must stay declared before m, because m is bound to the model that instance creates.
struct ModelTest : ::testing::Test {
  Instance instance;
  CairnboxEditorModel& m = *instance.model;

  std::wstring flatName(int position) {
    ParameterBase& p = m.flatParameterRef(position);
    return p.getName();
  }
  ParameterBase* host(int i) { return m.automatableParameter(i).get(); }
};

}  // namespace

TEST_F(ModelTest, ListsHaveTheirCounts) {
  // The counts bound the indices used in the later tests: flattened positions end at 5104, the
  // component list at 2861, host parameters at 173, data slots at 257 and modulation sources at
  // 56.
  EXPECT_EQ(m.parameterCount(), 10);
  EXPECT_EQ(m.componentCount(), 154);
  EXPECT_EQ(m.componentListCount(), 2862);
  EXPECT_EQ(m.flatParameterCount(), 5105);
  EXPECT_EQ(m.automatableParameterCount(), 174);
  EXPECT_EQ(m.modulationConfigParameterCount(), 608);
  EXPECT_EQ(m.inputSourceSlotCount(), 37);
  EXPECT_EQ(m.knotletListCount(), 7);
  EXPECT_EQ(m.textSlotCount(), 104);
  EXPECT_EQ(m.flatDataSlotCount(), 258);
  EXPECT_EQ(m.modulationSourceDescriptorCount(), 57);
  EXPECT_EQ(m.pluginId(), fourCharId("qcrn"));
  EXPECT_EQ(m.modelVersion(), 1051);
  EXPECT_EQ(m.globalTimeOffsetParameter().get(), &m.gto);
}

TEST_F(ModelTest, OwnParametersInOrder) {
  const wchar_t* names[10] = {L"Focused Voice", L"DSP Latency", L"Routing 1-2", L"Routing 2-3", L"Routing 3-4",
                              L"Routing 4-5",   L"Routing 5-6", L"Routing 6-7", L"Beat Phase",  L"GTO"};
  for (int i = 0; i < 10; ++i) {
    ParameterBase* p = m.rawParameter(i);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(), names[i]);
    // The raw bits are compared because they are zero for an integer 0, a false switch and a float
    // 0.0 alike, so one check serves parameters of different types.
    EXPECT_EQ(p->getRawData().bits, 0u) << i;  // every one off or 0 on a new model
    EXPECT_FALSE(p->modulatable);
    // Indices 2 to 7 are the six routing switches, the only own parameters here with level 2. GTO
    // at index 9 shares their sync direction but not their level.
    const bool routing = i >= 2 && i <= 7;
    EXPECT_EQ(p->level, routing ? 2 : 0) << i;
    // The conditional binds more loosely than ||, so this reads as (routing || i == 9) ? 1 : 2.
    EXPECT_EQ(p->syncDirection, routing || i == 9 ? 1 : 2) << i;
    EXPECT_EQ(p->ownUnitsModulation, !routing) << i;
  }
  EXPECT_EQ(m.routing[3].getDescription(), L"Process lane 4 and 5 in parallel instead of in sequence.");
  // Each routing switch has mapper and formatter objects of its own, shared by every model.
  Instance other;
  EXPECT_NE(m.routing[0].getFormatter(), m.routing[1].getFormatter());
  EXPECT_EQ(m.routing[0].getFormatter(), other.model->routing[0].getFormatter());
  EXPECT_EQ(m.routing[0].getText(), L"false");
  struct Case { const wchar_t* text; int value; };
  // Text counts as true when it is a non-empty beginning of "true" in either case. Longer text
  // such as "truex" does not match, and what does not match gives 0.
  for (const Case c : {Case{L"t", 1}, Case{L"TRUE", 1}, Case{L"tr", 1}, Case{L"", 0}, Case{L"truex", 0}, Case{L"yes", 0}}) {
    // Starting from the opposite value proves that parsing writes a result. For "yes" the switch
    // is first set to 1, so a parser that ignored unknown text would leave 1 and fail.
    m.routing[0].setValue(1 - c.value, ChangeFlags::Interactive);
    m.routing[0].setFromText(c.text);
    EXPECT_EQ(m.routing[0].getValue(), c.value) << std::string(c.text, c.text + std::wcslen(c.text));
  }
}

TEST_F(ModelTest, SubComponentsNamesAndNumbers) {
  struct Case { int position; const wchar_t* name; int index; };
  // The position counts through all direct sub-components, while the index restarts within each
  // group and is one below the number in the name: Voice Info 64 is at position 56 + 63 = 119 and
  // has index 63.
  for (const Case c : {Case{0, L"", 0}, Case{1, L"", 0}, Case{2, L"Lane 1", 0}, Case{8, L"Lane 7", 6},
                       Case{9, L"Macro 1", 0}, Case{48, L"Modulator 32", 31}, Case{49, L"LFO 1", 0}, Case{50, L"LFO 2", 1},
                       Case{52, L"ENV 2", 1}, Case{53, L"PITCH", 0}, Case{54, L"MIDI", 0}, Case{55, L"", 0},
                       Case{56, L"Voice Info 1", 0}, Case{119, L"Voice Info 64", 63}, Case{120, L"", 0},
                       Case{151, L"", 31}, Case{152, L"", 0}, Case{153, L"", 0}}) {
    EditorModelComponent* c1 = m.rawComponent(c.position);
    ASSERT_NE(c1, nullptr) << c.position;
    EXPECT_EQ(c1->getName(), c.name) << c.position;
    EXPECT_EQ(c1->getIndex(), c.index) << c.position;
  }
  EXPECT_EQ(m.rawComponent(153), &m.master);
  // Pre-order numbers of the tables.
  EXPECT_EQ(m.componentAt(0), &m);
  // In pre-order a component is numbered before its children, so a child added to one component
  // shifts the number of each component that follows it.
  EXPECT_EQ(m.componentAt(102), &m.defaultsModel);
  EXPECT_EQ(m.componentAt(103), &m.lanes[0]);
  EXPECT_EQ(m.componentAt(118), &m.modulators[0]);
  EXPECT_EQ(m.componentAt(635), &m.legacyMidi);
  EXPECT_EQ(m.componentAt(650), &m.midi);
  for (int n : {1, 2, 64})
    for (int h : {0, 1, 32}) {
      // A voice takes 33 numbers, its own and then its 32 positions. For n = 2 and h = 1 the
      // number is 652 + 33 + 1 = 686, the first position of the second voice; h = 0 means the
      // voice itself.
      EditorModelComponent* expected = &m.voiceInfo[static_cast<std::size_t>(n - 1)];
      if (h > 0) expected = &m.voiceInfo[static_cast<std::size_t>(n - 1)].positions[static_cast<std::size_t>(h - 1)];
      EXPECT_EQ(m.componentAt(652 + 33 * (n - 1) + h), expected) << n << "/" << h;
    }
  EXPECT_EQ(m.componentAt(2796), &m.automation);
  EXPECT_EQ(m.componentAt(2861), &m.master);
  // Parameter counts of the components.
  EXPECT_EQ(m.master.parameterCount(), 7);
  // The master has a time offset parameter of its own, separate from the model's gto checked in
  // the count test.
  EXPECT_EQ(m.master.globalTimeOffsetParameter().get(), &m.master.gto);
  EXPECT_EQ(m.master.gto.level, 0);
  EXPECT_EQ(m.lanes[0].parameterCount(), 10);
  EXPECT_EQ(m.pitch.parameterCount(), 7);
  EXPECT_EQ(m.voiceInfo[0].componentCount(), 32);
}

TEST_F(ModelTest, EveryParameterHasOneFlattenedPosition) {
  std::set<const ParameterBase*> seen;
  for (int i = 0; i < m.flatParameterCount(); ++i) {
    ParameterBase& p = m.flatParameterRef(i);
    // insert reports false for a pointer already in the set, so a parameter listed at two
    // positions fails at the second one.
    EXPECT_TRUE(seen.insert(&p).second) << i;
    EXPECT_EQ(p.index, i);
    // The position fills the upper 16 bits and the lower 16 bits are all ones, so position 1 packs
    // to 65536 + 65535 = 131071.
    EXPECT_EQ(p.targetId.packed(), static_cast<std::uint32_t>(i) * 65536u + 65535u);
  }
  // Every parameter of the tree is in the list, and the reserved position holds the Defaults'
  // placeholder, which no chunk ever carries.
  std::size_t total = 0;
  // Component 0 is the model itself, so its ten own parameters are part of the sum. With
  // duplicates ruled out above, equal totals mean that no parameter is missing from the flattened
  // list.
  for (int c = 0; c < m.componentListCount(); ++c) total += static_cast<std::size_t>(m.componentAt(c)->parameterCount());
  EXPECT_EQ(seen.size(), total);
  EXPECT_EQ(&m.flatParameterRef(CairnboxEditorModel::kEmptyPosition), m.defaultsModel.rawParameter(1));
  EXPECT_TRUE(m.flatParameterRef(CairnboxEditorModel::kEmptyPosition).versionRanges->empty());
  EXPECT_EQ(m.flatParameterRef(CairnboxEditorModel::kEmptyPosition).level, 0);
}

TEST_F(ModelTest, FlattenedPositionsAndRanges) {
  // A first of -1 stands for empty version ranges, meaning that no version stores the parameter;
  // the level is not compared for such a row.
  struct Case { int position; ParameterBase* p; int first; int level; };
  // Items added in a later version are placed after the existing ones instead of beside their
  // relatives: routing[2] is at 3 from version 0, but routing[3] is at 518 from version 1039.
  // Within a block the positions are regular, so the amount of slot 99 is 11 + 3 * 99 = 308, and
  // lane 4 starts at 311 + 24 = 335 with its solo at 341.
  const Case cases[] = {
      {0, &m.dspLatency, -1, 0},
      {1, &m.routing[0], 0, 2},
      {3, &m.routing[2], 0, 2},
      {4, &m.globalsModel.modulationConfigurationVersion, -1, 0},
      {9, &m.globalsModel.slot(0).source, 0, 2},
      {308, &m.globalsModel.slot(99).amount, 0, 2},
      {309, &m.defaultsModel.enabled, 0, 2},
      {311, &m.lanes[0].enabled, 0, 2},
      {318, &m.lanes[0].vuLevel, -1, 0},
      {341, &m.lanes[3].solo, 0, 2},
      {351, &m.lfos[0].rate, 0, 2},
      {370, &m.lfos[1].inputLevel, -1, 0},
      {389, &m.envelopes[1].mode, 0, 2},
      {391, &m.legacyMidi.modWheel.value, 0, 2},
      {401, &m.legacyMidi.sources[8].value, 0, 2},
      {402, &m.globalsModel.slot(0).multiplier, -1, 0},
      {502, &m.pitch.lowestNote, 1003, 2},
      {508, &m.defaultsModel.minimized, 1007, 1},
      {509, &m.defaultsModel.useLowPrecisionLogicWorkaround, 1027, 1},
      {512, &m.defaultsModel.locked, 1036, 2},
      {517, &m.focusedVoice, -1, 0},
      {518, &m.routing[3], 1039, 2},
      {520, &m.routing[5], 1039, 2},
      {721, &m.defaultsModel.parentGroup, 1039, 1},
      {722, &m.lanes[4].enabled, 1039, 2},
      {746, &m.macros[0].rangeMode, 1039, 2},
      {754, &m.modulators[0].type, 1039, 2},
      {2451, &m.midi.modWheel.modWheel, 1039, 2},
      {4532, &m.automation.slot(0).value, 1039, 1},
      {4568, &m.beatPhase, -1, 0},
      {4569, &m.master.mainGain, 1040, 2},
      {4574, &m.master.mainMix, 1040, 2},
      {4576, &m.modulators[0].lfo.frame, 1041, 2},
      {4608, &m.automation.slot(36).value, 1042, 1},
      {4636, &m.modulators[0].curveModulator.speed, 1043, 2},
      {4796, &m.modulators[0].rate.length, 1044, 2},
      {4860, &m.gto, -1, 0},
      {4879, &m.master.gto, -1, 0},
      {4944, &m.globalsModel.monoLegato, -1, 0},
      {4945, &m.modulators[0].envelope.seamless, 1049, 2},
      {5009, &m.modulators[0].slew.attack, 1050, 2},
      {5104, &m.modulators[31].slew.link, 1051, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(&m.flatParameterRef(c.position), c.p) << c.position;
    const VersionRanges& r = *c.p->versionRanges;
    if (c.first < 0) {
      EXPECT_TRUE(r.empty()) << c.position;
    } else {
      // The size is asserted before r[0] is read. Exactly one range is expected, running without a
      // gap up to the current version.
      ASSERT_EQ(r.size(), 1u) << c.position;
      EXPECT_EQ(r[0].firstVersion, c.first) << c.position;
      EXPECT_EQ(r[0].lastVersion, 1051) << c.position;
      EXPECT_EQ(r[0].level, c.level) << c.position;
    }
  }
  // The first version of the ranges never decreases along the list.
  int last = 0;
  for (int i = 0; i < m.flatParameterCount(); ++i) {
    const VersionRanges& r = *m.flatParameterRef(i).versionRanges;
    // Parameters that are never stored have no first version and may sit between any two others,
    // as beatPhase does at 4568 between entries from 1039 and 1040.
    if (r.empty()) continue;
    EXPECT_GE(r[0].firstVersion, last) << i;
    last = r[0].firstVersion;
  }
}

TEST_F(ModelTest, HostParametersInOrder) {
  struct Case { int index; ParameterBase* p; };
  // The host order also grows by appending. Slots 0 to 35 of the automation take 108 to 143, the
  // master follows at 144 and 145, and slot 36 continues at 146. Lanes contribute six entries
  // each, so the first four end at 24 and the last three fill 88 to 105.
  for (const Case c : {Case{0, &m.defaultsModel.enabled}, Case{1, &m.lanes[0].gain}, Case{24, &m.lanes[3].solo},
                       Case{25, &m.macros[0].value}, Case{33, &m.lfos[0].rate}, Case{68, &m.envelopes[1].mode},
                       Case{69, &m.legacyMidi.modWheel.value}, Case{70, &m.legacyMidi.pitchWheel.value},
                       Case{79, &m.legacyMidi.sources[8].value}, Case{80, &m.pitch.lowestNote},
                       Case{84, &m.pitch.threshold}, Case{87, &m.legacyMidi.outputs[2].value},
                       Case{88, &m.lanes[4].gain}, Case{105, &m.lanes[6].solo}, Case{106, &m.midi.pitchWheel},
                       Case{107, &m.midi.modWheel.modWheel}, Case{108, &m.automation.slot(0).value},
                       Case{143, &m.automation.slot(35).value}, Case{144, &m.master.mainGain},
                       Case{145, &m.master.mainMix}, Case{146, &m.automation.slot(36).value},
                       Case{173, &m.automation.slot(63).value}}) {
    EXPECT_EQ(host(c.index), c.p) << c.index;
    // The link is checked in both directions, since the parameter's stored index must lead back to
    // the list entry that holds it.
    EXPECT_EQ(c.p->automationIndex, c.index);
  }
}

TEST_F(ModelTest, SlotListsAndSources) {
  struct Range { int first; int level; };
  // Reduces the ranges to the first entry's version and level, with -1 for an empty set so that
  // never-stored slots can share the tables below.
  auto range = [](const VersionRanges& r) { return r.empty() ? Range{-1, 0} : Range{r[0].firstVersion, r[0].level}; };
  struct SlotCase { int i; int first; };
  for (const SlotCase c : {SlotCase{0, 0}, SlotCase{3, 0}, SlotCase{4, 1003}, SlotCase{5, 1039}, SlotCase{36, 1039}})
    EXPECT_EQ(range(m.rawInputSourceSlot(c.i)->getVersionRanges()).first, c.first) << c.i;
  EXPECT_EQ(m.rawInputSourceSlot(5), &m.modulators[0].audioSource);
  for (int l = 0; l < 7; ++l) {
    // The first four lanes have been stored since version 0 and the other three since 1039, so an
    // older chunk has no data for those three lists.
    EXPECT_EQ(range(m.rawKnotletList(l)->getVersionRanges()).first, l < 4 ? 0 : 1039) << l;
    EXPECT_EQ(m.rawKnotletList(l)->getPersistenceLevel(), 2);
  }
  EXPECT_EQ(m.rawTextSlot(0), &m.macros[0].name);
  EXPECT_EQ(range(m.rawTextSlot(7)->versionRanges()).first, 1037);
  EXPECT_EQ(m.rawTextSlot(10), &m.modulators[0].note.text);
  EXPECT_EQ(range(m.rawTextSlot(103)->versionRanges()).first, 1039);
  struct DataCase { int i; DataSlotEditorBase* slot; int first; int level; };
  // Slots are grouped by the version that added them. Two curves per modulator fill 1 to 64, the
  // first 36 automation paths 65 to 100, and three slots per modulator 101 to 196, which puts path
  // 36 at 101 + 3 * 32 = 197.
  for (const DataCase c : {DataCase{0, &m.defaultsModel.automationMapping, -1, 0}, DataCase{1, &m.modulators[0].lfo.curve, 1039, 2},
                           DataCase{64, &m.modulators[31].random.curve, 1039, 2}, DataCase{65, &m.automation.slot(0).path, 1039, 1},
                           DataCase{101, &m.modulators[0].lfo.persistedReference, 1041, 2},
                           DataCase{102, &m.modulators[0].lfo.loadedReference, -1, 0}, DataCase{103, &m.modulators[0].lfo.table, -1, 0},
                           DataCase{197, &m.automation.slot(36).path, 1042, 1}, DataCase{225, &m.defaultsModel.masterDsp, -1, 0},
                           DataCase{257, &m.modulators[31].dspSlot, -1, 0}}) {
    EXPECT_EQ(m.rawFlatDataSlot(c.i), c.slot) << c.i;
    EXPECT_EQ(c.slot->index, c.i);
    EXPECT_EQ(range(c.slot->getVersionRanges()).first, c.first) << c.i;
    EXPECT_EQ(c.slot->getPersistenceLevel(), c.level) << c.i;
  }
  struct SourceCase { int id; ModulationSourceEditorModel* s; const wchar_t* name; };
  // Names are not unique: ids 13 and 56 are both "Mod Wheel", and macros share a name with
  // modulators. Only the id tells such sources apart. Modulator sources start at 24, and 32 of
  // them lead to 56.
  for (const SourceCase c : {SourceCase{0, &m.macros[0].source, L"Modulation Source"}, SourceCase{8, &m.lfos[0].source, L"LFO"},
                             SourceCase{11, &m.envelopes[1].source, L"ENV"}, SourceCase{12, &m.pitch.source, L"Pitch"},
                             SourceCase{13, &m.legacyMidi.modWheel.source, L"Mod Wheel"},
                             SourceCase{14, &m.legacyMidi.pitchWheel.source, L"Pitch Wheel"},
                             SourceCase{23, &m.legacyMidi.sources[8].source, L"MIDI"},
                             SourceCase{24, &m.modulators[0].source, L"Modulation Source"},
                             SourceCase{56, &m.midi.modWheel.source, L"Mod Wheel"}}) {
    EXPECT_EQ(&m.modulationSourceDescriptor(c.id), c.s) << c.id;
    EXPECT_EQ(c.s->id(), c.id);
    EXPECT_EQ(c.s->name(), c.name);
  }
}

TEST_F(ModelTest, RoutingAndGtoChangesAreChangesOfTheModel) {
  int edits = 0;
  auto token = boost::make_shared<int>(0);
  m.stateEdited.then(token, [&](EditorModel&, const StateEditInfo&) { ++edits; });
  struct Case { ParameterBase* p; bool relayed; };
  for (const Case c : {Case{&m.routing[0], true}, Case{&m.routing[5], true}, Case{&m.focusedVoice, false},
                       Case{&m.dspLatency, false}, Case{&m.beatPhase, false}}) {
    // Only an increase is required, so a single change may raise more than one notification. The
    // count is taken afresh for each case, which keeps earlier edits out of the result.
    const int before = edits;
    // These parameters are 0 on a new model, so setting the upper end is a real change. The cases
    // expected to stay silent are therefore not silent merely because nothing moved.
    c.p->setNormalized(1.0f, ChangeFlags::Interactive);
    EXPECT_EQ(edits > before, c.relayed) << toUtf8(c.p->getName());
  }
}

TEST_F(ModelTest, TextsAndMappings) {
  // The character before Hz is U+202F, a narrow no-break space; an ordinary space would not
  // compare equal.
  EXPECT_EQ(m.pitch.root.getText(), L"A4 (440.0\u202FHz)");
  EXPECT_EQ(m.pitch.lowestNote.getText(), L"C2");
  EXPECT_EQ(m.pitch.highestNote.getText(), L"C6");
  // Gain at 1.0 (0 dB) and the ends of its range.
  EXPECT_NEAR(m.lanes[0].gain.getNormalized(), 0.7314, 1e-4);
  m.master.mainGain.setNormalized(0.5f, ChangeFlags::Interactive);
  // The mapping is not linear: the middle of the travel gives about 0.351, roughly -9.1 dB, while
  // unity gain sits near 0.73.
  EXPECT_NEAR(m.master.mainGain.getValue(), 0.3507666f, 1e-5);
  struct Case { ParameterBase* p; const wchar_t* text; int expected; };
  // A note is 12 * (octave + 1) plus its semitone, so Gb2 is 36 + 6 = 42. An unknown letter counts
  // as C, making H3 48, and empty text gives 60. List entries match by their beginning in either
  // case, and text that matches none gives 0.
  const Case parsed[] = {
      {&m.pitch.lowestNote, L"A4", 69},     {&m.pitch.lowestNote, L"a#4", 70}, {&m.pitch.lowestNote, L"Gb2", 42},
      {&m.pitch.lowestNote, L"H3", 48},     {&m.pitch.lowestNote, L"", 60},    {&m.pitch.lowestNote, L"C 4", 60},
      {&m.lfos[0].shape, L"sq", 2},         {&m.lfos[0].shape, L"st", 5},      {&m.lfos[0].shape, L"sinewave", 0},
      {&m.lfos[0].rateDenominator, L"8t", 3}, {&m.lfos[0].rateDenominator, L"3", 6},
      {&m.lfos[0].retrigger, L"s", 2},      {&m.envelopes[0].mode, L"r", 1},   {&m.envelopes[0].mode, L"x", 0},
      {&m.lfos[0].syncMode, L"F", 0},       {&m.lfos[0].syncMode, L"Sync", 1}};
  for (const Case& c : parsed) {
    // Values carry over between rows, which makes the fallbacks visible: "x" must bring the
    // envelope mode back to 0 after "r" has set it to 1, and "sinewave" must replace the 5 left by
    // "st".
    c.p->setFromText(c.text);
    EXPECT_EQ(c.p->getRawData().asInt(), c.expected) << toUtf8(c.text);
  }
  // The formatters are used directly here, so no parameter range can alter the parsed numbers.
  const PitchLimitFormatter<std::int32_t> limit;
  const PitchRootFormatter<std::int32_t> root;
  struct Note { const wchar_t* text; int note; };
  // "C x" has no octave number: octave 0.
  EXPECT_EQ(limit.parse(L"C x"), 12);
  // Far below the parameter's range the name and octave still read back as the same number.
  for (const Note n : {Note{L"C-3", -24}, Note{L"C#-3", -23}, Note{L"B-3", -13}, Note{L"C-1", 0}, Note{L"C8", 108}}) {
    // Negative notes need division that rounds down. For -13, floor(-13 / 12) is -2, giving octave
    // -3 and remainder 11, which is B; rounding toward zero would give octave -2.
    EXPECT_EQ(limit.format(n.note), n.text);
    EXPECT_EQ(limit.parse(n.text), n.note);
  }
  EXPECT_EQ(root.format(69), L"A4 (440.0\u202FHz)");
  // The root text also carries the frequency, so the parser must take the note from the front and
  // not be misled by the digits after it.
  EXPECT_EQ(root.parse(root.format(69)), 69);
  EXPECT_EQ(m.lfos[0].shape.getFormatter()->format(1), L"Triangle");
  // Index 5 is a valid shape, as "st" shows above, but 6 is past the end and gives empty text.
  EXPECT_EQ(m.lfos[0].shape.getFormatter()->format(6), L"");
  EXPECT_EQ(m.lfos[0].retrigger.getFormatter()->format(2), L"S & H");
  EXPECT_EQ(m.envelopes[0].mode.getFormatter()->format(1), L"RMS");
}
