/*
 * Pins the saved form of the plug-in byte for byte against stored files, then proves that loading
 * those bytes and saving again gives the same bytes. One controller is optionally edited and
 * saved, and a second one loads the result, so the two share nothing but the byte string.
 */
#include "CairnboxFixtures.h"
#include "GoldenStates.h"
#include "TestKnotlets.h"

#include <corvessa/knotlets/KnotletInstance.h>

#include <gtest/gtest.h>

using namespace corvessa;
using namespace corvessa::cairnbox;
namespace golden = corvessa::lanehost::golden;

namespace {

// Values away from the defaults in items of both levels: routings, several lanes with knotlets,
// macros, a modulator, routings to a lane and into a knotlet, automation.
void change(fixtures::Controlled& p) {
  CairnboxEditorModel& m = *p.model;
  m.routing[0].setValue(1, ChangeFlags::Interactive);
  m.routing[4].setValue(1, ChangeFlags::Interactive);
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
  int n = 0;
  // n rises while the name is built, so the latency line sees the new value: the knotlets are
  // Delaya to Delayd with latencies 10, 20, 30 and 40. Changing this list or its order changes the
  // bytes compared with the stored files.
  for (int lane : {0, 0, 3, 6}) {
    auto k = boost::make_shared<KnotletInstance>(braidline::test::kDelayKnotletId,
                                                 u"Delay" + std::u16string(1, static_cast<char16_t>(u'a' + n++)),
                                                 &p.root);
    k->getEditorModel()->defaults().latency.setValue(10 * n, ChangeFlags::Interactive);
    m.lanes[static_cast<std::size_t>(lane)].knotlets.add(k);
  }
  // The two modulations added from here on are the 2 that activeModulations must show after
  // loading. Each result is asserted before it is dereferenced.
  auto own = m.addModulation({EditorModel::kOwnOwner, 0}, {EditorModel::kOwnOwner, fixtures::kLane1Gain});
  ASSERT_TRUE(own);
  own->amount.setValue(0.3f, ChangeFlags::Interactive);
  auto inner = m.addModulation({EditorModel::kOwnOwner, 20}, {u'a', 3});
  ASSERT_TRUE(inner);
  inner->amount.setValue(-0.5f, ChangeFlags::Interactive);
  p.controller->getPresetMetadata().setDescription(L"Golden");
}

struct GoldenState : ::testing::Test {
  // A fatal failure in SetUp makes the framework skip the test body, so no knotlet is created
  // without its registration.
  void SetUp() override { ASSERT_TRUE(braidline::test::registerTestKnotlets()); }
};

}  // namespace

TEST_F(GoldenState, SavedStatesMatchTheStoredBytesAndReadBackUnchanged) {
  struct Case { const char* file; bool changed; bool preset; };
  const Case cases[] = {{"cairnbox-golden-default-state.hex", false, false},
                        {"cairnbox-golden-default-preset.hex", false, true},
                        {"cairnbox-golden-changed-state.hex", true, false},
                        {"cairnbox-golden-changed-preset.hex", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fixtures::Controlled a;
    if (c.changed) change(a);
    const std::string bytes = golden::save(*a.controller, c.preset);
    golden::expectMatchesFile(bytes, CAIRNBOX_TEST_DATA, c.file);

    // A new instance starts from defaults, so the changed values checked below can come only from
    // the loaded bytes.
    fixtures::Controlled b;
    ASSERT_TRUE(golden::load(*b.controller, bytes, c.preset));
    EXPECT_TRUE(golden::save(*b.controller, c.preset) == bytes);
    if (c.changed) {
      // These checks name the item that was lost, where the byte comparison only says that
      // something differs. Lane index 0 appears twice in the list used by change() and index 6
      // once.
      EXPECT_EQ(b.model->lanes[0].knotlets.size(), 2);
      EXPECT_EQ(b.model->lanes[6].knotlets.size(), 1);
      EXPECT_EQ(b.model->routing[4].getValue(), true);
      EXPECT_EQ(b.model->macros[2].name.value(), L"Bass");
      EXPECT_EQ(b.model->globalsModel.activeModulations.getValue(), 2);
    }
  }
}
