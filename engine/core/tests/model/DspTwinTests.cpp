/*
 * Pins down the fixed shape of the DSP-side models and of a few editor-side models. The first part
 * builds each twin and reads it by index, checking counts, start values, bounds and that its
 * parameter records lie inside the object; it also covers shared mappers and packed target ids.
 * The second part covers the automation slots, including the bytes a slot's path is written as and
 * read from, and the start values and texts of a modulation slot.
 */
#include <corvessa/model/ModulationDspModels.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace corvessa {
namespace {

TEST(DspTwins, ModulatorLayout) {
  ModulatorDspModel m;
  EXPECT_EQ(m.getParameterCount(), 14);
  EXPECT_EQ(m.getComponentCount(), 13);
  EXPECT_EQ(m.getParameter(0).value.asInt(), 0);         // Type: None
  EXPECT_EQ(m.getParameter(6).value.asFloat(), 1.0f);    // Depth
  EXPECT_EQ(m.getParameter(9).value.asFloat(), 1.0f);    // Gain
  EXPECT_EQ(m.getParameter(11).value.asInt(), -1);       // Parent Group Modulator
  // Compares addresses: indexed access must reach the named member itself, not a copy of it.
  EXPECT_EQ(&m.getComponent(2), &m.lfo);
  EXPECT_EQ(m.nameOf(9), L"Gain");
  EXPECT_TRUE(m.getParameter(9).modulatable);
  // The scale is logarithmic: the ends are 10 to the power -1.5 and 1.5, so 1 lies halfway.
  EXPECT_NEAR(m.getParameter(9).normalized, 0.5f, 1e-6f);  // 1 is the middle of 0.0316..31.6
}

TEST(DspTwins, GlobalsAndAutomation) {
  GlobalsDspModel g;
  EXPECT_EQ(g.getParameterCount(), 8);
  EXPECT_EQ(g.getComponentCount(), 100);
  AutomationDspModel a;
  EXPECT_EQ(a.getParameterCount(), 0);
  EXPECT_EQ(a.getComponentCount(), 64);
  EXPECT_EQ(a.slot(63).getParameterCount(), 2);
}

TEST(DspTwins, LfoStartValues) {
  LfoDspModel lfo;
  EXPECT_EQ(lfo.getParameter(2).value.asFloat(), 0.002f);
  EXPECT_EQ(lfo.getParameter(3).value.asFloat(), 0.0f);
  EXPECT_EQ(lfo.getComponentCount(), 1);
  EnvelopeDspModel env;
  EXPECT_EQ(env.getParameterCount(), 10);
  EXPECT_EQ(env.getParameter(1).value.asFloat(), 0.01f);
  RateDspModel rate;
  EXPECT_EQ(rate.getParameter(3).value.asInt(), 4);
}

// Each twin keeps its records and its sub-component table inside itself, so a model of many twins
// is one block: every record's address lies within the twin's own bytes.
template <class Twin>
void expectRecordsInside(const char* name) {
  // With the twin in a heap block of its own, a record kept in static storage or in a separate
  // allocation falls outside the byte range computed below.
  auto twin = std::make_unique<Twin>();
  const auto* first = reinterpret_cast<const unsigned char*>(twin.get());
  const auto* end = first + sizeof(Twin);
  // Stops a twin without parameters from passing with a loop that never ran.
  ASSERT_GT(twin->getParameterCount(), 0) << name;
  for (int i = 0; i < twin->getParameterCount(); ++i) {
    const auto* record = reinterpret_cast<const unsigned char*>(&twin->getParameter(i));
    EXPECT_TRUE(record >= first && record + sizeof(DspParameter) <= end) << name << " record " << i;
    EXPECT_FALSE(twin->nameOf(i).empty()) << name << " record " << i;
  }
  // The count itself is the first index past the end. For a twin without components the last check
  // asks for index 0, which must throw as well.
  EXPECT_THROW(twin->getParameter(twin->getParameterCount()), std::out_of_range) << name;
  EXPECT_THROW(twin->getParameter(-1), std::out_of_range) << name;
  EXPECT_THROW(twin->getComponent(twin->getComponentCount()), std::out_of_range) << name;
}

TEST(DspTwins, RecordsLiveInsideEachTwin) {
  expectRecordsInside<AudioFollowerDspModel>("AudioFollower");
  expectRecordsInside<SlewLimiterDspModel>("SlewLimiter");
  expectRecordsInside<VelocityDspModel>("Velocity");
  expectRecordsInside<MidiCcDspModel>("MidiCc");
  expectRecordsInside<NoteModulatorDspModel>("NoteModulator");
  expectRecordsInside<ReferenceDspModel>("Reference");
  expectRecordsInside<CurveLoopDspModel>("CurveLoop");
  expectRecordsInside<RandomDspModel>("Random");
  expectRecordsInside<TriggerDspModel>("Trigger");
  expectRecordsInside<MidiModWheelDspModel>("MidiModWheel");
  expectRecordsInside<ModulatorHistoryDspModel>("ModulatorHistory");
  expectRecordsInside<GridSettingsDspModel>("GridSettings");
  expectRecordsInside<MacroModulatorDspModel>("MacroModulator");
  expectRecordsInside<RateDspModel>("Rate");
  expectRecordsInside<EnvelopeDspModel>("Envelope");
  expectRecordsInside<PitchTrackerDspModel>("PitchTracker");
  expectRecordsInside<UtilityMultiplyDspModel>("UtilityMultiply");
  expectRecordsInside<MidiDspModel>("Midi");
  expectRecordsInside<CurveModulatorDspModel>("CurveModulator");
  expectRecordsInside<LfoDspModel>("Lfo");
  expectRecordsInside<ModulatorDspModel>("Modulator");
  expectRecordsInside<AutomationSlotDspModel>("AutomationSlot");
}

TEST(DspTwins, SharedMappersPerKind) {
  const TwinRow a{L"A", TwinMapper::Lin, -1, 1}, b{L"B", TwinMapper::Lin, -1, 1}, c{L"C", TwinMapper::Lin, 0, 1};
  // a and b differ only in their label, so they share one mapper object; the range of c starts at
  // 0 instead of -1, so it needs another.
  EXPECT_EQ(twinMapper(a), twinMapper(b));
  EXPECT_NE(twinMapper(a), twinMapper(c));
}

TEST(ModulationIds, PackedValues) {
  // The second field goes into the upper 16 bits: 5 * 65536 + 65535 = 393215. The extra
  // parentheses keep the macro from splitting its argument at the comma inside the braces.
  EXPECT_EQ((ModulationTargetId{0xFFFF, 5}.packed()), 393215u);
  EXPECT_EQ((ModulationTargetId{0xFFFD, 7}.packed()), 524285u);
}

}  // namespace
}  // namespace corvessa

#include <corvessa/model/Components.h>

#include <sstream>

namespace corvessa {
namespace {

TEST(AutomationEditorModel, SixtyFourSlotsInOrder) {
  AutomationEditorModel a;
  EXPECT_EQ(a.componentCount(), 64);
  EXPECT_EQ(a.parameterCount(), 0);
  EXPECT_EQ(a.dataSlotCount(), 0);
  // Each slot's own index must equal its position among the components.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(a.rawComponent(i)->getIndex(), i);
  EXPECT_EQ(a.slot(0).value.level, 1);
  EXPECT_EQ(a.slot(0).gto.getName(), L"GTO");
}

TEST(AutomationEditorModel, PathSlotStreamForm) {
  AutomationSlotEditorModel s;
  s.path.setValue(boost::shared_ptr<const ParameterPath>(new ParameterPath(u"Lane 1", 7)), 0);
  std::ostringstream out;
  // One context type serves both directions: the writer gets a null input stream, the reader a
  // null output stream.
  StateReadContext w{6, 1058, nullptr, &out, 1};
  s.path.writeState(w);
  // "Lane 1" is six UTF-16 units, hence the 12 bytes; the whole blob is 25 bytes long.
  EXPECT_EQ(out.str().size(), 1u + 4 + 4 + 12 + 4);
  EXPECT_EQ(out.str()[0], 1);
  AutomationSlotEditorModel t;
  std::istringstream in(out.str());
  StateReadContext r{6, 1058, &in, nullptr, 1};
  t.path.readState(r);
  ASSERT_TRUE(t.path.get());
  EXPECT_EQ(*t.path.get(), ParameterPath(u"Lane 1", 7));
  // t still holds the path read above, so this shows that a lone zero presence byte clears a
  // filled slot.
  std::istringstream empty(std::string(1, '\0'));
  r.in = &empty;
  t.path.readState(r);
  EXPECT_FALSE(t.path.get());
}

// The slot's blob byte for byte: the presence byte, then version, unit count, the UTF-16 units
// and the index; the version read back may be any number.
TEST(AutomationEditorModel, PathSlotBytes) {
  AutomationSlotEditorModel s;
  s.path.setValue(boost::shared_ptr<const ParameterPath>(new ParameterPath(u"ABC", 7)), 0);
  std::ostringstream out;
  StateReadContext w{6, 1058, nullptr, &out, 1};
  s.path.writeState(w);
  // The length must be given because the literal contains zero bytes: 1 + 4 + 4 + 6 + 4 = 19.
  const std::string expected("\x01" "\x01\0\0\0" "\x03\0\0\0" "A\0B\0C\0" "\x07\0\0\0", 19);
  EXPECT_EQ(out.str(), expected);
  for (const char version : {'\0', '\x02', '\x7F'}) {
    std::string bytes = expected;
    // Byte 0 is the presence byte, so this changes the lowest byte of the version and leaves the
    // rest of the blob as it was.
    bytes[1] = version;
    AutomationSlotEditorModel t;
    std::istringstream in(bytes);
    StateReadContext r{6, 1058, &in, nullptr, 1};
    t.path.readState(r);
    ASSERT_TRUE(t.path.get()) << int(version);
    EXPECT_EQ(*t.path.get(), ParameterPath(u"ABC", 7)) << int(version);
  }
}

TEST(ModulationSlot, FreshValuesAndTexts) {
  ModulationEditorModel m;
  EXPECT_EQ(m.amount.getValue(), 0.0f);
  EXPECT_EQ(m.multiplier.getValue(), 1.0f);
  EXPECT_EQ(m.enabled.getValue(), 1);
  EXPECT_EQ(m.source.getText(), L"");
  // Typed text does not select a target: the slot keeps its default id even though "123" is a
  // number.
  m.target.setFromText(L"123");
  EXPECT_EQ(m.target.getValue(), ModulationTargetId{});
  m.amount.setValue(0.5f, 0);
  // The amount is shown as a percentage, and the gap before the sign is a narrow no-break space,
  // so an ordinary space would not match.
  EXPECT_EQ(m.amount.getText(), L"50\u202F%");
  EXPECT_TRUE(m.amount.ownUnitsModulation);
}

}  // namespace
}  // namespace corvessa
