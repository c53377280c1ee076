/*
 * Exercises the timers, thread callbacks, heart beat, task queues and library services that work
 * around the main queue. The test's own thread acts as the main thread: queued callbacks run while
 * it is inside drainUntil(), so plain int counters are enough for main-queue listeners, while
 * counters raised on worker threads are atomic. Task queues run their tasks on a worker and post
 * the done event to the main queue. The service tests run in child processes, where their
 * registrations end with the process.
 */
#include <corvessa/runtime/MainThread.h>
#include <corvessa/runtime/Platform.h>
#include <corvessa/runtime/Services.h>
#include <corvessa/runtime/Tasks.h>

#include <vlplatform/Dispatch.h>
#include <vlplatform/Log.h>

#include <boost/make_shared.hpp>

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace corvessa {
namespace {

using namespace std::chrono_literals;
auto& mainQueue() { return vl::dispatch::mainQueue(); }

TEST(Timer, RepeatsUntilStoppedAndOneShotFiresOnce) {
  Timer repeating, once;
  EventTokenProvider owner;
  int r = 0, o = 0;
  repeating.fired.then(owner.getEventToken(), [&](Timer&) { ++r; });
  once.fired.then(owner.getEventToken(), [&](Timer&) { ++o; });
  repeating.start(10, true);
  once.start(10, false);
  EXPECT_TRUE(mainQueue().drainUntil([&] { return r >= 3; }, 5s));
  repeating.stop();
  const int after = r;
  // A condition that is never met keeps the queue running for the whole 60 ms, six intervals, in
  // which a timer that had not really stopped would show itself.
  mainQueue().drainUntil([] { return false; }, 60ms);
  EXPECT_EQ(r, after);
  EXPECT_EQ(o, 1);
  EXPECT_FALSE(once.isRunning());
  repeating.stop();  // stopping a stopped timer does nothing
}

// A repeat interval of 0 makes a one-shot timer: it fires once and is no longer running,
// rather than firing on every turn of the queue.
TEST(Timer, ZeroIntervalRepeatFiresOnce) {
  Timer t;
  EventTokenProvider owner;
  int n = 0;
  t.fired.then(owner.getEventToken(), [&](Timer&) { ++n; });
  t.start(0, true);
  EXPECT_TRUE(mainQueue().drainUntil([&] { return n >= 1; }, 5s));
  EXPECT_FALSE(t.isRunning());
  EXPECT_EQ(n, 1);
}

TEST(Timer, StartTwiceKeepsOneSchedule) {
  Timer t;
  EventTokenProvider owner;
  int n = 0;
  t.fired.then(owner.getEventToken(), [&](Timer&) { ++n; });
  t.start(10, false);
  // If the first schedule survived the restart, the 80 ms drain would see two firings instead of
  // one.
  t.start(10, false);
  mainQueue().drainUntil([] { return false; }, 80ms);
  EXPECT_EQ(n, 1);
}

TEST(Timer, ThrowingListenerIsLoggedAndTimerGoesOn) {
  Timer t;
  EventTokenProvider owner;
  int n = 0;
  vl::log::Capture capture;
  t.fired.then(owner.getEventToken(), [&](Timer&) {
    ++n;
    throw std::runtime_error("tick failed");
  });
  t.start(5, true);
  EXPECT_TRUE(mainQueue().drainUntil([&] { return n >= 2; }, 5s));
  EXPECT_TRUE(capture.contains("Exception caught: tick failed"));
}

TEST(ThreadCallback, TenTriggersFromAWorkerRunOnce) {
  ThreadCallback cb;
  EventTokenProvider owner;
  int runs = 0;
  cb.callback.then(owner.getEventToken(), [&](ThreadCallback&) {
    EXPECT_TRUE(mainQueue().isMainThread());
    ++runs;
  });
  std::thread worker([&] {
    for (int i = 0; i < 10; ++i) cb.trigger();
  });
  // All ten triggers are in before the queue is drained, which makes the count exact; one arriving
  // after the callback had run would rightly queue another.
  worker.join();
  mainQueue().drainUntil([&] { return runs > 0; }, 5s);
  mainQueue().drainUntil([] { return false; }, 30ms);
  EXPECT_EQ(runs, 1);
}

TEST(ThreadCallback, TriggerFromListenerQueuesAnotherCall) {
  ThreadCallback cb;
  EventTokenProvider owner;
  int runs = 0;
  cb.callback.then(owner.getEventToken(), [&](ThreadCallback& self) {
    // The pending mark has to be cleared before the listeners run, or this trigger would be taken
    // for the one already queued and lost.
    if (++runs == 1) self.trigger();
  });
  cb.trigger();
  EXPECT_TRUE(mainQueue().drainUntil([&] { return runs == 2; }, 5s));
}

TEST(ThreadCallback, DestroyedWithACallQueuedDoesNothing) {
  int runs = 0;
  EventTokenProvider owner;
  {
    ThreadCallback cb;
    cb.callback.then(owner.getEventToken(), [&](ThreadCallback&) { ++runs; });
    // The object dies at the end of this block with its call still in the queue, so the call has
    // to notice that before it touches the object.
    cb.trigger();
  }
  mainQueue().drainUntil([] { return false; }, 30ms);
  EXPECT_EQ(runs, 0);
}

TEST(ThreadCallback, ThrowingListenerIsLoggedAndNextTriggerWorks) {
  ThreadCallback cb;
  EventTokenProvider owner;
  int later = 0, runs = 0;
  vl::log::Capture capture;
  cb.callback.then(owner.getEventToken(), [&](ThreadCallback&) {
    if (++runs == 1) throw std::runtime_error("boom");
  });
  cb.callback.then(owner.getEventToken(), [&](ThreadCallback&) { ++later; });
  cb.trigger();
  mainQueue().drainUntil([&] { return runs == 1; }, 5s);
  EXPECT_TRUE(capture.contains("Exception caught: boom"));
  // The exception ends the fire, so the second listener is reached only on the next trigger, when
  // runs is 2 and nothing is thrown.
  EXPECT_EQ(later, 0);
  cb.trigger();
  EXPECT_TRUE(mainQueue().drainUntil([&] { return later == 1; }, 5s));
}

TEST(HeartBeat, ForcedBeatSuppressesANearTick) {
  HeartBeat beat;
  EventTokenProvider owner;
  int beats = 0;
  beat.beatEvent.then(owner.getEventToken(), [&] { ++beats; });
  // The beat's own clock: what it compares the forced beat against.
  const std::int64_t before = currentTimeMillis();
  beat.beat();
  EXPECT_EQ(beats, 1);
  beat.onTimer();
  // A tick within 300 ms of the forced beat is skipped (known only when this thread got here in
  // time: a machine busy enough to hold it back has ticked past the forced beat).
  if (currentTimeMillis() <= before + 300) {
    EXPECT_EQ(beats, 1);
  }
  // Ticks until one beats: never before 300 ms have passed since the forced beat.
  std::int64_t beatAt = 0;
  while (beats < 2 && currentTimeMillis() < before + 60000) {
    beat.onTimer();
    beatAt = currentTimeMillis();
    std::this_thread::yield();
  }
  EXPECT_EQ(beats, 2);
  // before was read ahead of the forced beat and beatAt after the tick, so the measured span can
  // only be longer than the real one and the check holds on a slow machine.
  EXPECT_GT(beatAt, before + 300);
}

TEST(HeartBeat, GlobalStartStop) {
  startHeartBeat();
  HeartBeat* first = HeartBeat::getInstance();
  ASSERT_NE(first, nullptr);
  startHeartBeat();
  EXPECT_NE(HeartBeat::getInstance(), nullptr);
  // Starts are not counted: one stop ends the heart beat although it was started twice.
  stopHeartBeat();
  EXPECT_EQ(HeartBeat::getInstance(), nullptr);
}

TEST(HeartBeat, TicksAboutEveryHalfSecond) {
  startHeartBeat();
  EventTokenProvider owner;
  int beats = 0;
  HeartBeat::getInstance()->beatEvent.then(owner.getEventToken(), [&] { ++beats; });
  EXPECT_TRUE(mainQueue().drainUntil([&] { return beats >= 2; }, 5s));
  stopHeartBeat();
}

// --- tasks ---------------------------------------------------------------------------------------

struct CountingTask : Task {
  std::atomic<int> runs{0};
  // Number of leading runs that ask to be run again.
  int againFor = 0;
  int result = Done;
  std::function<void()> body;
  int run() override {
    ++runs;
    if (body) body();
    // runs has already been raised: with againFor 3, runs 1 to 3 return Running and the fourth
    // returns result.
    return runs <= againFor ? static_cast<int>(Running) : result;
  }
};

TEST(Tasks, RunAgainThreeTimesThenDoneFiresOnce) {
  TaskQueue q(false, 15);
  q.start();
  auto t = boost::make_shared<CountingTask>();
  t->againFor = 3;
  int done = 0;
  EventTokenProvider owner;
  t->done.then(owner.getEventToken(), [&](Task& task) {
    EXPECT_TRUE(mainQueue().isMainThread());
    EXPECT_EQ(task.getState(), Task::Done);
    ++done;
  });
  q.add(t);
  EXPECT_TRUE(mainQueue().drainUntil([&] { return done == 1; }, 5s));
  EXPECT_EQ(t->runs.load(), 4);
  mainQueue().drainUntil([] { return false; }, 30ms);
  EXPECT_EQ(done, 1);
}

TEST(Tasks, CancelledBeforeStartNeverRuns) {
  TaskQueue q(false, 15);  // not started: keeps what it is given
  auto t = boost::make_shared<CountingTask>();
  int done = 0;
  EventTokenProvider owner;
  t->done.then(owner.getEventToken(), [&](Task&) { ++done; });
  q.add(t);
  t->cancel();
  // The queue still takes the cancelled task and raises its done event, but without calling run().
  q.start();
  EXPECT_TRUE(mainQueue().drainUntil([&] { return done == 1; }, 5s));
  EXPECT_EQ(t->runs.load(), 0);
  EXPECT_EQ(t->getState(), Task::Cancelled);
}

TEST(Tasks, ExceptionsBecomeFailures) {
  struct Throwing : Task {
    int kind = 0;
    int run() override {
      if (kind == 0) throw std::runtime_error("abc");
      // Not a std::exception, so there is no text to append to the message.
      throw 42;
    }
  };
  Throwing a, b;
  b.kind = 1;
  a.execute();
  b.execute();
  EXPECT_EQ(a.getState(), Task::Failed);
  EXPECT_EQ(a.getErrorMessage(), L"Unexpected error: abc");
  EXPECT_EQ(b.getErrorMessage(), L"Unexpected error");
}

TEST(Tasks, StopWithClearDropsQueuedTasksWithoutDoneEvents) {
  TaskQueue q(false, 15);
  q.start();
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  auto first = boost::make_shared<CountingTask>();
  // Keeps the worker busy inside the first task so that the other two stay queued until the stop.
  first->body = [&] {
    started = true;
    while (!release) std::this_thread::sleep_for(1ms);
  };
  int done = 0;
  EventTokenProvider owner;
  std::vector<boost::shared_ptr<CountingTask>> tasks{first, boost::make_shared<CountingTask>(), boost::make_shared<CountingTask>()};
  for (auto& t : tasks) {
    t->done.then(owner.getEventToken(), [&](Task&) { ++done; });
    q.add(t);
  }
  while (!started) std::this_thread::sleep_for(1ms);
  // The first task ends once the stop has begun (the queue no longer runs), so the stop finds the
  // others still queued.
  std::thread releaser([&] {
    while (q.isRunning()) std::this_thread::sleep_for(1ms);
    release = true;
  });
  q.stop(true);
  releaser.join();
  EXPECT_EQ(first->runs.load(), 1);
  EXPECT_EQ(tasks[1]->runs.load(), 0);
  EXPECT_EQ(q.pendingCount(), 0u);
  // A done event would have been posted to the main queue before the stop returned: whatever was
  // posted runs before a block posted now.
  bool drained = false;
  mainQueue().async([&] { drained = true; });
  EXPECT_TRUE(mainQueue().drainUntil([&] { return drained; }, 60s));
  // Zero covers the first task as well: it ran to its end, yet a stop with clear delivers no done
  // event for it either.
  EXPECT_EQ(done, 0);
}

TEST(Tasks, AutoStopQueueStopsAfterDeliveryAndRestartsOnAdd) {
  TaskQueue q(true, 1000);
  int done = 0;
  EventTokenProvider owner;
  for (int round = 0; round < 2; ++round) {
    auto t = boost::make_shared<CountingTask>();
    t->done.then(owner.getEventToken(), [&](Task&) { ++done; });
    q.add(t);
    EXPECT_TRUE(mainQueue().drainUntil([&] { return done == round + 1; }, 5s));
    // The queue must already be stopped when the done event arrives; the next round adds to it
    // without calling start(), so add() has to start it again.
    EXPECT_FALSE(q.isRunning());
  }
}

TEST(Tasks, ManyProducersUnderLoad) {
  TaskQueue q(false, 15);
  q.start();
  std::atomic<int> ran{0};
  int done = 0;
  EventTokenProvider owner;
  std::vector<std::thread> producers;
  std::mutex tasksMutex;
  std::vector<boost::shared_ptr<CountingTask>> all;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto t = boost::make_shared<CountingTask>();
        // Set before add(), because the worker may run the task at once.
        t->body = [&] { ++ran; };
        {
          std::lock_guard lock(tasksMutex);
          all.push_back(t);
        }
        q.add(t);
      }
    });
  for (auto& p : producers) p.join();
  // Tasks may have finished by now, but their done events wait in the main queue, which this
  // thread has not drained yet, so no event is missed.
  for (auto& t : all) t->done.then(owner.getEventToken(), [&](Task&) { ++done; });
  EXPECT_TRUE(mainQueue().drainUntil([&] { return done == 100; }, 10s));
  EXPECT_EQ(ran.load(), 100);
}

TEST(Tasks, RunSynchronouslySleepsBetweenRuns) {
  CountingTask t;
  t.againFor = 1;
  const auto start = std::chrono::steady_clock::now();
  t.runSynchronously();
  EXPECT_EQ(t.runs.load(), 2);
  EXPECT_EQ(t.getState(), Task::Done);
  // Two runs have one pause between them, which must last at least 100 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST(LibraryServices, StartOnceStopOnceAndAgain) {
  // In a child process: a service stays registered for the life of the process.
  EXPECT_TRUE(vl::test::inChildProcess([&] {
    // The registered functions hold references to these locals, so no retain or release may come
    // after this block.
    int starts = 0, stops = 0;
    registerLibraryService([&] { ++starts; }, [&] { ++stops; });
    retainLibrary();
    retainLibrary();
    EXPECT_EQ(starts, 1);
    EXPECT_NE(HeartBeat::getInstance(), nullptr);
    EXPECT_NE(getPreCalculatorTaskQueue(), nullptr);
    // Two retains need two releases: the first only lowers the count, the second stops the
    // services.
    releaseLibrary();
    EXPECT_EQ(stops, 0);
    releaseLibrary();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(HeartBeat::getInstance(), nullptr);
    EXPECT_EQ(getTaskQueue1(), nullptr);
    retainLibrary();
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(getBrowserTaskQueue()->pendingCount(), 0u);
    releaseLibrary();
    EXPECT_EQ(getServiceCount(), 0);
  }));
}

TEST(LibraryServices, ConcurrentRetainWaitsForTheStart) {
  // In a child process: a service stays registered for the life of the process.
  EXPECT_TRUE(vl::test::inChildProcess([&] {
    std::atomic<int> starts{0};
    registerLibraryService([&] {
      ++starts;
      // Holds the start open so that the other retain is likely to arrive in the middle of it;
      // that one must wait without starting again.
      std::this_thread::sleep_for(20ms);
    }, {});
    std::thread other([] { retainServices(); });
    retainServices();
    other.join();
    EXPECT_EQ(starts.load(), 1);
    EXPECT_EQ(getServiceCount(), 2);
    releaseServices();
    releaseServices();
  }));
}

}  // namespace
}  // namespace corvessa
