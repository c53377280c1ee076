#pragma once

#include <vlplatform/Export.h>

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
};

}  // namespace vl::ui
