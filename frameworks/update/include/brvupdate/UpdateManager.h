#pragma once

#include <brvupdate/Appcast.h>
#include <brvupdate/UpdateArchive.h>

#include <brvtoolkit/Preferences.h>

#include <vlplatform/Export.h>

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

// The application's update policy: the feed address of its channel, background checks (asked
// for by the user or automatic once per run), required updates, updates downloaded and
// unpacked at once but installed only on request, errors turned into the application's own,
// and updates abandoned when the machine goes to sleep. No appcast updater is at hand on this
// platform, so reading the feed and checking, unpacking and installing the archive are done
// here (Appcast.h, UpdateArchive.h) over Qt's network layer, and the sleep notice is logind's.
namespace brv {

inline constexpr const char* BRVUpdateErrorDomain = "BRVUpdateErrorDomain";
inline constexpr const char* BRVUpdateNotification = "BRVUpdateNotification";
inline constexpr const char* BRVUpdateTestDeveloperChannel = "TestDeveloperChannelUpdate";
// Settings: the signing key updates must carry (base64 Ed25519 public key; none by default,
// so every update is refused until it is set) and the support address named in errors.
inline constexpr const char* BRVUpdatePublicKeyKey = "update public key";
inline constexpr const char* BRVSupportEmailKey = "support email address";

// Error domains of the updater underneath the manager.
inline constexpr const char* BRVUpdaterErrorDomain = "BRVUpdaterErrorDomain";
inline constexpr const char* BRVURLErrorDomain = "BRVURLErrorDomain";

struct VL_EXPORT UpdateError {
  // Updater codes.
  enum : long {
    NoUpdate = 1,
    RunningFromDiskImage = 2,  // never on this platform; kept for its own texts
    FeedUnavailable = 3,
    MalformedAppcast = 4,
    DownloadFailed = 5,
    SignatureInvalid = 6,
    UnpackFailed = 7,
    InstallFailed = 8,
  };
  // URL codes.
  enum : long {
    URLTimedOut = -1001,
    URLCannotConnect = -1004,
    URLBadServerResponse = -1011,
    URLNoPermissionsToReadFile = -1102,
  };
  std::string domain;
  long code = 0;
  std::string description;
  std::string recoverySuggestion;
  std::shared_ptr<UpdateError> underlying;
};

class BRVUpdateManager;

// Carries one update through download, signature check and unpacking; always interruptible.
class VL_EXPORT BRVUpdateDriver {
 public:
  explicit BRVUpdateDriver(BRVUpdateManager& manager) : manager_(&manager) {}
  ~BRVUpdateDriver();
  bool isInterruptible() const { return true; }
  bool isFinished() const { return finished_; }
  bool belongsTo(const BRVUpdateManager& manager) const { return manager_ == &manager; }
  void setUsesInstallerBasedInstallation(bool value) { installerBased_ = value; }
  const std::optional<AppcastItem>& item() const { return item_; }
  const std::optional<StagedUpdate>& staged() const { return staged_; }

  void abortUpdate();
  bool isAborted() const { return aborted_->load(); }

 private:
  friend class BRVUpdateManager;
  BRVUpdateManager* manager_;
  bool finished_ = false;
  bool installerBased_ = false;
  std::shared_ptr<std::atomic<bool>> aborted_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<AppcastItem> item_;
  std::optional<StagedUpdate> staged_;
};

class VL_EXPORT BRVUpdateManager : public QObject {
  Q_OBJECT
 public:
  // What the manager needs of the application around it.
  struct Environment {
    std::shared_ptr<Preferences> preferences;  // none: the shared ones
    std::string runningVersion;                 // CFBundleVersion
    std::string applicationFolder;              // the installed Velmora.app
    std::function<void()> beep;
    std::function<void(const UpdateError&)> presentError;
    // Starts the installed application again; the caller then quits.
    std::function<void(const std::string& applicationFolder)> relaunch;
    // Inactivity time-out of the feed and archive transfers.
    int transferTimeoutMilliseconds = 60000;
    // The longest the whole feed and the whole archive transfer may take.
    int feedDeadlineMilliseconds = 120000;
    int archiveDeadlineMilliseconds = 3600000;
  };

  static BRVUpdateManager& sharedManager();
  // The shared manager's surroundings (set by the application at start-up).
  static void setSharedEnvironment(Environment environment);

  explicit BRVUpdateManager(Environment environment);
  ~BRVUpdateManager() override;

  static bool usesInstallerBasedInstallation();
  static void setUsesInstallerBasedInstallation(bool value);

  bool useDeveloperChannel() const { return useDeveloperChannel_; }
  void setUseDeveloperChannel(bool value) { useDeveloperChannel_ = value; }
  long long productNumber() const { return productNumber_; }
  void setProductNumber(long long number) { productNumber_ = number; }
  const std::map<std::string, std::string>& channelKeys() const { return channelKeys_; }
  void setChannelKeys(std::map<std::string, std::string> keys) { channelKeys_ = std::move(keys); }

  bool requestedCheck() const { return requestedCheck_; }
  bool updateAvailable() const { return updateAvailable_; }
  bool updateRequired() const { return updateRequired_; }
  bool hasDoneUpdateCheck() const { return hasDoneUpdateCheck_; }
  bool isUpdateInProgress() const { return checking_; }
  const std::shared_ptr<BRVUpdateDriver>& updateDriver() const { return updateDriver_; }

  // The feed address of the chosen channel, or nothing (logged).
  std::optional<std::string> feedURLString() const;

  void checkForUpdatesInBackground();
  void checkForUpdatesInBackgroundIfNeeded();
  void install();
  void cancel();
  // At quit: an update staged but not installed is removed (the next run finds it again), and
  // nothing under way will stage one.
  void discardUpdate();
  // The machine is about to sleep.
  void workspaceWillSleep();

  // The error as the application presents it (or nothing for errors that stay silent).
  std::optional<UpdateError> errorToPresent(const UpdateError& error) const;

 signals:
  // A check ended, with or without an update.
  void updateNotification();

 private slots:
  void workspaceWillSleepSignal(bool sleeping) {
    if (sleeping) workspaceWillSleep();
  }

 private:
  std::shared_ptr<Preferences> preferences() const;
  void startBackgroundCheck();
  void appcastLoaded(const Appcast& appcast);
  void validUpdateFound(const AppcastItem& item);
  void didNotFindUpdate();
  void failed(const UpdateError& error);
  std::shared_ptr<BRVUpdateDriver> driverForUpdate();
  void download(const std::shared_ptr<BRVUpdateDriver>& driver, const AppcastItem& item);
  void listenForSleep();

  Environment environment_;
  bool useDeveloperChannel_ = false;
  bool requestedCheck_ = false;
  bool updateAvailable_ = false;
  bool updateRequired_ = false;
  bool hasDoneUpdateCheck_ = false;
  bool checking_ = false;
  long long productNumber_ = 0;
  std::uint64_t checkGeneration_ = 0;  // a cancelled check's feed result is dropped
  std::map<std::string, std::string> channelKeys_;
  std::shared_ptr<BRVUpdateDriver> updateDriver_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace brv
