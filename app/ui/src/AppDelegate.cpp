#include <vlui/AppDelegate.h>

#include <vlpipeline/FolderIdentity.h>
#include <vlui/Waveform.h>

#include <vlui/Checkpoints.h>

#include <vlui/Links.h>
#include <vlui/MainWindow.h>
#include <vlui/OutputSettings.h>
#include <vlui/ProcessFilesPane.h>
#include <vlui/UpdateNotices.h>
#include <vlui/PanelControllers.h>
#include <vlui/Utilities.h>

#include <brvtoolkit/CrashMonitor.h>
#include <vlpipeline/FileOperations.h>
#include <vlpipeline/PendingWork.h>
#include <brvtoolkit/Desktop.h>
#include <brvtoolkit/EULAController.h>
#include <brvtoolkit/WebService.h>
#include <vlpipeline/Logger.h>
#include <vlpipeline/NotificationCenter.h>
#include <vlpipeline/Processor.h>
#include <vlpipeline/TempFiles.h>
#include <vlpipeline/TemplateManager.h>
#include <vlpipeline/UserDefaults.h>
#include <vlpipeline/UserFolders.h>
#include <vlplatform/Bundle.h>
#include <vlplatform/Dispatch.h>
#include <vlplatform/Log.h>

#include <QDataStream>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QUrl>
#include <QNetworkInformation>
#include <QStandardPaths>
#include <QApplication>

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace vl::ui {

brv::Alert filesNotAddedAlert(const std::vector<vl::pipeline::VLNotAdded>& files) {
  std::size_t folders = 0;
  bool sayWhatTheListTakes = false;
  for (const auto& file : files) {
    folders += file.folder ? 1 : 0;
    sayWhatTheListTakes = sayWhatTheListTakes || file.forWhatTheListTakes;
  }
  const std::size_t plain = files.size() - folders;
  auto counted = [](std::size_t n, const char* one, const char* many) {
    return n == 1 ? std::string("1 ") + one : std::to_string(n) + " " + many;
  };
  std::string lines;
  constexpr std::size_t kShown = 12;
  for (std::size_t i = 0; i < files.size() && i < kShown; ++i) {
    std::string name = files[i].path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();  // a folder named with its slash
    lines += (lines.empty() ? "" : "\n") +
             QFileInfo(QFile::decodeName(QByteArray::fromStdString(name))).fileName().toStdString() + ": " + files[i].reason;
  }
  if (files.size() > kShown) lines += "\n… and " + std::to_string(files.size() - kShown) + " more";
  brv::Alert alert;
  alert.style = brv::Alert::Style::Warning;
  if (files.size() == 1) alert.messageText = folders == 1 ? "A folder was not added" : "A file was not added";
  else if (folders == 0) alert.messageText = std::to_string(files.size()) + " files were not added";
  else if (plain == 0) alert.messageText = std::to_string(files.size()) + " folders were not added";
  else alert.messageText = counted(plain, "file", "files") + " and " + counted(folders, "folder", "folders") + " were not added";
  alert.informativeText =
      sayWhatTheListTakes ? "The list takes MP3, M4A, M4P, WAV, AIFF and FLAC files that can be read.\n" + lines : lines;
  alert.buttons = {"OK"};
  return alert;
}

using vl::pipeline::UserDefaults;
using vl::pipeline::VLProcessor;

namespace {

constexpr const char* kOutputFolderKey = "output folder bookmark";
constexpr const char* kBackupFolderKey = "backup folder bookmark";
// Set at the very first start until the output setup assistant has been closed.
constexpr const char* kSetupAssistantOwedKey = "output setup assistant owed";

QString musicFolder(const QString& name) {
  QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  if (music.isEmpty()) music = QDir::homePath() + QStringLiteral("/Music");
  return music + u'/' + name;
}

// What the batch asks of the shell: the window's lock and its selected rows.
class AppProcessorShell : public vl::pipeline::VLProcessorShell {
 public:
  VLMainWindow* window = nullptr;
  BRVCheckpointTracker* tracker = nullptr;
  std::function<void(std::int64_t)> analysisCount;
  // A finished file counts towards the achievements.
  void passCheckpoint(const std::string& name, const CheckpointInfo& info) override {
    if (tracker) tracker->passCheckpointWithName(name, CheckpointUserInfo(info.begin(), info.end()));
  }
  bool isInteractionDisabled() const override { return window && window->isInteractionDisabled(); }
  void logAnalysisCount(std::int64_t count) override {
    if (analysisCount) analysisCount(count);
  }
  std::vector<std::shared_ptr<vl::pipeline::VLFile>> selectedFiles() const override {
    return window ? window->selectedFiles() : std::vector<std::shared_ptr<vl::pipeline::VLFile>>{};
  }
  // The gauges' own notification name, on which the shown popover refreshes.
  std::string summaryGaugeUpdateNotificationName() const override { return kSummaryGaugeUpdateNotification; }
  // The waveforms under the list.
  std::shared_ptr<vl::pipeline::VLFile> waveformFile() const override {
    return window ? window->processFilesPane()->waveformFile() : nullptr;
  }
  void setWaveformFile(const std::shared_ptr<vl::pipeline::VLFile>& file) override {
    if (window) window->processFilesPane()->setWaveformFile(file);
  }
  std::function<void(const std::string&, bool backup)> tellOutputFolderUnusable;
  void outputFolderUnusable(const std::string& message) override {
    if (tellOutputFolderUnusable) tellOutputFolderUnusable(message, false);
  }
  void backupFolderUnusable(const std::string& message) override {
    if (tellOutputFolderUnusable) tellOutputFolderUnusable(message, true);
  }
  std::function<void(const std::string&)> tellOutputFolderOthersCanWrite;
  void outputFolderOthersCanWrite(const std::string& folder) override {
    if (tellOutputFolderOthersCanWrite) tellOutputFolderOthersCanWrite(folder);
  }
  std::function<void(const std::vector<vl::pipeline::VLNotAdded>&)> tellFilesNotAdded;
  void filesNotAdded(const std::vector<vl::pipeline::VLNotAdded>& files) override {
    if (tellFilesNotAdded) tellFilesNotAdded(files);
  }
};

}  // namespace

void VLAppDelegate::openWindowReadsAsTasksDo() {
  setWindowInputOpener([](const std::string& nativePath) {
    VLOpenedInput opened;
    auto held = vl::pipeline::openInputForReading(nativePath);
    opened.problem = held->problem();
    if (held->isOpen()) {
      opened.readPath = held->readPath();
      opened.holder = std::move(held);
    }
    return opened;
  });
}

VLAppDelegate::VLAppDelegate(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {
  openWindowReadsAsTasksDo();
  if (!services_.defaults) services_.defaults = UserDefaults::standard();
  if (!services_.presenter) services_.presenter = brv::makeWidgetsAlertPresenter();
  if (!services_.shutdownHosts) services_.shutdownHosts = [] { shutdownQuarrionHosts(); };
  if (!services_.checkpointTracker)
    services_.checkpointTracker =
        dynamic_cast<BRVVelmoraCheckpointTracker*>(&BRVCheckpointTracker::sharedCheckpointTracker());
  auto processorServices = VLProcessor::Services::standard();
  auto shell = std::make_shared<AppProcessorShell>();
  shell->analysisCount = services_.logAnalysisCount;
  shell->tracker = services_.checkpointTracker;
  // Told after the batch's own change has settled: the alert runs a loop of its own.
  shell->tellOutputFolderUnusable = [self = QPointer<VLAppDelegate>(this)](const std::string& message, bool backup) {
    vl::dispatch::mainQueue().async([self, message, backup] {
      if (!self) return;
      const std::string what = backup ? "backup" : "output";
      brv::Alert alert;
      alert.style = brv::Alert::Style::Critical;
      alert.messageText = "The " + what + " folder cannot be used";
      alert.informativeText = message + "\n\nNo file was processed. Choose another " + what +
                              " folder in Preferences, then start processing again.";
      alert.buttons = {"OK"};
      self->services_.presenter->runModal(alert);
    });
  };
  // One alert for a drop or a start, each file or folder with its reason; the list takes the
  // others. Which files the list takes is said where a file was refused for its type or its
  // reading (or a folder held only files of other types), not for a folder skipped as such.
  shell->tellFilesNotAdded = [self = QPointer<VLAppDelegate>(this)](const std::vector<vl::pipeline::VLNotAdded>& files) {
    vl::dispatch::mainQueue().async([self, files] {
      if (!self) return;
      const brv::Alert alert = filesNotAddedAlert(files);
      self->services_.presenter->runModal(alert);
    });
  };
  // The user hears once where his results may be changed by others, in a sheet on the window
  // that waits for nobody: the batch goes on meanwhile (a modal alert would hold up the main
  // queue, and the batch's work with it, until it is answered).
  shell->tellOutputFolderOthersCanWrite = [self = QPointer<VLAppDelegate>(this)](const std::string& folder) {
    vl::dispatch::mainQueue().async([self, folder] {
      if (!self) return;
      const brv::Alert alert = outputFolderOthersCanWriteAlert(QFile::decodeName(QByteArray::fromStdString(folder)));
      if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !self->window_) {
        self->services_.presenter->runModal(alert);
        return;
      }
      auto* sheet = new QMessageBox(QMessageBox::Warning, QStringLiteral("Velmora"),
                                    QString::fromStdString(alert.messageText), QMessageBox::Ok, self->window_.get());
      sheet->setObjectName(QStringLiteral("sharedOutputFolderNotice"));
      sheet->setInformativeText(QString::fromStdString(alert.informativeText));
      brv::fitMessageBoxToText(*sheet);
      sheet->setWindowModality(Qt::WindowModal);
      sheet->setAttribute(Qt::WA_DeleteOnClose);
      sheet->open();
    });
  };
  // The preferences and the assistant say it where such a folder is chosen, in this window.
  setFolderAlertPresenter(services_.presenter);
  processorServices.shell = shell;
  // Show Original/Processed File: where no file manager shows the file, its folder opens, and
  // where nothing opens that either, the user is told where the file is.
  processorServices.revealer = brv::makeDBusFileRevealer([self = QPointer<VLAppDelegate>(this)](const std::string& path) {
    vl::dispatch::mainQueue().async([self, path] {
      if (self) self->cannotRevealFile(QFile::decodeName(QByteArray::fromStdString(path)));
    });
  });
  processor_ = std::make_unique<VLProcessor>(std::move(processorServices));
  window_ = std::make_unique<VLMainWindow>(*processor_);
  shell->window = window_.get();
  // A waveform that cannot be made is said in the audio view, in words, and logged: an alert
  // raised on every selection of the row stood between the user and the Delete that removes it.
  window_->shouldClose = [this] { return applicationShouldTerminate(); };
  window_->showOutputFolder = [this] { showOutputFolder(); };
  window_->cannotOpen = [presenter = services_.presenter](const QString& what, const QString& why) {
    brv::Alert alert;
    alert.style = brv::Alert::Style::Warning;
    alert.messageText = tr("“%1” could not be opened").arg(what).toStdString();
    alert.informativeText = why.toStdString();
    alert.buttons = {tr("OK").toStdString()};
    presenter->runModal(alert);
  };
  window_->canShowOutputFolder = [this] { return canShowOutputFolder(); };
  // Lifetime counts have no undo: resetting them asks, and Return keeps them.
  auto confirmReset = [presenter = services_.presenter](const QString& title, const QString& text) {
    brv::Alert alert;
    alert.style = brv::Alert::Style::Warning;
    alert.messageText = title.toStdString();
    alert.informativeText = text.toStdString();
    alert.buttons = {tr("Reset").toStdString(), tr("Cancel").toStdString()};
    alert.defaultButton = 1;
    alert.cancelButton = 1;  // Escape keeps them too
    return presenter->runModal(alert) == 0;
  };
  window_->confirmResetTotals = [confirmReset] {
    return confirmReset(tr("Reset Totals?"),
                        tr("The counts of processed files, repaired peaks and adjusted loudness since the first "
                           "file go back to zero. This cannot be undone."));
  };
  VLPanelControllers::Services panels{services_.defaults, services_.presenter, {}, {}};
  if (auto* tracker = services_.checkpointTracker) {
    // The preferences show the user's text; the plain summary stays for logs and support.
    panels.checkpointSummary = [tracker] { return QString::fromStdString(tracker->achievementsText()); };
    panels.resetAllCheckpoints = [tracker, confirmReset] {
      if (confirmReset(tr("Reset Achievements?"),
                       tr("Every achievement and the counts behind them go back to zero. This cannot be undone.")))
        tracker->resetAllCheckpoints();
    };
  }
  VLPanelControllers::install(*window_, *processor_, std::move(panels));
  auto& center = vl::pipeline::NotificationCenter::defaultCenter();
  checkpointObserver_ = center.addObserver(BRVCheckpointWasPassedNotification, [this](const auto&) { checkpointPassed(); });
  achievementObserver_ =
      center.addObserver(BRVVelmoraAchievementPassedNotification, [this](const auto&) { achievementPassed(); });
}

VLAppDelegate::~VLAppDelegate() {
  auto& center = vl::pipeline::NotificationCenter::defaultCenter();
  center.removeObserver(checkpointObserver_);
  center.removeObserver(achievementObserver_);
  window_.reset();
  processor_.reset();
}

void VLAppDelegate::registerDefaults(UserDefaults& defaults, const QString& plistPath) {
  defaults.registerApplicationDefaults(plistPath.toStdString());
  registerLinkDefaults(defaults);
  // The old form of the output folder becomes a bookmark once; the old key goes either way.
  const auto old = defaults.stringForKey("output folder");
  if (old && !defaults.stringForKey(kOutputFolderKey)) {
    if (QFileInfo(QString::fromStdString(*old)).isDir())
      if (const auto bookmark = bookmarkData(QString::fromStdString(*old))) {
        defaults.setString(kOutputFolderKey, bookmark->toStdString());
        vl::pipeline::recordFolderIdentity(defaults, kOutputFolderKey);
      }
    defaults.removeObject("output folder");
  }
}

bool VLAppDelegate::applicationDidFinishLaunching() {
  const std::string version = services_.applicationVersion.toStdString();
  auto accepted = services_.defaults->stringForKey(brv::BRVEULAVersionKey);
  // Earlier versions stored the release's short version: accepted for an earlier build of this
  // release, which holds for this one. It is stored in the four-part form; another release's
  // short version shows the agreement again.
  if (const std::string shortVersion = services_.shortVersion.toStdString();
      accepted && !shortVersion.empty() && *accepted == shortVersion && shortVersion != version) {
    services_.defaults->setString(brv::BRVEULAVersionKey, version);
    services_.defaults->synchronize();
    accepted = version;
  }
  const bool firstStart = !accepted || accepted->empty();
  // The first start's assistant is owed until it has been closed: a run that died while it showed
  // (the agreement accepted meanwhile) shows it again at the next start.
  if (firstStart && services_.offerSetupAtFirstStart) {
    services_.defaults->setInteger(kSetupAssistantOwedKey, 1);
    services_.defaults->synchronize();
  }
  const bool assistantOwed = services_.defaults->integerForKey(kSetupAssistantOwedKey) != 0;
  if (brv::BRVEULAController::shouldShowEULA(accepted, version)) {
    if (!services_.showAgreement || !services_.showAgreement()) return false;
    services_.defaults->setString(brv::BRVEULAVersionKey, version);
    services_.defaults->synchronize();
  }
  restoreWindowGeometry();
  window_->show();
  window_->raise();
  window_->activateWindow();
  // Work a crash cut short (an original half replaced, a partial recording) is finished or
  // rolled back before anything else touches the files, so the warning names each file where
  // the user finds it.
  vl::pipeline::PendingWork::setShared(vl::pipeline::PendingWork::standard());
  // Only the one instance of this user acts on what a run left: another one's partial results
  // are still being written.
  if (const auto refused = takeInstanceLock()) {
    vl::log::printf(vl::log::Level::Error, "not recovering interrupted work at start (%s)", refused->reason.c_str());
  } else {
    // The interrupted work first, then the hidden copies of interrupted tag saves, moves and
    // restores: in the own folders and in the music folders the interrupted work wrote beside.
    std::vector<std::string> ownFolders;
    for (const char* key : {kOutputFolderKey, kBackupFolderKey})
      if (const auto folder = services_.defaults->stringForKey(key); folder && !folder->empty() && folder->front() == '/')
        ownFolders.push_back(*folder);
    if (const auto pending = vl::pipeline::PendingWork::shared())
      pending->recoverAtStart(*vl::pipeline::FileOperations::system(), brv::BRVCrashMonitor::sharedMonitor(),
                              ownFolders);
    else
      for (const auto& folder : ownFolders) vl::pipeline::removeOwnLeftovers(folder);
    // Recordings a kill or a power cut cut short (hundreds of megabytes for a long mix) go at
    // once, not only when a batch first records.
    vl::pipeline::recordingDirectory();
  }
  if (vl::pipeline::tempDirectory().empty()) {
    // Every file of a batch would fail without a word: the user hears why at once.
    brv::Alert alert;
    alert.style = brv::Alert::Style::Critical;
    alert.messageText = "No private folder for temporary files";
    alert.informativeText =
        "Velmora could not make a folder for its temporary files that only you can use, so files cannot be "
        "processed. Set XDG_RUNTIME_DIR or make sure your home folder's .cache folder can be written.";
    alert.buttons = {"OK"};
    services_.presenter->runModal(alert);
  }
  // The window's template panel loaded the templates: a file it had to set aside is told once.
  auto* templates = vl::pipeline::VLTemplateManager::sharedManagerIfMade();
  if (const auto notice = templates ? templates->takeSetAsideNotice() : std::nullopt) {
    brv::Alert alert;
    alert.style = brv::Alert::Style::Warning;
    alert.messageText = "Your templates could not be read";
    alert.informativeText = *notice;
    alert.buttons = {"OK"};
    services_.presenter->runModal(alert);
  }
  auto revealer = brv::makeDBusFileRevealer();
  brv::BRVCrashMonitor::sharedMonitor().reportPathsIfNeeded(*services_.presenter, *revealer, "Velmora");
  validateOutputFolder() && validateBackupFolder();
  if (assistantOwed && services_.offerSetupAtFirstStart) {
    vl::log::printf(vl::log::Level::Info, "first start: showing the output setup assistant");
    window_->showTutorial();
    if (VLSetupViewController* setup = window_->setupController()) {
      setup->onClose = [defaults = services_.defaults, close = setup->onClose] {
        defaults->removeObject(kSetupAssistantOwedKey);
        defaults->synchronize();
        if (close) close();
      };
    }
  }
  startReachabilityMonitor();
  return true;
}

void VLAppDelegate::startReachabilityMonitor() {
  if (reachabilityStarted_) return;
  reachabilityStarted_ = true;
  // The delegate may be gone by the time the main queue runs the block.
  auto reachable = [self = QPointer<VLAppDelegate>(this)] {
    if (self) self->serviceBecameReachable();
  };
  // Reports may come from another thread; they act on the main queue.
  auto report = [reachable](bool isReachable) {
    if (isReachable) vl::dispatch::mainQueue().async(reachable);
  };
  if (services_.watchReachability) {
    services_.watchReachability(report);
    return;
  }
  QNetworkInformation* network = nullptr;
  if (services_.useNetworkInformation &&
      QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
    network = QNetworkInformation::instance();
  if (!network) {
    // Nothing tells about the network here: count it as reachable, once.
    report(true);
    return;
  }
  auto online = [report](QNetworkInformation::Reachability state) {
    report(state == QNetworkInformation::Reachability::Online);
  };
  connect(network, &QNetworkInformation::reachabilityChanged, this, online, Qt::DirectConnection);
  // A backend that does not know the state yet tells as little as none.
  const auto now = network->reachability();
  report(now == QNetworkInformation::Reachability::Unknown || now == QNetworkInformation::Reachability::Online);
}

void VLAppDelegate::serviceBecameReachable() {
  if (services_.whenReachable) services_.whenReachable();
  if (updateNotices_) updateNotices_->checkForUpdates(false);
}

void VLAppDelegate::setUpdateNotices(VLUpdateNotices* notices) {
  updateNotices_ = notices;
  QPointer<VLUpdateNotices> weak(notices);
  window_->checkForUpdates = [weak] {
    if (weak) weak->checkForUpdates(true);
  };
  window_->isUpdateInProgress = [weak] { return weak && weak->isUpdateInProgress(); };
  window_->validateMenuItems();
}

void VLAppDelegate::showFilesPanel() { window_->showFilesPanel(); }
void VLAppDelegate::showTemplatePanel() { window_->showTemplatePanel(); }
void VLAppDelegate::showPreferencesPanel() { window_->showPreferencesPanel(); }
void VLAppDelegate::disableInteraction() { window_->disableInteraction(); }
bool VLAppDelegate::isInteractionDisabled() const { return window_->isInteractionDisabled(); }

void VLAppDelegate::openFiles(const QStringList& paths) {
  if (paths.isEmpty()) return;
  // Files from the command line or handed over by a second start change the batch, and a
  // template the editor: neither while a required update locks the window.
  if (window_->isInteractionDisabled()) {
    vl::log::printf(vl::log::Level::Info, "Opening %lld files refused: a required update locks the window",
                    static_cast<long long>(paths.size()));
    QApplication::beep();
    return;
  }
  // Either case: a template renamed on a system that ignores case still opens as one; as an
  // audio file it would only be dropped.
  if (QFileInfo(paths.last()).suffix().compare(QStringLiteral("vltemplate"), Qt::CaseInsensitive) == 0) {
    if (processor_->isProcessing()) {
      QApplication::beep();
      return;
    }
    // The template tab imports it and shows the result, or tells why it could not.
    window_->showTemplatePanel();
    VLPanelControllers::of(*window_)->templateTabController().importTemplateFile(paths.last());
    window_->refresh();
    return;
  }
  // The files land in the list: show it, whichever panel was open.
  window_->showFilesPanel();
  window_->addPaths(paths);
}

bool VLAppDelegate::canShowOutputFolder() const {
  const auto& defaults = *services_.defaults;
  if (defaults.integerForKey("output option") != 0) return false;
  const auto stored = defaults.stringForKey(kOutputFolderKey);
  const auto resolved = stored ? urlForBookmark(QString::fromStdString(*stored)) : std::nullopt;
  return resolved && QFileInfo(*resolved).isDir();
}

void VLAppDelegate::showOutputFolder() {
  if (!validateOutputFolder() || services_.defaults->integerForKey("output option") != 0) return;
  const auto stored = services_.defaults->stringForKey(kOutputFolderKey);
  const auto folder = stored ? urlForBookmark(QString::fromStdString(*stored)) : std::nullopt;
  if (!folder) return;
  const bool opened = services_.openFolder ? services_.openFolder(*folder)
                                           : QDesktopServices::openUrl(QUrl::fromLocalFile(*folder));
  if (opened) return;
  // Said on screen, with the path to copy: a log line alone would be a silent failure.
  vl::log::error("could not open the output folder '" + folder->toStdString() + "'");
  brv::Alert alert;
  alert.style = brv::Alert::Style::Warning;
  alert.messageText = tr("The output folder could not be opened").toStdString();
  alert.informativeText =
      tr("No file manager answered. The results are in this folder:\n%1").arg(*folder).toStdString();
  alert.buttons = {tr("OK").toStdString()};
  services_.presenter->runModal(alert);
}

void VLAppDelegate::cannotRevealFile(const QString& path) {
  const QString folder = QFileInfo(path).absolutePath();
  const bool opened = services_.openFolder ? services_.openFolder(folder)
                                           : QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
  if (opened) return;
  vl::log::error("could not show '" + path.toStdString() + "' in a file manager");
  brv::Alert alert;
  alert.style = brv::Alert::Style::Warning;
  alert.messageText = tr("The file could not be shown").toStdString();
  alert.informativeText = tr("No file manager answered. The file is here:\n%1").arg(path).toStdString();
  alert.buttons = {tr("OK").toStdString()};
  services_.presenter->runModal(alert);
}

bool VLAppDelegate::validateOutputFolder() { return validateFolder(false); }
bool VLAppDelegate::validateBackupFolder() { return validateFolder(true); }

bool VLAppDelegate::validateFolder(bool backup) {
  auto& defaults = *services_.defaults;
  const char* key = backup ? kBackupFolderKey : kOutputFolderKey;
  const QString what = backup ? QStringLiteral("backup") : QStringLiteral("output");
  // Each text of the two twins is a text of its own, looked up in the translations.
  struct FolderTexts {
    QString couldNotCreate, notLocated, notFoundAt, notFound, specify;
  };
  const FolderTexts texts =
      backup ? FolderTexts{tr("Could not create default backup folder '%1' (%2)"),
                           tr("The backup folder could not be located"),
                           tr("The backup folder could not be found at this location:"), tr("Backup folder not found"),
                           tr("Please specify a valid backup folder location in the application preferences before "
                              "continuing")}
             : FolderTexts{tr("Could not create default output folder '%1' (%2)"),
                           tr("The output folder could not be located"),
                           tr("The output folder could not be found at this location:"), tr("Output folder not found"),
                           tr("Please specify a valid output folder location in the application preferences before "
                              "continuing")};
  if (!defaults.stringForKey(key)) {
    const QString folder = musicFolder(backup ? QStringLiteral("VL Backup") : QStringLiteral("Velmora"));
    std::error_code made;
    if (QFileInfo(folder).isDir() || (std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), made),
                                      !made && QFileInfo(folder).isDir())) {
      if (const auto bookmark = bookmarkData(folder)) {
        defaults.setString(key, bookmark->toStdString());
        vl::pipeline::recordFolderIdentity(defaults, key);
      }
    } else {
      const QString why = made ? QString::fromLocal8Bit(made.message().c_str()) : tr("it is not a folder");
      vl::log::error(texts.couldNotCreate.arg(folder, why).toStdString());
    }
  }
  // A setting of an earlier version holds the path alone: the folder there now is the one chosen.
  vl::pipeline::recordMissingFolderIdentity(defaults, key);
  const std::int64_t option = defaults.integerForKey("output option");
  if (backup ? option != 2 : option != 0) return true;

  const auto stored = defaults.stringForKey(key);
  const auto resolved = stored ? urlForBookmark(QString::fromStdString(*stored)) : std::nullopt;
  // Another folder (or a link to one) at the chosen folder's place is not that folder; nor may
  // the user's originals go into a folder of another user or one others can write.
  std::optional<std::string> refusal;
  if (resolved && QFileInfo(*resolved).isDir()) {
    refusal = backup ? vl::pipeline::backupFolderProblem(defaults)
                     : vl::pipeline::folderIdentityProblem(defaults, key, what.toStdString());
    if (!refusal) {
      if (!backup && vl::pipeline::othersCanWriteFolder(resolved->toStdString()))
        vl::log::printf(vl::log::Level::Warning, "other users can write into the output folder '%s'",
                        resolved->toStdString().c_str());
      return true;
    }
    vl::log::printf(vl::log::Level::Error, "refusing the %s folder: %s", what.toStdString().c_str(), refusal->c_str());
  }
  QString detail;
  const QString kept = stored ? QString::fromStdString(*stored) : QString();
  if (refusal) {
    detail = QString::fromStdString(*refusal);
    if (detail.endsWith(u'.')) detail.chop(1);
  } else if (resolved) {
    detail = texts.notFoundAt + QStringLiteral(" '%1'").arg(*resolved);
  } else if (QDir::isAbsolutePath(kept)) {
    // A folder on a disk that is not plugged in now: the choice stays for when it returns (the
    // batch refuses to start until then).
    detail = texts.notFoundAt + QStringLiteral(" '%1'").arg(QDir::cleanPath(kept));
  } else {
    defaults.removeObject(key);
    detail = texts.notLocated;
  }
  brv::Alert alert;
  alert.style = brv::Alert::Style::Critical;
  alert.messageText = texts.notFound.toStdString();
  alert.informativeText = tr("%1.\n\n%2.\n").arg(texts.specify, detail).toStdString();
  alert.buttons = {tr("Open Preferences").toStdString()};
  services_.presenter->runModal(alert);
  // The button's promise: on the next turn the preferences, where the folder is chosen, show.
  vl::dispatch::mainQueue().async([self = QPointer<VLAppDelegate>(this)] {
    if (self) self->showPreferencesPanel();
  });
  return false;
}

bool VLAppDelegate::applicationShouldTerminate() {
  if (terminating_) return true;
  if (processor_->isProcessing()) {
    brv::Alert alert;
    // A choice, not a failure: a question, and Return keeps the batch going.
    alert.style = brv::Alert::Style::Question;
    alert.messageText = "Velmora is still processing";
    alert.informativeText = "Velmora is still processing files. Do you really want to quit Velmora now?";
    alert.buttons = {"Quit", "Cancel"};
    alert.defaultButton = 1;
    alert.cancelButton = 1;
    // A batch that ends while the question is up leaves nothing to ask about: the question goes
    // and the quit it was asked for goes ahead.
    alert.stillAsked = [this] { return processor_->isProcessing(); };
    // Cancel keeps the batch running and the list of files being processed.
    const int answer = services_.presenter->runModal(alert);
    if (answer != 0 && answer != brv::Alert::kWithdrawn) return false;
  }
  endForQuit();
  return true;
}

void VLAppDelegate::endForQuit() {
  if (terminating_) return;
  // From here no batch starts: a Start, or a Return still queued behind the signal, would run
  // a batch on into the end of the process, on engine hosts already closed.
  const bool busy = processor_->isProcessing();
  processor_->shutDown();
  if (busy) {
    // The engine hosts go only once no task can use them: a task still in pass two would set
    // parameters on closed plug-ins. Cancelled tasks end (and remove what they wrote) while the
    // main queue runs, which also serves the bridge's main-thread calls they wait for.
    const bool ended = vl::dispatch::mainQueue().drainUntil([this] { return processor_->tasks().empty(); },
                                                            std::chrono::seconds(60));
    if (!ended) vl::log::error("could not end every processing task before quitting (still running after 60 s)");
  }
  // The crash list is cleared only once quitting goes ahead.
  brv::BRVCrashMonitor::sharedMonitor().removeAllPaths();
  services_.shutdownHosts();
  terminating_ = true;
}

namespace {

int terminationPipe[2] = {-1, -1};

// The signals that ask the application to end: the session's end (SIGTERM), a closed terminal
// (SIGHUP) and Ctrl-C (SIGINT). Each quits as the user quits; none ends it at once.
constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT};

void onTerminationSignal(int signal) {
  const int saved = errno;
  const char byte = char(signal);
  [[maybe_unused]] const ssize_t n = ::write(terminationPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void VLAppDelegate::catchTerminationSignals() {
  if (terminationPipe[0] >= 0) return;
  if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    vl::log::printf(vl::log::Level::Error, "SIGTERM, SIGHUP and SIGINT will end the application at once (no pipe: %s)",
                    std::strerror(errno));
    return;
  }
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kTerminationSignals) ::sigaction(signal, &action, nullptr);
}

void VLAppDelegate::handleTerminationSignals() {
  catchTerminationSignals();
  if (terminationPipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    char bytes[16];
    int signal = SIGTERM;
    for (ssize_t n = 0; (n = ::read(terminationPipe[0], bytes, sizeof bytes)) > 0;) signal = bytes[0];
    terminateForSignal(signal);
  });
}

void VLAppDelegate::terminateForSignal(int signal) {
  if (terminationRequested_) return;
  terminationRequested_ = true;
  const char* name = signal == SIGHUP ? "SIGHUP" : signal == SIGINT ? "SIGINT" : "SIGTERM";
  vl::log::printf(vl::log::Level::Info, "asked to end (%s): cancelling the batch and quitting", name);
  endForQuit();
  // exit, not quit: quit does nothing before the main loop runs, and a modal alert or the
  // agreement at start runs a loop of its own.
  QCoreApplication::exit(0);
}

void VLAppDelegate::saveWindowGeometry() {
  services_.defaults->setString(kWindowGeometryKey, window_->saveGeometry().toBase64().toStdString());
}

bool VLAppDelegate::restoreWindowGeometry() {
  const auto stored = services_.defaults->stringForKey(kWindowGeometryKey);
  if (!stored || stored->empty()) {
    // The first start: the window opens in the middle of the screen, not in its corner.
    if (const QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen()) {
      QRect frame = window_->frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      window_->move(frame.topLeft());
    }
    return false;
  }
  // Qt keeps a restored window on a screen that exists now and within its minimum size.
  return window_->restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*stored)));
}

void VLAppDelegate::applicationWillTerminate() {
  saveWindowGeometry();
  // However the loop ended, a batch still running is cancelled, not waited for.
  processor_->shutDown();
  // Cancelled tasks end while the main queue still runs, so no task thread outlives the loop.
  vl::dispatch::mainQueue().drainUntil([this] { return !processor_->isProcessing() && processor_->tasks().empty(); },
                                       std::chrono::seconds(30));
  // Sends and fetches in flight are given up (they stay queued) and their threads joined: none
  // may run on into the end of the application object.
  brv::finishBackgroundWork();
  // Waveform analyses the window gave up end before the statics they use.
  BRVAudioAnalyzer::joinAbandonedAnalyses();
  vl::pipeline::removeTempDirectory();
  vl::pipeline::VLTemplateManager::sharedManager().saveUserTemplates();
  // Batch logs older than four weeks go once per run, at quit.
  vl::pipeline::BRVLogger::sharedLogger().purgeLogFiles();
  services_.defaults->synchronize();
}

QString VLAppDelegate::instanceSocketPath() { return instanceSocketPathIn(vl::pipeline::tempDirectory()); }

QString VLAppDelegate::instanceSocketPathIn(const std::string& folder) {
  if (folder.empty()) return {};
  constexpr std::size_t kLongest = sizeof(sockaddr_un::sun_path) - 1;
  const std::string path = folder + "/instance";
  if (path.size() <= kLongest) return QString::fromStdString(path);
  // The same shorter folder for every start of this user, so that a second start finds it.
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
  const std::string shorter = base + "/velmora-" + std::to_string(::geteuid()) + "-socket";
  if ((shorter + "/instance").size() <= kLongest)
    if (const auto made = vl::pipeline::makePrivateFolder(shorter)) return QString::fromStdString(*made + "/instance");
  vl::log::printf(vl::log::Level::Error,
                  "no hand-over socket: '%s' is longer than a local socket's %zu bytes, and no shorter private folder "
                  "could be made; every start runs as a full instance",
                  path.c_str(), kLongest);
  return {};
}

namespace {

std::vector<int>& heldLocks() {
  static std::vector<int> fds;  // open for the life of the process
  return fds;
}

}  // namespace

bool VLAppDelegate::holdsInstanceLock() { return !heldLocks().empty(); }

std::optional<VLAppDelegate::LockRefusal> VLAppDelegate::takeInstanceLock() {
  if (holdsInstanceLock()) return std::nullopt;
  std::vector<std::string> folders;
  if (const std::string runtime = vl::pipeline::tempDirectory(); !runtime.empty()) folders.push_back(runtime);
  if (const auto data = vl::pipeline::BRVAppSupportFolder("Velmora")) folders.push_back(*data);
  // Beside the settings file too: a start with other runtime and data folders but the same
  // settings (the same output and backup folders, whose leftovers a start removes) is the same
  // user's Velmora and must find it running.
  if (const std::string settings = vl::pipeline::UserDefaults::standardPath(); settings.front() == '/') {
    const std::filesystem::path folder = std::filesystem::path(settings).parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (std::filesystem::is_directory(folder, ec)) folders.push_back(folder.string());
  }
  // And in the data folder of the password database's home, whatever the XDG folders name: a
  // start with other runtime, data and settings folders (a copy of the same settings, whose
  // output folder a start sweeps) is the same user's Velmora all the same. Only while HOME is
  // that home: a start given a home of its own (a sandbox, a test's) keeps to it.
  if (const std::string own = vl::pipeline::passwordDatabaseHome(); !own.empty()) {
    struct stat ownHome {}, givenHome {};
    const char* home = std::getenv("HOME");
    if (home && ::stat(own.c_str(), &ownHome) == 0 && ::stat(home, &givenHome) == 0 &&
        ownHome.st_dev == givenHome.st_dev && ownHome.st_ino == givenHome.st_ino) {
      const std::filesystem::path data = std::filesystem::path(own) / ".local" / "share";
      std::error_code ec;
      std::filesystem::create_directories(data, ec);
      const std::filesystem::path folder = data / "Velmora";
      if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
        if (std::filesystem::is_directory(folder, ec)) folders.push_back(folder.string());
    }
  }
  if (folders.empty()) return LockRefusal{"no private folder for the instance lock", false};
  std::vector<int> taken;
  auto release = [&taken] {
    for (const int fd : taken) ::close(fd);
  };
  for (const auto& folder : folders) {
    const std::string path = folder + "/instance.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      const int error = errno;
      release();
      return LockRefusal{"could not open '" + path + "' (" + std::strerror(error) + ")", false};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      ::close(fd);
      release();
      return LockRefusal{"'" + path + "' is not a file of this user", false};
    }
    // Two of the folders may be one (the default environment): its lock is taken once, since a
    // second lock of the same file by this process would wait for itself.
    const bool already = std::any_of(taken.begin(), taken.end(), [&st](int held) {
      struct stat other {};
      return ::fstat(held, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
    });
    if (already) {
      ::close(fd);
      continue;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      release();
      if (error == EWOULDBLOCK) return LockRefusal{"another Velmora of this user is running (it holds '" + path + "')", true};
      return LockRefusal{"could not lock '" + path + "' (" + std::strerror(error) + ")", false};
    }
    taken.push_back(fd);
  }
  heldLocks() = std::move(taken);
  return std::nullopt;
}

bool VLAppDelegate::passPathsToRunningInstance(const QString& socketPath, const QStringList& paths) {
  if (socketPath.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(1000)) return false;
  QByteArray block;
  QDataStream out(&block, QIODevice::WriteOnly);
  out << paths;
  socket.write(block);
  socket.waitForBytesWritten(2000);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
  return true;
}

bool VLAppDelegate::listen(const QString& socketPath) {
  if (socketPath.isEmpty()) return false;
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(socketPath);  // a socket left by an ended process
  if (!server_->listen(socketPath)) return false;
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      auto buffer = std::make_shared<QByteArray>();
      connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] { *buffer += socket->readAll(); });
      connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        QDataStream in(*buffer);
        QStringList paths;
        in >> paths;
        if (in.status() == QDataStream::Ok) {
          openFiles(paths);
          window_->raise();
          window_->activateWindow();
        }
        socket->deleteLater();
      });
    }
  });
  return true;
}

void VLAppDelegate::shutdownQuarrionHosts() {
  const auto main = vl::bundle::Bundle::main();
  if (!main) return;
  if (const auto path = main->resource("Bridgeling", "component", "audio units")) shutdownQuarrionHosts(path->string());
}

bool VLAppDelegate::shutdownQuarrionHosts(const std::string& bridgeBundlePath) {
  const auto bridge = vl::bundle::Bundle::open(bridgeBundlePath);
  if (!bridge) return false;
  auto* shutdown = bridge->function<void()>("QuarrionShutdownHosts");
  if (!shutdown) return false;
  shutdown();
  return true;
}

}  // namespace vl::ui
