// The Help menu's addresses and the output setup assistant opened from the window.
#include "ShellFixture.h"

#include <vlui/Links.h>
#include <vlui/PanelControllers.h>
#include <vlui/Preferences.h>
#include <vlui/SetupViewController.h>

#include <QAbstractButton>

#include <vlplatform/Log.h>

#include <QAction>
#include <QCoreApplication>
#include <QPushButton>

namespace vl::ui {
namespace {

// Drives the Help menu actions and `openLink` with a recorder standing in for the desktop, so no
// browser or mail program starts. The link tests write an address into `defaults_` under
// `linkSettingKey`, trigger an action or call `openLink`, then check `opened_`, the captured log
// or the alerts collected in `presenter_`. Tests that need a refusing desktop replace the recorder
// with an opener returning false. The setup assistant test uses the same window but follows one
// controller from showing through paging and fading to its deletion.
class LinksTest : public test::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    // Returning true reports the address as taken by the desktop. `FullyEncoded` keeps percent
    // escapes in the recorded text, so the mail subject can be compared in its encoded form.
    setUrlOpener([this](const QUrl& url) {
      opened_.push_back(url.toString(QUrl::FullyEncoded));
      return true;
    });
  }
  void TearDown() override {
    // The installed lambda captures this fixture, so it has to go before the fixture does;
    // otherwise a later open would call into a destroyed object.
    setUrlOpener({});
    WindowFixture::TearDown();
  }
  std::vector<QString> opened_;
};

TEST_F(LinksTest, EachHelpMenuItemOpensItsSettingsAddress) {
  const struct {
    const char* action;
    Link link;
    const char* setting;
    // The address as handed to the opener. Web addresses pass through unchanged; a bare mail
    // address gains `mailto:` and the subject "[VL/Linux] ", whose brackets and trailing space
    // become %5B, %5D and %20.
    const char* opened;
  } cases[] = {
      {"showHelp", Link::Help, "https://example.org/help", "https://example.org/help"},
      {"createFeedbackMail", Link::FeedbackMail, "help@example.org", "mailto:help@example.org?subject=%5BVL/Linux%5D%20"},
      {"visitWebsite", Link::Website, "https://example.org/", "https://example.org/"},
      {"visitCommunityWebsite", Link::CommunityWebsite, "http://forum.example.org/velmora", "http://forum.example.org/velmora"},
      {"visitTemplatesSite", Link::TemplatesSite, "https://example.org/templates?x=1", "https://example.org/templates?x=1"},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so the count of 1 below belongs to this trigger alone.
    opened_.clear();
    defaults_->setString(linkSettingKey(c.link), c.setting);
    QAction* item = window_->action(QString::fromLatin1(c.action));
    ASSERT_NE(item, nullptr) << c.action;
    EXPECT_FALSE(item->shortcuts().isEmpty()) << c.action;
    item->trigger();
    ASSERT_EQ(opened_.size(), 1u) << c.action;
    EXPECT_EQ(opened_[0], QString::fromLatin1(c.opened)) << c.action;
  }
}

TEST_F(LinksTest, UnusableAddressesOpenNothingAndAreLogged) {
  // Besides absent and empty values, these cover a scheme that does not fit the link, an address
  // without a host, and mail values that would bring in a second recipient or extra header fields.
  const struct {
    Link link;
    const char* setting;  // nullptr: the setting is absent
  } cases[] = {
      {Link::Help, nullptr},
      {Link::Help, ""},
      {Link::Help, "file:///etc/passwd"},
      {Link::Website, "javascript:alert(1)"},
      {Link::CommunityWebsite, "not an address"},
      {Link::TemplatesSite, "https://"},
      {Link::FeedbackMail, "https://example.org/"},
      {Link::FeedbackMail, "help@example.org?bcc=other@example.org"},
      {Link::FeedbackMail, "help@example.org&cc=other@example.org"},
      {Link::FeedbackMail, "help@example.org,other@example.org"},
      {Link::FeedbackMail, "no-at-sign.example.org"},
  };
  for (const auto& c : cases) {
    // Help is tried absent and then empty; removing the key keeps those two cases distinct.
    if (c.setting) defaults_->setString(linkSettingKey(c.link), c.setting);
    else defaults_->removeObject(linkSettingKey(c.link));
    // Created anew in each pass: the three Help cases expect the same message, so one shared
    // capture would let the first satisfy the other two.
    vl::log::Capture capture;
    EXPECT_FALSE(openLink(c.link, *defaults_)) << (c.setting ? c.setting : "(absent)");
    EXPECT_TRUE(capture.contains(std::string("No usable address in the setting \"") + linkSettingKey(c.link) + "\""));
  }
  EXPECT_TRUE(opened_.empty());
}

TEST_F(LinksTest, ARefusingDesktopIsReportedAsAFailure) {
  // Gives Website an address without a value set by the test; the log line expected below contains
  // that default.
  registerLinkDefaults(*defaults_);
  setUrlOpener([](const QUrl&) { return false; });
  vl::log::Capture capture;
  EXPECT_FALSE(openLink(Link::Website, *defaults_));
  EXPECT_TRUE(capture.contains("Could not open https://www.velmora.app/"));
}

TEST_F(LinksTest, AHelpItemThatCannotOpenSaysSoOnScreenWithTheAddress) {
  defaults_->setString(linkSettingKey(Link::Help), "https://example.org/help");
  setUrlOpener([](const QUrl&) { return false; });
  vl::log::Capture capture;
  window_->action(QStringLiteral("showHelp"))->trigger();
  // Stops the test here if no alert came, since the next lines index into the list. The list is
  // not cleared afterwards, so the second alert is found at index 1.
  ASSERT_EQ(presenter_->shown.size(), 1u);
  EXPECT_EQ(presenter_->shown[0].messageText, "“Velmora Help” could not be opened");
  EXPECT_NE(presenter_->shown[0].informativeText.find("https://example.org/help"), std::string::npos);
  // An unusable setting names the setting.
  defaults_->setString(linkSettingKey(Link::FeedbackMail), "not an address");
  window_->action(QStringLiteral("createFeedbackMail"))->trigger();
  ASSERT_EQ(presenter_->shown.size(), 2u);
  EXPECT_NE(presenter_->shown[1].informativeText.find("support mail address"), std::string::npos);
}

// CONTACT US (Preferences, Personalize) said nothing when no mail program was set up, where
// Help > Email Support… said that it could not be opened and gave the address. Both say it alike.
TEST_F(LinksTest, ContactUsThatCannotOpenSaysWhatEmailSupportSays) {
  defaults_->setString(linkSettingKey(Link::FeedbackMail), "help@example.org");
  setUrlOpener([](const QUrl&) { return false; });
  // The Help menu's alert comes first and serves as the reference: the later comparisons hold the
  // button to the same wording without spelling it out.
  window_->action(QStringLiteral("createFeedbackMail"))->trigger();
  ASSERT_EQ(presenter_->shown.size(), 1u);
  window_->showPreferencesPanel();
  auto& preferences = VLPanelControllers::of(*window_)->preferencesController();
  preferences.selectSectionWithIdentifier(QStringLiteral("personalize"));
  auto* contact = preferences.view()->findChild<QAbstractButton*>(QStringLiteral("contactUsButton"));
  ASSERT_NE(contact, nullptr);
  contact->click();
  ASSERT_EQ(presenter_->shown.size(), 2u) << "CONTACT US said nothing";
  EXPECT_EQ(presenter_->shown[1].messageText, presenter_->shown[0].messageText);
  EXPECT_EQ(presenter_->shown[1].informativeText, presenter_->shown[0].informativeText);
  EXPECT_NE(presenter_->shown[1].informativeText.find("help@example.org"), std::string::npos);
  window_->showFilesPanel();
}

TEST_F(LinksTest, EveryLinkHasAUsableDefaultAfterRegistration) {
  // No plist exists at this path, so the link defaults have to be there without one.
  VLAppDelegate::registerDefaults(*defaults_, QStringLiteral("/nonexistent/AppDefaults.plist"));
  for (Link link : {Link::Help, Link::FeedbackMail, Link::Website, Link::CommunityWebsite, Link::TemplatesSite}) {
    const QUrl url = linkAddress(link, *defaults_);
    EXPECT_TRUE(url.isValid() && !url.isEmpty()) << linkSettingKey(link);
    // The defaults are stricter than what a user may set: a plain http address is accepted for the
    // community site when it comes from the setting.
    EXPECT_EQ(url.scheme(), link == Link::FeedbackMail ? QStringLiteral("mailto") : QStringLiteral("https"));
  }
  // A value the user set wins over the default.
  defaults_->setString(linkSettingKey(Link::Help), "https://example.org/manual");
  EXPECT_EQ(linkAddress(Link::Help, *defaults_), QUrl(QStringLiteral("https://example.org/manual")));
}

TEST_F(LinksTest, TheSetupAssistantCoversTheContentOnceAndGivesItBackOnClosing) {
  window_->resize(900, 600);
  window_->show();
  QWidget* content = window_->centralWidget();
  ASSERT_NE(content, nullptr);
  // A view the window keeps hidden for its own reasons stays hidden after the assistant.
  auto* keptHidden = new QWidget(content);
  // Hidden before the visible children are collected, so it stays out of `shown` and is checked
  // separately at the end.
  keptHidden->hide();
  std::vector<QWidget*> shown;
  for (QWidget* child : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!child->isHidden()) shown.push_back(child);
  ASSERT_FALSE(shown.empty());

  window_->action(QStringLiteral("showTutorial"))->trigger();
  // A `QPointer` becomes null when its object is destroyed, which the deletion check near the end
  // relies on.
  QPointer<VLSetupViewController> setup = window_->setupController();
  ASSERT_TRUE(setup);
  QWidget* view = setup->view();
  EXPECT_EQ(view->parentWidget(), content);
  EXPECT_EQ(view->geometry(), content->rect());
  for (QWidget* child : shown) EXPECT_TRUE(child->isHidden());
  EXPECT_FALSE(view->isHidden());

  // Shown already: a second ask makes no second assistant.
  window_->showTutorial();
  EXPECT_EQ(window_->setupController(), setup.data());

  // It follows the window's size.
  window_->resize(1000, 700);
  // Lets pending resize and layout events reach the content and the assistant before their sizes
  // are compared.
  QCoreApplication::processEvents();
  EXPECT_EQ(view->geometry(), content->rect());

  auto* next = view->findChild<QAbstractButton*>(QStringLiteral("nextButton"));
  ASSERT_NE(next, nullptr);
  // Three pages on, the last Next closes.
  for (int page = 0; page < 3; ++page) {
    next->click();
    // Completes the page change at once instead of waiting for it. Three clicks lead from page one
    // to page four, with the window's own views still hidden on each.
    setup->finishAnimations();
    for (QWidget* child : shown) EXPECT_TRUE(child->isHidden());
  }
  // The fourth click closes: the covered views return immediately, while the controller stays
  // until its fade has ended.
  next->click();
  for (QWidget* child : shown) EXPECT_FALSE(child->isHidden());
  EXPECT_TRUE(window_->setupController());  // still fading
  setup->finishAnimations();
  EXPECT_EQ(window_->setupController(), nullptr);
  // `deleteLater` takes effect only when deferred deletions are delivered, and no event loop is
  // running here, so they are sent explicitly.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(setup);
  EXPECT_TRUE(keptHidden->isHidden());

  // Closed: it can be shown again.
  window_->showTutorial();
  EXPECT_NE(window_->setupController(), nullptr);
}

TEST(SetupAssistant, ShowingInNoContainerDoesNothing) {
  // This test has no fixture, and Qt needs an application object before any widget is made.
  test::application();
  std::unique_ptr<VLSetupViewController> setup(VLSetupViewController::viewController());
  setup->showInView(nullptr);
  // Without a container the call returns before the view is even built.
  EXPECT_FALSE(setup->isViewLoaded());
}

}  // namespace
}  // namespace vl::ui
