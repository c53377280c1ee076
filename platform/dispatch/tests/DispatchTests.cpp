#include <vlplatform/Dispatch.h>

#include <gtest/gtest.h>

#include <algorithm>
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
  // A block's due time lies between the clock before its post plus its delay and the clock after
  // the post plus its delay. Where two such windows do not overlap, the earlier one runs first. A
  // thread descheduled between posts on a loaded machine moves the windows, and the expectation
  // moves with them, instead of failing.
  using vl::dispatch::Clock;
  struct Posted {
    int id;
    Clock::time_point earliest, latest;
  };
  std::vector<int> order;
  std::vector<Posted> posted;
  auto post = [&](int id, Clock::duration delay) {
    const auto before = Clock::now();
    if (delay == Clock::duration::zero())
      mainQueue().async([&order, id] { order.push_back(id); });
    else
      mainQueue().after(delay, [&order, id] { order.push_back(id); });
    posted.push_back({id, before + delay, Clock::now() + delay});
  };
  post(3, 600ms);
  post(1, 200ms);
  post(2, 400ms);
  auto cancelled = mainQueue().after(300ms, [&] { order.push_back(99); });
  cancelled.cancel();
  post(0, 0ms);
  ASSERT_TRUE(mainQueue().drainUntil([&] { return order.size() == 4; }, 30s));
  auto position = [&](int id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  for (int id : {0, 1, 2, 3}) EXPECT_NE(position(id), 4) << id;
  int pairs = 0;
  for (const auto& a : posted)
    for (const auto& b : posted)
      if (a.latest < b.earliest) {
        ++pairs;
        EXPECT_LT(position(a.id), position(b.id)) << a.id << " is due before " << b.id;
      }
  // Without a stall the four windows lie apart and all six pairs are checked, among them the
  // blocks posted later and due earlier.
  RecordProperty("orderedPairs", pairs);
  mainQueue().drainUntil([] { return false; }, 30ms);
  EXPECT_EQ(order.size(), 4u);
}

// A drain ran every due block in one go: eight of a batch's slow blocks kept the event loop (and
// the user's key) waiting for all of them. A drain with a budget stops after the block that
// spends it and leaves the rest for the next turn, in order.
TEST(MainQueue, ADrainWithABudgetLeavesTheRestForTheNextTurn) {
  std::vector<int> ran;
  for (int i = 0; i < 4; ++i)
    mainQueue().async([&ran, i] {
      ran.push_back(i);
      std::this_thread::sleep_for(3ms);
    });
  ASSERT_TRUE(mainQueue().hasDueBlocks());
  EXPECT_EQ(mainQueue().drain(1ms), 1u);  // the first block alone spends the budget
  EXPECT_EQ(ran, (std::vector<int>{0}));
  EXPECT_TRUE(mainQueue().hasDueBlocks());
  EXPECT_EQ(mainQueue().drain(1h), 3u);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_FALSE(mainQueue().hasDueBlocks());
  // A block posted during the drain waits for the next one.
  mainQueue().async([&ran] { mainQueue().async([&ran] { ran.push_back(5); }); });
  EXPECT_EQ(mainQueue().drain(1h), 1u);
  EXPECT_EQ(mainQueue().drain(1h), 1u);
  EXPECT_EQ(ran.back(), 5);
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
