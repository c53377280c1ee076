#include "TestEffectModel.h"

#include <corvessa/knotlets/KnotletParameterProxy.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvessa;
using corvessa::knotletwrapperdetail::KnotletParameterProxy;
using corvessa::test::TestEffectModel;

namespace {

class ParameterProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model = makeEditorModel<TestEffectModel>(test::testDescriptor(), HostContext{HostKnotlet, &root, nullptr});
    target = model->parameter(0);  // "Gain", -24..24 dB
    proxy = boost::make_shared<KnotletParameterProxy>();
    proxy->setTarget(target);
  }

  RootContext root;
  boost::shared_ptr<TestEffectModel> model;
  boost::shared_ptr<ParameterBase> target;
  boost::shared_ptr<KnotletParameterProxy> proxy;
};

TEST_F(ParameterProxyTest, BindsToTheTargetsScaleTextsAndIdentity) {
  model->gain.setValue(6.0f, 0x2);
  proxy->setTarget(target);
  EXPECT_FLOAT_EQ(proxy->getDefaultValue(), 0.5f);
  EXPECT_FLOAT_EQ(proxy->getValue(), 0.625f);
  EXPECT_FLOAT_EQ(proxy->getNormalized(), 0.625f);
  EXPECT_EQ(proxy->getText(), target->getText());
  EXPECT_EQ(proxy->getName(), L"Gain");
  EXPECT_EQ(proxy->index, target->index);
  EXPECT_EQ(proxy->automationIndex, target->automationIndex);
  EXPECT_EQ(proxy->level, target->level);
  EXPECT_EQ(proxy->modulatable, target->modulatable);
  // Parsing goes through the target's formatter and back to the normalised scale.
  EXPECT_FLOAT_EQ(proxy->getFormatter()->parse(target->getRawFormatter()->formatRaw(ParameterRawData::fromFloat(-12.0f))), 0.25f);
}

TEST_F(ParameterProxyTest, ValueChangesMirrorOnceEachWay) {
  int proxyChanges = 0, targetChanges = 0;
  auto token = boost::make_shared<int>(0);
  proxy->changedEvent.thenPlain(token, [&] { ++proxyChanges; }, 0xFFFFFFFF);
  target->changedEvent.thenPlain(token, [&] { ++targetChanges; }, 0xFFFFFFFF);

  proxy->setNormalized(0.75f, 0x2);
  EXPECT_FLOAT_EQ(model->gain.getValue(), 12.0f);
  EXPECT_EQ(proxyChanges, 1);
  EXPECT_EQ(targetChanges, 1);

  model->gain.setValue(-24.0f, 0x2);
  EXPECT_FLOAT_EQ(proxy->getValue(), 0.0f);
  EXPECT_EQ(proxyChanges, 2);
  EXPECT_EQ(targetChanges, 2);

  target->setModulationOffset(0.25f);
  EXPECT_FLOAT_EQ(proxy->getModulationOffset(), 0.25f);
  proxy->setModulationOffset(-0.1f);
  EXPECT_FLOAT_EQ(target->getModulationOffset(), -0.1f);
}

// A modulation offset that is not a number on either side counts as equal to the other side's:
// it is not copied across and the other side announces nothing.
TEST_F(ParameterProxyTest, ANotANumberOffsetIsNotMirrored) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    bool fromTarget;  // which side takes the new offset
    float before;     // both sides' offset first
    float now;        // the one side's new offset
    float otherAfter; // the other side's offset afterwards (NaN: expect NaN)
  };
  const Case cases[] = {
      {"target NaN", true, 0.25f, nan, 0.25f},
      {"proxy NaN", false, 0.25f, nan, 0.25f},
      {"target number", true, 0.0f, -0.5f, -0.5f},
      {"proxy number", false, 0.0f, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    target->setModulationOffset(c.before);
    ASSERT_FLOAT_EQ(proxy->getModulationOffset(), c.before) << c.name;
    int otherOffsetEvents = 0;
    auto token = boost::make_shared<int>(0);
    ParameterBase& other = c.fromTarget ? static_cast<ParameterBase&>(*proxy) : static_cast<ParameterBase&>(*target);
    ParameterBase& side = c.fromTarget ? static_cast<ParameterBase&>(*target) : static_cast<ParameterBase&>(*proxy);
    other.changedEvent.thenPlain(token, [&] { ++otherOffsetEvents; }, ChangeFlags::ModulationOnly);
    side.setModulationOffset(c.now);
    EXPECT_FLOAT_EQ(other.getModulationOffset(), c.otherAfter) << c.name;
    EXPECT_EQ(otherOffsetEvents, std::isnan(c.now) ? 0 : 1) << c.name;
    other.changedEvent.disconnect(token);
    target->setModulationOffset(0.0f);
    proxy->setModulationOffset(0.0f);
  }
}

TEST_F(ParameterProxyTest, NamesFollowBothWays) {
  int proxyRenames = 0;
  auto token = boost::make_shared<int>(0);
  proxy->nameChangedEvent.thenPlain(token, [&] { ++proxyRenames; });
  target->setName(L"Output");
  EXPECT_EQ(proxy->getName(), L"Output");
  EXPECT_EQ(proxyRenames, 1);
  target->setName(L"Output");
  EXPECT_EQ(proxyRenames, 1);
  proxy->setName(L"Level");
  EXPECT_EQ(target->getName(), L"Level");
}

TEST_F(ParameterProxyTest, GesturesAreNotDoubled) {
  int targetBegins = 0, targetEnds = 0, proxyBegins = 0;
  auto token = boost::make_shared<int>(0);
  target->editBeginEvent.thenPlain(token, [&] { ++targetBegins; });
  target->editEndEvent.thenPlain(token, [&] { ++targetEnds; });
  proxy->editBeginEvent.thenPlain(token, [&] { ++proxyBegins; });

  target->beginEdit();  // already being edited on the knotlet side
  EXPECT_EQ(targetBegins, 1);
  EXPECT_EQ(proxyBegins, 1);
  proxy->beginEdit();
  EXPECT_EQ(targetBegins, 1);  // no second begin on the target
  proxy->endEdit();
  EXPECT_EQ(targetEnds, 1);
  EXPECT_FALSE(target->editing);
}

TEST_F(ParameterProxyTest, WithoutATargetMapperTextsAreEmpty) {
  // The mode parameter has an enum mapper; the time-offset parameter of a model without one is
  // stood in for by a fresh parameter that was never initialised.
  auto bare = boost::make_shared<FloatParameter>();
  proxy->setTarget(bare);
  EXPECT_EQ(proxy->getFormatter()->format(0.5f), L"");
  EXPECT_EQ(proxy->getFormatter()->parse(L"12"), 0.0f);
}

TEST_F(ParameterProxyTest, UnbindingStopsMirroring) {
  proxy->setTarget({});
  model->gain.setValue(12.0f, 0x2);
  EXPECT_FLOAT_EQ(proxy->getValue(), 0.5f);
  proxy.reset();  // destroying a bound proxy leaves the target's events clean
  auto other = boost::make_shared<KnotletParameterProxy>();
  other->setTarget(target);
  other.reset();
  model->gain.setValue(0.0f, 0x2);
}

}  // namespace
