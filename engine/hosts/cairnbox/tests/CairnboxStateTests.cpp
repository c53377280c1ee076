/*
 * Writes the Cairnbox editor model's state to memory, reads it back and checks what the read sets,
 * resets or leaves alone. The bytes come either from a model's own write or from craft, which
 * builds a chunk of a chosen version, kind and format from parameter indices and raw values. Kind
 * 1 is a whole state, kind 2 a preset. The reader is told format, version and kind beside the
 * bytes, so these must match how the bytes were made. Several targets get other values first, so
 * that a reset shows.
 */
#include "CairnboxFixtures.h"
#include "TestKnotlets.h"

#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/modeldata/ResourceReference.h>

#include <gtest/gtest.h>

using namespace corvessa;
using namespace corvessa::cairnbox;
using namespace corvessa::cairnbox::fixtures;

namespace {

// Values away from the defaults in items of both levels, lanes 1 and 7 with knotlets.
void change(CairnboxEditorModel& m, RootContext& root) {
  m.routing[0].setValue(1, ChangeFlags::Interactive);
  m.routing[5].setValue(1, ChangeFlags::Interactive);
  m.lanes[0].gain.setValue(0.5f, ChangeFlags::Interactive);
  m.lanes[6].pan.setValue(-0.25f, ChangeFlags::Interactive);
  m.master.mainMix.setValue(0.75f, ChangeFlags::Interactive);
  m.macros[2].name.setValue(L"Bass", ChangeFlags::Interactive);
  m.modulators[3].type.setValue(2, ChangeFlags::Interactive);
  m.globalsModel.slot(4).amount.setValue(0.3f, ChangeFlags::Interactive);
  m.defaultsModel.minimized.setValue(1, ChangeFlags::Interactive);
  m.defaultsModel.parentGroup.setValue(3, ChangeFlags::Interactive);
  m.automation.slot(0).value.setValue(0.25f, ChangeFlags::Interactive);
  // An empty path is enough: the tests ask only whether slot 40 holds a pointer.
  m.automation.slot(40).path.setValue(boost::make_shared<const ParameterPath>(), 0);
  int n = 0;
  for (int lane : {0, 0, 6}) {
    auto k = boost::make_shared<KnotletInstance>(braidline::test::kDelayKnotletId,
                                                 u"Delay" + std::u16string(1, static_cast<char16_t>(u'a' + n++)), &root);
    // n was already raised while the name was built, so the knotlets ending in a, b and c get
    // latencies 10, 20 and 30.
    k->getEditorModel()->defaults().latency.setValue(10 * n, ChangeFlags::Interactive);
    m.lanes[static_cast<std::size_t>(lane)].knotlets.add(k);
  }
}

struct StateTest : ::testing::Test {
  // Runs before each test, so registering must also succeed when repeated in one process. A failed
  // assertion here skips the test body.
  void SetUp() override { ASSERT_TRUE(braidline::test::registerTestKnotlets()); }
};

}  // namespace

TEST_F(StateTest, WholeStatesAndPresetsRoundTripByteForByte) {
  Instance a;
  change(*a.model, a.root);
  for (int kind : {1, 2}) {
    const std::string bytes = a.write(kind);
    Instance b;
    // Taken before the read, because the check below is on the increase, not on an absolute
    // number.
    const int before = b.model->globalsModel.modulationConfigurationVersion.getValue();
    b.read(bytes, 6, 1051, kind);
    // Compared as a bool, so a mismatch prints the kind and not two binary strings.
    EXPECT_TRUE(b.write(kind) == bytes) << kind;
    EXPECT_EQ(b.model->globalsModel.modulationConfigurationVersion.getValue(), before + 1) << kind;
    EXPECT_EQ(b.model->lanes[0].knotlets.size(), 2) << kind;
    EXPECT_EQ(b.model->lanes[6].knotlets.size(), 1) << kind;
    EXPECT_EQ(b.model->macros[2].name.value(), L"Bass");
  }
}

TEST_F(StateTest, APresetLeavesTheWholeStateItemsAlone) {
  Instance a;
  change(*a.model, a.root);
  const std::string preset = a.write(2), whole = a.write(1);
  EXPECT_LT(preset.size(), whole.size());
  Instance b;
  b.model->defaultsModel.minimized.setValue(1, ChangeFlags::Interactive);
  b.model->automation.slot(1).value.setValue(0.5f, ChangeFlags::Interactive);
  b.read(preset, 6, 1051, 2);
  EXPECT_EQ(b.model->defaultsModel.minimized.getValue(), 1);  // untouched, not reset
  // The source had 3 here, so 0 shows that the preset did not bring it along.
  EXPECT_EQ(b.model->defaultsModel.parentGroup.getValue(), 0);
  EXPECT_EQ(b.model->automation.slot(0).value.getValue(), 0.0f);
  EXPECT_EQ(b.model->automation.slot(1).value.getValue(), 0.5f);
  EXPECT_FALSE(b.model->automation.slot(40).path.get());
  // Lane values do belong to a preset: this one arrives from the source.
  EXPECT_EQ(b.model->lanes[0].gain.getValue(), 0.5f);
  // The counterpart: the same source saved as a whole state does carry the three items the preset
  // left out.
  Instance c;
  c.read(whole, 6, 1051, 1);
  EXPECT_EQ(c.model->defaultsModel.parentGroup.getValue(), 3);
  EXPECT_EQ(c.model->automation.slot(0).value.getValue(), 0.25f);
  EXPECT_TRUE(c.model->automation.slot(40).path.get());
}

TEST_F(StateTest, OldChunksCarryWhatTheirVersionHeld) {
  {  // 1038: four lanes, three routing switches, macro texts, no modulator items.
    // Lanes lie 8 indices apart, with gain at offset 1 and pan at offset 2: kLane1 + 24 + 2 is
    // three lanes on, the pan of lanes[3].
    std::map<int, std::uint32_t> values{{1, 1u}, {kLane1 + 1, f(0.5f)}, {kLane1 + 24 + 2, f(0.5f)}, {508, 1u}};
    const std::string body = craft(1038, 1, 6, true, values, [](CairnboxEditorModel& m) {
      m.macros[0].name.setValue(L"Air", ChangeFlags::Interactive);
    });
    Instance b;
    // Filled first, so that items missing from the chunk must visibly fall back to their defaults.
    change(*b.model, b.root);
    b.read(body, 6, 1038, 1);
    CairnboxEditorModel& m = *b.model;
    EXPECT_EQ(m.routing[0].getValue(), 1);
    EXPECT_EQ(m.routing[5].getValue(), 0);  // absent: back to its default
    EXPECT_EQ(m.lanes[0].gain.getValue(), 0.5f);
    EXPECT_EQ(m.lanes[3].pan.getValue(), 0.5f);
    // Was -0.25 before the read.
    EXPECT_EQ(m.lanes[6].pan.getValue(), 0.0f);
    EXPECT_EQ(m.modulators[3].type.getValue(), 0);
    EXPECT_EQ(m.macros[0].name.value(), L"Air");
    // "Bass" gives way to the empty text the chunk holds for this macro.
    EXPECT_EQ(m.macros[2].name.value(), L"");
    EXPECT_EQ(m.lanes[0].knotlets.size(), 0);  // the chunk's lane 1 is empty
    EXPECT_EQ(m.lanes[6].knotlets.size(), 0);  // lanes 5 to 7 are not in a 1038 chunk
    EXPECT_EQ(m.defaultsModel.minimized.getValue(), 1);  // from 1007 on: in the chunk
    EXPECT_EQ(m.defaultsModel.parentGroup.getValue(), 0);  // from 1039 on: reset
  }
  {  // 1040: main gain and mix, but no LFO wavetable references: those are cleared.
    const std::string body = craft(1040, 1, 6, true, {{kMainGain, f(0.5f)}});
    Instance b;
    // Gives the read something to clear; a fresh model could not show the difference.
    b.model->modulators[0].lfo.persistedReference.setValue(
        boost::make_shared<const WavetableReference>(nullptr, ResourcePath{L"user", L"t.wav"}, false), 0);
    b.read(body, 6, 1040, 1);
    EXPECT_EQ(b.model->master.mainGain.getValue(), 0.5f);
    EXPECT_FALSE(b.model->modulators[0].lfo.persistedReference.get());
  }
}

TEST_F(StateTest, PresentWordAndFormatThree) {
  {  // Format 3: no present word, the first value comes first.
    const std::string body = craft(1051, 1, 3, true, {{1, 1u}});
    Instance b;
    b.read(body, 3, 1051, 1);
    EXPECT_EQ(b.model->routing[0].getValue(), 1);
  }
  {  // Present 0: no configuration values; those are reset and the rest read in order.
    const std::string body = craft(1051, 1, 6, false, {{kLane1 + 1, f(0.5f)}});
    Instance b;
    // Non-zero beforehand, so that the zeros expected below prove a reset.
    b.model->globalsModel.slot(3).amount.setValue(0.9f, ChangeFlags::Interactive);
    b.model->globalsModel.activeModulations.setValue(4, ChangeFlags::Interactive);
    b.read(body, 6, 1051, 1);
    EXPECT_EQ(b.model->globalsModel.slot(3).amount.getValue(), 0.0f);
    EXPECT_EQ(b.model->globalsModel.activeModulations.getValue(), 0);
    // Follows the configuration in the chunk: a reader that still consumed configuration values
    // would take the wrong bytes for this gain.
    EXPECT_EQ(b.model->lanes[0].gain.getValue(), 0.5f);
    EXPECT_EQ(b.model->defaultsModel.enabled.getValue(), 1);
  }
}

TEST_F(StateTest, EveryReadRaisesTheConfigurationVersionByOne) {
  // One instance takes all four reads, so the counter has to climb from its starting value by 1,
  // 2, 3 and 4.
  Instance b;
  int expected = b.model->globalsModel.modulationConfigurationVersion.getValue();
  for (int version : {1000, 1038, 1046, 1051}) {
    b.read(craft(version, 2, 6, true, {}), 6, version, 2);
    // EXPECT_EQ evaluates its arguments once, so expected grows by one per read.
    EXPECT_EQ(b.model->globalsModel.modulationConfigurationVersion.getValue(), ++expected) << version;
  }
}

TEST_F(StateTest, DamagedChunksAreRefused) {
  Instance a;
  change(*a.model, a.root);
  const std::string bytes = a.write(1);
  // Cut inside the present word, the values, the lane lists and the last data slot.
  for (std::size_t cut : {std::size_t{0}, std::size_t{2}, bytes.size() / 3, bytes.size() - 1}) {
    // A new instance for each cut, so no result depends on what an earlier failed read left
    // behind.
    Instance b;
    EXPECT_THROW(b.read(bytes.substr(0, cut), 6, 1051, 1), std::runtime_error) << cut;
  }
}

TEST_F(StateTest, InsideALaneTheModulationConfigurationIsStillStored) {
  // Declared before the models that are given its address, so it is destroyed after them.
  RootContext root;
  auto nested = makeEditorModel<CairnboxEditorModel>(descriptor(), HostContext{HostKnotlet, &root, nullptr});
  nested->globalsModel.slot(2).amount.setValue(0.4f, ChangeFlags::Interactive);
  std::ostringstream out;
  // The same context type serves both directions: writing leaves the input stream null, reading
  // below leaves the output null.
  StateReadContext write{6, 1051, nullptr, &out, 1};
  nested->writeState(write);
  Instance top;
  // The same single change as in the nested model, so the host context is the only intended
  // difference between the two.
  top.model->globalsModel.slot(2).amount.setValue(0.4f, ChangeFlags::Interactive);
  EXPECT_TRUE(out.str() == top.write(1));  // the same bytes as at top level, configuration included
  auto other = makeEditorModel<CairnboxEditorModel>(descriptor(), HostContext{HostKnotlet, &root, nullptr});
  const int before = other->globalsModel.modulationConfigurationVersion.getValue();
  std::istringstream in(out.str());
  StateReadContext read{6, 1051, &in, nullptr, 1};
  other->readState(read, true);
  EXPECT_EQ(other->globalsModel.slot(2).amount.getValue(), 0.4f);
  EXPECT_EQ(other->globalsModel.modulationConfigurationVersion.getValue(), before + 1);
}
