/*
 * Walks the process-wide plugin registry from its first entry to its limit and checks how
 * PluginComponents are assigned. Each registration joins an id to a function that fills a
 * PluginDescriptor and a function that creates the components; lookups by id call one or the
 * other. The steps depend on each other, since entries cannot be taken out again.
 */
#include <corvessa/runtime/Registry.h>

#include "ChildProcess.h"

#include <gtest/gtest.h>

namespace corvessa {
namespace {

// Counts calls of create, to show that looking up an unknown id does not reach any factory.
int created = 0;

void limiterInfo(PluginDescriptor& d, std::int32_t) {
  d.displayName = L"Limiter";
  d.fullName = L"qRn Limiter";
  d.id = fourCharId("qnlt");
  d.modelVersion = 1049;
  d.version = 0x00020100;
  d.isEffect = true;
  d.category = 2;
  d.productInfo = {L"qnlt", L"qRn Limiter", L"Limiter", L"qnlt", static_cast<std::int32_t>(0xFFDD4247), true};
}
PluginComponents create(HostContext) {
  ++created;
  return {};
}
void nullInfo(PluginDescriptor&, std::int32_t) {}

// The registry is process-wide and never shrinks, so one test walks through its rules in order.
TEST(Registry, RegistersLooksUpAndStopsAtOneHundred) {
  // In a child process: the registry it fills stays full for the life of the process.
  EXPECT_TRUE(vl::test::inChildProcess([&] {
    EXPECT_TRUE(registerPlugin(fourCharId("qnlt"), limiterInfo, create));
    EXPECT_TRUE(registerPlugin(fourCharId("qbrd"), nullInfo, create));

    const PluginDescriptor d = getPluginDescriptor(fourCharId("qnlt"), 0);
    EXPECT_STREQ(d.displayName, L"Limiter");
    // The four characters pack with the first in the highest byte: q, n, l, t are 0x71, 0x6E,
    // 0x6C, 0x74.
    EXPECT_EQ(d.id, 0x716E6C74);
    EXPECT_EQ(d.modelVersion, 1049);
    EXPECT_EQ(d.productInfo.code(), L"qnlt");
    EXPECT_EQ(static_cast<std::uint32_t>(d.productInfo.colour), 0xFFDD4247u);

    // Neither 0 nor an unregistered id is an error: the descriptor comes back blank and the
    // components empty.
    for (std::int32_t id : {0, fourCharId("none")}) {
      const PluginDescriptor e = getPluginDescriptor(id, 3);
      EXPECT_EQ(e.displayName, nullptr);
      EXPECT_EQ(e.id, 0);
      EXPECT_FALSE(e.isEffect);
      EXPECT_TRUE(e.productInfo.code().empty());
      EXPECT_TRUE(createPlugin(id, {}).empty());
    }
    EXPECT_EQ(created, 0);
    createPlugin(fourCharId("qbrd"), {});
    EXPECT_EQ(created, 1);

    // Two entries exist already, so i runs from 2 to 99 and fills the remaining 98 places; the
    // last id is 1099, at index 99.
    for (int i = 2; i < kMaxRegisteredPlugins; ++i) EXPECT_TRUE(registerPlugin(1000 + i, nullInfo, create));
    EXPECT_TRUE(everyRegistrationSucceeded());
    EXPECT_FALSE(registerPlugin(fourCharId("full"), nullInfo, create));
    EXPECT_FALSE(everyRegistrationSucceeded());  // and it stays so
    const auto ids = getRegisteredPluginIds();
    ASSERT_EQ(ids.size(), 100u);
    EXPECT_EQ(ids[0], fourCharId("qnlt"));
    EXPECT_EQ(ids[1], fourCharId("qbrd"));
    EXPECT_EQ(ids[99], 1099);
  }));
}

TEST(PluginComponents, AssignmentMovesAndLeavesSourceEmpty) {
  PluginComponents a;
  int dummy = 0;
  // The pointer refers to a local int and is never used as a model, so the deleter must do
  // nothing.
  a.editorModel.reset(reinterpret_cast<EditorModel*>(&dummy), [](EditorModel*) {});
  PluginComponents b;
  // Written like a copy, but ownership passes to b and a is left empty.
  b = a;
  EXPECT_TRUE(a.empty());
  EXPECT_FALSE(b.empty());
}

}  // namespace
}  // namespace corvessa
