#pragma once

#include <optional>
#include <string>

#include <vlplatform/Export.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace brv {
class AlertPresenter;
}
namespace vl::pipeline {
class UserDefaults;
class VLProcessor;
}  // namespace vl::pipeline

namespace vl::ui {

class VLMainWindow;
class BRVVelmoraCheckpointTracker;
class VLUpdateNotices;

// The application's spine: defaults, the agreement, the main window, files handed over on the
// command line or by a second start, folder checks and the quit sequence.
class VL_EXPORT VLAppDelegate : public QObject {
  Q_OBJECT
 public:
  struct Services {
    std::shared_ptr<vl::pipeline::UserDefaults> defaults;
    std::shared_ptr<brv::AlertPresenter> presenter;
    // Shows the agreement; true when the user accepts.
    std::function<bool()> showAgreement;
    // Calls the bridge's host shutdown once at quit.
    std::function<void()> shutdownHosts;
    // The four-part application version, for which the agreement is accepted, and the release's
    // short version, which earlier versions stored in its place.
    QString applicationVersion;
    QString shortVersion;
    // Called on the main queue whenever the network becomes reachable (and once at launch where
    // the system tells nothing about the network), before the automatic update check: queued
    // feedback goes out here.
    std::function<void()> whenReachable;
    // Starts watching the network and keeps the report, which the watcher calls from any thread
    // with whether the service can be reached. None: the system's network information.
    std::function<void(std::function<void(bool reachable)> report)> watchReachability;
    // Usage analytics: files added to the batch (the count of new files).
    std::function<void(std::int64_t)> logAnalysisCount;
    // Whether to ask the system's network information at all (tests turn it off).
    bool useNetworkInformation = true;
    // The record of finished files and achievements; none: the shared tracker.
    BRVVelmoraCheckpointTracker* checkpointTracker = nullptr;
    // Opens a folder in the desktop's file manager; false when nothing could open it. None: the
    // desktop's own handler.
    std::function<bool(const QString& folder)> openFolder;
    // At the very first start (no agreement ever accepted) the output setup assistant is shown
    // once over the window, so a new user hears where results go before the first batch.
    bool offerSetupAtFirstStart = true;
  };

  explicit VLAppDelegate(Services services, QObject* parent = nullptr);
  ~VLAppDelegate() override;

  // Registers the defaults (the resource plist, "maximum parallel tasks" = processor count) and
  // moves the old "output folder" path to "output folder bookmark".
  static void registerDefaults(vl::pipeline::UserDefaults& defaults, const QString& plistPath);

  // The launch: agreement (false when declined: the caller quits), main window, crash report,
  // folder checks. Files from the command line go in afterwards through openFiles.
  bool applicationDidFinishLaunching();
  void openFiles(const QStringList& paths);

  // The output and backup folder checks; false (after the alert) when processing may not go on.
  bool validateOutputFolder();
  bool validateBackupFolder();

  // The output folder can be shown: results go to the output folder, and it is there.
  bool canShowOutputFolder() const;
  // Opens the output folder in the file manager (after the folder check); a failure is told.
  void showOutputFolder();
  // A file that no file manager would show: its folder is opened, else the user is told its path.
  void cannotRevealFile(const QString& path);

  // Asked when the user quits: true to end now. While files are processed the user is asked;
  // quitting then cancels the batch and shuts the hosts down.
  bool applicationShouldTerminate();
  void applicationWillTerminate();

  // The main window's size and place from one run to the next (the setting "main window
  // geometry"): saved at quit, put back at launch.
  static constexpr const char* kWindowGeometryKey = "main window geometry";
  void saveWindowGeometry();
  bool restoreWindowGeometry();

  // A second start hands its paths to the running one over a local socket in the user's private
  // runtime folder. True when a running instance took them (the new process then ends).
  static bool passPathsToRunningInstance(const QString& socketPath, const QStringList& paths);
  bool listen(const QString& socketPath);
  // The window's reads of a file of the list (its waveform and length) open it as the file's task
  // does; the delegate sets this up when it is made.
  static void openWindowReadsAsTasksDo();
  static QString instanceSocketPath();
  // The socket "instance" in `folder`; a path too long for a local socket (over 107 bytes, as a
  // cache folder under a long home path gives) moves to a shorter private folder of this user
  // in the system's temporary folder. Empty (and logged) when none fits.
  static QString instanceSocketPathIn(const std::string& folder);

  // One full instance per user: an exclusive lock on "instance.lock" in the private runtime
  // folder, in the data folder, beside the settings and (while HOME is the password database's
  // home) in that home's data folder, held until the process ends. Only its holder recovers
  // interrupted work, removes stale updates and clears the leftovers of interrupted runs.
  // Empty when held (taking it again is a no-op); otherwise why it is not.
  struct LockRefusal {
    std::string reason;
    bool heldElsewhere = false;  // another process holds it (not a failure to make the lock)
  };
  static std::optional<LockRefusal> takeInstanceLock();
  static bool holdsInstanceLock();

  // SIGTERM (a logout, `kill`), SIGHUP (the terminal closed) and SIGINT (Ctrl-C) cancel the batch
  // and quit as Quit does, without asking: the
  // handler only writes to a pipe that the main loop watches. Caught from before the delegate is
  // made, so a SIGTERM while the window is built waits in the pipe instead of ending the process
  // before the templates it loaded are written back; handleTerminationSignals then watches it.
  static void catchTerminationSignals();
  void handleTerminationSignals();
  // What one of those signals does, once it reaches an event loop: every running loop ends (a start-up
  // alert or the agreement too), and terminationRequested tells the caller not to start another.
  void terminateForSignal(int signal);
  bool terminationRequested() const { return terminationRequested_; }

  // The bridge's "QuarrionShutdownHosts" of the Bridgeling bundle in the resources' "audio units".
  static void shutdownQuarrionHosts();
  // The same for the bridge bundle at that path; false when it cannot be opened or lacks the call.
  static bool shutdownQuarrionHosts(const std::string& bridgeBundlePath);

  // Watches the network. Each time the service becomes reachable, on the main queue: the queued
  // feedback (Services::whenReachable), then the automatic update check of the update notices,
  // which asks the feed only when a check is due.
  void startReachabilityMonitor();

  // The main window's panels and lock (see VLMainWindow).
  void showFilesPanel();
  void showTemplatePanel();
  void showPreferencesPanel();
  void disableInteraction();
  bool isInteractionDisabled() const;

  // The update notices behind the "check for updates" menu item (a check the user asked for) and
  // the automatic check when the network comes back.
  void setUpdateNotices(VLUpdateNotices* notices);

  // Observers of the checkpoint and achievement notifications; nothing more is done with them.
  void checkpointPassed() {}
  void achievementPassed() {}

  VLMainWindow* mainWindow() const { return window_.get(); }
  vl::pipeline::VLProcessor& processor() const { return *processor_; }

 private:
  bool validateFolder(bool backup);
  void serviceBecameReachable();
  Services services_;
  std::unique_ptr<vl::pipeline::VLProcessor> processor_;
  std::unique_ptr<VLMainWindow> window_;
  QLocalServer* server_ = nullptr;
  bool terminating_ = false;
  bool terminationRequested_ = false;
  // Ends a batch for quitting: cancels it and waits for its tasks, then shuts the hosts down.
  void endForQuit();
  bool reachabilityStarted_ = false;
  QPointer<VLUpdateNotices> updateNotices_;
  int checkpointObserver_ = 0;
  int achievementObserver_ = 0;
};

}  // namespace vl::ui
