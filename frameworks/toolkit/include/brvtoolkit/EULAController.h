#pragma once

#include <vlplatform/Export.h>

#include <QDialog>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QTextBrowser;

namespace brv {

// The user-defaults key under which the accepted application version is kept.
VL_EXPORT extern const char* const BRVEULAVersionKey;

// The licence agreement and then the privacy policy, one page after the other, in a modal
// window at start-up. The pages are the HTML files "eula.html" and "privacy.html" of the
// application's resource folder "eula". Main thread only.
class VL_EXPORT BRVEULAController : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kAccept = 1;
  static constexpr int kDecline = 0;

  // Where the accepted version is read from and written to (the application's defaults).
  struct Storage {
    std::function<std::optional<std::string>()> acceptedVersion;
    std::function<void(const std::string&)> setAcceptedVersion;
  };

  explicit BRVEULAController(Storage storage, std::string applicationVersion, QWidget* parent = nullptr);

  // The one controller of the process, made on first use and kept with its window for the life
  // of the process: it reads and stores the accepted version through the shared preferences and
  // is shown for the running application version. A second showEULA continues from its page.
  static BRVEULAController& sharedController();

  // True when no version was accepted yet or another one was.
  static bool shouldShowEULA(const std::optional<std::string>& acceptedVersion, const std::string& applicationVersion);
  bool shouldShowEULA() const;

  // Runs the window modally until the user decides; true when every page was accepted, and then
  // the running version is stored. A second run continues from the page last shown.
  bool showEULA();

  // The buttons' action: 1 accepts (the next page, or the end after the last one); any other tag
  // declines.
  void decide(int tag);
  void loadContentForPage(std::size_t index);

  std::size_t page() const { return page_; }
  const QStringList& pages() const { return pages_; }
  QString windowTitleForPage() const;
  QString message() const;
  bool privacyPolicyAccepted = false;

  // The folder that holds the pages (the bundle's resource folder "eula" unless set).
  void setPagesFolder(const QString& folder) { pagesFolder_ = folder; }
  // Addresses that are not files open here (the default browser unless set).
  std::function<void(const QUrl&)> openExternal;

  QTextBrowser* webView() const { return webView_; }
  QLabel* messageLabel() const { return messageLabel_; }

 private:
  void linkClicked(const QUrl& url);
  void pageChanged();
  Storage storage_;
  std::string version_;
  std::size_t page_ = 0;
  QStringList pages_{QStringLiteral("eula"), QStringLiteral("privacy")};
  QString pagesFolder_;
  QTextBrowser* webView_ = nullptr;
  QLabel* messageLabel_ = nullptr;
};

}  // namespace brv
