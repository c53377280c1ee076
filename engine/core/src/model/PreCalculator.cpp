/*
 * Tracks unfinished tasks and announces when work starts or ends. A finished task leaves the
 * pending set and triggers the callback, where the busy state is worked out again.
 */
#include <corvessa/model/PreCalculator.h>

namespace corvessa {

PreCalculator::PreCalculator() {
  callback_.callback.then(getEventToken(), [this](ThreadCallback&) { updateBusy(); });
}

void PreCalculator::add(const boost::shared_ptr<Task>& task, TaskQueue* queue) {
  if (!busy_) {
    busy_ = true;
    busyChanged.fire();
  }
  // The done handler and the pending entry come before queueing, so a task that finishes quickly
  // is still counted out.
  task->done.then(getEventToken(), [this](Task& t) { onTaskFinished(t); });
  pending_.insert(task.get());
  if (queue == nullptr) queue = getPreCalculatorTaskQueue();
  if (queue != nullptr) queue->add(task);
}

void PreCalculator::onTaskFinished(Task& task) {
  pending_.erase(&task);
  callback_.trigger();
}

void PreCalculator::updateBusy() {
  const bool b = !pending_.empty();
  if (b == busy_) return;
  busy_ = b;
  busyChanged.fire();
}

}  // namespace corvessa
