// The shutdown export as the application calls it: found by name in the bundle, on the main
// thread. Once per process, so it has a program of its own.
#include "ChildProcess.h"
#include "UnitTestSupport.h"

#include <vlplatform/Bundle.h>

using namespace bridgeling_test;

TEST(QuarrionShutdownHosts, ClosesEveryPlugInAndLoadsNoneAfterwards) {
  // In a child process: once shut down, the process loads no plug-in again.
  EXPECT_TRUE(vl::test::inChildProcess([&] {
    TempDir dir;
    const fs::path plugins = makePluginBundle(dir.path());
    PluginJournal& journal = journalOf(plugins);
    const std::string gain = plugins.string() + ":VSTPluginMain_gain";

    BridgelingUnit first, second;
    ASSERT_EQ(first.setString(64000, gain), noErr);
    ASSERT_EQ(second.setString(64000, plugins.string() + ":VSTPluginMain_qbrd"), noErr);
    ASSERT_EQ(second.getUInt32(64002), UInt32(kCrossoverParams));

    auto bundle = vl::bundle::Bundle::open(BRIDGELING_COMPONENT);
    ASSERT_TRUE(bundle);
    auto* shutdown = bundle->function<void()>("QuarrionShutdownHosts");
    ASSERT_NE(shutdown, nullptr);
    shutdown();
    EXPECT_EQ(journal.closedIds.size(), 2u);
    for (auto id : journal.closeThreads) EXPECT_EQ(id, std::this_thread::get_id());

    // No plug-in loads any more; the unit passes audio through.
    BridgelingUnit late;
    ASSERT_EQ(late.setString(64000, gain), noErr);
    EXPECT_EQ(late.getUInt32(64002), 0u);
    EXPECT_EQ(journal.created, 2);
    Source source;
    source.left.assign(700, 0.25f);
    source.right.assign(700, -0.25f);
    std::vector<float> left, right;
    ASSERT_EQ(renderAll(first.unit, source, left, right), noErr);
    EXPECT_EQ(left, source.left);
    EXPECT_EQ(right, source.right);

    shutdown();  // a second call has nothing to do
    EXPECT_EQ(journal.closedIds.size(), 2u);
  }));
}
