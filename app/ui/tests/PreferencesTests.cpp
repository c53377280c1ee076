// The preferences pane, the first-run output pane and their shared output rules.
#include "Contrast.h"
#include "RestrictedCpus.h"
#include "ShellFixture.h"

#include <vlui/Colors.h>
#include <vlui/Links.h>
#include <vlui/OutputSettings.h>
#include <vlui/PanelControllers.h>
#include <vlui/Preferences.h>
#include <vlui/SetupViewController.h>

#include <brvtoolkit/Preferences.h>
#include <vlpipeline/NotificationCenter.h>
#include <vlpipeline/Processor.h>
#include <vlui/WebServices.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QTextEdit>

namespace vl::ui {
namespace {

// Google Test builds a fresh fixture for each test, so the settings file, the recorded calls and
// the counters start over every time. The services handed to a pane are lambdas over these
// members: a test steers the pane by changing summary_ or info_ and reads back what the pane did
// from opened_, pages_, resets_ and filesShown_.
class PreferencesTest : public ::testing::Test {
 protected:
  // The application object has to exist before the first QWidget. A failed ASSERT here also keeps
  // the test body from running, so no test works on an invalid home folder.
  void SetUp() override {
    test::application();
    ASSERT_TRUE(home_.isValid());
    defaults_ = std::make_shared<vl::pipeline::UserDefaults>((home_.path() + QStringLiteral("/defaults.conf")).toStdString());
    // Registered values are what a key answers until something is stored under it. The tests lean
    // on these starting points: output option 0 and file format 1, with nothing written yet.
    defaults_->registerDefaults({{"output option", std::int64_t{0}},
                                 {"output file format", std::int64_t{1}},
                                 {"maximum parallel tasks", std::int64_t{2}},
                                 {"CollectDataEnabled", false}});
    registerLinkDefaults(*defaults_);
    // The opener outlives the fixture unless it is replaced, and this lambda holds the fixture's
    // address; TearDown has to take it out again. The address is recorded fully encoded, so a
    // space is compared as %20.
    setUrlOpener([this](const QUrl& url) {
      opened_.push_back(url.toString(QUrl::FullyEncoded));
      return true;
    });
    window_ = std::make_unique<QWidget>();
    window_->resize(900, 700);
    window_->show();
  }
  void TearDown() override {
    setUrlOpener({});
    setFolderChooser({});
  }

  // The lambdas capture the fixture, so a pane made from these services must be gone before the
  // fixture is. The fixed count of 8 processors makes the pop-up tests independent of the machine;
  // a test that wants the real count sets it to 0 on its own copy.
  PreferenceServices services() {
    PreferenceServices s;
    s.defaults = defaults_;
    s.processorCount = 8;
    s.checkpointSummary = [this] { return summary_; };
    // Resetting changes the summary as well as the counter, so a test can tell a pane that read
    // the text again from one that only made the call.
    s.resetAllCheckpoints = [this] {
      ++resets_;
      summary_ = QStringLiteral("nothing yet");
    };
    // The page is kept as an optional, so a call made without a page is still recorded and differs
    // from no call at all.
    s.logPage = [this](const std::optional<QString>& page) { pages_.push_back(page); };
    s.infoString = [this](const char* key) { return info_.value(QString::fromLatin1(key)); };
    s.showFilesPanel = [this] { ++filesShown_; };
    s.settingsPath = QStringLiteral("/home/u/.config/Velmora/Velmora.conf");
    s.logFolder = QStringLiteral("/home/u/.local/share/Velmora/Logs");
    return s;
  }

  // The view goes into window_ because the confirmation sheet is expected to have that window as
  // its parent. window_ has no layout, hence the explicit geometry; a view given a new parent also
  // has to be shown again.
  std::unique_ptr<VLPreferencesViewController> makePane() {
    auto pane = std::make_unique<VLPreferencesViewController>(services());
    pane->view()->setParent(window_.get());
    pane->view()->setGeometry(window_->rect());
    pane->view()->show();
    return pane;
  }

  // The caller owns the result and wraps it in a unique_ptr. The paths are only turned into URLs
  // and need not exist, which lets a test drag a folder that is not there.
  static QMimeData* drag(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    return data;
  }

  // The ids are sorted so that the comparison depends on which formats are enabled and not on the
  // order in which the buttons joined the group.
  std::vector<int> enabledFormats(VLPreferencesViewController& pane) {
    std::vector<int> tags;
    for (QAbstractButton* cell : pane.outputFormatMatrix()->buttons())
      if (cell->isEnabled()) tags.push_back(pane.outputFormatMatrix()->id(cell));
    std::sort(tags.begin(), tags.end());
    return tags;
  }

  // Declared first and so destroyed last: the folder is removed only after the window and the
  // fixture's hold on the settings file inside it are gone.
  QTemporaryDir home_;
  std::shared_ptr<vl::pipeline::UserDefaults> defaults_;
  std::unique_ptr<QWidget> window_;
  std::vector<QString> opened_;
  std::vector<std::optional<QString>> pages_;
  QMap<QString, QString> info_;
  QString summary_ = QStringLiteral("First file processed");
  int resets_ = 0;
  int filesShown_ = 0;
};

// Choosing option 2 only opens the sheet. Until it is accepted the store still says 0, and
// accepting writes two keys together: output option 2 and file format 5. The stored format begins
// at 1, so finding 5 proves that the accept wrote it.
TEST_F(PreferencesTest, ReplacingNeedsTheSheetAndThenKeepsTheInputFormat) {
  auto pane = makePane();
  auto* options = pane->outputOptionsMatrix();
  EXPECT_EQ(options->checkedId(), 0);
  EXPECT_TRUE(pane->outputLocationNoteField()->isHidden());

  // Cancel: the matrix goes back to the stored choice, nothing is stored.
  options->button(2)->click();
  ASSERT_NE(pane->confirmReplaceOriginalsWC(), nullptr);
  EXPECT_TRUE(pane->confirmReplaceOriginalsWC()->window()->isVisible());
  EXPECT_EQ(pane->confirmReplaceOriginalsWC()->parentWindow(), window_.get());
  EXPECT_EQ(defaults_->integerForKey("output option"), 0);
  pane->confirmReplaceOriginalsWC()->cancel();
  // No event loop runs in the test, and an object released with deleteLater() goes away only when
  // its DeferredDelete event is delivered. It is delivered by hand here, before the sheet's
  // accessor is expected to be null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(pane->confirmReplaceOriginalsWC(), nullptr);
  EXPECT_EQ(options->checkedId(), 0);
  EXPECT_EQ(defaults_->integerForKey("output option"), 0);
  EXPECT_EQ(defaults_->integerForKey("output file format"), 1);

  // Accept: replacing is stored with the input's format, the only format left to choose.
  options->button(2)->click();
  pane->confirmReplaceOriginalsWC()->accept();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(pane->confirmReplaceOriginalsWC(), nullptr);
  EXPECT_EQ(defaults_->integerForKey("output option"), 2);
  EXPECT_EQ(defaults_->integerForKey("output file format"), 5);
  EXPECT_EQ(enabledFormats(*pane), std::vector<int>{5});
  EXPECT_EQ(pane->outputFormatMatrix()->checkedId(), 5);
  EXPECT_FALSE(pane->outputLocationNoteField()->isHidden());
  EXPECT_TRUE(pane->replacesOriginalFiles());

  // Back to the output folder: every format again, the stored format stays.
  options->button(0)->click();
  EXPECT_EQ(defaults_->integerForKey("output option"), 0);
  EXPECT_EQ(enabledFormats(*pane), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  // Leaving the replacing option frees the choice of format but does not bring back the earlier 1:
  // the 5 written by the accept remains until the user picks another.
  EXPECT_EQ(defaults_->integerForKey("output file format"), 5);
  EXPECT_TRUE(pane->outputLocationNoteField()->isHidden());
  EXPECT_TRUE(pane->usesSpecificFolder());
}

// The first-run pane and the setup assistant each store the replacing option by their own route.
// Both must write format 5 with it, and the preferences pane that was open all along must follow
// without being made again.
TEST_F(PreferencesTest, EveryWriterOfReplacingStoresTheInputFormat) {
  auto pane = makePane();  // open, and told of changes made elsewhere
  const std::function<void()> writers[] = {
      [&] {
        VLOutputPaneViewController first(services());
        first.view()->setParent(window_.get());
        first.outputOptionsMatrix()->button(2)->click();
        // An ASSERT inside a lambda returns from the lambda only. The checks in the loop below
        // still run afterwards and then fail as well, since nothing was stored.
        ASSERT_NE(first.confirmReplaceOriginalsWC(), nullptr);
        first.confirmReplaceOriginalsWC()->accept();
      },
      [&] {
        VLSetupViewController setup(defaults_);
        setup.showInView(window_.get());
        setup.nextPage();
        setup.selectOutputOption(2);
        // The second nextPage() is the one that meets the replacing choice and raises the
        // confirmation; the first only leads to the page where the option is selected.
        setup.nextPage();
        ASSERT_NE(setup.confirmationWC(), nullptr);
        setup.confirmationWC()->accept();
        setup.finishAnimations();
      },
  };
  for (const auto& write : writers) {
    // Both keys are put back before each writer. Without this the second writer would find 2 and 5
    // left by the first and pass even if it stored nothing.
    defaults_->setInteger("output option", 1);
    defaults_->setInteger("output file format", 1);
    write();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(defaults_->integerForKey("output option"), 2);
    EXPECT_EQ(defaults_->integerForKey("output file format"), 5);
    EXPECT_EQ(pane->outputOptionsMatrix()->checkedId(), 2);
    EXPECT_EQ(enabledFormats(*pane), std::vector<int>{5});
  }
}

// Option 2 with format 1 is a pair that accepting the sheet does not produce, but a settings file
// can hold it. The pane then offers format 5 alone, while the stored 1 stays: opening a pane is
// not a choice by the user and must not write.
TEST_F(PreferencesTest, APaneOpenedWhileReplacingShowsTheRuleWithoutStoring) {
  defaults_->setInteger("output option", 2);
  defaults_->setInteger("output file format", 1);
  auto pane = makePane();
  EXPECT_EQ(pane->outputOptionsMatrix()->checkedId(), 2);
  EXPECT_EQ(enabledFormats(*pane), std::vector<int>{5});
  EXPECT_EQ(defaults_->integerForKey("output file format"), 1);
}

// The format list named the formats only: nothing said that AAC is written at 256 kb/s, MP3 at
// about 192, or that the lossless ones keep the bit depth and the sample rate.
TEST_F(PreferencesTest, EachOutputFormatSaysWhatItWrites) {
  // The MP3 setting matters for tag 1, which is tried with both values: 1 gives the average rate
  // of 192 kb/s and 0 the constant 320. The other tags run with 1. Only fragments are looked for,
  // so the wording around them may change.
  const struct {
    std::int64_t mp3Encoding;
    int tag;
    std::vector<const char*> says;
  } cases[] = {
      {1, 6, {"256 kb/s", "sample rate"}},
      {1, 1, {"192 kb/s", "average"}},
      {0, 1, {"320 kb/s", "constant"}},
      {1, 0, {"Uncompressed", "bit depth", "sample rate"}},
      {1, 3, {"Uncompressed", "bit depth", "sample rate"}},
      {1, 2, {"Lossless", "24 bits", "sample rate"}},
      {1, 4, {"Lossless", "24 bits", "sample rate"}},
      {1, 5, {"own format"}},
  };
  for (const auto& c : cases) {
    // Stored before the pane is made, since each case reads the text of a new pane. The label is
    // found by its object name, for example outputFormat6Description for tag 6.
    defaults_->setInteger("mp3 encoding", c.mp3Encoding);
    auto pane = makePane();
    auto* writes = pane->view()->findChild<QLabel*>(QStringLiteral("outputFormat%1Description").arg(c.tag));
    ASSERT_NE(writes, nullptr) << c.tag;
    for (const char* part : c.says)
      EXPECT_TRUE(writes->text().contains(QString::fromLatin1(part))) << c.tag << ": " << writes->text().toStdString();
  }
}

// The setting is brought into the range 1 to 8 for display: 12 shows 8, 0 and -4 show 1, and 3
// stays 3. The item at index i carries the count i + 1, so index 7 holds 8.
TEST_F(PreferencesTest, ParallelTasksPopUpKeepsWithinTheProcessors) {
  const struct {
    std::int64_t setting;
    const char* shown;
  } cases[] = {{12, "8"}, {0, "1"}, {3, "3"}, {-4, "1"}};
  for (const auto& c : cases) {
    defaults_->setInteger("maximum parallel tasks", c.setting);
    auto pane = makePane();
    EXPECT_EQ(pane->CPUPopUp()->count(), 8);
    EXPECT_EQ(pane->CPUPopUp()->currentText().toStdString(), c.shown) << c.setting;
    EXPECT_EQ(pane->CPUPopUp()->itemData(7).toInt(), 8);
  }
  // The last case left -4 in the store, and the checks below rely on it: showing it as 1 did not
  // write it back, and neither does moving the pop-up from code. Only changeCPUCount() called with
  // the pop-up itself stores, turning index 5 into 6.
  auto pane = makePane();
  pane->CPUPopUp()->setCurrentIndex(5);
  pane->changeCPUCount(pane->view());  // not the pop-up: ignored
  EXPECT_EQ(defaults_->integerForKey("maximum parallel tasks"), -4);
  pane->changeCPUCount(pane->CPUPopUp());
  EXPECT_EQ(defaults_->integerForKey("maximum parallel tasks"), 6);
}

// Processor Load and the batch counted differently where the process may use fewer CPUs than
// the machine has: both now offer and run the CPUs of the process's set.
TEST_F(PreferencesTest, UnderARestrictedCpuSetTheProcessorLoadOffersTheCpusOfTheSetAsTheBatchRuns) {
  // Must stay alive to the end of the test, because the pane and the processor are both to count
  // the CPUs under the narrowed set. Where narrowing fails, or the process had no more CPUs to
  // begin with, the test would prove nothing and is skipped.
  const vl::test::RestrictedCpus restricted(2);
  if (restricted.count() == 0) GTEST_SKIP() << "the CPU set cannot be narrowed here";
  if (restricted.before() <= restricted.count()) GTEST_SKIP() << "no more CPUs than the set narrowed to";
  // Far more than the narrowed set has, so the displayed number and the batch's limit both come
  // from the CPU count and not from the setting.
  defaults_->setInteger("maximum parallel tasks", 64);
  PreferenceServices s = services();
  s.processorCount = 0;  // the process's own count
  VLPreferencesViewController pane(s);
  pane.view();
  ASSERT_NE(pane.CPUPopUp(), nullptr);
  EXPECT_EQ(pane.CPUPopUp()->count(), restricted.count());
  EXPECT_EQ(pane.CPUPopUp()->currentText().toInt(), restricted.count());
  // The processor is given plain pointers to these three objects. They are declared before it and
  // so destroyed after it.
  vl::pipeline::NotificationCenter center;
  brv::BRVCrashMonitor monitor;
  vl::pipeline::BRVLogger logger((home_.path() + QStringLiteral("/Logs")).toStdString());
  vl::pipeline::VLProcessor::Services batchServices;
  batchServices.taskServices.defaults = defaults_;
  batchServices.taskServices.notificationCenter = &center;
  batchServices.crashMonitor = &monitor;
  batchServices.logger = &logger;
  vl::pipeline::VLProcessor batch(std::move(batchServices));
  EXPECT_EQ(batch.parallelTaskLimit(), std::size_t(pane.CPUPopUp()->count()));
}

// Files in a drag are passed over and the first existing folder wins: a file followed by B gives
// B, and A followed by B gives A. A drag with no such folder is refused on entering and on
// dropping, and leaves the stored folder alone.
TEST_F(PreferencesTest, DropTargetTakesTheFirstFolderAndReportsWhenThereIsNone) {
  auto pane = makePane();
  VLPreferencesFolderDragView* target = pane->folderDragView();
  ASSERT_NE(target, nullptr);
  ASSERT_NE(target->folderField, nullptr);
  const QString file = home_.path() + QStringLiteral("/song.wav");
  QFile(file).open(QIODevice::WriteOnly);
  const QString folderA = home_.path() + QStringLiteral("/A");
  const QString folderB = home_.path() + QStringLiteral("/B");
  QDir().mkpath(folderA);
  QDir().mkpath(folderB);
  defaults_->setString("output folder bookmark", "/previous");
  // The order of the cases matters. The two refused drags expect folder A because the case before
  // them stored it.
  const struct {
    QStringList dragged;
    bool counts;
    std::string stored;
  } cases[] = {
      {{file, folderB}, true, folderB.toStdString()},
      {{folderA, folderB}, true, folderA.toStdString()},
      {{file}, false, folderA.toStdString()},
      {{home_.path() + QStringLiteral("/gone")}, false, folderA.toStdString()},
  };
  // Taken before any drag, as the reference for the colours that have to return after each drop,
  // accepted or refused.
  const QPalette own = target->folderField->palette();
  for (const auto& c : cases) {
    std::unique_ptr<QMimeData> data(drag(c.dragged));
    EXPECT_EQ(target->draggingEntered(data.get()), c.counts);
    const QColor tint = target->folderField->palette().color(QPalette::Base);
    // The grey tint is the sign that the drag would be accepted, so it must appear for exactly the
    // drags that count. It is read between entering and dropping, because the drop removes it.
    EXPECT_EQ(tint == QColor::fromRgbF(0.85f, 0.85f, 0.85f, 1.0f), c.counts);
    EXPECT_EQ(target->performDragOperation(data.get()), c.counts);
    // The field's own colours come back (the theme's), not a white one.
    EXPECT_EQ(target->folderField->palette().color(QPalette::Base), own.color(QPalette::Base));
    EXPECT_EQ(target->folderField->palette().color(QPalette::Text), own.color(QPalette::Text));
    EXPECT_EQ(defaults_->stringForKey("output folder bookmark"), c.stored);
    // The text equals the stored path only while the path fits the field; one that is too long is
    // shown shortened.
    if (c.counts) { EXPECT_EQ(target->folderField->text().toStdString(), c.stored); }
  }
}

// After a folder was dropped (or a drag left) the field turned white under its light text: the
// path read at 1.05:1 for the rest of the session. As drawn, it stays readable before, during
// and after the drag.
TEST_F(PreferencesTest, TheOutputFolderFieldStaysReadableAfterADrop) {
  auto pane = makePane();
  QWidget* view = pane->view();
  view->resize(900, 680);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  pane->selectSectionWithIdentifier(QStringLiteral("output folder"));
  VLPreferencesFolderDragView* target = pane->folderDragView();
  QLineEdit* field = target->folderField;
  const QString folder = home_.path() + QStringLiteral("/Results");
  QDir().mkpath(folder);
  std::unique_ptr<QMimeData> data(drag({folder}));
  // Measures the field as drawn rather than its palette, so a style that paints other colours is
  // caught too. Pending events are handled first so that the picture shows the latest state, and
  // four pixels are cut from each side to keep the frame out of the measurement.
  const auto readable = [&](const char* when) {
    QCoreApplication::processEvents();
    const QImage picture = field->grab().toImage();
    const auto measured = test::measureContrast(picture, QRect(QPoint(0, 0), picture.size()).adjusted(4, 4, -4, -4));
    EXPECT_GE(measured.ratio, 4.5) << when << ": " << measured.describe();
  };
  // The steps build on each other. The first drop fills the field, and the later steps need that
  // text, since an empty field has no contrast to measure. The second step leaves its drag open so
  // that the tinted field itself is measured.
  const struct {
    const char* step;
    std::function<void()> run;
  } steps[] = {
      {"after the drop", [&] {
         target->draggingEntered(data.get());
         target->performDragOperation(data.get());
       }},
      {"during the next drag", [&] { target->draggingEntered(data.get()); }},
      {"after a drag that left", [&] {
         target->draggingEntered(data.get());
         target->draggingExited();
       }},
  };
  for (const auto& s : steps) {
    s.run();
    ASSERT_FALSE(field->text().isEmpty()) << s.step;
    readable(s.step);
  }
}

// A long output path was cut at its start with no mark. It loses its middle to "…" where it does
// not fit, and the whole path is its tooltip.
TEST_F(PreferencesTest, ALongFolderPathLosesItsMiddleNotItsStart) {
  auto pane = makePane();
  QWidget* view = pane->view();
  view->resize(900, 680);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  pane->selectSectionWithIdentifier(QStringLiteral("output folder"));
  const QString folder = home_.path() + QStringLiteral("/Music/Live Sets/2026/December/Club Nights/Velmora Results");
  // The folder has to exist, because a path that is not a folder is refused by the drop target.
  ASSERT_TRUE(QDir().mkpath(folder));
  std::unique_ptr<QMimeData> data(drag({folder}));
  VLPreferencesFolderDragView* target = pane->folderDragView();
  ASSERT_TRUE(target->draggingEntered(data.get()));
  ASSERT_TRUE(target->performDragOperation(data.get()));
  QCoreApplication::processEvents();
  QLineEdit* field = target->folderField;
  // Guards the test itself: if the path fitted, nothing would be shortened and the checks below
  // would say nothing about shortening.
  ASSERT_GT(field->fontMetrics().horizontalAdvance(folder), field->contentsRect().width()) << "a path that cannot fit";
  const QString shown = field->text();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith(folder.left(4))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("Velmora Results"))) << shown.toStdString();
  EXPECT_LE(field->fontMetrics().horizontalAdvance(shown), field->contentsRect().width());
  EXPECT_EQ(field->toolTip(), folder);
  // A wider field shows more of it.
  view->resize(1400, 680);
  // Lets the layout pass the new width on to the field, which has to shorten the path anew from
  // the whole one and not from the text it already shows.
  QCoreApplication::processEvents();
  EXPECT_GT(field->text().size(), shown.size());
}

TEST_F(PreferencesTest, SectionsAnalyticsAndTheHiddenDebugSection) {
  auto pane = makePane();
  EXPECT_EQ(pane->categories(),
            (QStringList{"Personalize", "Output Location", "Output File Format", "Processor Load"}));
  EXPECT_EQ(pane->tableView()->model()->rowCount(), 4);
  EXPECT_EQ(pane->tableView()->rowHeight(0), 49);
  pages_.clear();
  // Each selection must report exactly one page. "personalize" reports an empty optional instead
  // of a name, and it comes last so that selecting it is a real change and it is the section the
  // following checks expect to remain selected.
  const struct {
    const char* identifier;
    std::optional<QString> page;
  } cases[] = {
      {"output folder", QStringLiteral("Output Location Settings")},
      {"file format", QStringLiteral("Output File Format Settings")},
      {"processor", QStringLiteral("Processor Load Settings")},
      {"personalize", std::nullopt},
  };
  for (const auto& c : cases) {
    pages_.clear();
    pane->selectSectionWithIdentifier(QString::fromLatin1(c.identifier));
    EXPECT_EQ(pane->selectedSectionIdentifier().toStdString(), c.identifier);
    ASSERT_EQ(pages_.size(), 1u) << c.identifier;
    EXPECT_EQ(pages_[0], c.page);
  }
  // Unknown and hidden sections select nothing.
  pane->selectSectionWithIdentifier(QStringLiteral("nowhere"));
  pane->selectSectionWithIdentifier(QStringLiteral("debug"));
  EXPECT_EQ(pane->selectedSectionIdentifier(), QStringLiteral("personalize"));

  // Showing the section adds its row at the end and makes its identifier selectable; until then
  // selecting "debug" had no effect. Hiding it while it is selected must bring the table back to
  // four rows.
  pane->setShowsSupportSection(true);
  EXPECT_EQ(pane->categories().size(), 5);
  EXPECT_EQ(pane->categories().last(), QStringLiteral("Debug"));
  pane->selectSectionWithIdentifier(QStringLiteral("debug"));
  EXPECT_EQ(pane->selectedSectionIdentifier(), QStringLiteral("debug"));
  EXPECT_EQ(pane->view()->findChild<QLineEdit*>("logFolderField")->text(),
            QStringLiteral("/home/u/.local/share/Velmora/Logs"));
  pane->setShowsSupportSection(false);
  EXPECT_EQ(pane->tableView()->model()->rowCount(), 4);
}

TEST_F(PreferencesTest, AchievementsUsageDataAndLinks) {
  auto pane = makePane();
  EXPECT_EQ(pane->checkpointSummaryTextView()->toPlainText(), QStringLiteral("First file processed"));
  summary_ = QStringLiteral("Ten files processed");
  // Changing summary_ alone reaches nobody. The pane asks for the text again when this
  // notification arrives at the default center. The reset button below needs no notification from
  // the test.
  vl::pipeline::NotificationCenter::defaultCenter().post(VLPreferencesViewController::kCheckpointPassedNotification);
  EXPECT_EQ(pane->checkpointSummaryTextView()->toPlainText(), QStringLiteral("Ten files processed"));
  pane->view()->findChild<QAbstractButton*>("resetCheckpointsButton")->click();
  EXPECT_EQ(resets_, 1);
  EXPECT_EQ(pane->checkpointSummaryTextView()->toPlainText(), QStringLiteral("nothing yet"));

  auto* usage = pane->view()->findChild<QCheckBox*>("usageDataCheckBox");
  EXPECT_FALSE(usage->isChecked());
  usage->click();
  // Read through the toolkit's preferences interface over the same defaults, so the check box is
  // shown to write the key that other users of that interface see. The setter below works the
  // other way and has to move the check box.
  EXPECT_TRUE(userDefaultsPreferences(defaults_)->boolean("CollectDataEnabled"));
  EXPECT_TRUE(pane->canCollectUsageData());
  pane->setCanCollectUsageData(false);
  EXPECT_FALSE(usage->isChecked());

  // Only a web address of the information dictionary opens.
  const struct {
    const char* url;
    bool opens;
  } privacy[] = {{"https://www.velmora.app/privacy/", true}, {"file:///etc/passwd", false}, {"", false}};
  for (const auto& c : privacy) {
    opened_.clear();
    info_["BRVPrivacyURL"] = QString::fromLatin1(c.url);
    EXPECT_EQ(pane->visitPrivacyPolicyPage(), c.opens) << c.url;
    EXPECT_EQ(opened_.size(), c.opens ? 1u : 0u);
  }
  opened_.clear();
  // Works although info_ has no BRVEmailURL entry. Only the start of the address is compared,
  // which leaves the subject open.
  EXPECT_TRUE(pane->contactUs());
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_TRUE(opened_[0].startsWith(QStringLiteral("mailto:support@velmora.app")));
}

TEST_F(PreferencesTest, FirstRunPaneMailsWithTheVersionAndEndsOnTheFileList) {
  VLOutputPaneViewController first(services());
  first.view()->setParent(window_.get());
  // $VERSION is replaced by the bundle version in encoded form: "1.2 (34)" becomes 1.2%20(34), and
  // without a version the subject is left empty. A null opened marks an address that must be
  // refused: a web address in the mail entry opens nothing.
  const struct {
    const char* mail;
    const char* version;
    const char* opened;
  } cases[] = {
      {"mailto:support@velmora.app?subject=Velmora%20$VERSION", "1.2 (34)", "mailto:support@velmora.app?subject=Velmora%201.2%20(34)"},
      {"mailto:support@velmora.app?subject=$VERSION", "", "mailto:support@velmora.app?subject="},
      {"https://evil.example/$VERSION", "1.0", nullptr},
  };
  for (const auto& c : cases) {
    opened_.clear();
    info_["BRVEmailURL"] = QString::fromLatin1(c.mail);
    info_["CFBundleVersion"] = QString::fromLatin1(c.version);
    EXPECT_EQ(first.startEmailMessage(), c.opened != nullptr) << c.mail;
    if (c.opened) {
      ASSERT_EQ(opened_.size(), 1u);
      EXPECT_EQ(opened_[0].toStdString(), c.opened);
    } else {
      EXPECT_TRUE(opened_.empty());
    }
  }
  // Cancelling the sheet puts the choice back.
  first.outputOptionsMatrix()->button(2)->click();
  // Checked without delivering deferred deletions: the earlier choice returns as soon as the sheet
  // is cancelled. Option 1, next, needs no sheet and is stored on the click.
  first.confirmReplaceOriginalsWC()->cancel();
  EXPECT_EQ(first.outputOptionsMatrix()->checkedId(), 0);
  first.outputOptionsMatrix()->button(1)->click();
  EXPECT_EQ(defaults_->integerForKey("output option"), 1);
  first.view()->findChild<QAbstractButton*>("doneButton")->click();
  EXPECT_EQ(filesShown_, 1);
}

// The left view gets half of the width less the gap, rounded down, and the right one takes the
// rest. At 301 the left is (301 - 10) / 2 = 145 wide, the right starts at 155 and gets 146, so the
// odd point goes to the right.
TEST(PreferenceViews, SideBySideSplitsWithATenPointGap) {
  test::application();
  const struct {
    int width;
    QRect left, right;
  } cases[] = {
      {300, {0, 0, 145, 80}, {155, 0, 145, 80}},
      {301, {0, 0, 145, 80}, {155, 0, 146, 80}},
      {20, {0, 0, 5, 80}, {15, 0, 5, 80}},
  };
  for (const auto& c : cases) {
    VLSideBySideLayoutView view;
    auto* left = new QWidget(&view);
    auto* right = new QWidget(&view);
    view.leftView = left;
    view.rightView = right;
    view.resize(c.width, 80);
    // Called directly because the view is never shown, so the test does not depend on a resize
    // event being delivered.
    view.layoutViews();
    EXPECT_EQ(left->geometry(), c.left) << c.width;
    EXPECT_EQ(right->geometry(), c.right) << c.width;
  }
}

TEST(PreferenceViews, SectionListPaintsItsOwnInsetSelection) {
  test::application();
  VLPreferencesTableView table;
  QStandardItemModel model(3, 1);
  for (int r = 0; r < 3; ++r) model.setItem(r, 0, new QStandardItem(QStringLiteral("Section %1").arg(r)));
  table.setModel(&model);
  table.resize(200, 160);
  table.show();
  table.selectRow(1);
  const QRect selection = table.selectionRect(1);
  // Row 1 covers y 49 to 97 at a row height of 49. The selection starts at 50 and is 47 high,
  // ending at 96, which leaves one point bare above and one below.
  EXPECT_EQ(selection, QRect(0, 50, table.viewport()->width() - 2, 47));
  QImage image(table.viewport()->size(), QImage::Format_ARGB32);
  image.fill(Qt::black);
  // DrawChildren without the window background flag leaves the black of the image in place, so the
  // expected colour can be worked out from black.
  table.viewport()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  // The translucent fill over black.
  const QColor plate = VLColors::boxViewBackgroundColor();
  // Over black a translucent colour comes out as its component times its alpha: 1.0 at alpha 0.5
  // would give 0.5. The comparison allows a difference of up to 2 per channel for rounding.
  const QColor fill = QColor::fromRgbF(plate.redF() * plate.alphaF(), plate.greenF() * plate.alphaF(), plate.blueF() * plate.alphaF());
  auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 3 && std::abs(a.green() - b.green()) < 3 && std::abs(a.blue() - b.blue()) < 3;
  };
  EXPECT_TRUE(near(image.pixelColor(selection.left() + 2, selection.bottom() - 1), fill))
      << image.pixelColor(selection.left() + 2, selection.bottom() - 1).name(QColor::HexArgb).toStdString() << " " << fill.name(QColor::HexArgb).toStdString();
  // One point left bare at the top and bottom, two at the right.
  EXPECT_FALSE(near(image.pixelColor(selection.left() + 2, 49), fill));
  EXPECT_FALSE(near(image.pixelColor(table.viewport()->width() - 1, 60), fill));
  EXPECT_FALSE(near(image.pixelColor(5, 20), fill));  // an unselected row
  // The title is inset by 20 at both sides, 200 - 40 = 160, and starts 11 below the top of the
  // cell, 49 + 11 = 60.
  EXPECT_EQ(VLPreferencesCell::titleRectForBounds(QRectF(0, 49, 200, 49)), QRectF(20, 60, 160, 43));
  // The frame follows the size of the text, not of the cell: 80 by 18 grows by 4 at each side and
  // 2 above and below to 88 by 22, placed at 10 - 4 = 6 and 10 - 2 = 8. An empty cell gives an
  // empty frame.
  EXPECT_EQ(VLPreferencesCell::expansionFrame(QRectF(10, 10, 50, 20), QSizeF(80, 18)), QRectF(6, 8, 88, 22));
  EXPECT_EQ(VLPreferencesCell::expansionFrame(QRectF(), QSizeF(80, 18)), QRectF());
}

// Through the window: the panel is made on first showing, Ctrl+Alt adds the Debug section and
// the section list takes the keyboard.
class PreferencesPanelTest : public test::WindowFixture {};

// The modifiers have to match exactly: Shift held in addition gives four sections again. The case
// with five comes first, so the later ones also prove that the Debug section is removed when the
// panel is shown again.
TEST_F(PreferencesPanelTest, DebugSectionOnlyWithControlAndAlt) {
  window_->show();
  const struct {
    Qt::KeyboardModifiers held;
    int sections;
  } cases[] = {
      {Qt::ControlModifier | Qt::AltModifier, 5},
      {Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, 4},
      {Qt::NoModifier, 4},
  };
  for (const auto& c : cases) {
    // Replaces the window's source of held keys, since a test cannot hold real ones. The value is
    // copied into the lambda, which stays in the window after this turn of the loop.
    window_->keyboardModifiers = [held = c.held] { return held; };
    window_->showPreferencesPanel();
    auto& pane = VLPanelControllers::of(*window_)->preferencesController();
    EXPECT_EQ(pane.categories().size(), c.sections);
    EXPECT_EQ(pane.tableView()->model()->rowCount(), c.sections);
    EXPECT_EQ(pane.showsHiddenPreferences(), c.sections == 5);
    EXPECT_TRUE(window_->tabView()->currentWidget()->isAncestorOf(pane.view()));
    // Goes back to the files so that the next turn is a new showing of the preferences, which is
    // when the modifiers are looked at.
    window_->showFilesPanel();
  }
}

TEST_F(PreferencesPanelTest, TabLeavesTheSectionListForTheSectionsControls) {
  window_->show();
  window_->activateWindow();
  window_->showPreferencesPanel();
  auto& pane = VLPanelControllers::of(*window_)->preferencesController();
  pane.selectSectionWithIdentifier(QStringLiteral("output folder"));
  pane.tableView()->setFocus();
  QCoreApplication::processEvents();
  QWidget* focus = pane.tableView();
  bool reached = false;
  // Follows the focus chain as the Tab key would, passing over widgets that are hidden or do not
  // take focus by Tab. The bound of 12 stops the search when the chain does not reach the
  // section's controls, and the test then fails instead of going round for ever.
  for (int i = 0; i < 12 && !reached; ++i) {
    focus = focus->nextInFocusChain();
    while (focus && (!focus->isVisible() || !(focus->focusPolicy() & Qt::TabFocus))) focus = focus->nextInFocusChain();
    reached = focus && pane.tabView()->currentWidget()->isAncestorOf(focus);
  }
  EXPECT_TRUE(reached);
}

}  // namespace
}  // namespace vl::ui
