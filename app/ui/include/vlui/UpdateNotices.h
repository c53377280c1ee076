#pragma once

#include <vlui/SlideUpPanel.h>

#include <vlplatform/Export.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace brv {
class BRVUpdateManager;
class BRVWindow;
}  // namespace brv
namespace vl::pipeline {
class UserDefaults;
}

namespace vl::ui {

// Settings that hold the update channels' access keys, and their defaults. A key comes with the
// feed service's account, not with the code: as a setting, an installation with another feed
// gives its own without a new build; the defaults are the shipped keys.
inline constexpr const char* kReleaseChannelKeySetting = "update release channel key";
inline constexpr const char* kDeveloperChannelKeySetting = "update developer channel key";
inline constexpr const char* kDefaultReleaseChannelKey = "VL-e5a1c7f0b9d2463a8c1e7f5b0d9a2c6e";
inline constexpr const char* kDefaultDeveloperChannelKey = "VL-a0c6e2f8b4d1475e9a3c0f6b2e8d4a1c";
// The product's number in the update feed.
inline constexpr long long kUpdateProductNumber = 57;

// The application's side of software updates: the update command, and the notices when a check
// ends — a strip with "Install" and "Later" for an update that may be installed, an overlay
// that also locks the window for one that is required, and a sheet when a check the user asked
// for finds nothing.
class VL_EXPORT VLUpdateNotices : public QObject, public VLSlideUpPanelViewControllerDelegate {
  Q_OBJECT
 public:
  struct Environment {
    brv::BRVUpdateManager* manager = nullptr;  // none: the shared manager
    std::shared_ptr<vl::pipeline::UserDefaults> defaults;  // none: the standard defaults
    brv::BRVWindow* window = nullptr;  // the main window
    // Locks the main window behind a required update.
    std::function<void()> disableInteraction;
    // A sheet on the main window with one button that only closes it.
    std::function<void(const QString& message, const QString& informative)> showSheet;
    QString appName = QStringLiteral("Velmora");
  };

  explicit VLUpdateNotices(Environment environment, QObject* parent = nullptr);
  ~VLUpdateNotices() override;

  // The update command: the product number and the channel keys, then a check the user asked
  // for (fromMenu) or the automatic one, which runs only when a check is due and a feed is set.
  void checkForUpdates(bool fromMenu);
  // Whether a check runs now.
  bool isUpdateInProgress() const;
  // A check ended (the manager's update notification).
  void updateChanged();
  void showUpdatePanel(bool required);
  void installButtonClicked();
  void laterButtonClicked();
  void closeButtonClicked();
  void slideUpPanelControllerCloseButtonWasClicked(brv::BRVSlideUpPanelViewController& panel);
  bool slideUpPanelControllerLinkWasClicked(brv::BRVSlideUpPanelViewController& panel, const QUrl& link) override;

  // The last notice shown; it stays after it is dismissed until a later notice replaces it.
  const std::shared_ptr<VLSlideUpPanelViewController>& updatePanelController() const { return updatePanelController_; }

 private:
  brv::BRVUpdateManager& manager() const;
  Environment environment_;
  std::shared_ptr<VLSlideUpPanelViewController> updatePanelController_;
};

}  // namespace vl::ui
