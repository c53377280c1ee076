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
  queue.setWakeup([self] {
    // Safe from any thread: a queued call onto the pump's (main) thread. It is made by name, so
    // the posting thread hands nothing of its own to the main thread: no functor is built here
    // and read there, only Qt's own call event, and the main thread then reads the queue under
    // the queue's lock.
    if (self) QMetaObject::invokeMethod(self, "drain", Qt::QueuedConnection);
  });
  drain();
}

MainQueuePump::~MainQueuePump() { vl::dispatch::mainQueue().setWakeup({}); }

void MainQueuePump::drain() {
  auto& queue = vl::dispatch::mainQueue();
  queue.drain();
  if (const auto next = queue.nextTime()) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - vl::dispatch::Clock::now());
    timer_.start(int(std::clamp<long long>(wait.count() + 1, 0, 60'000)));
  }
}

}  // namespace vl::ui
