#include <vlplatform/Dispatch.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using vl::dispatch::mainQueue;

TEST(MainQueue, WorkerSyncCompletesWhileTheMainQueueIsDrained) {
  ASSERT_TRUE(mainQueue().isMainThread());
  std::atomic<bool> ranOnMain{false}, workerDone{false};
  std::thread worker([&] {
    mainQueue().sync([&] { ranOnMain = mainQueue().isMainThread(); });
    workerDone = true;
  });
  EXPECT_TRUE(mainQueue().drainUntil([&] { return workerDone.load(); }, 5s));
  worker.join();
  EXPECT_TRUE(ranOnMain);
}

TEST(MainQueue, SyncOnTheMainThreadRunsInline) {
  int value = 0;
  mainQueue().sync([&] {
    mainQueue().sync([&] { value = 42; });  // nested: still inline, no deadlock
  });
  EXPECT_EQ(value, 42);
}

TEST(MainQueue, SyncRethrowsTheBlocksExceptionInTheCaller) {
  std::atomic<bool> caught{false}, done{false};
  std::thread worker([&] {
    try {
      mainQueue().sync([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
    done = true;
  });
  mainQueue().drainUntil([&] { return done.load(); }, 5s);
  worker.join();
  EXPECT_TRUE(caught);
}

TEST(MainQueue, DelayedBlocksRunInOrderOfTheirTimes) {
  // Due times far apart, so a thread descheduled between the posts on a loaded machine cannot
  // reorder them.
  std::vector<int> order;
  mainQueue().after(600ms, [&] { order.push_back(3); });
  mainQueue().after(200ms, [&] { order.push_back(1); });
  mainQueue().after(400ms, [&] { order.push_back(2); });
  auto cancelled = mainQueue().after(300ms, [&] { order.push_back(99); });
  cancelled.cancel();
  mainQueue().async([&] { order.push_back(0); });
  EXPECT_TRUE(mainQueue().drainUntil([&] { return order.size() == 4; }, 5s));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  mainQueue().drainUntil([] { return false; }, 30ms);
  EXPECT_EQ(order.size(), 4u);
}

TEST(MainQueue, AThrowingAsyncBlockDoesNotStopTheQueue) {
  bool after = false;
  mainQueue().async([] { throw std::runtime_error("ignored"); });
  mainQueue().async([&] { after = true; });
  EXPECT_TRUE(mainQueue().drainUntil([&] { return after; }, 1s));
}

TEST(MainTimer, RepeatsUntilStopped) {
  int fired = 0;
  vl::dispatch::MainTimer timer;
  timer.start(2ms, [&] {
    if (++fired == 3) timer.stop();
  });
  EXPECT_TRUE(mainQueue().drainUntil([&] { return fired == 3; }, 5s));
  mainQueue().drainUntil([] { return false; }, 50ms);
  EXPECT_EQ(fired, 3);
}

TEST(SerialQueue, RunsBlocksInOrderOnItsOwnThreadAndSyncInlineFromItself) {
  vl::dispatch::SerialQueue queue("test.serial");
  std::vector<int> order;
  std::thread::id seen;
  for (int i = 0; i < 100; ++i) queue.async([&order, i] { order.push_back(i); });
  queue.sync([&] {
    seen = std::this_thread::get_id();
    queue.sync([&] { order.push_back(100); });  // from the queue itself: inline
  });
  EXPECT_NE(seen, std::this_thread::get_id());
  ASSERT_EQ(order.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(order[std::size_t(i)], i);
}

TEST(SerialQueue, DestructionRunsPostedWorkAndDropsDelayedWork) {
  std::atomic<int> ran{0};
  {
    vl::dispatch::SerialQueue queue("test.shutdown");
    for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
    queue.after(10s, [&] { ran += 1000; });
  }
  EXPECT_EQ(ran.load(), 10);
}
