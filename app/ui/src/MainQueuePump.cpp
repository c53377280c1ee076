#include <vlui/MainQueuePump.h>

#include <vlplatform/Dispatch.h>

#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace vl::ui {

MainQueuePump::MainQueuePump(QObject* parent) : QObject(parent) {
  auto& queue = vl::dispatch::mainQueue();
  queue.adoptCurrentThread();
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &MainQueuePump::drain);
  QPointer<MainQueuePump> self(this);
  queue.setWakeup([self, asked = drainAsked_] {
    // Safe from any thread: a queued call onto the pump's (main) thread. It is made by name, so
    // the posting thread hands nothing of its own to the main thread: no functor is built here
    // and read there, only Qt's own call event, and the main thread then reads the queue under
    // the queue's lock.
    if (!asked->exchange(true) && self) QMetaObject::invokeMethod(self, "drain", Qt::QueuedConnection);
  });
  drain();
}

MainQueuePump::~MainQueuePump() { vl::dispatch::mainQueue().setWakeup({}); }

void MainQueuePump::drain() {
  // Blocks posted from here on ask for the next drain.
  drainAsked_->store(false);
  auto& queue = vl::dispatch::mainQueue();
  // A slice at a time: when the tasks of a batch post many blocks at once (each file's plug-ins
  // are made here, on the main thread), keys, clicks and painting get their turn between them.
  queue.drain(std::chrono::milliseconds(10));
  if (queue.hasDueBlocks()) {
    timer_.start(0);
    return;
  }
  if (const auto next = queue.nextTime()) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - vl::dispatch::Clock::now());
    timer_.start(int(std::clamp<long long>(wait.count() + 1, 0, 60'000)));
  }
}

}  // namespace vl::ui
