#include "StateSupport.h"

#include <corvessa/state/AutomationController.h>

#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

// Models and controllers can hand out shared pointers to themselves, and own listeners through
// their self reference, already while they are being built; the shared pointer that takes a new
// object over joins what was handed out before.

using namespace corvessa;
using namespace corvessa::test;

namespace {

TEST(SelfReference, AModelHandsOutPointersBeforeItIsOwnedAndItsOwnerJoinsThem) {
  RootContext root;
  auto* raw = new TestEffectModel(testDescriptor(), HostContext{HostVst2, &root, nullptr});
  // Before any owner exists: a parameter that shares the model's ownership, and a listener the
  // model owns.
  boost::shared_ptr<ParameterBase> early = raw->flatParameter(0);
  ASSERT_TRUE(early);
  int calls = 0;
  EventSlot<> outside;
  outside.thenPlain(raw->getEventToken(), [&] { ++calls; });
  outside.fire();
  EXPECT_EQ(calls, 1);

  boost::shared_ptr<TestEffectModel> owner(raw);
  const boost::weak_ptr<TestEffectModel> watch = owner;
  owner.reset();
  // The early pointer shares the owner's count: the model lives on, and so does its listener.
  EXPECT_FALSE(watch.expired());
  outside.fire();
  EXPECT_EQ(calls, 2);
  early.reset();
  EXPECT_TRUE(watch.expired());
  outside.fire();
  EXPECT_EQ(calls, 2);  // the listener lapsed with the model
}

TEST(SelfReference, AControllerConnectsItsListenersInItsConstructorAndRegistersWhenComplete) {
  RootContext root;
  auto model = makeEditorModel<TestEffectModel>(testDescriptor(), HostContext{HostVst2, &root, nullptr});
  boost::shared_ptr<TestController> controller(new TestController(model, HostContext{HostVst2, &root, nullptr}));
  // Outside a change batch a sample-rate change rebuilds the master DSP at once: the listener is
  // there without any further step.
  model->defaults().voiceCount.setValue(1, ChangeFlags::Interactive);
  const int before = controller->builds;
  model->defaults().sampleRate.setValue(48000.0f, ChangeFlags::Interactive);
  EXPECT_EQ(controller->builds, before + 1);
  EXPECT_FLOAT_EQ(controller->lastRate, 48000.0f);
  // The root context learns of it only from the factory's step.
  EXPECT_FALSE(root.getMainController());
  controller->connect(controller);
  EXPECT_EQ(root.getMainController(), controller);
}

int lateListenerCalls = 0;

class ThrowingController : public TestController {
 public:
  ThrowingController(boost::shared_ptr<EditorModel> model, HostContext context) : TestController(model, context) {
    model->defaults().voiceCount.changedEvent.thenPlain(getEventToken(), [] { ++lateListenerCalls; }, ChangeFlags::All);
    throw std::runtime_error("a part of the controller could not be made");
  }
};

TEST(SelfReference, AControllerWhoseConstructorThrowsLeavesNoListenerAndNoRegistration) {
  RootContext root;
  auto model = makeEditorModel<TestEffectModel>(testDescriptor(), HostContext{HostVst2, &root, nullptr});
  lateListenerCalls = 0;
  EXPECT_THROW(makeController<ThrowingController>(model, HostContext{HostVst2, &root, nullptr}), std::runtime_error);
  EXPECT_FALSE(root.getMainController());
  // Neither the base's listeners nor the derived one's call into the destroyed controller.
  model->defaults().voiceCount.setValue(4, ChangeFlags::Interactive);
  model->defaults().sampleRate.setValue(96000.0f, ChangeFlags::Interactive);
  EXPECT_EQ(lateListenerCalls, 0);
}

TEST(SelfReference, AutomationListenersLiveAsLongAsTheAutomationController) {
  Instance host;
  auto slots = boost::make_shared<AutomationEditorModel>();
  auto automation = boost::make_shared<AutomationController>();
  automation->setModel(host.model, slots);
  host.root.setAutomationSlot(2, ParameterPath(u"knot1", 1));
  ASSERT_TRUE(slots->slot(2).path.get());
  automation.reset();
  // Gone with the controller: a new assignment no longer reaches the slot's data.
  host.root.setAutomationSlot(2, ParameterPath(u"knot1", 2));
  EXPECT_EQ(*slots->slot(2).path.get(), ParameterPath(u"knot1", 1));
}

}  // namespace
