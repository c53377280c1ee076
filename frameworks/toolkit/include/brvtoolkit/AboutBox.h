#pragma once

#include <vlplatform/Export.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

class QPropertyAnimation;
class QTextBrowser;

namespace vl::bundle {
class Bundle;
}

// The host application's about box (a page from its resources, faded in once loaded, closed by a
// click or Escape) and its copyright window.
namespace brv {

// Windows that watch every input of their views see an input a view leaves again, as the copy
// passed on to its parent (same type, time and place or key): true for such a repeat.
VL_EXPORT bool isRepeatedInput(QEvent* event);

// The about box's window: transparent until shown, faded in and out over a quarter second. A
// click on the active box closes it (the first click on an inactive one only activates it), and
// so does Escape.
class VL_EXPORT BRVAboutBoxWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kFadeMilliseconds = 250;
  explicit BRVAboutBoxWindow(QWidget* parent = nullptr);
  ~BRVAboutBoxWindow() override;
  void showFaded();
  void closeFaded();
  void finishAnimations();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void fade(double to, bool thenClose);
  bool wasKeyWindow_ = false;
  QPointer<QPropertyAnimation> fade_;
};

// Shows "aboutbox/about.html" of the host's bundle, sized by "aboutbox/about.plist". The page
// is plain HTML without scripts: the three values the page may ask for are put in where it
// writes {{appName}}, {{appVersion}} and {{appEdition}}. Links to files open in place, any
// other address outside the application.
class VL_EXPORT BRVAboutBoxController : public QObject {
  Q_OBJECT
 public:
  // What the host's delegate may answer; an empty function stands for a delegate that does not.
  struct Environment {
    std::shared_ptr<vl::bundle::Bundle> bundle;  // none: the main bundle
    std::function<QString()> appName, appVersion, appEdition;
  };

  static BRVAboutBoxController& sharedController();
  explicit BRVAboutBoxController(Environment environment = {}, QObject* parent = nullptr);
  ~BRVAboutBoxController() override;

  void showWindow();
  bool contentLoaded() const { return contentLoaded_; }
  BRVAboutBoxWindow* window();
  QTextBrowser* aboutView();

  // The values the page may use, and only these.
  static bool isSelectorExcludedFromWebScript(std::string_view method);
  QString appName() const;
  QString appVersion() const;
  QString appEdition() const;

  // A link of the page: true when the page loads it in place (a file); anything else goes to
  // the desktop.
  bool decidePolicyForNavigation(const QUrl& url);

 private:
  void windowDidLoad();
  Environment environment_;
  std::unique_ptr<BRVAboutBoxWindow> window_;
  QPointer<QTextBrowser> aboutView_;
  bool contentLoaded_ = false;
};

// The application's copyright text ("CopyrightInfo.html" of the bundle) in a window of its own.
class VL_EXPORT BRVCopyrightInfoWindowController : public QObject {
  Q_OBJECT
 public:
  static BRVCopyrightInfoWindowController& sharedController();
  explicit BRVCopyrightInfoWindowController(std::shared_ptr<vl::bundle::Bundle> bundle = nullptr,
                                            QObject* parent = nullptr);
  ~BRVCopyrightInfoWindowController() override;
  void showWindow();
  QWidget* window();
  QTextBrowser* textView();

 private:
  void windowDidLoad();
  std::shared_ptr<vl::bundle::Bundle> bundle_;
  std::unique_ptr<QWidget> window_;
  QPointer<QTextBrowser> textView_;
};

// The menu command: shows the shared copyright window.
VL_EXPORT void brv_showCopyrightInfo();

}  // namespace brv
