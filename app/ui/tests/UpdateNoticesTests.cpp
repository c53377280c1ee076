// Update notices with the real update manager and a signed update served on 127.0.0.1: an
// update that may be installed brings the strip with Install and Later, a required one the
// overlay and the lock, a check the user asked for that finds nothing the sheet, and an
// automatic check that finds nothing shows nothing.
#include <vlui/AppDelegate.h>
#include <vlui/Checkpoints.h>
#include <vlui/MainWindow.h>
#include <vlui/Links.h>
#include <vlui/RoundedButton.h>
#include <vlui/UpdateNotices.h>

#include "ServiceTestSupport.h"
#include "ToolkitTestSupport.h"

#include <brvupdate/UpdateManager.h>
#include <vlpipeline/UserDefaults.h>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMessageBox>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace vl::ui {
namespace {

namespace fs = std::filesystem;
using brv::test::HttpTestServer;
using brv::test::pumpUntil;
using namespace std::chrono_literals;

// A tar.gz of a minimal application folder, made in memory.
std::string applicationArchive() {
  // The writer fills this fixed 64 KiB block and keeps its running length in `used`, so both must
  // outlive the archive handle. The block does not grow, so a larger set of entries needs a larger
  // buffer.
  std::vector<char> buffer(1 << 16);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  // The header goes out before the data, and a regular file must state its size there, because
  // libarchive writes no more data than the header announces. Folders carry neither size nor data.
  auto add = [a](const char* name, const std::string& contents, bool folder) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name);
    archive_entry_set_perm(entry, folder ? 0755 : 0644);
    archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
    if (!folder) archive_entry_set_size(entry, la_int64_t(contents.size()));
    archive_write_header(a, entry);
    if (!folder) archive_write_data(a, contents.data(), contents.size());
    archive_entry_free(entry);
  };
  add("Velmora.app", "", true);
  add("Velmora.app/Contents", "", true);
  // The archive's own version is the one the feed offers.
  add("Velmora.app/Contents/Info.plist",
      "<plist version=\"1.0\"><dict><key>CFBundleVersion</key><string>10.2</string></dict></plist>", false);
  add("Velmora.app/Contents/x86_64-linux", "", true);
  add("Velmora.app/Contents/x86_64-linux/velmora", "new", false);
  // Closing flushes the gzip stream and the end-of-archive blocks into the buffer, so `used` is
  // final only after this call and must not be read earlier.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

// The length macro counts the terminating NUL that sodium writes, so the string is cut back to its
// text afterwards. A 32-byte key reserves 45 characters and ends as 44; a 64-byte signature
// reserves 89 and ends as 88.
std::string base64(const unsigned char* bytes, size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Holds one installed application, one signed update and one local server for each test. Member
// order matters: members are built from top to bottom and destroyed in reverse, so the notices go
// before the window and manager they point to, and the server goes before the strings and mutex
// its handler uses.
class UpdateNoticesTest : public ::testing::Test {
 public:
  void SetUp() override {
    // sodium_init returns 1 when the library is already initialised, which happens from the second
    // test in the same process on, so anything from 0 up is success.
    ASSERT_GE(sodium_init(), 0);
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES], secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    const std::string bytes = applicationArchive();
    unsigned char signature[crypto_sign_BYTES];
    // The signature covers the compressed bytes exactly as they are served. Building the archive a
    // second time for serving could give different bytes, so the same string is signed and handed
    // to the server.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         secretKey);
    serveArchive(bytes);
    signatureText = base64(signature, sizeof signature);
    // The settings are in place before the manager is constructed. The public key changes with
    // every SetUp, so it has to be stored together with the signature made from the same pair.
    preferences->setString(brv::BRVUpdateServiceURLKey, server.url(""));
    preferences->setString(brv::BRVUpdatePublicKeyKey, base64(publicKey, sizeof publicKey));
    preferences->setString(brv::BRVSupportEmailKey, "support@velmora.example");
    // This is the installed copy that an update would replace. Its version, 10.1 below, is lower
    // than the 10.2 in the feed and in the archive, which is what makes the feed's item an update.
    fs::create_directories(app / "Contents" / "x86_64-linux");
    std::ofstream(app / "Contents" / "x86_64-linux" / "velmora") << "old";

    brv::BRVUpdateManager::Environment environment;
    environment.preferences = preferences;
    environment.runningVersion = "10.1";
    environment.applicationFolder = app.string();
    environment.beep = [] {};
    // Errors are collected instead of shown, so a failed check ends the wait in check() at once
    // rather than after its timeout, and the tests can print the first description.
    environment.presentError = [this](const brv::UpdateError& e) { errors.push_back(e.description); };
    // Records the folder instead of starting a program, so the test process keeps running after an
    // install.
    environment.relaunch = [this](const std::string& folder) { relaunched.push_back(folder); };
    manager = std::make_unique<brv::BRVUpdateManager>(environment);

    defaults = std::make_shared<vl::pipeline::UserDefaults>((folder.path() / "defaults.conf").string());
    window.setCentralWidget(content);
    window.resize(700, 500);
    window.show();
    VLUpdateNotices::Environment e;
    e.manager = manager.get();
    e.defaults = defaults;
    e.window = &window;
    // Disables just the central widget, not the window, so that an overlay placed outside
    // `content` can still take clicks while the lock is on.
    e.disableInteraction = [this] {
      ++locks;
      content->setEnabled(false);
    };
    e.showSheet = [this](const QString& message, const QString& informative) { sheets.push_back({message, informative}); };
    notices = std::make_unique<VLUpdateNotices>(e);
  }

  // Needs the signature text from SetUp, so it can be called only from a test body. For an
  // optional update the required element is left out altogether rather than written as false.
  std::string feed(bool required) const {
    return "<rss version=\"2.0\"><channel><item><title>Velmora</title><version>10.2</version>" +
           std::string(required ? "<required>true</required>" : "") + "<enclosure url=\"" +
           server.url("/Velmora.tar.gz") + "\" signature=\"" + signatureText + "\"/></item></channel></rss>";
  }

  // Runs a check to its end: the notification, an error, or the manager idle again.
  void check(bool fromMenu) {
    // The counter is never reset, so the wait compares with its value at the start: a second check
    // in the same test waits for 2, not for the 1 left by the first. countNotifications() must
    // have run before, or the counter stays at 0. The error list is not cleared either, so an
    // earlier error ends a later wait immediately.
    const auto before = notifications;
    notices->checkForUpdates(fromMenu);
    ASSERT_TRUE(pumpUntil([&] { return notifications > before || !errors.empty(); }, 15s));
    // Animations are brought to their end so that visibility and geometry have their final values
    // when the test reads them.
    window.finishAnimations();
  }

  QApplication& application = brv::test::serviceApplication();  // before any widget
  brv::test::TempFolder folder;
  fs::path app = folder.path() / "Applications" / "Velmora.app";
  std::shared_ptr<brv::MemoryPreferences> preferences = std::make_shared<brv::MemoryPreferences>();
  std::string signatureText;
  // What the server thread serves. The test sets it while the server runs, and nothing else
  // orders the two threads (a request reaches the server through the kernel's socket).
  std::mutex servedMutex;
  std::string archive;
  std::string appcast;  // empty: no update
  void serveArchive(std::string bytes) {
    std::lock_guard lock(servedMutex);
    archive = std::move(bytes);
  }
  void serveAppcast(std::string text) {
    std::lock_guard lock(servedMutex);
    appcast = std::move(text);
  }
  // The lock is held while the response copies the string, so the test cannot replace it halfway.
  // Every path except the archive's gets the feed, even a wrong one, which is why the tests check
  // the requested target themselves. With no appcast set, the answer is a channel without items.
  HttpTestServer server{[this](const HttpTestServer::Request& r) {
    std::lock_guard lock(servedMutex);
    if (r.path() == "/Velmora.tar.gz") return HttpTestServer::Response{200, archive, {}};
    return HttpTestServer::Response{200, appcast.empty() ? "<rss><channel/></rss>" : appcast, {}};
  }};
  std::unique_ptr<brv::BRVUpdateManager> manager;
  std::shared_ptr<vl::pipeline::UserDefaults> defaults;
  VLWindow window;
  QWidget* content = new QWidget;
  std::unique_ptr<VLUpdateNotices> notices;
  int locks = 0;
  int notifications = 0;
  std::vector<std::pair<QString, QString>> sheets;
  std::vector<std::string> errors, relaunched;
  QMetaObject::Connection counting;

 protected:
  // The connected lambda writes to `notifications`, which is destroyed before the manager, so the
  // connection is cut first. In a test that never counted, the connection is empty and
  // disconnecting it does nothing.
  void TearDown() override { QObject::disconnect(counting); }

 public:
  // Call this after SetUp has made the manager and before the check starts. Qt runs slots in the
  // order they were connected, so the count rises after directly connected slots from SetUp have
  // run.
  void countNotifications() {
    counting = QObject::connect(manager.get(), &brv::BRVUpdateManager::updateNotification, [this] { ++notifications; });
  }
};

TEST_F(UpdateNoticesTest, AnAvailableUpdateBringsInstallAndLater) {
  countNotifications();
  serveAppcast(feed(false));
  check(false);
  ASSERT_TRUE(errors.empty()) << errors.front();
  // The feed was asked with the product number and the default release key.
  EXPECT_EQ(server.requests()[0].target, "/appcasts/57/release?key=VL-e5a1c7f0b9d2463a8c1e7f5b0d9a2c6e");
  auto panel = notices->updatePanelController();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->presentationStyle(), 0);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->prompt(), "A newer version of Velmora for Linux is now available. Click Install to get it.");
  ASSERT_EQ(panel->buttons().size(), 2u);
  EXPECT_EQ(panel->buttons()[0]->text(), "Install");
  EXPECT_EQ(panel->buttons()[1]->text(), "Later");
  EXPECT_TRUE(qobject_cast<VLRoundedButton*>(panel->buttons()[0])->hasFocus);
  EXPECT_EQ(locks, 0);
  EXPECT_TRUE(content->isEnabled());

  // A second notice while this one shows changes nothing.
  notices->showUpdatePanel(false);
  EXPECT_EQ(notices->updatePanelController(), panel);

  panel->buttons()[1]->click();  // Later
  window.finishAnimations();
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(manager->updateDriver(), nullptr);  // the update was cancelled
  EXPECT_EQ(notices->updatePanelController(), panel);  // kept until a later notice
  EXPECT_TRUE(sheets.empty());
}

TEST_F(UpdateNoticesTest, ARequiredUpdateLocksTheWindowBehindTheOverlay) {
  countNotifications();
  serveAppcast(feed(true));
  check(false);
  ASSERT_TRUE(errors.empty()) << errors.front();
  auto overlay = notices->updatePanelController();
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->presentationStyle(), 2);
  EXPECT_EQ(overlay->message(), "A newer version of Velmora for Linux is now available.");
  EXPECT_EQ(overlay->prompt(), "Click Install to update.");
  // The overlay covers the whole window, whose 700 by 500 size is set in SetUp; the two must
  // change together.
  EXPECT_EQ(overlay->view()->geometry(), QRect(0, 0, 700, 500));
  EXPECT_EQ(locks, 1);
  EXPECT_FALSE(content->isEnabled());
  ASSERT_TRUE(overlay->downloadButton()->isEnabled());  // the lock leaves the overlay usable
  overlay->downloadButton()->click();
  // No events are pumped between the click and this line, so the installation has to reach the
  // relaunch within the click itself. The folder is the one the old copy was in.
  EXPECT_EQ(relaunched, std::vector<std::string>{app.string()});
}

TEST_F(UpdateNoticesTest, NoUpdateGivesASheetOnlyWhenTheUserAsked) {
  countNotifications();
  // The automatic check comes first, so that a sheet wrongly shown by it is not hidden by the one
  // the second check brings.
  check(false);  // automatic: nothing
  EXPECT_TRUE(sheets.empty());
  EXPECT_FALSE(notices->updatePanelController());
  check(true);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].first, "No update available");
  EXPECT_EQ(sheets[0].second, "You are already using the latest version of Velmora.");
  EXPECT_FALSE(notices->updatePanelController());
}

TEST_F(UpdateNoticesTest, ChannelKeysComeFromTheSettings) {
  countNotifications();
  // The key goes into the user defaults and the channel switch into the manager's preferences.
  // Both are set after SetUp built the objects, so the values must be read when the check runs.
  defaults->setString(kDeveloperChannelKeySetting, "VL-0123");
  preferences->setBoolean(brv::BRVUpdateTestDeveloperChannel, true);
  check(true);
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests()[0].target, "/appcasts/57/developer?key=VL-0123");
  EXPECT_EQ(manager->productNumber(), 57);
}

TEST_F(UpdateNoticesTest, LinksOpenOutsideAndDismissThePanel) {
  std::vector<QUrl> opened;
  setUrlOpener([&](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  // Shows the panel directly, without a check, so neither a feed nor a notification count is
  // needed here.
  notices->showUpdatePanel(false);
  window.finishAnimations();
  auto panel = notices->updatePanelController();
  ASSERT_TRUE(panel->isVisible());
  EXPECT_TRUE(panel->textViewClickedOnLink(QUrl("https://www.velmora.app/notes")));
  window.finishAnimations();
  // The opener refers to `opened` on this stack frame, so it is cleared before the test ends.
  setUrlOpener({});
  EXPECT_EQ(opened, std::vector<QUrl>{QUrl("https://www.velmora.app/notes")});
  EXPECT_FALSE(panel->isVisible());
}

TEST_F(UpdateNoticesTest, TheMenuItemRunsACheckTheUserAskedFor) {
  countNotifications();
  vl::pipeline::UserDefaults::setStandard(defaults);
  BRVCheckpointTracker::Environment record;
  record.folder = (folder.path() / "checkpoints").string();
  record.followApplication = false;
  // The services hold a plain pointer to the tracker, so it is declared before the delegate and
  // outlives it.
  BRVVelmoraCheckpointTracker tracker(record);
  VLAppDelegate::Services services;
  services.defaults = defaults;
  services.showAgreement = [] { return true; };
  services.shutdownHosts = [] {};
  services.useNetworkInformation = false;
  services.checkpointTracker = &tracker;
  VLAppDelegate delegate(services);
  delegate.setUpdateNotices(notices.get());
  QAction* item = delegate.mainWindow()->action(QStringLiteral("checkForUpdates"));
  ASSERT_TRUE(item);
  item->trigger();
  // Read straight after the trigger with no events pumped, so the item must change its title and
  // go grey as soon as the check starts.
  EXPECT_EQ(item->text(), QStringLiteral("Update Checking in Progress"));
  EXPECT_FALSE(item->isEnabled());
  ASSERT_TRUE(pumpUntil([&] { return notifications > 0 || !errors.empty(); }, 15s));
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(manager->requestedCheck());
  EXPECT_EQ(server.requests()[0].target, "/appcasts/57/release?key=VL-e5a1c7f0b9d2463a8c1e7f5b0d9a2c6e");
  // Only a check the user asked for tells that nothing was found.
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].first, "No update available");
  // The items are validated again before the title is read, now that the check has ended.
  delegate.mainWindow()->validateMenuItems();
  EXPECT_EQ(item->text(), QStringLiteral("Check for Updates..."));
  EXPECT_TRUE(item->isEnabled());
}

TEST_F(UpdateNoticesTest, AnAutomaticCheckStartsWhenTheServiceBecomesReachable) {
  countNotifications();
  serveAppcast(feed(false));
  vl::pipeline::UserDefaults::setStandard(defaults);
  BRVCheckpointTracker::Environment record;
  record.folder = (folder.path() / "checkpoints").string();
  record.followApplication = false;
  BRVVelmoraCheckpointTracker tracker(record);
  VLAppDelegate::Services services;
  services.defaults = defaults;
  services.showAgreement = [] { return true; };
  services.shutdownHosts = [] {};
  services.checkpointTracker = &tracker;
  // The queued feedback goes out first, before the check has begun.
  std::vector<bool> feedbackSentWhileChecking;
  services.whenReachable = [&] { feedbackSentWhileChecking.push_back(manager->isUpdateInProgress()); };
  std::function<void(bool)> report;
  // Keeps the callback instead of watching the network, so the test itself plays the monitor and
  // decides when the service is reachable.
  services.watchReachability = [&report](std::function<void(bool)> r) { report = std::move(r); };
  VLAppDelegate delegate(services);
  delegate.setUpdateNotices(notices.get());
  delegate.startReachabilityMonitor();
  ASSERT_TRUE(report);

  // Requests for the feed (an update found is also downloaded).
  auto feedRequests = [this] {
    std::size_t count = 0;
    // rfind from position 0 matches only at the start of the target, and each match adds 1; the
    // archive download adds 0.
    for (const auto& request : server.requests()) count += request.target.rfind("/appcasts/", 0) == 0;
    return count;
  };
  // The monitor reports on a thread of its own.
  auto reportFromMonitor = [&report](bool reachable) { std::thread([&report, reachable] { report(reachable); }).join(); };
  reportFromMonitor(false);
  // Nothing is expected to happen, so there is no condition to wait for, just a fixed time in
  // which a wrong request could show up.
  brv::test::pumpFor(200ms);
  EXPECT_TRUE(feedbackSentWhileChecking.empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(manager->isUpdateInProgress());

  reportFromMonitor(true);
  ASSERT_TRUE(pumpUntil([&] { return notifications > 0 || !errors.empty(); }, 15s));
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(feedbackSentWhileChecking, std::vector<bool>{false});
  ASSERT_EQ(feedRequests(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/appcasts/57/release?key=VL-e5a1c7f0b9d2463a8c1e7f5b0d9a2c6e");
  EXPECT_FALSE(manager->requestedCheck());
  window.finishAnimations();
  ASSERT_TRUE(notices->updatePanelController());
  EXPECT_TRUE(notices->updatePanelController()->isVisible());

  // Coming back once more sends the feedback again but asks the feed no second time.
  reportFromMonitor(true);
  // The second feedback proves that the report was handled; the further 200 ms leave time for an
  // unwanted feed request to arrive.
  ASSERT_TRUE(pumpUntil([&] { return feedbackSentWhileChecking.size() == 2; }, 5s));
  brv::test::pumpFor(200ms);
  EXPECT_EQ(feedRequests(), 1u);
  EXPECT_TRUE(sheets.empty());
}

// With no update address there is nothing to check: the automatic check keeps quiet, and the
// menu command says that update checking is not set up (not an error that asks for a restart).
TEST_F(UpdateNoticesTest, WithoutAnUpdateServiceTheMenuSaysCheckingIsNotSetUp) {
  preferences->remove(brv::BRVUpdateServiceURLKey);
  struct Case {
    bool fromMenu;
    // A running total, not a count for each round: both rounds share one fixture, so the automatic
    // round must stay at 0 before the menu round brings it to 1.
    std::size_t sheetsAfter;
  };
  for (const Case& c : {Case{false, 0}, Case{true, 1}}) {
    SCOPED_TRACE(c.fromMenu ? "asked by the user" : "automatic");
    notices->checkForUpdates(c.fromMenu);
    brv::test::pumpFor(100ms);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(sheets.size(), c.sheetsAfter);
    EXPECT_FALSE(manager->isUpdateInProgress());
    EXPECT_FALSE(notices->updatePanelController());
  }
  EXPECT_TRUE(server.requests().empty());
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].first, QStringLiteral("Update checking is not set up"));
  EXPECT_TRUE(sheets[0].second.contains(QStringLiteral("no update address")));
  EXPECT_FALSE(sheets[0].second.contains(QStringLiteral("restart")));
}

// The box that says so was 261 points wide, its text a few points from its right edge.
TEST_F(UpdateNoticesTest, TheSheetGivesItsTextRoomAndAMarginOnTheRight) {
  preferences->remove(brv::BRVUpdateServiceURLKey);
  // A second notices object on the same manager. showSheet is left unset, so the real message box
  // appears as a child of the window.
  VLUpdateNotices::Environment e;
  e.manager = manager.get();
  e.defaults = defaults;
  e.window = &window;  // the application's own sheet, not the recording one
  VLUpdateNotices shown(e);
  shown.checkForUpdates(true);
  brv::test::pumpFor(100ms);
  QMessageBox* sheet = window.findChild<QMessageBox*>();
  ASSERT_NE(sheet, nullptr);
  // Qt's own object name for the informative text label inside a message box.
  auto* informative = sheet->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
  ASSERT_NE(informative, nullptr);
  EXPECT_GE(sheet->width(), 420);
  // QRect::right() is left plus width minus 1, hence the extra 1. In a sheet 420 wide, a label
  // from 100 with width 300 has right() 399, and 420 - 399 - 1 gives a margin of 20, which just
  // passes.
  EXPECT_GE(sheet->width() - informative->geometry().right() - 1, 20);
  sheet->close();
}

}  // namespace
}  // namespace vl::ui
