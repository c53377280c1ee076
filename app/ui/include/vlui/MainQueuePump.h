#pragma once

#include <vlplatform/Export.h>

#include <atomic>
#include <memory>

#include <QObject>
#include <QTimer>

namespace vl::ui {

// Lets the Qt event loop drain the process's main queue: a post from any thread wakes the loop,
// and delayed blocks are run by a timer set to the next one due.
class VL_EXPORT MainQueuePump : public QObject {
  Q_OBJECT
 public:
  explicit MainQueuePump(QObject* parent = nullptr);
  ~MainQueuePump() override;

 private:
  // Invoked by name from the wake-up, which may run on any thread.
  Q_INVOKABLE void drain();
  QTimer timer_;
  // A drain is asked for and not yet begun: the posts of a busy batch ask once, not once each,
  // so that input waits behind one slice of blocks at most.
  std::shared_ptr<std::atomic<bool>> drainAsked_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace vl::ui
