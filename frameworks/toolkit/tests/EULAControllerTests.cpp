// The agreement window: two pages accepted in turn, the stored version, links and bad pages.
#include <brvtoolkit/EULAController.h>
#include <brvtoolkit/Foundation.h>
#include <brvtoolkit/Preferences.h>

#include "ToolkitTestSupport.h"
#include "WidgetTestSupport.h"

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <QLabel>
#include <QTextBrowser>
#include <QTimer>

namespace brv {
namespace {

// Stands in for what surrounds the controller: pages in a temporary folder, the accepted version
// in stored_, and links meant for the browser in opened_. Controllers from make() share stored_,
// so a second one sees what the first one accepted.
class EULATest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::application();
    folder_.file("eula.html",
                 "<p>Licence text</p><a href=\"https://example.org/terms\">terms</a> <a href=\"privacy.html\">next</a>");
    folder_.file("privacy.html", "<p>Privacy text</p>");
  }
  std::unique_ptr<BRVEULAController> make(const std::string& version = "2.0") {
    BRVEULAController::Storage storage;
    // The callbacks hold a pointer to the fixture, so a controller made here must not outlive the
    // test.
    storage.acceptedVersion = [this] { return stored_; };
    storage.setAcceptedVersion = [this](const std::string& v) { stored_ = v; };
    auto controller = std::make_unique<BRVEULAController>(storage, version);
    controller->setPagesFolder(QString::fromStdString(folder_.path().string()));
    controller->openExternal = [this](const QUrl& url) { opened_.push_back(url); };
    return controller;
  }
  // Runs the window and answers it with the tags, one per turn of the event loop.
  bool run(BRVEULAController& controller, std::vector<int> tags) {
    // The answers are queued before showEULA() because it returns only once the window is decided;
    // the timers fire inside its event loop, in the order of the tags. Title and message are
    // recorded before decide(), which may move on to the next page. Give just as many tags as the
    // run needs, since one left over would still be pending after the return.
    for (int tag : tags)
      QTimer::singleShot(0, &controller, [&controller, tag, this] {
        titles_.push_back(controller.windowTitle());
        messages_.push_back(controller.messageLabel()->text());
        controller.decide(tag);
      });
    return controller.showEULA();
  }
  test::TempFolder folder_;
  // Empty means that no version was accepted yet.
  std::optional<std::string> stored_;
  std::vector<QUrl> opened_;
  QStringList titles_, messages_;
};

TEST_F(EULATest, ShownWhenNoOrAnotherVersionWasAccepted) {
  struct Case {
    std::optional<std::string> accepted;
    bool show;
  } cases[] = {{std::nullopt, true}, {std::string("1.0"), true}, {std::string("2.0"), false}};
  for (const auto& c : cases) {
    // The static check gets the version directly and the member reads it through the storage; both
    // must give the same answer.
    EXPECT_EQ(BRVEULAController::shouldShowEULA(c.accepted, "2.0"), c.show);
    stored_ = c.accepted;
    EXPECT_EQ(make()->shouldShowEULA(), c.show);
  }
}

TEST_F(EULATest, AcceptingBothPagesStoresTheVersion) {
  auto controller = make();
  // The names are those of the files without ".html", in the order in which the pages are shown.
  EXPECT_EQ(controller->pages(), (QStringList{"eula", "privacy"}));
  EXPECT_TRUE(run(*controller, {BRVEULAController::kAccept, BRVEULAController::kAccept}));
  EXPECT_EQ(stored_, "2.0");
  EXPECT_FALSE(controller->isVisible());
  EXPECT_EQ(titles_, (QStringList{"End User License Agreement", "Privacy Policy"}));
  EXPECT_EQ(messages_, (QStringList{"Please accept this license agreement before continuing",
                                    "Please accept this privacy policy before continuing"}));
  // A new controller shares only the stored version with the first, so this shows that acceptance
  // lasts beyond the window.
  EXPECT_FALSE(make()->shouldShowEULA());
}

TEST_F(EULATest, DecliningOnEitherPageStoresNothing) {
  // The second case shows that accepting the first page alone writes nothing. The tag 7 is neither
  // answer and counts as not accepted.
  for (const auto& tags : {std::vector<int>{BRVEULAController::kDecline},
                           std::vector<int>{BRVEULAController::kAccept, BRVEULAController::kDecline},
                           std::vector<int>{BRVEULAController::kAccept, 7}}) {
    stored_.reset();
    auto controller = make();
    EXPECT_FALSE(run(*controller, tags));
    EXPECT_FALSE(stored_);
  }
}

TEST_F(EULATest, ASecondRunGoesOnFromThePageLastShown) {
  auto controller = make();
  EXPECT_FALSE(run(*controller, {BRVEULAController::kAccept, BRVEULAController::kDecline}));
  // Pages count from 0, so this is the privacy page. Declining does not go back to the first one,
  // and a single acceptance then completes the run.
  EXPECT_EQ(controller->page(), 1u);
  EXPECT_TRUE(run(*controller, {BRVEULAController::kAccept}));
  EXPECT_EQ(stored_, "2.0");
}

// The application asks the one controller of the process: it is the same window each time, goes
// on from its page, and keeps the accepted version in the shared preferences for the version
// that runs.
TEST_F(EULATest, TheSharedControllerIsOneWindowForTheProcessThatStoresInTheSharedPreferences) {
  // The shared preferences belong to the whole process, so they are put back at the end. Only
  // EXPECT checks stand in between, so the restoring line is reached even when one of them fails.
  const auto before = sharedPreferences();
  const auto preferences = std::make_shared<MemoryPreferences>();
  setSharedPreferences(preferences);
  BRVEULAController& controller = BRVEULAController::sharedController();
  EXPECT_EQ(&controller, &BRVEULAController::sharedController());
  controller.setPagesFolder(QString::fromStdString(folder_.path().string()));
  EXPECT_TRUE(controller.shouldShowEULA());
  EXPECT_FALSE(run(controller, {BRVEULAController::kAccept, BRVEULAController::kDecline}));
  // After one page accepted and one declined, the key must still be absent.
  EXPECT_FALSE(preferences->string(BRVEULAVersionKey));
  EXPECT_EQ(BRVEULAController::sharedController().page(), 1u);
  EXPECT_TRUE(run(BRVEULAController::sharedController(), {BRVEULAController::kAccept}));
  EXPECT_EQ(preferences->string(BRVEULAVersionKey), applicationVersion());
  EXPECT_FALSE(BRVEULAController::sharedController().shouldShowEULA());
  setSharedPreferences(before);
}

TEST_F(EULATest, WebLinksOpenInTheBrowserAndFileLinksInTheWindow) {
  auto controller = make();
  // The page is loaded without showing the window, and the clicks are made by emitting the
  // browser's signal. The handlers run within the emit, so the results can be checked on the next
  // line.
  controller->loadContentForPage(0);
  const QUrl page = controller->webView()->source();
  ASSERT_TRUE(page.toLocalFile().endsWith("eula.html"));
  emit controller->webView()->anchorClicked(QUrl("https://example.org/terms"));
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], QUrl("https://example.org/terms"));
  EXPECT_EQ(controller->webView()->source(), page);  // the page stays
  // The address is relative, as it stands in the page, and ends up as a file beside the current
  // one.
  emit controller->webView()->anchorClicked(QUrl("privacy.html"));
  EXPECT_TRUE(controller->webView()->source().toLocalFile().endsWith("privacy.html"));
  // Still one entry: the file link was not handed to the browser.
  EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(EULATest, BadPagesAreLoggedAndTheWindowStaysUsable) {
  auto controller = make();
  controller->loadContentForPage(0);
  const QUrl page = controller->webView()->source();
  vl::log::Capture capture;
  // With two pages counted from 0, 2 is the first number out of range.
  controller->loadContentForPage(2);
  EXPECT_TRUE(capture.contains("invalid page number 2!"));
  controller->setPagesFolder(QString::fromStdString((folder_.path() / "missing").string()));
  controller->loadContentForPage(1);
  EXPECT_TRUE(capture.contains("failed to locate the 'privacy' page!"));
  // Neither failed load replaced the content, so the first page is still shown.
  EXPECT_EQ(controller->webView()->source(), page);
  // The pages folder is still the missing one: accepting depends on the answers, not on whether a
  // page could be loaded.
  EXPECT_TRUE(run(*controller, {BRVEULAController::kAccept, BRVEULAController::kAccept}));
}

}  // namespace
}  // namespace brv

namespace brv {
namespace {

TEST(EULAPages, TheApplicationsPagesNameTheLicenceAndThePrivacyRule) {
  test::application();
  // Empty storage is enough here, since the test neither shows the window nor asks for the
  // accepted version.
  BRVEULAController controller({}, "1.0");
  // These are the application's own pages, not the fixture's, so rewording them can break the
  // checks below.
  controller.setPagesFolder(QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/eula"));
  controller.loadContentForPage(0);
  EXPECT_TRUE(controller.webView()->toPlainText().contains("GNU General Public License"));
  // Going by the link instead of the page number also proves that the licence page's neighbour is
  // found under this file name.
  emit controller.webView()->anchorClicked(QUrl("privacy.html"));
  EXPECT_TRUE(controller.webView()->toPlainText().contains("Nothing is sent anywhere unless you allow it"));
}

}  // namespace
}  // namespace brv
