/*
 * Exercises the tie between automation slots on the host side and the parameters of a knotlet.
 * SetUp joins the slots and the automation controller to the host's model; a test then adds the
 * knotlet as knot1 and assigns a slot through the root context or by writing the slot's path. The
 * outcome is read back from the slot's value name and from the mapping published in the defaults
 * model. Assigned slots need the knotlet in the root context to bind, so addKnotlet runs before
 * the assignments. The last test counts events to show that slot and target do not echo each
 * other.
 */
#include "StateSupport.h"

#include <corvessa/state/AutomationController.h>
#include <corvessa/state/ModelSynchronizer.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>

using namespace corvessa;
using namespace corvessa::test;

namespace {

struct AutomationFixture : ::testing::Test {
  Instance host;
  boost::shared_ptr<AutomationEditorModel> slots = boost::make_shared<AutomationEditorModel>();
  boost::shared_ptr<AutomationController> automation = boost::make_shared<AutomationController>();
  boost::shared_ptr<TestEffectModel> knotletModel;
  boost::shared_ptr<TestController> knotlet;
  static constexpr int kGain = 1;

  void SetUp() override { automation->setModel(host.model, slots); }
  // The instance name is set before addController, because entering the root context starts a
  // binding run and slot paths refer to the knotlet as knot1.
  void addKnotlet() {
    knotletModel = makeEditorModel<TestEffectModel>(testDescriptor(), HostContext{HostKnotlet, &host.root, nullptr});
    knotletModel->setInstanceName(u"knot1");
    knotlet = makeController<TestController>(knotletModel, HostContext{HostKnotlet, &host.root, nullptr});
    host.root.addController(knotlet);
  }
  // Reads the published mapping anew on each call and returns a raw pointer that owns nothing.
  // Null means that no slot is bound.
  const AutomationMapping* mapping() { return host.model->defaults().automationMapping.get().get(); }
};

TEST_F(AutomationFixture, NamesAndLabels) {
  EXPECT_EQ(slots->slot(0).getName(), L"Automation slot 1");
  EXPECT_EQ(slots->slot(63).getName(), L"Automation slot 64");
  EXPECT_EQ(slots->slot(5).value.getName(), L"Value");
  EXPECT_EQ(mapping(), nullptr);
  addKnotlet();  // a controller enters the root context: the first binding run
  EXPECT_EQ(slots->slot(0).value.getName(), L"Slot 1");
  EXPECT_EQ(slots->slot(63).value.getName(), L"Slot 64");
  EXPECT_EQ(mapping(), nullptr);  // nothing bound: the published mapping is empty
}

TEST_F(AutomationFixture, AssignBindUnbindAndRebind) {
  addKnotlet();
  // The binding names the synchroniser behind the target model (never run here: only its address counts).
  ModelSynchronizer knotletSync;
  knotletModel->setSynchronizer(&knotletSync);
  // The value is set before the slot is assigned, so finding 128 in the slot further down shows
  // that binding copies the target's current value into it.
  knotletModel->gto.setValue(128, ChangeFlags::Interactive);
  host.root.setAutomationSlot(3, ParameterPath(u"knot1", kGain));
  EXPECT_EQ(slots->slot(3).value.getName(), L"Gain");
  ASSERT_TRUE(slots->slot(3).path.get());
  EXPECT_EQ(*slots->slot(3).path.get(), ParameterPath(u"knot1", kGain));
  ASSERT_NE(mapping(), nullptr);
  // The mapping lists bound slots only: the single entry at index 0 carries slot number 3.
  ASSERT_EQ(mapping()->size(), 1u);
  EXPECT_EQ((*mapping())[0].slot, 3);
  EXPECT_EQ((*mapping())[0].targetParameter, kGain);
  EXPECT_EQ((*mapping())[0].sourceParameter, slots->slot(3).value.index);
  EXPECT_EQ((*mapping())[0].targetSynchronizer, &knotletSync);
  EXPECT_EQ(slots->slot(3).gto.getValue(), 128);

  host.root.removeController(knotlet);
  // knotletSync is local to this test while knotletModel is a fixture member and outlives it, so
  // the pointer has to be cleared before the test ends.
  knotletModel->setSynchronizer(nullptr);
  EXPECT_EQ(slots->slot(3).value.getName(), L"Slot 4");
  EXPECT_TRUE(slots->slot(3).path.get());  // the slot keeps its path
  EXPECT_EQ(mapping(), nullptr);
  host.root.addController(knotlet);
  EXPECT_EQ(slots->slot(3).value.getName(), L"Gain");
}

TEST_F(AutomationFixture, LoadingAPathAssignsTheSlot) {
  addKnotlet();
  // This takes the opposite way to setAutomationSlot: the path is written into the slot, as a
  // state load does, and must arrive in the root context's slot table.
  slots->slot(7).path.setValue(boost::make_shared<const ParameterPath>(u"knot1", 2), ChangeFlags::FromState);
  EXPECT_EQ(host.root.getAutomationSlots()[7], ParameterPath(u"knot1", 2));
  EXPECT_EQ(slots->slot(7).value.getName(), L"Mix");
  slots->slot(7).path.setValue({}, ChangeFlags::FromState);
  EXPECT_TRUE(host.root.getAutomationSlots()[7].isEmpty());
  EXPECT_EQ(slots->slot(7).value.getName(), L"Slot 8");
}

TEST_F(AutomationFixture, OutOfRangeIndexBindsNothing) {
  addKnotlet();
  // The knotlet is found but has no parameter 100000, so the slot falls back to its unbound name
  // and adds no mapping entry.
  host.root.setAutomationSlot(2, ParameterPath(u"knot1", 100000));
  EXPECT_EQ(slots->slot(2).value.getName(), L"Slot 3");
  EXPECT_EQ(mapping(), nullptr);
}

TEST_F(AutomationFixture, MirrorsDoNotFeedEachOther) {
  addKnotlet();
  host.root.setAutomationSlot(0, ParameterPath(u"knot1", kGain));
  FloatParameter& value = slots->slot(0).value;
  int begins = 0, ends = 0, slotChanges = 0, targetChanges = 0;
  const EventToken token = boost::shared_ptr<int>(new int);
  value.editBeginEvent.thenPlain(token, [&] { ++begins; });
  value.editEndEvent.thenPlain(token, [&] { ++ends; });
  value.changedEvent.thenPlain(token, [&] { ++slotChanges; }, 0xFFFFFFFF);
  knotletModel->gain.changedEvent.thenPlain(token, [&] { ++targetChanges; }, 0xFFFFFFFF);

  // Two begins followed by one end must reach the slot as a single begin and end pair, so a
  // repeated begin is not passed on.
  knotletModel->gain.editBeginEvent.fire(knotletModel->gain);
  knotletModel->gain.editBeginEvent.fire(knotletModel->gain);
  knotletModel->gain.editEndEvent.fire(knotletModel->gain);
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);

  // Host automation of the slot (flags 1) sets the target, which does not come back.
  value.setValue(0.75f, ChangeFlags::FromDspOrHost);
  // Both value pairs checked here fit a linear range of 48 that starts at -24: 0.75 gives -24 +
  // 0.75 * 48 = 12, and -24 gives 0.
  EXPECT_FLOAT_EQ(knotletModel->gain.getValue(), 12.0f);
  EXPECT_EQ(slotChanges, 1);
  EXPECT_EQ(targetChanges, 1);
  // An editor change of the target (flags 2) moves the slot, which does not go back.
  knotletModel->gain.setValue(-24.0f, ChangeFlags::Interactive);
  EXPECT_FLOAT_EQ(value.getValue(), 0.0f);
  EXPECT_EQ(slotChanges, 2);
  EXPECT_EQ(targetChanges, 2);
}

}  // namespace
