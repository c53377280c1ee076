#pragma once

#include <corvessa/runtime/Events.h>
#include <corvessa/runtime/MainThread.h>

#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

// Background work: a Task runs on a TaskQueue's worker thread, one task at a time in the order
// added, and its `done` event fires on the main thread when the queue has finished it. Five
// global queues exist while the library services run.
namespace corvessa {

class Task : public EventTokenProvider {
 public:
  enum State : int { New = 0, Running = 1, Done = 2, Failed = 3, Cancelled = 4 };

  Task();
  ~Task() override = default;

  // Main thread, when a queue has finished the task. The first listener turns a cancelled
  // task's state into Cancelled.
  EventSlot<Task&> done;

  // Does the work or a part of it: Running to be run again, Done, or Failed (after
  // setErrorMessage).
  virtual int run() = 0;
  // Sets the flag only; a running `run` may poll isCancelled.
  virtual void cancel() { cancelled_.store(true); }

  // Runs once; exceptions become Failed with "Unexpected error: " and their text.
  void execute();
  // Runs on the calling thread until final, sleeping 100 ms between executions; no done event.
  void runSynchronously();

  int getState() const { return state_.load(); }
  bool isFinal() const { const int s = getState(); return s == Done || s == Failed || s == Cancelled; }
  const std::wstring& getErrorMessage() const { return errorMessage_; }
  void setErrorMessage(std::wstring message) { errorMessage_ = std::move(message); }
  bool isCancelled() const { return cancelled_.load(); }

 private:
  std::atomic<int> state_{New};
  std::atomic<bool> cancelled_{false};
  std::wstring errorMessage_;
};

class TaskQueue : public EventTokenProvider {
 public:
  TaskQueue(bool autoStop, int idleWaitMs);
  ~TaskQueue() override;  // stops without clearing
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Any thread. Starts the worker of an auto-stop queue that is not running.
  void add(boost::shared_ptr<Task> task);
  void start();
  // Cancels the queued tasks, ends the worker after its current execution and joins it; with
  // `clear` the queued and undelivered tasks are dropped without done events.
  void stop(bool clear);
  void setAutoStop(bool autoStop);
  bool isRunning() const;
  std::size_t pendingCount() const;

  // Main thread: fires the done events of the finished tasks in the order they finished.
  void deliverFinished();

 private:
  void workerLoop();

  mutable std::mutex mutex_;
  std::mutex startMutex_;  // serialises start/stop of the worker thread
  bool running_ = false;
  boost::thread worker_;
  std::deque<boost::shared_ptr<Task>> pending_;
  std::vector<boost::shared_ptr<Task>> finished_;
  ThreadCallback callback_;
  std::atomic<bool> autoStop_;
  const int idleWaitMs_;
};

TaskQueue* getTaskQueue1();
TaskQueue* getTaskQueue2();
TaskQueue* getPreCalculatorTaskQueue();
TaskQueue* getBrowserTaskQueue();
void createTaskQueues();
void destroyTaskQueues();

}  // namespace corvessa
