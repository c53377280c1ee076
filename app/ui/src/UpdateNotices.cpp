#include <vlui/UpdateNotices.h>

#include <vlui/Links.h>

#include <brvtoolkit/Desktop.h>
#include <brvupdate/UpdateManager.h>
#include <vlpipeline/UserDefaults.h>

#include <QAbstractButton>
#include <QSysInfo>
#include <QMessageBox>

namespace vl::ui {

namespace {

// The platform this build runs on, as the update notices name it. The Mac build's texts name its
// platform, and this build's notices name their own:
//   "A newer version of Velmora for Mac is now available."
//   "A newer version of Velmora for Mac is now available. Click Install to get it."
QString platformName() {
#if defined(Q_OS_LINUX)
  return QStringLiteral("Linux");
#elif defined(Q_OS_MACOS)
  return QStringLiteral("Mac");
#elif defined(Q_OS_WIN)
  return QStringLiteral("Windows");
#else
  return QSysInfo::kernelType();
#endif
}

}  // namespace

VLUpdateNotices::VLUpdateNotices(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
  if (!environment_.defaults) environment_.defaults = vl::pipeline::UserDefaults::standard();
  if (!environment_.showSheet)
    environment_.showSheet = [this](const QString& message, const QString& informative) {
      // The title bar names the application; the message is the sheet's own text, never cut.
      auto* sheet = new QMessageBox(QMessageBox::Information, environment_.appName, message, QMessageBox::Ok,
                                    environment_.window);
      sheet->setInformativeText(informative);
      brv::fitMessageBoxToText(*sheet);
      sheet->setWindowModality(Qt::WindowModal);
      sheet->setAttribute(Qt::WA_DeleteOnClose);
      sheet->open();
    };
  connect(&manager(), &brv::BRVUpdateManager::updateNotification, this, &VLUpdateNotices::updateChanged);
}

VLUpdateNotices::~VLUpdateNotices() = default;

brv::BRVUpdateManager& VLUpdateNotices::manager() const {
  return environment_.manager ? *environment_.manager : brv::BRVUpdateManager::sharedManager();
}

void VLUpdateNotices::checkForUpdates(bool fromMenu) {
  auto key = [this](const char* setting, const char* fallback) {
    const auto value = environment_.defaults->stringForKey(setting);
    return value ? *value : std::string(fallback);
  };
  auto& m = manager();
  m.setProductNumber(kUpdateProductNumber);
  m.setChannelKeys({{"release", key(kReleaseChannelKeySetting, kDefaultReleaseChannelKey)},
                    {"developer", key(kDeveloperChannelKeySetting, kDefaultDeveloperChannelKey)}});
  if (fromMenu) {
    // Without an update address there is nothing to ask; say so rather than fail with an
    // error that blames the application.
    if (!m.feedURLString()) {
      environment_.showSheet(tr("Update checking is not set up"),
                             tr("This copy of %1 has no update address, so it cannot look for newer versions. "
                                "Updates come from where you installed %1, such as your system's software updates.")
                                 .arg(environment_.appName));
      return;
    }
    m.checkForUpdatesInBackground();
    return;
  }
  // The automatic check stays quiet where there is no feed to ask (a build without an update
  // service): it would only end in an error alert nobody asked for.
  if (!m.feedURLString()) return;
  m.checkForUpdatesInBackgroundIfNeeded();
}

bool VLUpdateNotices::isUpdateInProgress() const { return manager().isUpdateInProgress(); }

void VLUpdateNotices::updateChanged() {
  auto& m = manager();
  if (m.updateAvailable() || m.updateRequired()) {
    showUpdatePanel(m.updateRequired());
  } else if (m.requestedCheck()) {
    environment_.showSheet(tr("No update available"),
                           tr("You are already using the latest version of %1.").arg(environment_.appName));
  }
}

void VLUpdateNotices::showUpdatePanel(bool required) {
  if (updatePanelController_ && updatePanelController_->isVisible()) return;
  if (required) {
    updatePanelController_ = VLSlideUpPanelViewController::overlayPanelViewControllerWithMessage(
        tr("A newer version of Velmora for %1 is now available.").arg(platformName()), tr("Click Install to update."),
        this);
    updatePanelController_->presentInWindow(environment_.window);
    if (environment_.disableInteraction) environment_.disableInteraction();
    updatePanelController_->setDownloadButtonTarget([this] { installButtonClicked(); });
    if (QAbstractButton* install = updatePanelController_->downloadButton()) install->setFocus();
  } else {
    updatePanelController_ = VLSlideUpPanelViewController::slideUpPanelViewControllerWithPrompt(
        tr("A newer version of Velmora for %1 is now available. Click Install to get it.").arg(platformName()), this);
    updatePanelController_->addButtonWithTitle(tr("Install"), [this] { installButtonClicked(); });
    updatePanelController_->addButtonWithTitle(tr("Later"), [this] { laterButtonClicked(); });
    updatePanelController_->presentInWindow(environment_.window);
    // The strip takes neither the focus nor Return: it appears while files may wait, and Return
    // stays Start Processing. Install is clicked (or reached with Tab), never pressed by a
    // Return meant for the batch.
  }
}

void VLUpdateNotices::installButtonClicked() { manager().install(); }

void VLUpdateNotices::laterButtonClicked() {
  if (updatePanelController_) updatePanelController_->dismiss();
  manager().cancel();
}

void VLUpdateNotices::closeButtonClicked() {
  if (updatePanelController_) updatePanelController_->dismiss();
}

void VLUpdateNotices::slideUpPanelControllerCloseButtonWasClicked(brv::BRVSlideUpPanelViewController& panel) {
  panel.dismiss();
}

bool VLUpdateNotices::slideUpPanelControllerLinkWasClicked(brv::BRVSlideUpPanelViewController& panel, const QUrl& link) {
  openURL(link);
  panel.dismiss();
  return true;
}

}  // namespace vl::ui
