/*
 * Runs queued tasks one at a time on a worker thread and reports their end through an event. add()
 * appends to pending_, workerLoop() executes the front task until it is final and moves it to
 * finished_, and deliverFinished() then fires its done event. mutex_ guards both lists and
 * running_, while startMutex_ keeps start() and stop() from overlapping. The global queue getters
 * return null until createTaskQueues() has run and again after destroyTaskQueues().
 */
#include <corvessa/runtime/Tasks.h>
#include <corvessa/runtime/Text.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>

#include <array>
#include <memory>

namespace corvessa {

// A cancel can arrive after the last execute() but before delivery. Firing done runs this handler,
// which looks at the flag once more so that such a task still ends as Cancelled.
Task::Task() {
  done.then(getEventToken(), [this](Task&) {
    if (isCancelled()) state_.store(Cancelled);
  });
}

// Performs one step. run() returns the next state, so a result of Running asks for another
// execute(). A cancel during the step overrides that result, and an exception becomes Failed with
// a message instead of leaving the thread.
void Task::execute() {
  state_.store(Running);
  if (isCancelled()) {
    state_.store(Cancelled);
    return;
  }
  try {
    const int next = run();
    state_.store(isCancelled() ? static_cast<int>(Cancelled) : next);
  } catch (const std::exception& e) {
    errorMessage_ = L"Unexpected error: " + latin1ToWide(e.what());
    state_.store(Failed);
  } catch (const boost::exception& e) {
    errorMessage_ = L"Unexpected error: " + latin1ToWide(boost::diagnostic_information(e));
    state_.store(Failed);
  } catch (...) {
    errorMessage_ = L"Unexpected error";
    state_.store(Failed);
  }
}

// Repeats execute() on the calling thread, pausing up to 100 ms between steps, until the state is
// no longer Running. No queue takes part, so done is not fired here.
void Task::runSynchronously() {
  execute();
  while (getState() == Running) {
    try {
      boost::this_thread::sleep(boost::posix_time::milliseconds(100));
    } catch (const boost::thread_interrupted&) {
      // an interruption only ends the sleep early
    }
    execute();
  }
}

TaskQueue::TaskQueue(bool autoStop, int idleWaitMs) : autoStop_(autoStop), idleWaitMs_(idleWaitMs) {
  callback_.callback.then(getEventToken(), [this](ThreadCallback&) { deliverFinished(); });
}

TaskQueue::~TaskQueue() { stop(false); }

void TaskQueue::add(boost::shared_ptr<Task> task) {
  std::unique_lock lock(mutex_);
  pending_.push_back(std::move(task));
  // A stopped queue without auto-stop just keeps the task until start() is called; a stopped
  // auto-stop queue goes on to start its worker.
  if (!autoStop_.load() || running_) {
    worker_.interrupt();  // ends the idle wait at once
    return;
  }
  lock.unlock();
  start();
}

void TaskQueue::start() {
  std::lock_guard startLock(startMutex_);
  {
    std::lock_guard lock(mutex_);
    if (running_) return;
  }
  // The previous worker has left or is leaving its loop; join it without the queue mutex,
  // which it may still need.
  if (worker_.joinable()) worker_.join();
  {
    std::lock_guard lock(mutex_);
    running_ = true;
  }
  worker_ = boost::thread([this] { workerLoop(); });
}

// The task being executed is still at the front of pending_, so it is cancelled too. Its current
// step is not broken off: join() waits until execute() returns. Without clear, the tasks stay in
// the lists.
void TaskQueue::stop(bool clear) {
  std::lock_guard startLock(startMutex_);
  {
    std::lock_guard lock(mutex_);
    for (auto& t : pending_) t->cancel();
    running_ = false;
  }
  worker_.interrupt();
  if (worker_.joinable()) worker_.join();
  if (clear) {
    std::lock_guard lock(mutex_);
    pending_.clear();
    finished_.clear();
  }
}

void TaskQueue::setAutoStop(bool autoStop) { autoStop_.store(autoStop); }

bool TaskQueue::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::size_t TaskQueue::pendingCount() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

void TaskQueue::workerLoop() {
  for (;;) {
    boost::shared_ptr<Task> inHand;
    {
      std::lock_guard lock(mutex_);
      if (!running_) return;
      bool moved = false;
      // Tasks leave from the front alone, so they finish in the order they were added, and an
      // unfinished task holds back those behind it.
      while (!pending_.empty() && pending_.front()->isFinal()) {
        finished_.push_back(std::move(pending_.front()));
        pending_.pop_front();
        moved = true;
      }
      if (moved) callback_.trigger();
      if (!pending_.empty()) inHand = pending_.front();
    }
    if (inHand) {
      // Interrupts from add() and stop() are aimed at the idle sleep and must not break a wait
      // inside the task. A request made meanwhile stays pending and ends the next sleep at once.
      boost::this_thread::disable_interruption noInterrupt;
      inHand->execute();
    } else {
      try {
        boost::this_thread::sleep(boost::posix_time::milliseconds(idleWaitMs_));
      } catch (const boost::thread_interrupted&) {
      }
    }
  }
}

void TaskQueue::deliverFinished() {
  std::vector<boost::shared_ptr<Task>> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(finished_);
  }
  // Handlers run without mutex_ held, so they can call add(). The auto-stop test comes afterwards
  // and therefore sees tasks that a handler has just added.
  for (auto& t : taken) t->done.fire(*t);
  std::lock_guard lock(mutex_);
  if (autoStop_.load() && pending_.empty() && running_) {
    running_ = false;
    worker_.interrupt();
  }
}

// --- global queues ---------------------------------------------------------------------------

namespace {
std::array<std::unique_ptr<TaskQueue>, 5> globalQueues;
}

TaskQueue* getTaskQueue1() { return globalQueues[0].get(); }
TaskQueue* getTaskQueue2() { return globalQueues[1].get(); }
TaskQueue* getPreCalculatorTaskQueue() { return globalQueues[2].get(); }
TaskQueue* getBrowserTaskQueue() { return globalQueues[3].get(); }

void createTaskQueues() {
  globalQueues[0] = std::make_unique<TaskQueue>(false, 15);
  globalQueues[1] = std::make_unique<TaskQueue>(false, 15);
  globalQueues[2] = std::make_unique<TaskQueue>(false, 15);
  globalQueues[3] = std::make_unique<TaskQueue>(false, 1000);
  globalQueues[4] = std::make_unique<TaskQueue>(false, 1000);
  for (int i = 0; i < 3; ++i) globalQueues[static_cast<std::size_t>(i)]->start();
  // These two queues are not started here; with auto-stop on, their first add() starts the worker.
  globalQueues[3]->setAutoStop(true);
  globalQueues[4]->setAutoStop(true);
}

void destroyTaskQueues() {
  for (int i = 0; i < 5; ++i) {
    auto& q = globalQueues[static_cast<std::size_t>(i)];
    if (!q) continue;
    if (i >= 3) q->setAutoStop(false);  // a late add no longer starts a worker
    q->stop(true);
  }
  // Queues are deleted after all of them have stopped, so a pointer from a getter still works
  // while a task of another queue winds down.
  for (auto& q : globalQueues) q.reset();
}

}  // namespace corvessa
