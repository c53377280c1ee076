// Shutdown happens once per process, so everything about it is one story in one program.
#include "ChildProcess.h"
#include "BridgeTestSupport.h"

#include "MainThreadCalls.h"
#include "QuarrionHost.h"

#include <gmock/gmock.h>

#include <memory>

using namespace bridgeling_test;
using quarrion::QuarrionHost;

TEST(Shutdown, StopsLoadingWakesWaitersAndClosesEveryPlugInOnce) {
  // In a child process: once shut down, the process loads no plug-in again.
  EXPECT_TRUE(vl::test::inChildProcess([&] {
    TempDir dir;
    const fs::path bundle = makePluginBundle(dir.path());
    PluginJournal& journal = journalOf(bundle);
    const std::string gain = bundle.string() + ":VSTPluginMain_gain";

    // Two live hosts, and one destroyed host whose plug-in waits on the garbage list.
    std::unique_ptr<QuarrionHost> a, b, c;
    offMainThread([&] {
      a = std::make_unique<QuarrionHost>(gain, 44100);
      b = std::make_unique<QuarrionHost>(bundle.string() + ":VSTPluginMain_qbrd", 44100);
      c = std::make_unique<QuarrionHost>(gain, 44100);
    });
    ASSERT_TRUE(a->IsLoaded() && b->IsLoaded() && c->IsLoaded());
    c.reset();
    EXPECT_EQ(quarrion::GarbageCount(), 1u);
    EXPECT_EQ(quarrion::RegisteredHostCount(), 2u);

    // A file task waiting for the main thread when shutdown begins wakes with false; one whose
    // call is already running returns only after the call has returned.
    std::atomic<bool> runningCallStarted{false}, runningCallFinished{false}, shutdownDone{false};
    bool waiterAnswer = true, runningAnswer = true, finishedBeforeReturn = false;
    std::thread runner([&] {
      runningAnswer = quarrion::RunOnMainThread([&] {
        runningCallStarted = true;
        while (!shutdownDone) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        runningCallFinished = true;
      });
      finishedBeforeReturn = runningCallFinished.load();
    });
    // The runner's call is posted first (a call is posted before it joins the pending list).
    while (quarrion::PendingMainCallbackCount() < 1) std::this_thread::yield();
    bool waiterRan = false;
    std::thread waiter([&] { waiterAnswer = quarrion::RunOnMainThread([&] { waiterRan = true; }); });
    while (quarrion::PendingMainCallbackCount() < 2) std::this_thread::yield();

    // The main thread runs the first posted call, which spins until shutdown is done on a third
    // thread (the shutdown's caller).
    std::thread shutdown([&] {
      while (!runningCallStarted) std::this_thread::yield();
      quarrion::ShutdownHostsImpl();
      shutdownDone = true;
    });
    vl::dispatch::mainQueue().drainUntil([&] { return runningCallFinished.load(); }, std::chrono::seconds(30));
    shutdown.join();
    runner.join();
    waiter.join();
    drainMainQueue();

    EXPECT_FALSE(runningAnswer);
    EXPECT_TRUE(finishedBeforeReturn);
    EXPECT_FALSE(waiterAnswer);
    EXPECT_FALSE(waiterRan);

    // Every plug-in closed exactly once; the registry and the garbage list are empty.
    EXPECT_THAT(journal.closedIds, ::testing::UnorderedElementsAre(1, 2, 3));
    EXPECT_EQ(journal.closedIds.front(), 3);  // the one already waiting on the list goes first
    EXPECT_EQ(quarrion::RegisteredHostCount(), 0u);
    EXPECT_EQ(quarrion::GarbageCount(), 0u);
    EXPECT_FALSE(a->IsLoaded());
    EXPECT_EQ(a->GetNumParameters(), 0);
    std::vector<float> left(64, 0.5f), right(64, 0.5f);
    float* channels[2] = {left.data(), right.data()};
    EXPECT_FALSE(a->Process(channels, 2, 64));
    EXPECT_EQ(left, std::vector<float>(64, 0.5f));

    // Nothing loads any more, no state is set, and no call waits.
    const int created = journal.created;
    std::unique_ptr<QuarrionHost> late;
    std::thread([&] { late = std::make_unique<QuarrionHost>(gain, 44100); }).join();  // no draining needed
    EXPECT_FALSE(late->IsLoaded());
    EXPECT_EQ(journal.created, created);
    bool ran = false;
    std::thread([&] { EXPECT_FALSE(quarrion::RunOnMainThread([&] { ran = true; })); }).join();
    EXPECT_FALSE(ran);

    // A second shutdown finds nothing to do; destroying the hosts closes nothing twice.
    quarrion::ShutdownHostsImpl();
    a.reset();
    b.reset();
    late.reset();
    drainMainQueue();
    EXPECT_EQ(journal.closedIds.size(), 3u);
  }));
}
