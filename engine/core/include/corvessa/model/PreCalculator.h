#pragma once

#include <corvessa/runtime/Events.h>
#include <corvessa/runtime/MainThread.h>
#include <corvessa/runtime/Tasks.h>

#include <boost/shared_ptr.hpp>

#include <unordered_set>

// Runs a plug-in instance's slow preparations (LFO tables, convolution kernels) on the shared
// pre-calculation queue and keeps one busy flag: it rises at once when work is added and falls
// on a later main-loop turn after the last pending task finished. Main thread only.
namespace corvessa {

class PreCalculator : public EventTokenProvider {
 public:
  PreCalculator();

  EventSlot<> busyChanged;

  // Starts tracking and queues the task (on `queue`, by default the shared pre-calculation queue).
  void add(const boost::shared_ptr<Task>& task, TaskQueue* queue = nullptr);
  bool isBusy() const { return busy_; }

 private:
  void onTaskFinished(Task& task);
  void updateBusy();

  ThreadCallback callback_;
  std::unordered_set<const Task*> pending_;
  bool busy_ = false;
};

}  // namespace corvessa
