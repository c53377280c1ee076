#include <vlui/AboutBox.h>
#include <vlui/AppDelegate.h>
#include <vlui/CommandLine.h>
#include <vlui/UpdateNotices.h>
#include <vlui/Colors.h>
#include <vlui/Fonts.h>
#include <vlui/AnalyticsClient.h>
#include <vlui/MainQueuePump.h>
#include <vlui/MainWindow.h>
#include <vlui/WebServices.h>

#include <brvtoolkit/CrashReport.h>
#include <brvtoolkit/Desktop.h>
#include <brvtoolkit/Feedback.h>
#include <brvtoolkit/Foundation.h>

#include <brvtoolkit/EULAController.h>
#include <vlpipeline/FileItem.h>
#include <vlpipeline/Processor.h>
#include <vlpipeline/TagServices.h>
#include <vlpipeline/UserDefaults.h>
#include <vlpipeline/UserFolders.h>
#include <vlplatform/Bundle.h>

#include <vlplatform/Log.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <utility>
#include <filesystem>
#include <thread>
#include <vector>
#include <QDir>
#include <QFileInfo>

namespace {

// While the toolkit connects to the display: what its platform layer said, held back. A display
// that cannot be reached ends the toolkit's start with a fatal message and an abort, which the
// crash handler would keep as a crash to report at the next start; instead it is said in one line
// and the process ends with status 1.
QtMessageHandler toolkitHandler = nullptr;
QStringList heldPlatformMessages;

void startingToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const bool platform = context.category && std::strncmp(context.category, "qt.qpa", 6) == 0;
  if (type != QtFatalMsg) {
    if (platform) heldPlatformMessages << message;
    else if (toolkitHandler) toolkitHandler(type, context, message);
    else std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, message)));
    return;
  }
  const auto said = [&](const QString& text) { return (heldPlatformMessages.join(u'\n') + u'\n' + message).contains(text); };
  std::string line;
  if (said(QStringLiteral("could not connect to display")) || said(QStringLiteral("Failed to create wl_display"))) {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool onX = said(QStringLiteral("could not connect to display"));
    const char* name = onX ? x : wayland;
    line = std::string("velmora: the display ") + (name && *name ? std::string("'") + name + "' " : std::string()) + "(" +
           (onX ? "DISPLAY" : "WAYLAND_DISPLAY") + ") cannot be reached; Velmora needs a graphical session it may use";
  } else {
    const QString first = (heldPlatformMessages.isEmpty() ? message : heldPlatformMessages.first()).section(u'\n', 0, 0);
    line = "velmora: the graphical session could not be started (" + first.toStdString() + ")";
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  ::_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // Help, the version and a mistyped option are answered in the terminal, with or without a display.
  std::error_code startFolderError;
  const auto request = vl::ui::readCommandLine(argc, argv, std::filesystem::current_path(startFolderError).string());
  {
    using Action = vl::ui::CommandLineRequest::Action;
    switch (request.action) {
      case Action::Help:
        std::fputs(vl::ui::usageText().c_str(), stdout);
        return 0;
      case Action::Version:
        std::printf("Velmora %s\n", brv::applicationVersion().c_str());
        return 0;
      case Action::UnknownOption:
        std::fprintf(stderr, "velmora: unknown option '%s' (velmora --help lists the options)\n", request.option.c_str());
        return 2;
      case Action::Start: break;
    }
    if (!vl::ui::hasGraphicalSession(request)) {
      std::fputs("velmora: Velmora needs a graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set)\n", stderr);
      return 1;
    }
  }
  vl::pipeline::shareHeapArenas();
  // Under a file-size limit a write past it fails with EFBIG, which fails that one file with its
  // cause, instead of the signal ending the whole application.
  std::signal(SIGXFSZ, SIG_IGN);
  // Before anything reads a folder from the environment: another user's folders there (root
  // started with `su` or `sudo -E`) are not used.
  vl::pipeline::dropOtherUsersFolders();
  // First of all else, so that a crash anywhere later leaves its log.
  brv::installCrashHandler(brv::crashReportsFolder(), "Velmora", {"com.velmora.Velmora", "velmora"});
  // Arguments after "--" are files, whatever they look like. The toolkit is given only the options
  // our own reading took for its own: `velmora *` in a folder where another user made files named
  // "-platform" and "-platformpluginpath" must not load a plug-in of his choosing.
  const QStringList filesAfterOptions = vl::ui::argumentsAfterEndOfOptions(argc, argv);
  std::vector<char*> toolkitArgv = vl::ui::toolkitArgv(request, argv);
  int toolkitArgc = int(toolkitArgv.size()) - 1;
  toolkitHandler = qInstallMessageHandler(startingToolkitMessage);
  QApplication app(toolkitArgc, toolkitArgv.data());
  qInstallMessageHandler(toolkitHandler);
  for (const auto& message : std::exchange(heldPlatformMessages, {})) qWarning("%s", qUtf8Printable(message));
  QApplication::setApplicationName(QStringLiteral("Velmora"));
  QApplication::setPalette(vl::ui::VLColors::applicationPalette());
  vl::ui::registerBundleFonts();

  // Files handed over on the command line; a second start gives them to the running one.
  // Read as bytes, not through the toolkit's decoded arguments, so that a name that is not UTF-8
  // still names its file.
  QStringList filesBeforeEnd;
  for (const int i : request.fileArguments) filesBeforeEnd << vl::ui::fileNameFromNative(argv[i]);
  std::error_code cwdError;
  const QStringList paths = vl::ui::commandLinePaths(
      filesBeforeEnd, filesAfterOptions, vl::ui::fileNameFromNative(std::filesystem::current_path(cwdError).native()));
  const QString socketPath = vl::ui::VLAppDelegate::instanceSocketPath();
  if (vl::ui::VLAppDelegate::passPathsToRunningInstance(socketPath, paths)) return 0;
  // No instance answered. One may still be starting (showing a message before it listens) or
  // quitting: the lock tells, and the files go to it once it answers.
  auto refused = vl::ui::VLAppDelegate::takeInstanceLock();
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       refused && refused->heldElsewhere && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (vl::ui::VLAppDelegate::passPathsToRunningInstance(socketPath, paths)) return 0;
    refused = vl::ui::VLAppDelegate::takeInstanceLock();
  }
  if (refused && refused->heldElsewhere) {
    const QString why = QStringLiteral("Velmora is already running for this user, but it does not take files now (it "
                                       "may be showing a message, or run with another runtime folder): %1.")
                            .arg(QString::fromStdString(refused->reason));
    vl::log::error("not starting a second Velmora: " + why.toStdString() +
                   (paths.isEmpty() ? std::string() : " The files named were not added."));
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Velmora is already running"), why, QMessageBox::Ok);
    brv::fitMessageBoxToText(box);
    QTimer::singleShot(std::chrono::minutes(1), &box, &QMessageBox::reject);
    box.exec();
    return 1;
  }
  if (refused) vl::log::error("running without the instance lock (" + refused->reason + ")");

  vl::ui::MainQueuePump pump;
  auto defaults = vl::pipeline::UserDefaults::standard();
  QString plist;
  QString shortVersion;
  if (const auto bundle = vl::bundle::Bundle::main()) {
    if (const auto path = bundle->resource("AppDefaults", "plist")) plist = QString::fromStdString(path->string());
    shortVersion = QString::fromStdString(bundle->infoDictionary().stringAt("CFBundleShortVersionString"));
  }
  // Four parts (major.minor.patch.build): the agreement is accepted for it, reports carry it.
  const QString version = QString::fromStdString(brv::applicationVersion());
  vl::ui::VLAppDelegate::registerDefaults(*defaults, plist);
  brv::setSharedPreferences(vl::ui::userDefaultsPreferences(defaults));
  // Reports name the version that runs, not a fixed release number, so a report says which build
  // it came from.
  brv::BRVFeedbackController::setHostInfo({{brv::BRVFeedbackAppName, QStringLiteral("Velmora")},
                                           {brv::BRVFeedbackProduct, QStringLiteral("Velmora")},
                                           {brv::BRVFeedbackVersion, version},
                                           {brv::BRVFeedbackBundleIDs, QStringList{"com.velmora.Velmora", "velmora"}}});

  // The tag library behind every file of every batch, for the life of the process: without it a
  // result gets neither the input's tags and cover nor the stamp that marks it processed.
  vl::pipeline::setFileItemServices(vl::pipeline::makeTagFileItemServices());

  vl::ui::VLAppDelegate::Services services;
  services.defaults = defaults;
  services.applicationVersion = version;
  services.shortVersion = shortVersion;
  // The one agreement window of the process, over the same defaults (the shared preferences).
  services.showAgreement = [] { return brv::BRVEULAController::sharedController().showEULA(); };
  vl::ui::configureUpdates();
  // The delegate follows this with the automatic update check.
  services.whenReachable = [] { brv::BRVFeedbackController::sendQueuedFeedback(); };
  services.logAnalysisCount = [](std::int64_t count) {
    vl::ui::BRVVLAnalyticsClient::sharedClient().logAnalysisCount(std::uint64_t(std::max<std::int64_t>(0, count)));
  };
  vl::ui::VLAppDelegate::catchTerminationSignals();
  vl::ui::VLAppDelegate delegate(services);
  delegate.handleTerminationSignals();
  vl::ui::VLAboutBoxWindowController aboutBoxController;
  delegate.mainWindow()->showAboutBox = [&aboutBoxController] { aboutBoxController.showWindow(); };
  auto updateNotices = std::make_unique<vl::ui::VLUpdateNotices>(vl::ui::VLUpdateNotices::Environment{
      nullptr, defaults, delegate.mainWindow(), [&delegate] { delegate.disableInteraction(); }, {}, "Velmora"});
  delegate.setUpdateNotices(updateNotices.get());
  auto& analytics = vl::ui::BRVVLAnalyticsClient::sharedClient();
  analytics.setMainWindow(delegate.mainWindow());
  delegate.mainWindow()->logPage = [&analytics](const QString& page) { analytics.logPage(page.toStdString()); };
  delegate.mainWindow()->composeFeedback = [] { brv::BRVFeedbackController::sendUserFeedback(); };
  if (!delegate.applicationDidFinishLaunching()) return 0;  // the agreement was declined (or SIGTERM came)
  vl::ui::BRVVLAnalyticsClient::sendQueuedAnalytics();
  // Linux keeps no crash reports of its own: a new crash log is offered to the user.
  brv::BRVFeedbackController::sendCrashLogIfNeeded();
  delegate.listen(socketPath);
  delegate.openFiles(paths);
  // SIGTERM during start-up ended the loops that were running: no main loop after it.
  const int result = delegate.terminationRequested() ? 0 : app.exec();
  analytics.logSessionEnd();
  vl::ui::discardUninstalledUpdate();
  delegate.applicationWillTerminate();
  return result;
}
