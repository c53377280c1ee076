/*
 * Saves a Braidline plugin as state and as preset, once at its defaults and once after a fixed set
 * of edits, and compares the bytes with stored hex files. The saved bytes are then loaded into a
 * second, fresh plugin and saved again, which must give the same bytes. The test knotlets have to
 * be registered before the edits run, since the edits create knotlets by id.
 */
#include "GoldenStates.h"
#include "StateFixtures.h"
#include "TestKnotlets.h"

#include <corvessa/braidline/BraidlineController.h>
#include <corvessa/knotlets/KnotletInstance.h>

#include <gtest/gtest.h>

using namespace corvessa;
using namespace corvessa::braidline;
namespace golden = corvessa::lanehost::golden;

namespace {

// The controller is built from the instance's model and the address of its root, so the instance
// has to stay declared first: members are initialised in declaration order and destroyed in
// reverse.
struct Plugin {
  statefixtures::Instance instance;
  boost::shared_ptr<BraidlineController> controller =
      makeController<BraidlineController>(instance.model, HostContext{HostVst2, &instance.root, nullptr});
  BraidlineEditorModel& model() { return *instance.model; }
};

// Values away from the defaults in items of both levels: own parameters, several lanes with
// knotlets, macros, a modulator, routings to an own parameter and into a knotlet, automation.
void change(Plugin& p) {
  BraidlineEditorModel& m = p.model();
  m.splitFrequency[1].setValue(600.0f, ChangeFlags::Interactive);
  m.speed.setValue(10.0f, ChangeFlags::Interactive);
  m.outputMode.setValue(1, ChangeFlags::Interactive);
  m.lanes[0].gain.setValue(0.5f, ChangeFlags::Interactive);
  m.lanes[2].mute.setValue(1, ChangeFlags::Interactive);
  m.lanes[5].pan.setValue(-0.25f, ChangeFlags::Interactive);
  m.lanes[6].mix.setValue(0.75f, ChangeFlags::Interactive);
  m.master.mainMix.setValue(0.8f, ChangeFlags::Interactive);
  m.macros[2].name.setValue(L"Bass", ChangeFlags::Interactive);
  m.macros[1].value.setValue(0.4f, ChangeFlags::Interactive);
  m.modulators[3].type.setValue(2, ChangeFlags::Interactive);
  m.defaultsModel.minimized.setValue(1, ChangeFlags::Interactive);
  m.automation.slot(0).value.setValue(0.25f, ChangeFlags::Interactive);
  // The name expression advances n, so the latency line already sees the new count: the four
  // knotlets are named Delaya to Delayd and get latencies 10, 20, 30 and 40. Lane 0 is listed
  // twice and so ends up with two of them.
  int n = 0;
  for (int lane : {0, 0, 3, 6}) {
    auto k = boost::make_shared<KnotletInstance>(braidline::test::kDelayKnotletId,
                                                 u"Delay" + std::u16string(1, static_cast<char16_t>(u'a' + n++)),
                                                 &p.instance.root);
    k->getEditorModel()->defaults().latency.setValue(10 * n, ChangeFlags::Interactive);
    m.lanes[static_cast<std::size_t>(lane)].knotlets.add(k);
  }
  auto own = m.addModulation({EditorModel::kOwnOwner, 0}, {EditorModel::kOwnOwner, 9});
  ASSERT_TRUE(own);
  own->amount.setValue(0.3f, ChangeFlags::Interactive);
  auto inner = m.addModulation({EditorModel::kOwnOwner, 20}, {u'a', 3});
  ASSERT_TRUE(inner);
  inner->amount.setValue(-0.5f, ChangeFlags::Interactive);
  p.controller->getPresetMetadata().setDescription(L"Golden");
}

struct GoldenState : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(braidline::test::registerTestKnotlets()); }
};

}  // namespace

TEST_F(GoldenState, SavedStatesMatchTheStoredBytesAndReadBackUnchanged) {
  struct Case { const char* file; bool changed; bool preset; };
  const Case cases[] = {{"braidline-golden-default-state.hex", false, false},
                        {"braidline-golden-default-preset.hex", false, true},
                        {"braidline-golden-changed-state.hex", true, false},
                        {"braidline-golden-changed-preset.hex", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Plugin a;
    if (c.changed) change(a);
    const std::string bytes = golden::save(*a.controller, c.preset);
    golden::expectMatchesFile(bytes, BRAIDLINE_TEST_DATA, c.file);

    Plugin b;
    ASSERT_TRUE(golden::load(*b.controller, bytes, c.preset));
    // Compared as a bool so that a failure does not print two binary strings.
    EXPECT_TRUE(golden::save(*b.controller, c.preset) == bytes);
    // The expected counts follow from change(): it put two knotlets in lane 0 and one in lane 6,
    // and added two modulations.
    if (c.changed) {
      EXPECT_EQ(b.model().lanes[0].knotlets.size(), 2);
      EXPECT_EQ(b.model().lanes[6].knotlets.size(), 1);
      EXPECT_EQ(b.model().macros[2].name.value(), L"Bass");
      EXPECT_EQ(b.model().globalsModel.activeModulations.getValue(), 2);
    }
  }
}
