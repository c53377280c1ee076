// A host model's own lookups into its knotlets: every editor model owns a knotlet registry that
// follows its lists, and a parameter id whose owner is a knotlet's name suffix resolves to that
// knotlet's parameter proxy.
#include "KnotletTestTypes.h"

#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/knotlets/KnotletRegistry.h>

#include <gtest/gtest.h>

using namespace corvessa;
using corvessa::test::modelOf;
using corvessa::test::TestEffectModel;

namespace {

// The test model with one lane, as a knotlet host has.
class LaneHostModel : public TestEffectModel {
 public:
  using TestEffectModel::TestEffectModel;
  MasterKnotletList* rawKnotletList(int i) override { return i == 0 ? &lane : nullptr; }
  int knotletListCount() const override { return 1; }
  MasterKnotletList lane;
};

class HostModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::knotletTypesRegistered);
    host = makeEditorModel<LaneHostModel>(test::testDescriptor(), HostContext{HostVst2, &root, nullptr});
    host->lane.setRootContext(&root);
    host->setInstanceName(u"H");
  }
  void TearDown() override { host.reset(); }

  boost::shared_ptr<KnotletInstance> add(char16_t suffix) {
    auto k = boost::make_shared<KnotletInstance>(fourCharId("qnlt"), host->lane.getBaseName() + suffix, &root);
    host->lane.add(k);
    return k;
  }

  RootContext root;
  boost::shared_ptr<LaneHostModel> host;
};

TEST_F(HostModelTest, TheInstanceNameIsTheBaseNameOfEveryList) {
  EXPECT_EQ(host->lane.getBaseName(), u"H");
  EXPECT_EQ(add(u'\x0002')->getName(), u"H\x0002");
}

TEST_F(HostModelTest, KnotletIdsResolveToTheKnotletsProxies) {
  auto k = add(u'\x0002');
  TestEffectModel& guest = modelOf(k->getFront());
  const auto gain = static_cast<std::uint16_t>(guest.gain.index);
  guest.gain.setValue(12.0f, ChangeFlags::Interactive);

  auto p = host->getParameter({2, gain});
  ASSERT_TRUE(p);
  EXPECT_EQ(p, k->getParameterProxy(gain));
  EXPECT_EQ(host->getParameter({2, gain}), p);  // one proxy per parameter
  EXPECT_FLOAT_EQ(p->getNormalized(), guest.gain.getNormalized());
  EXPECT_EQ(host->getParameterName({2, gain}), L"Gain");
  // The host's own parameter of the same index is another one.
  EXPECT_NE(host->getParameter({EditorModel::kOwnOwner, gain}), p);
  EXPECT_EQ(host->getParameter({EditorModel::kOwnOwner, gain}).get(), &host->gain);

  // A value set through the host's id reaches the knotlet.
  p->setNormalized(0.25f, ChangeFlags::Interactive);
  EXPECT_FLOAT_EQ(guest.gain.getValue(), -12.0f);
}

TEST_F(HostModelTest, IdsThatNameNoKnotletParameterResolveToNothing) {
  auto k = add(u'\x0002');
  const auto count = static_cast<std::uint16_t>(modelOf(k->getFront()).flatParameterCount());
  const ModulationTargetId none[] = {
      {3, 1},                   // no knotlet with that suffix
      {2, count},               // beyond the knotlet's list
      {2, 0x8001},              // an unresolved path index
      {0, 1},                   // no owner
  };
  for (const auto id : none) {
    EXPECT_FALSE(host->getParameter(id)) << id.owner << ":" << id.index;
    EXPECT_EQ(host->getParameterName(id), L"Unknown") << id.owner << ":" << id.index;
  }
  // A removed knotlet is no longer reached, though the registry still holds it for release.
  host->lane.remove(0);
  EXPECT_FALSE(host->getParameter({2, 1}));
  EXPECT_EQ(host->getKnotletRegistry().pendingReleaseCount(), 1u);
}

TEST_F(HostModelTest, TheRegistryFollowsTheListsFromTheStart) {
  auto& registry = host->getKnotletRegistry();
  EXPECT_EQ(registry.nextFreeSuffix(), 1);
  auto second = add(u'\x0002');
  auto first = add(registry.nextFreeSuffix());
  EXPECT_EQ(first->getNameSuffix(), u'\x0001');
  EXPECT_EQ(registry.nextFreeSuffix(), 3);
  EXPECT_EQ(registry.findKnotlet(2), second);
}

}  // namespace
