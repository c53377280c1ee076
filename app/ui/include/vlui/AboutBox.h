#pragma once

#include <vlplatform/Export.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QTextBrowser>
#include <QWidget>

#include <memory>

class QPropertyAnimation;

namespace brv {
class AlertPresenter;
}
namespace vl::bundle {
class Bundle;
}
namespace vl::pipeline {
class UserDefaults;
}

namespace vl::ui {

// Settings of the about box: the icon button's tool tip and the first year of the notice.
inline constexpr const char* kAboutBoxToolTipSetting = "about box icon tool tip";
inline constexpr int kFirstCopyrightYear = 2026;

// The product's copyright notice, its years ending with the given one.
VL_EXPORT QString copyrightNotice(int currentYear);

// The about box's window: borderless, moved by dragging its background, faded in and out. A
// click that is no drag closes it, and so does Escape.
class VL_EXPORT VLAboutBoxWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kFadeMilliseconds = 250;

  explicit VLAboutBoxWindow(QWidget* parent = nullptr);
  ~VLAboutBoxWindow() override;

  // Fades in (key and in front first).
  void showAnimated();
  // Fades out, then closes.
  void closeAnimated();
  // Ends a running fade at once, with its end (tests and quitting).
  void finishAnimations();
  bool wasDragging() const { return wasDragging_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void fade(double to, bool thenClose);
  bool wasDragging_ = false;
  bool pressed_ = false;
  QPoint pressOffset_;
  QPointer<QPropertyAnimation> fade_;
};

// Shows the about box: the icon as a button to the web site, the version, the credits page and
// the copyright notice. Made once at launch; the window is shown again and again.
class VL_EXPORT VLAboutBoxWindowController : public QObject {
  Q_OBJECT
 public:
  struct Environment {
    std::shared_ptr<vl::bundle::Bundle> bundle;  // none: the main bundle
    std::shared_ptr<vl::pipeline::UserDefaults> defaults;  // none: the standard defaults
    std::shared_ptr<brv::AlertPresenter> presenter;  // none: the application's alerts
  };

  explicit VLAboutBoxWindowController(Environment environment = {}, QObject* parent = nullptr);
  ~VLAboutBoxWindowController() override;

  void showWindow();
  // The icon button's action: the web site, only for the icon button.
  void openLink(QObject* sender);

  VLAboutBoxWindow* window() const { return window_.get(); }
  QTextBrowser* creditsWebView() const { return creditsWebView_; }
  QLabel* appVersion() const { return appVersion_; }
  QLabel* appCopyright() const { return appCopyright_; }
  QAbstractButton* iconButton() const { return iconButton_; }

 private:
  void loadWindow();
  void configureWindow();
  void configureAboutContent();
  Environment environment_;
  std::unique_ptr<VLAboutBoxWindow> window_;
  QPointer<QTextBrowser> creditsWebView_;
  QPointer<QLabel> appVersion_;
  QPointer<QLabel> appCopyright_;
  QPointer<QAbstractButton> iconButton_;
};

}  // namespace vl::ui
