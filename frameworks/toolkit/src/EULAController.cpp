/*
 * Asks the user to accept the licence pages in a modal dialog and remembers the application
 * version they were accepted for. shouldShowEULA() compares the stored version with the current
 * one; showEULA() then loads a page and runs the dialog. Both buttons lead to decide(), which
 * turns the page or ends the dialog, and only a final acceptance is stored. Storage and the
 * opening of outside links are callables, so the dialog does not depend on where the version is
 * kept.
 */
#include <brvtoolkit/EULAController.h>

#include <brvtoolkit/Foundation.h>
#include <brvtoolkit/Preferences.h>

#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace brv {

// A different key would find no stored version, and the user would be asked again.
const char* const BRVEULAVersionKey = "eula version";

BRVEULAController::BRVEULAController(Storage storage, std::string applicationVersion, QWidget* parent)
    : QDialog(parent), storage_(std::move(storage)), version_(std::move(applicationVersion)) {
  setObjectName(QStringLiteral("EULA"));
  setModal(true);
  resize(640, 480);
  // Without a bundle or its "eula" resource the folder stays empty, which loadContentForPage()
  // checks for and logs.
  if (const auto bundle = vl::bundle::Bundle::main())
    if (const auto folder = bundle->resource("eula")) pagesFolder_ = QString::fromStdString(folder->string());
  openExternal = [](const QUrl& url) { QDesktopServices::openUrl(url); };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 16);
  messageLabel_ = new QLabel(this);
  messageLabel_->setObjectName(QStringLiteral("message"));
  messageLabel_->setWordWrap(true);
  layout->addWidget(messageLabel_);
  webView_ = new QTextBrowser(this);
  webView_->setObjectName(QStringLiteral("webView"));
  // The browser must not follow links by itself: each click goes to linkClicked(), which decides
  // between this window and the desktop's browser.
  webView_->setOpenLinks(false);
  connect(webView_, &QTextBrowser::anchorClicked, this, &BRVEULAController::linkClicked);
  layout->addWidget(webView_, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* decline = new QPushButton(tr("Decline"), this);
  decline->setObjectName(QStringLiteral("decline"));
  auto* accept = new QPushButton(tr("Accept"), this);
  accept->setObjectName(QStringLiteral("accept"));
  accept->setDefault(true);
  // Connected to decide() and not to the dialog's own accept() and reject(), since accepting a
  // page before the last must not close the window.
  connect(decline, &QPushButton::clicked, this, [this] { decide(kDecline); });
  connect(accept, &QPushButton::clicked, this, [this] { decide(kAccept); });
  buttons->addWidget(decline);
  buttons->addWidget(accept);
  layout->addLayout(buttons);
  pageChanged();
}

BRVEULAController& BRVEULAController::sharedController() {
  // Never destroyed: a window must not outlive the application object it belongs to, and the
  // controller is wanted until the process ends.
  static BRVEULAController* const controller = [] {
    Storage storage;
    storage.acceptedVersion = [] { return sharedPreferences()->string(BRVEULAVersionKey); };
    storage.setAcceptedVersion = [](const std::string& version) {
      const auto preferences = sharedPreferences();
      preferences->setString(BRVEULAVersionKey, version);
      // Written out at once, so the acceptance does not wait for a later save.
      preferences->synchronize();
    };
    return new BRVEULAController(std::move(storage), applicationVersion());
  }();
  return *controller;
}

// The comparison is for equality, not order: with "1.2" accepted, both "1.3" and "1.1" ask again,
// as does no stored version.
bool BRVEULAController::shouldShowEULA(const std::optional<std::string>& acceptedVersion,
                                       const std::string& applicationVersion) {
  return !acceptedVersion || *acceptedVersion != applicationVersion;
}

bool BRVEULAController::shouldShowEULA() const {
  return shouldShowEULA(storage_.acceptedVersion ? storage_.acceptedVersion() : std::nullopt, version_);
}

QString BRVEULAController::windowTitleForPage() const {
  return page_ == 0 ? tr("End User License Agreement") : tr("Privacy Policy");
}

QString BRVEULAController::message() const {
  return page_ == 0 ? tr("Please accept this license agreement before continuing")
                    : tr("Please accept this privacy policy before continuing");
}

void BRVEULAController::pageChanged() {
  setWindowTitle(windowTitleForPage());
  messageLabel_->setText(message());
}

// Leaves the viewer untouched and logs an error when the index is out of range or the page's file
// cannot be found.
void BRVEULAController::loadContentForPage(std::size_t index) {
  if (index >= std::size_t(pages_.size())) {
    vl::log::printf(vl::log::Level::Error, "invalid page number %ld!", long(index));
    return;
  }
  const QString name = pages_[qsizetype(index)];
  const QString path = pagesFolder_ + u'/' + name + QStringLiteral(".html");
  if (pagesFolder_.isEmpty() || !QFileInfo(path).isFile()) {
    vl::log::printf(vl::log::Level::Error, "failed to locate the '%s' page!", name.toUtf8().constData());
    return;
  }
  webView_->setSource(QUrl::fromLocalFile(path));
}

void BRVEULAController::linkClicked(const QUrl& url) {
  // Links in a page may be relative, so they are resolved against the page on show. A local target
  // opens in the viewer without changing page_, so title and message stay.
  const QUrl resolved = webView_->source().resolved(url);
  if (resolved.isLocalFile()) {
    webView_->setSource(resolved);
    return;
  }
  // Anything else leaves the window: the page stays and the address opens in the browser.
  if (openExternal) openExternal(resolved);
}

void BRVEULAController::decide(int tag) {
  // With two pages, Accept on page 0 passes (1 < 2) and shows page 1; there 2 < 2 fails and the
  // dialog ends with kAccept. Declining ends it on any page.
  if (tag == kAccept && page_ + 1 < std::size_t(pages_.size())) {
    ++page_;
    pageChanged();
    loadContentForPage(page_);
    return;
  }
  done(tag);
}

// Blocks in exec() until decide() or the window's closing ends the dialog. Any result but kAccept
// returns false and leaves the stored version as it was.
bool BRVEULAController::showEULA() {
  pageChanged();
  loadContentForPage(page_);
  if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
  const int result = exec();
  hide();
  if (result != kAccept) return false;
  // Stores the same string that shouldShowEULA() compares, so the question is not repeated for
  // this version.
  if (storage_.setAcceptedVersion) storage_.setAcceptedVersion(version_);
  return true;
}

}  // namespace brv
