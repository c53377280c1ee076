#pragma once

#include <vlplatform/Export.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The desktop around the application: alerts, the file browser and user notifications. The
// toolkit's own forms talk to the freedesktop services over the session bus and show alerts
// with Qt Widgets; where there is no session bus or no widget application (as on a build
// machine) they log what they would have shown and go on. Tests install recorders instead.
class QMessageBox;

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
  // The button Escape (and closing the box) presses: -1 names the one titled "Cancel", else the
  // only button; a question always has a way out that does nothing.
  int cancelButton = -1;
  // For a question that the world can settle while it is up: asked now and then while the alert
  // shows; once it says no, the alert goes away by itself and runModal returns kWithdrawn.
  std::function<bool()> stillAsked;
  static constexpr int kWithdrawn = -2;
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

// Gives a message box room for its text: at least 420 points wide, as much margin at the right
// as the text has from the icon, and its message set as a heading over the informative text (a
// plain first line read as the same sentence twice where the informative text repeats it).
VL_EXPORT void fitMessageBoxToText(QMessageBox& box);

// A modal QMessageBox when a widget application runs; otherwise the alert is logged and its
// last button counts as chosen (never an action the user did not ask for).
VL_EXPORT std::shared_ptr<AlertPresenter> makeWidgetsAlertPresenter();
// org.freedesktop.FileManager1 ShowItems. `failed` hears of a file no file manager was asked to
// show (no session bus) or that the file manager refused, so that the user can be told where
// the file is; it runs on the thread of the call, or later on the main thread.
VL_EXPORT std::shared_ptr<FileRevealer> makeDBusFileRevealer(std::function<void(const std::string& path)> failed = {});
// org.freedesktop.Notifications Notify.
VL_EXPORT std::shared_ptr<UserNotifier> makeDBusUserNotifier();

}  // namespace brv
