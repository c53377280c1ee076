#include <corvessa/model/ModulationDspModels.h>

#include <gtest/gtest.h>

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
  EXPECT_EQ(&m.getComponent(2), &m.lfo);
  EXPECT_EQ(m.nameOf(9), L"Gain");
  EXPECT_TRUE(m.getParameter(9).modulatable);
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

TEST(DspTwins, SharedMappersPerKind) {
  const TwinRow a{L"A", TwinMapper::Lin, -1, 1}, b{L"B", TwinMapper::Lin, -1, 1}, c{L"C", TwinMapper::Lin, 0, 1};
  EXPECT_EQ(twinMapper(a), twinMapper(b));
  EXPECT_NE(twinMapper(a), twinMapper(c));
}

TEST(ModulationIds, PackedValues) {
  EXPECT_EQ((ModulationTargetId{0xFFFF, 5}.packed()), 393215u);
  EXPECT_EQ((ModulationTargetId{0xFFFD, 7}.packed()), 524285u);
}

}  // namespace
}  // namespace corvessa
