// The output setup assistant, its page flow and the replace-originals warning sheet.
#include "UiTestSupport.h"

#include <vlui/AppViews.h>
#include <vlui/Colors.h>
#include <vlui/ConfirmReplaceOriginals.h>
#include <vlui/OutputSettings.h>
#include <vlui/RoundedButton.h>
#include <vlui/SetupViewController.h>

#include <vlpipeline/UserDefaults.h>
#include <vlplatform/Log.h>

#include <gtest/gtest.h>
#include <QPropertyAnimation>
#include <QGraphicsOpacityEffect>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace vl::ui {
namespace {

class SetupAssistantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::application();
    ASSERT_TRUE(home_.isValid());
    defaults_ = std::make_shared<vl::pipeline::UserDefaults>((home_.path() + QStringLiteral("/defaults.conf")).toStdString());
    defaults_->registerDefaults({{"output option", std::int64_t{0}}, {"output file format", std::int64_t{1}}});
    window_ = std::make_unique<QWidget>();
    window_->resize(900, 600);
    content_ = new QWidget(window_.get());
    content_->setGeometry(window_->rect());
    window_->show();
    setup_ = std::make_unique<VLSetupViewController>(defaults_);
    setup_->onClose = [this] { ++closed_; };
    setup_->showInView(content_);
    setFolderChooser([this](QWidget*, const QString&) { return chosenFolder_; });
  }
  void TearDown() override { setFolderChooser({}); }

  QDialog* sheet() const {
    auto* wc = setup_->confirmationWC();
    return wc && wc->window()->isVisible() ? wc->window() : nullptr;
  }

  // N next, P previous, 0/1/2 the option controls, A/C accept or cancel the sheet.
  void run(const std::string& actions) {
    for (char a : actions) {
      switch (a) {
        case 'N': setup_->nextButton()->click(); break;
        case 'P': setup_->previousButton()->click(); break;
        case 'A': ASSERT_TRUE(sheet()); setup_->confirmationWC()->window()->findChild<QAbstractButton*>("acceptButton")->click(); break;
        case 'C': ASSERT_TRUE(sheet()); setup_->confirmationWC()->window()->findChild<QAbstractButton*>("cancelButton")->click(); break;
        default: {
          // The radio of the page on screen, as the user would press it.
          auto* radio = setup_->shownView()->findChild<QRadioButton*>(QStringLiteral("outputOption%1").arg(a));
          ASSERT_NE(radio, nullptr) << "no option control on " << setup_->shownView()->objectName().toStdString();
          radio->click();
        }
      }
      setup_->finishAnimations();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  QTemporaryDir home_;
  std::shared_ptr<vl::pipeline::UserDefaults> defaults_;
  std::unique_ptr<QWidget> window_;
  QWidget* content_ = nullptr;
  std::unique_ptr<VLSetupViewController> setup_;
  std::optional<QString> chosenFolder_;
  int closed_ = 0;
};

TEST_F(SetupAssistantTest, PageFlowFollowsTheChoiceAndTheConfirmation) {
  const struct {
    std::int64_t stored;
    const char* actions;
    long page;
    const char* shown;
    bool sheetUp;
    std::int64_t storedAfter;
  } cases[] = {
      {0, "", 0, "pageView1", false, 0},
      {0, "N", 1, "pageView2b", false, 0},
      {0, "NN", 2, "pageView3b", false, 0},
      {0, "NNN", 3, "pageView4", false, 0},
      {1, "NN", 2, "pageView3b", false, 1},
      // Replacing is only pending: the page on screen stays, Next asks.
      {0, "N2", 1, "pageView2b", false, 0},
      {0, "N2N", 1, "pageView2b", true, 0},
      {0, "N2NC", 1, "pageView2b", false, 0},
      // Declining puts the page back to what is stored: Next then goes on with it.
      {0, "N2NCN", 2, "pageView3b", false, 0},
      // Accepting stores the choice but does not advance; the next Next does.
      {0, "N2NA", 1, "pageView2b", false, 2},
      {0, "N2NAN", 2, "pageView3a", false, 2},
      {0, "N2NANN", 3, "pageView4", false, 2},
      // Back from a later page asks again; back to the first page does not.
      {0, "N2NANPN", 1, "pageView2a", true, 2},
      {0, "N2NAPNN", 2, "pageView3a", false, 2},
      // Stored already but never confirmed here: still asked.
      {2, "NN", 1, "pageView2a", true, 2},
      {2, "N1N", 2, "pageView3b", false, 1},
      // An acceptance covers only the choice it was given for.
      {0, "N2NA02N", 1, "pageView2b", true, 0},
      {0, "P", 0, "pageView1", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("stored ") + std::to_string(c.stored) + " actions " + c.actions);
    defaults_->setInteger("output option", c.stored);
    setup_ = std::make_unique<VLSetupViewController>(defaults_);
    setup_->showInView(content_);
    run(c.actions);
    EXPECT_EQ(setup_->page(), c.page);
    ASSERT_NE(setup_->shownView(), nullptr);
    EXPECT_EQ(setup_->shownView()->objectName().toStdString(), c.shown);
    EXPECT_EQ(setup_->shownView()->geometry(), setup_->pageContainerView()->rect());
    // Exactly one page is on screen once the slide is over.
    int visible = 0;
    for (auto* page : setup_->pageContainerView()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) visible += !page->isHidden();
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(sheet() != nullptr, c.sheetUp);
    EXPECT_EQ(defaults_->integerForKey("output option"), c.storedAfter);
    EXPECT_EQ(setup_->pageTitle().toStdString(), std::to_string(c.page + 1) + " OF 4");
    EXPECT_EQ(setup_->view()->findChild<QLabel*>("pageTitle")->text(), setup_->pageTitle());
    EXPECT_EQ(setup_->previousButton()->isEnabled(), c.page > 0);
    if (sheet()) setup_->confirmationWC()->cancel();
  }
}

// The last page said "Drop files or folders on the window", where only the file list takes a
// drop: a drop elsewhere on the window did nothing. It names the list.
TEST_F(SetupAssistantTest, TheLastPageSendsDropsToTheListThatTakesThem) {
  run("NNN");
  ASSERT_EQ(setup_->shownView()->objectName(), QStringLiteral("pageView4"));
  QString text;
  for (auto* label : setup_->shownView()->findChildren<QLabel*>()) text += label->text() + u'\n';
  EXPECT_TRUE(text.contains(QStringLiteral("Drop files or folders on the list"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("on the window"))) << text.toStdString();
}

TEST_F(SetupAssistantTest, DecliningTheWarningShowsTheStoredChoiceAgain) {
  run("N2NC");
  EXPECT_EQ(defaults_->integerForKey("output option"), 0);
  auto* replace = setup_->shownView()->findChild<QRadioButton*>(QStringLiteral("outputOption2"));
  auto* folder = setup_->shownView()->findChild<QRadioButton*>(QStringLiteral("outputOption0"));
  ASSERT_TRUE(replace && folder);
  EXPECT_FALSE(replace->isChecked());
  EXPECT_TRUE(folder->isChecked());
  EXPECT_FALSE(setup_->replaceFiles());
}

TEST_F(SetupAssistantTest, AcceptingReplaceAlsoStoresTheInputFormat) {
  run("N2N");
  EXPECT_EQ(defaults_->integerForKey("output file format"), 1);  // nothing stored before accepting
  run("A");
  EXPECT_EQ(defaults_->integerForKey("output option"), 2);
  EXPECT_EQ(defaults_->integerForKey("output file format"), 5);
  EXPECT_TRUE(setup_->confirmedReplaceFiles());
  EXPECT_EQ(setup_->confirmationWC(), nullptr);  // dropped with the sheet
}

TEST_F(SetupAssistantTest, LastNextClosesAfterTheFade) {
  run("NNN");
  EXPECT_EQ(setup_->nextButton()->text(), QStringLiteral("Done"));
  setup_->nextButton()->click();
  EXPECT_EQ(closed_, 0);  // still fading
  // Half a second, eased in and out: the opacity along the standard timing curve (cubic Bézier
  // through (0.42, 0) and (0.58, 1)).
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(setup_->view()->graphicsEffect());
  ASSERT_NE(effect, nullptr);
  QPropertyAnimation* fade = nullptr;
  for (auto* animation : setup_->findChildren<QPropertyAnimation*>())
    if (animation->propertyName() == "opacity") fade = animation;
  ASSERT_NE(fade, nullptr);
  EXPECT_EQ(fade->duration(), 500);
  const struct {
    int milliseconds;
    double opacity;
  } course[] = {{50, 1 - 0.0197225}, {125, 1 - 0.1291619}, {250, 0.5}, {375, 1 - 0.8708381}};
  for (const auto& at : course) {
    fade->setCurrentTime(at.milliseconds);
    EXPECT_NEAR(effect->opacity(), at.opacity, 2e-3) << at.milliseconds;
  }
  EXPECT_EQ(closed_, 0);
  setup_->finishAnimations();
  EXPECT_EQ(closed_, 1);
  EXPECT_EQ(setup_->view()->parentWidget(), nullptr);
}

// The assistant can be left at any page, by its close button or Escape; the tour simply ends.
TEST_F(SetupAssistantTest, TheCloseButtonOrEscapeEndsTheAssistantAtAnyPage) {
  const struct {
    const char* way;
    const char* before;
  } cases[] = {{"button", ""}, {"escape", ""}, {"button", "N"}, {"escape", "N2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.way) + " after '" + c.before + "'");
    closed_ = 0;
    setup_ = std::make_unique<VLSetupViewController>(defaults_);
    setup_->onClose = [this] { ++closed_; };
    setup_->showInView(content_);
    run(c.before);
    auto* close = setup_->view()->findChild<QAbstractButton*>(QStringLiteral("closeSetupButton"));
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(close->isVisibleTo(setup_->view()));
    if (std::string(c.way) == "button") {
      close->click();
    } else {
      QApplication::setActiveWindow(window_.get());
      setup_->nextButton()->setFocus();
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : setup_->view(), Qt::Key_Escape);
    }
    setup_->finishAnimations();
    EXPECT_EQ(closed_, 1);
    EXPECT_EQ(setup_->view()->parentWidget(), nullptr);
  }
}

// The choice page explains the option chosen on it: replacing never reads "the originals stay".
TEST_F(SetupAssistantTest, TheChoicePageTextFollowsTheOptionChosen) {
  auto text = [this] {
    auto* label = setup_->shownView()->findChild<QLabel*>(QStringLiteral("outputChoiceText"));
    return label ? label->text() : QString();
  };
  run("N");
  EXPECT_TRUE(text().contains(QStringLiteral("output folder"))) << text().toStdString();
  run("1");
  EXPECT_TRUE(text().contains(QStringLiteral("next to their originals"))) << text().toStdString();
  run("2");  // not stored until confirmed, but the page already tells what it means
  EXPECT_TRUE(text().contains(QStringLiteral("replace the originals"))) << text().toStdString();
  EXPECT_FALSE(text().contains(QStringLiteral("stay"))) << text().toStdString();
  run("0");
  EXPECT_TRUE(text().contains(QStringLiteral("stay where they are")));
}

TEST_F(SetupAssistantTest, PagesSlideInFromTheSideOfTheDirection) {
  const int width = setup_->pageContainerView()->width();
  ASSERT_GT(width, 0);
  QWidget* first = setup_->shownView();
  setup_->nextButton()->click();
  QWidget* second = setup_->shownView();
  EXPECT_NE(second, first);
  EXPECT_GT(second->x(), 0);  // coming from the right
  EXPECT_FALSE(first->isHidden());  // leaving, still on screen
  setup_->finishAnimations();
  EXPECT_EQ(second->x(), 0);
  EXPECT_TRUE(first->isHidden());
  // Once the slide is over, the page follows the window's size again.
  window_->resize(1000, 640);
  content_->setGeometry(window_->rect());
  EXPECT_EQ(second->geometry(), setup_->pageContainerView()->rect());
  EXPECT_GT(second->width(), width);
  setup_->previousButton()->click();
  EXPECT_LT(setup_->shownView()->x(), 0);  // back: from the left
  setup_->finishAnimations();
  EXPECT_EQ(setup_->shownView(), first);

  // The page already shown and pages out of range are ignored.
  setup_->showPage(0, +1);
  setup_->showPage(-1, +1);
  setup_->showPage(4, -1);
  EXPECT_EQ(setup_->shownView(), first);
  EXPECT_EQ(first->geometry(), setup_->pageContainerView()->rect());
}

TEST_F(SetupAssistantTest, FolderChoicesStoreBookmarksOrRemoveThem) {
  const QString folder = home_.path() + QStringLiteral("/Backups");
  ASSERT_TRUE(QDir().mkpath(folder));
  const struct {
    std::optional<QString> chosen;
    std::optional<std::string> expected;
  } cases[] = {
      {folder, folder.toStdString()},
      {std::nullopt, folder.toStdString()},                         // cancelled: unchanged
      {home_.path() + QStringLiteral("/missing"), std::nullopt},  // no bookmark: key removed
  };
  for (const char* key : {"backup folder bookmark", "output folder bookmark"}) {
    for (const auto& c : cases) {
      chosenFolder_ = c.chosen;
      if (std::string(key) == "backup folder bookmark")
        setup_->selectBackupLocation();
      else
        setup_->selectOutputLocation();
      EXPECT_EQ(defaults_->stringForKey(key), c.expected) << key;
    }
  }
}

TEST_F(SetupAssistantTest, ReturnPressesTheFocusedButtonAndTabReachesTheControls) {
  window_->activateWindow();
  setup_->nextButton()->setFocus();
  QTest::keyClick(setup_->nextButton(), Qt::Key_Return);
  // The button shows its press before it acts; a loaded machine may take a while to get there.
  for (int i = 0; i < 6000 && setup_->page() == 0; ++i) QTest::qWait(10);
  setup_->finishAnimations();
  EXPECT_EQ(setup_->page(), 1);
  // Every control of the assistant takes the keyboard focus.
  for (QWidget* control : std::vector<QWidget*>{setup_->nextButton(), setup_->previousButton(),
                                                setup_->shownView()->findChild<QRadioButton*>("outputOption0")})
    EXPECT_NE(control->focusPolicy() & Qt::TabFocus, 0) << control->objectName().toStdString();
}

TEST_F(SetupAssistantTest, PreviousShowsAWhiteLeftArrowInsteadOfATitle) {
  VLRoundedButton* previous = setup_->previousButton();
  EXPECT_TRUE(previous->text().isEmpty());
  EXPECT_EQ(previous->accessibleName(), QStringLiteral("Previous"));
  const QImage arrow = previous->image().convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(arrow.isNull());
  EXPECT_EQ(arrow.deviceIndependentSize(), QSizeF(16, 12));
  // Tinted white: every pixel that shows at all is white; the shape keeps its alpha.
  int shown = 0;
  for (int y = 0; y < arrow.height(); ++y)
    for (int x = 0; x < arrow.width(); ++x) {
      const QColor c = arrow.pixelColor(x, y);
      if (c.alpha() == 0) continue;
      ++shown;
      EXPECT_EQ(c.rgb() & 0xFFFFFF, 0xFFFFFFu) << x << "," << y;
    }
  EXPECT_GT(shown, arrow.width() * arrow.height() / 4);
  // It points left: the middle row starts further left than the rows near the top and bottom.
  auto firstShown = [&](int y) {
    for (int x = 0; x < arrow.width(); ++x)
      if (arrow.pixelColor(x, y).alpha() > 128) return x;
    return arrow.width();
  };
  const int middle = arrow.height() / 2;
  EXPECT_LT(firstShown(middle) + 4, firstShown(arrow.height() / 6));
  EXPECT_LT(firstShown(middle) + 4, firstShown(arrow.height() * 5 / 6));

  // On screen: drawn in the middle of the button, full white once there is a page to go back to
  // and half opaque before.
  run("N");
  ASSERT_TRUE(previous->isEnabled());
  const QRectF r = previous->imageRect();
  EXPECT_NEAR(r.center().x(), previous->width() / 2.0, 0.5);
  EXPECT_NEAR(r.center().y(), previous->height() / 2.0, 0.5);
  const QPoint shaft = QPointF(r.left() + 12, r.center().y()).toPoint();  // in the arrow's shaft
  // Taken from the window, so the assistant's dark background lies under the button.
  auto pixel = [&] {
    const QImage shot = window_->grab(QRect(previous->mapTo(window_.get(), QPoint()), previous->size())).toImage();
    return shot.pixelColor((QPointF(shaft) * shot.devicePixelRatio()).toPoint());
  };
  const QColor lit = pixel();
  EXPECT_GT(lit.lightness(), 240);
  run("P");
  ASSERT_FALSE(previous->isEnabled());
  EXPECT_LT(pixel().lightness(), lit.lightness() - 40);
}

TEST(ConfirmReplaceOriginalsSheet, ShowsTheWarningAndAnswersOnce) {
  test::application();
  QWidget parent;
  parent.show();
  VLConfirmReplaceOriginalsWindowController sheet(QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/ConfirmReplaceOriginals.html"));
  int accepted = 0, cancelled = 0;
  sheet.onAccept = [&] { ++accepted; };
  sheet.onCancel = [&] { ++cancelled; };
  sheet.showInWindow(&parent);
  EXPECT_TRUE(sheet.window()->isVisible());
  EXPECT_EQ(sheet.window()->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet.parentWindow(), &parent);
  EXPECT_TRUE(sheet.warningView()->toPlainText().contains(QStringLiteral("backup folder")));
  sheet.accept();
  sheet.cancel();  // ended already
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(cancelled, 0);
  EXPECT_FALSE(sheet.window()->isVisible());
  EXPECT_EQ(sheet.parentWindow(), nullptr);

  // Escape cancels.
  sheet.showInWindow(&parent);
  QTest::keyClick(sheet.window(), Qt::Key_Escape);
  EXPECT_EQ(cancelled, 1);
}

// The Replace question had REPLACE ORIGINALS focused, so Return replaced the originals: Cancel
// has the keyboard now, and Return on it keeps them, as on every other destructive question.
TEST(ConfirmReplaceOriginalsSheet, ReturnKeepsTheOriginals) {
  test::application();
  QWidget parent;
  parent.show();
  VLConfirmReplaceOriginalsWindowController sheet(QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/ConfirmReplaceOriginals.html"));
  int accepted = 0, cancelled = 0;
  sheet.onAccept = [&] { ++accepted; };
  sheet.onCancel = [&] { ++cancelled; };
  sheet.showInWindow(&parent);
  QApplication::setActiveWindow(sheet.window());
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() != nullptr; }));
  auto* cancel = sheet.window()->findChild<VLRoundedButton*>(QStringLiteral("cancelButton"));
  auto* replace = sheet.window()->findChild<VLRoundedButton*>(QStringLiteral("acceptButton"));
  ASSERT_TRUE(cancel && replace);
  EXPECT_EQ(QApplication::focusWidget(), cancel);
  EXPECT_FALSE(replace->hasFocus) << "only one button looks like the default";
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return cancelled + accepted > 0; }));
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(cancelled, 1);
}

// The warning is a note: the text lies on a note background that draws the bundle's
// "NoteBackground" image in its top-right corner, on white, in dark ink.
TEST(ConfirmReplaceOriginalsSheet, TheWarningIsANoteWithTheBundlesCornerImage) {
  test::application();
  const QImage shipped(QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/images/NoteBackground.png"));
  ASSERT_FALSE(shipped.isNull()) << "the application ships its note image";
  VLConfirmReplaceOriginalsWindowController sheet(QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/ConfirmReplaceOriginals.html"));
  sheet.showInWindow(nullptr);
  auto* note = sheet.window()->findChild<VLNoteBackgroundView*>(QStringLiteral("warningNote"));
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->isAncestorOf(sheet.warningView()));
  ASSERT_EQ(note->image.size(), shipped.size());
  EXPECT_EQ(note->image.convertToFormat(QImage::Format_ARGB32), shipped.convertToFormat(QImage::Format_ARGB32));
  const QImage shot = note->grab().toImage();
  // White away from the corner and the text; the image's own pixels over white in the corner.
  EXPECT_EQ(shot.pixelColor(2, note->height() - 3).rgb(), qRgb(255, 255, 255));
  const QColor corner = shipped.pixelColor(shipped.width() - 1, 0);
  const double a = corner.alphaF();
  const QColor expected = QColor::fromRgbF(float(corner.redF() * a + 1 - a), float(corner.greenF() * a + 1 - a),
                                           float(corner.blueF() * a + 1 - a));
  const QColor seen = shot.pixelColor(note->width() - 1, 0);
  EXPECT_NEAR(seen.red(), expected.red(), 2);
  EXPECT_NEAR(seen.green(), expected.green(), 2);
  EXPECT_NEAR(seen.blue(), expected.blue(), 2);
  EXPECT_NE(seen.rgb(), qRgb(255, 255, 255));
  // The text is the palette's dark ink on the white note.
  EXPECT_EQ(sheet.warningView()->palette().color(QPalette::Text), VLColors::backgroundGradientIntermediateColor());
  sheet.cancel();
}

TEST(ConfirmReplaceOriginalsSheet, MissingOrUnreadableWarningStillWorks) {
  test::application();
  QTemporaryDir dir;
  const QString unreadable = dir.path() + QStringLiteral("/warning.html");
  QFile file(unreadable);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("<p>x</p>");
  file.close();
  file.setPermissions(QFileDevice::Permissions());
  const bool canRead = QFile(unreadable).open(QIODevice::ReadOnly);  // root reads anything
  const struct {
    QString path;
    const char* message;
  } cases[] = {
      {dir.path() + QStringLiteral("/none.html"), "Error: Failed to locate file with warning text!"},
      {unreadable, "Error: Failed to load warning text from file!"},
  };
  for (const auto& c : cases) {
    if (c.path == unreadable && canRead) continue;
    std::vector<std::string> lines;
    const int token = vl::log::addObserver([&](vl::log::Level, std::string_view line) { lines.emplace_back(line); });
    VLConfirmReplaceOriginalsWindowController sheet(c.path);
    int cancelled = 0;
    sheet.onCancel = [&] { ++cancelled; };
    sheet.showInWindow(nullptr);
    vl::log::removeObserver(token);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.message), lines.end()) << c.message;
    EXPECT_TRUE(sheet.warningView()->toPlainText().isEmpty());
    sheet.cancel();
    EXPECT_EQ(cancelled, 1);
  }
}

}  // namespace
}  // namespace vl::ui
