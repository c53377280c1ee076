#pragma once

#include <vlplatform/Export.h>

#include <memory>
#include <string>
#include <vector>

// The desktop around the application: alerts, the file browser and user notifications. The
// toolkit's own forms talk to the freedesktop services over the session bus and show alerts
// with Qt Widgets; where there is no session bus or no widget application (as on a build
// machine) they log what they would have shown and go on. Tests install recorders instead.
namespace brv {

struct Alert {
  // Question: the user chooses between actions (a question mark, not a warning sign).
  enum class Style { Warning, Informational, Critical, Question };
  Style style = Style::Warning;
  std::string messageText;
  std::string informativeText;
  // Shown in a read-only scrolling text view (400 × 200) in place of the informative text.
  std::string accessoryText;
  std::vector<std::string> buttons;
  // The button Return presses: the first unless told otherwise (Cancel where going on loses work).
  int defaultButton = 0;
};

class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;
  // Runs the alert modally; the index of the chosen button.
  virtual int runModal(const Alert& alert) = 0;
};

class FileRevealer {
 public:
  virtual ~FileRevealer() = default;
  // Brings the file into view, selected, in the file browser.
  virtual void selectFile(const std::string& path) = 0;
};

class UserNotifier {
 public:
  virtual ~UserNotifier() = default;
  virtual void deliverNotification(const std::string& title, const std::string& subtitle) = 0;
};

// A modal QMessageBox when a widget application runs; otherwise the alert is logged and its
// last button counts as chosen (never an action the user did not ask for).
VL_EXPORT std::shared_ptr<AlertPresenter> makeWidgetsAlertPresenter();
// org.freedesktop.FileManager1 ShowItems.
VL_EXPORT std::shared_ptr<FileRevealer> makeDBusFileRevealer();
// org.freedesktop.Notifications Notify.
VL_EXPORT std::shared_ptr<UserNotifier> makeDBusUserNotifier();

}  // namespace brv
