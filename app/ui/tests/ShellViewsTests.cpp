// The views the files panel is made of: the summary gauges with their popover, the waveforms of
// the selected file, the tab buttons, and the window's refusal of web content as focus.
#include "ShellFixture.h"

#include <vlui/AppDelegate.h>
#include <vlui/AudioView.h>
#include <vlui/FileNames.h>
#include <vlui/Fonts.h>
#include <vlui/HoverButton.h>
#include <vlui/ProcessFilesPane.h>
#include <vlui/RoundedButton.h>
#include <vlui/SummaryGauge.h>
#include <vlui/ThemedTable.h>
#include <vlui/Waveform.h>
#include <vlui/WaveformView.h>

#include <vlpipeline/FileItem.h>
#include <vlpipeline/NotificationCenter.h>
#include <vlpipeline/ProcessingInfo.h>
#include <vlpipeline/Processor.h>
#include <vlplatform/Dispatch.h>

#include <QAction>
#include <QDataStream>
#include <QFileInfo>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace vl::ui {
namespace {

class ShellViewsTest : public test::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    window_->resize(900, 600);
    window_->show();
    QCoreApplication::processEvents();
  }
  VLProcessAudioFilesViewController* pane() { return window_->processFilesPane(); }
  static void countFile(std::int64_t peaks) {
    auto info = vl::pipeline::VLProcessingInfo::info();
    info->inputVolume = -14.5f;
    info->outputVolume = -10.0f;
    info->fixedPeaks = peaks;
    vl::pipeline::NotificationCenter::defaultCenter().post(vl::pipeline::kIncrementProcessedFileTotalsNotification,
                                                           std::any(info));
  }
  static bool drainUntil(const std::function<bool()>& done) {
    return vl::dispatch::MainQueue::shared().drainUntil(done, std::chrono::seconds(20));
  }
  // A 16-bit stereo WAV of a 440 Hz tone, left loud and right soft.
  QString toneFile(const QString& name, int frames) {
    const QString path = file(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    QDataStream out(&f);
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 bytes = quint32(frames) * 4;
    out.writeRawData("RIFF", 4);
    out << quint32(36 + bytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(2) << quint32(44100) << quint32(44100 * 4) << quint16(4) << quint16(16);
    out.writeRawData("data", 4);
    out << bytes;
    for (int i = 0; i < frames; ++i) {
      const double s = std::sin(2 * M_PI * 440 * i / 44100.0);
      out << qint16(std::lround(s * 30000)) << qint16(std::lround(s * 8000));
    }
    return path;
  }
  void select(const QStringList& paths) {
    auto* table = window_->fileTable();
    auto* model = window_->fileListModel();
    table->clearSelection();
    for (int row = 0; row < model->rowCount(); ++row)
      if (paths.contains(QString::fromStdString(model->fileAt(row)->path())))
        table->selectionModel()->select(model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // What the list's selection timer runs.
    pane()->processor().updateWaveformController(nullptr);
  }
};

TEST_F(ShellViewsTest, TheRealControlsStandInThePanel) {
  EXPECT_TRUE(qobject_cast<VLRoundedButton*>(window_->findChild<QWidget*>("addButton")));
  EXPECT_TRUE(qobject_cast<VLRoundedButton*>(window_->findChild<QWidget*>("addFolderButton")));
  EXPECT_TRUE(qobject_cast<VLRoundedButton*>(window_->findChild<QWidget*>("startButton")));
  for (const char* name : {"processAudioFilesTabButton", "configureTemplatesTabButton", "personalizeTabButton"})
    EXPECT_TRUE(qobject_cast<VLHoverButton*>(window_->findChild<QWidget*>(name))) << name;
  for (const char* name : {"decibalsSummaryGauge", "clippedPeaksSummaryGauge", "processedSongsSummaryGauge"})
    EXPECT_TRUE(qobject_cast<VLSummaryGaugeView*>(window_->findChild<QWidget*>(name))) << name;
  QWidget* info = window_->splitView()->infoView();
  auto* controller = pane()->waveformController();
  ASSERT_TRUE(controller->waveformView() && controller->waveformView2());
  EXPECT_TRUE(info->isAncestorOf(controller->waveformView()));
  EXPECT_TRUE(info->isAncestorOf(controller->waveformView2()));
  EXPECT_TRUE(controller->waveformView()->isLeftView());
  EXPECT_FALSE(controller->waveformView2()->isLeftView());
  // Buttons keep their upper-case titles.
  EXPECT_EQ(pane()->addButton()->shownTitle(), "ADD FILES");
  EXPECT_EQ(window_->panelButton("template")->transformedTitle(), "TEMPLATES");
}

TEST_F(ShellViewsTest, PopoverToggles) {
  auto* decibels = pane()->decibalsSummaryGauge();
  auto* peaks = pane()->clippedPeaksSummaryGauge();
  auto* songs = pane()->processedSongsSummaryGauge();
  const auto click = [](QWidget* w, QPoint at) { QTest::mouseClick(w, Qt::LeftButton, {}, at); };
  const auto centre = [&click](VLSummaryGaugeView* g) { click(g, g->rect().center()); };

  // Nothing processed: the gauges are disabled and ignore clicks.
  centre(peaks);
  EXPECT_FALSE(pane()->gaugePopover());
  countFile(3);

  const struct Step {
    const char* what;
    std::function<void()> act;
    const char* shown;  // the gauge whose popover shows, or "" for none
  } steps[] = {
      {"click peaks", [&] { centre(peaks); }, "clippedPeaksSummaryGauge"},
      {"click peaks again", [&] { centre(peaks); }, ""},
      {"corner of the bounds, outside the disc", [&] { click(peaks, QPoint(2, 2)); }, ""},
      {"click decibels", [&] { centre(decibels); }, "decibalsSummaryGauge"},
      {"click files: moves over", [&] { centre(songs); }, "processedSongsSummaryGauge"},
      {"press in the list: closes", [&] { click(window_->fileTable()->viewport(), QPoint(20, 20)); }, ""},
      {"Space on a focused gauge",
       [&] {
         decibels->setFocus();
         QTest::keyClick(decibels, Qt::Key_Space);
       },
       "decibalsSummaryGauge"},
      {"Escape", [&] { QTest::keyClick(pane()->gaugePopover(), Qt::Key_Escape); }, ""},
      {"Space on another gauge: moves over",
       [&] {
         songs->setFocus();
         QTest::keyClick(songs, Qt::Key_Space);
       },
       "processedSongsSummaryGauge"},
      {"press inside the popover keeps it",
       [&] { click(pane()->popoverController()->summaryText(), QPoint(4, 4)); },
       "processedSongsSummaryGauge"},
  };
  for (const auto& s : steps) {
    s.act();
    EXPECT_EQ(pane()->popoverGaugeIdentifier(), s.shown) << s.what;
    EXPECT_EQ(pane()->gaugePopover() != nullptr, *s.shown != '\0') << s.what;
  }
}

TEST_F(ShellViewsTest, PopoverTellsTheTotalFollowsItAndResets) {
  countFile(1);
  auto* peaks = pane()->clippedPeaksSummaryGauge();
  QTest::mouseClick(peaks, Qt::LeftButton, {}, peaks->rect().center());
  ASSERT_TRUE(pane()->popoverController());
  QLabel* text = pane()->popoverController()->summaryText();
  EXPECT_EQ(text->text(), VLSummaryPopoverViewController::messageString("clippedPeaksSummaryGauge",
                                                                        pane()->summaryTotals(), "Velmora"));
  EXPECT_TRUE(text->text().startsWith("Velmora has repaired 1 clipped peak from 1 audio file since ")) << text->text().toStdString();
  EXPECT_EQ(text->palette().color(QPalette::WindowText), QColor(Qt::white));

  // The popover sits over the window, clear of its gauge.
  QFrame* popover = pane()->gaugePopover();
  const QRect gauge(peaks->mapTo(window_, QPoint(0, 0)), peaks->size());
  EXPECT_TRUE(QRect(QPoint(0, 0), window_->size()).contains(popover->geometry())) << popover->y();
  EXPECT_FALSE(popover->geometry().intersects(gauge));

  // A file ends while it shows: the batch counts it and tells the gauges.
  countFile(2);
  vl::pipeline::NotificationCenter::defaultCenter().post(VLSummaryGaugeView::updateNotificationName());
  EXPECT_TRUE(text->text().startsWith("Velmora has repaired 3 clipped peaks from 2 audio files since ")) << text->text().toStdString();

  // Its reset button zeroes the totals and closes it.
  auto* reset = pane()->popoverController()->findChild<QPushButton*>();
  ASSERT_TRUE(reset);
  reset->click();
  EXPECT_EQ(VLProcessAudioFilesViewController::processedSongsTotal(), 0);
  EXPECT_FALSE(VLProcessAudioFilesViewController::firstFileProcessedDate());
  EXPECT_FALSE(pane()->gaugePopover());
  EXPECT_TRUE(peaks->isEmpty());
  EXPECT_FALSE(peaks->isEnabledGauge());
}

TEST_F(ShellViewsTest, ResettingTheTotalsAsksAndReturnKeepsThem) {
  countFile(2);
  vl::pipeline::NotificationCenter::defaultCenter().post(VLSummaryGaugeView::updateNotificationName());
  ASSERT_GT(VLProcessAudioFilesViewController::processedSongsTotal(), 0);
  // From the menu key and from the gauge's popover alike.
  for (int source = 0; source < 2; ++source) {
    const auto ask = [&] {
      if (source == 0) {
        window_->action("resetGauges")->trigger();
        return;
      }
      if (!pane()->popoverController()) {
        auto* peaks = pane()->clippedPeaksSummaryGauge();
        QTest::mouseClick(peaks, Qt::LeftButton, {}, peaks->rect().center());
      }
      ASSERT_TRUE(pane()->popoverController());
      pane()->popoverController()->findChild<QPushButton*>()->click();
    };
    presenter_->shown.clear();
    presenter_->answer = 1;  // Cancel
    ask();
    ASSERT_EQ(presenter_->shown.size(), 1u) << source;
    const brv::Alert& question = presenter_->shown.back();
    ASSERT_EQ(question.buttons.size(), 2u);
    EXPECT_EQ(question.buttons[question.defaultButton], "Cancel") << "Return keeps the totals";
    EXPECT_GT(VLProcessAudioFilesViewController::processedSongsTotal(), 0) << source;
    presenter_->answer = 0;  // Reset
    ask();
    EXPECT_EQ(VLProcessAudioFilesViewController::processedSongsTotal(), 0) << source;
    countFile(1);
    vl::pipeline::NotificationCenter::defaultCenter().post(VLSummaryGaugeView::updateNotificationName());
  }
}

TEST_F(ShellViewsTest, WaveformsFollowTheSelection) {
  const QString tone = toneFile("tone.wav", 22050);
  const QString other = toneFile("other.wav", 4410);
  const QString broken = file("broken.wav");  // empty: no audio in it
  window_->addPaths({tone, other, broken});
  ASSERT_EQ(window_->fileListModel()->rowCount(), 3);
  auto* controller = pane()->waveformController();
  VLWaveformView* input = controller->waveformView();
  VLWaveformView* result = controller->waveformView2();

  select({tone});
  ASSERT_TRUE(pane()->waveformFile());
  EXPECT_EQ(pane()->waveformFile()->path(), tone.toStdString());
  ASSERT_TRUE(controller->file());
  EXPECT_EQ(controller->file()->path, tone);
  ASSERT_TRUE(drainUntil([&] { return input->waveform() != nullptr; }));
  EXPECT_FALSE(result->waveform());  // not processed: no result yet
  EXPECT_NEAR(controller->inputFileDuration(), 0.5, 1e-9);

  // Two rows: nothing shown.
  select({tone, other});
  EXPECT_FALSE(pane()->waveformFile());
  EXPECT_FALSE(controller->file());
  EXPECT_FALSE(input->waveform());

  // A file that cannot be read is told to the user, in the audio view.
  select({broken});
  ASSERT_TRUE(drainUntil([&] { return !input->failureReason().isEmpty(); }));
  EXPECT_EQ(input->placeholderText(), QStringLiteral("No waveform: Empty file"));
  EXPECT_FALSE(input->waveform());
}

// Selecting a file not yet processed that cannot be read (text named .mp3, "Ready to Process")
// raised the modal "Creating the audio waveform failed / Could not open the input audio file
// (1)" on every selection, and the Delete pressed then went to the alert. The audio view says
// it in place, in words; Delete removes the row.
TEST_F(ShellViewsTest, AnUnreadableFileNotYetProcessedIsSaidInPlaceInWords) {
  const QString tone = toneFile("tone.wav", 22050);
  const QString bogus = file("bogus.mp3");
  {
    QFile f(bogus);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("These are my notes for the set, not audio at all.\n");
  }
  window_->addPaths({tone, bogus});
  ASSERT_EQ(window_->fileListModel()->rowCount(), 2);
  VLWaveformView* input = pane()->waveformController()->waveformView();
  for (int pass = 0; pass < 2; ++pass) {
    select({bogus});
    ASSERT_TRUE(drainUntil([&] { return !input->failureReason().isEmpty(); })) << pass;
    EXPECT_EQ(input->placeholderText(), QStringLiteral("No waveform: Not an audio file")) << pass;
    EXPECT_TRUE(presenter_->shown.empty()) << "no alert";
    select({tone});
    ASSERT_TRUE(drainUntil([&] { return input->waveform() != nullptr; }));
  }
  select({bogus});
  window_->removeSelectedFiles();
  EXPECT_EQ(window_->fileListModel()->rowCount(), 1);
  EXPECT_TRUE(presenter_->shown.empty());
}

// After Restore Original the AFTER view still showed the waveform of a result that was gone, and
// a failed row's AFTER said "Not processed yet" as if it were still to come.
TEST_F(ShellViewsTest, TheAfterViewFollowsARestoredOrFailedRow) {
  const QString song = toneFile("song.wav", 22050);
  const QString result = toneFile("song_VL.wav", 22050);
  window_->addPaths({song});
  ASSERT_EQ(window_->fileListModel()->rowCount(), 1);
  const auto file = pane()->processor().files().front();
  VLWaveformView* after = pane()->waveformController()->waveformView2();
  file->resultPath = result.toStdString();
  select({song});
  pane()->setWaveformFile(file);
  ASSERT_TRUE(drainUntil([&] { return after->waveform() != nullptr; }));
  // Restored: the result is gone, and so is its waveform.
  QFile::remove(result);
  file->resultPath.clear();
  pane()->setWaveformFile(file);
  EXPECT_EQ(after->waveform(), nullptr);
  EXPECT_EQ(after->placeholderText(), QStringLiteral("Not processed yet"));
  // Failed: the after view says so, with the row's words.
  file->setStatus(vl::pipeline::VLFile::Failed);
  pane()->setWaveformFile(file);
  EXPECT_EQ(after->placeholderText(), QStringLiteral("No result: ") + QString::fromStdString(file->statusString()));
}

// Restore Original, chosen on the selected row, left the AFTER view showing the waveform of the
// result it had just removed, until the row was selected again.
TEST_F(ShellViewsTest, RestoreOriginalOnTheSelectedRowEmptiesItsAfterViewAtOnce) {
  const QString song = toneFile("song.wav", 22050);
  const QString backup = toneFile(QStringLiteral("backups/song.wav"), 4410);
  defaults_->setString("backup folder bookmark", QFileInfo(backup).path().toStdString());
  window_->addPaths({song});
  ASSERT_EQ(window_->fileListModel()->rowCount(), 1);
  const auto row = pane()->processor().files().front();
  // The input was replaced by its result; the original waits in the backup folder.
  row->hasCheckedVLTag = true;
  row->isProcessed = true;
  row->backupPath = backup.toStdString();
  row->resultPath = song.toStdString();
  row->setStatus(vl::pipeline::VLFile::Finished);
  VLWaveformView* before = pane()->waveformController()->waveformView();
  VLWaveformView* after = pane()->waveformController()->waveformView2();
  select({song});
  ASSERT_TRUE(drainUntil([&] { return pane()->waveformFile() == row && after->waveform() != nullptr && before->waveform(); }));
  const auto resultWaveform = before->waveform();
  QAction* restore = window_->action(QStringLiteral("restoreOriginal"));
  ASSERT_NE(restore, nullptr);
  window_->validateMenuItems();
  restore->trigger();
  ASSERT_EQ(row->status(), vl::pipeline::VLFile::RestoredOriginal) << row->statusString();
  ASSERT_FALSE(QFile::exists(backup)) << "the original went back";
  QCoreApplication::processEvents();
  EXPECT_EQ(after->waveform(), nullptr) << "the removed result's waveform is still shown";
  EXPECT_EQ(after->placeholderText(), QStringLiteral("Not processed yet"));
  // The BEFORE view shows the original put back under the same name, not the result it replaced.
  EXPECT_TRUE(drainUntil([&] { return before->waveform() && before->waveform() != resultWaveform; }));
}

TEST_F(ShellViewsTest, AnAlreadyProcessedRowsAfterViewSaysItWasProcessedEarlier) {
  const QString done = toneFile("done_VL.wav", 22050);
  const QString fresh = toneFile("fresh.wav", 22050);
  window_->addPaths({done, fresh});
  for (const auto& f : pane()->processor().files()) {
    if (QString::fromStdString(f->path()) != done) continue;
    f->error = 1;
    f->setStatus(vl::pipeline::VLFile::Failed);
    ASSERT_EQ(f->statusString(), "Already Processed");
  }
  VLWaveformView* result = pane()->waveformController()->waveformView2();
  select({done});
  EXPECT_EQ(result->placeholderText(), "Processed earlier: this file is already a result");
  select({fresh});
  EXPECT_EQ(result->placeholderText(), "Not processed yet");
}

// The badges are tabs that overhang their views' top and outer edges; what shows of each is its
// view's outer top corner, and the word's letters lie whole on it, below the top edge.
TEST_F(ShellViewsTest, TheBadgesShowAsTabsWithTheirWordsWhole) {
  const QString tone = toneFile("tone.wav", 22050);
  window_->addPaths({tone});
  select({tone});
  auto* controller = pane()->waveformController();
  const QFontMetricsF fm(fontNamed(QStringLiteral("Jost-Medium"), 14));
  for (VLWaveformView* view : {controller->waveformView(), controller->waveformView2()}) {
    SCOPED_TRACE(view->badgeText().toStdString());
    const QRectF bounds(view->rect());
    const QRectF badge = view->badgeRect();
    const QRectF shown = badge.intersected(bounds);
    EXPECT_EQ(badge.top(), -12);
    if (view == controller->waveformView()) {
      EXPECT_EQ(badge.left(), -6);
      EXPECT_EQ(shown.topLeft(), QPointF(0, 0));
    } else {
      EXPECT_EQ(badge.right(), bounds.right() + 6);
      EXPECT_EQ(shown.topRight(), QPointF(bounds.right(), 0));
    }
    // The ink of the word as drawn (its pixel box): inside the view, below its top edge (the
    // flat capitals 2.2 points, the apex of the A 1.6), and on the part of the tab that shows.
    const QRectF ink = fm.tightBoundingRect(view->badgeText()).translated(view->badgeTextOrigin());
    EXPECT_GE(ink.top(), 0.5);
    EXPECT_TRUE(shown.contains(ink)) << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
  }
}

// The spectrum view fills its area with the application's "audio" image, scaled to its bounds.
TEST_F(ShellViewsTest, TheSpectrumViewsFillIsTheBundlesAudioImage) {
  const QImage shipped(QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/images/audio.png"));
  ASSERT_FALSE(shipped.isNull()) << "the application ships its audio image";
  EXPECT_EQ(VLAudioView::bundledAudioImage().convertToFormat(QImage::Format_ARGB32),
            shipped.convertToFormat(QImage::Format_ARGB32));
  // At the image's own size it is the image; twice as wide, each column pair is one of its columns.
  const QImage same = VLAudioView::audioImage(shipped.size());
  for (const QPoint at : {QPoint(0, 0), QPoint(1, shipped.height() / 2), QPoint(3, shipped.height() - 1)})
    EXPECT_EQ(same.pixelColor(at).rgb(), shipped.pixelColor(at).rgb()) << at.x() << "," << at.y();
  const QImage wide = VLAudioView::audioImage(QSize(shipped.width() * 2, shipped.height()));
  const QColor centre = wide.pixelColor(3, shipped.height() / 2), expected = shipped.pixelColor(1, shipped.height() / 2);
  EXPECT_NEAR(centre.red(), expected.red(), 3);
  EXPECT_NEAR(centre.green(), expected.green(), 3);
  EXPECT_NEAR(centre.blue(), expected.blue(), 3);
}

TEST_F(ShellViewsTest, AFailedRowsMissingWaveformIsSaidInPlaceWithoutAnAlert) {
  const QString tone = toneFile("tone.wav", 22050);
  const QString broken = file("notes.mp3");  // text under an audio name
  window_->addPaths({tone, broken});
  ASSERT_EQ(window_->fileListModel()->rowCount(), 2);
  for (const auto& f : pane()->processor().files())
    if (QString::fromStdString(f->path()) == broken) f->setStatus(vl::pipeline::VLFile::Failed);
  VLWaveformView* input = pane()->waveformController()->waveformView();

  // The row already says what is wrong: the audio view says why it is empty, and nothing modal
  // stands between the user and the Delete that removes the row.
  for (int pass = 0; pass < 2; ++pass) {
    select({broken});
    ASSERT_TRUE(drainUntil([&] { return !input->failureReason().isEmpty(); })) << pass;
    EXPECT_TRUE(input->placeholderText().startsWith("No waveform: ")) << input->placeholderText().toStdString();
    EXPECT_FALSE(input->placeholderText().contains("Reading")) << input->placeholderText().toStdString();
    EXPECT_TRUE(presenter_->shown.empty());
    select({tone});
    ASSERT_TRUE(drainUntil([&] { return input->waveform() != nullptr; }));
    EXPECT_TRUE(input->failureReason().isEmpty());
  }
}

TEST_F(ShellViewsTest, TabButtonsMarkTheCurrentPanelAndAnswerTheKeyboard) {
  auto* files = window_->panelButton("files");
  auto* templates = window_->panelButton("template");
  EXPECT_TRUE(files->isChecked());
  EXPECT_EQ(files->markerBackground(), files->markerColor);
  EXPECT_LT(templates->markerFrame().bottom(), 0.5);  // out of sight
  templates->setFocus();
  QTest::keyClick(templates, Qt::Key_Space);
  EXPECT_EQ(window_->currentPanel(), "template");
  EXPECT_TRUE(templates->isChecked());
  EXPECT_FALSE(files->isChecked());
  EXPECT_GT(templates->markerFrame().bottom(), 0.5);
  // A click on the current panel's button keeps it on.
  templates->click();
  EXPECT_TRUE(templates->isChecked());
  EXPECT_EQ(window_->currentPanel(), "template");
}

// The PROCESS FILES tab kept its focus frame while the template panel was shown: a click on a tab
// takes no focus, and a list hidden by the switch handed its focus to the first tab.
TEST_F(ShellViewsTest, NoTabButAnotherPanelsKeepsTheFocusFrame) {
  window_->addPaths({file("k.wav")});
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  auto* files = window_->panelButton("files");
  const auto focusIsIn = [this](const char* panel) {
    QWidget* focus = QApplication::focusWidget();
    return focus && (focus == window_->panelButton(QString::fromLatin1(panel)) ||
                     window_->currentPanel() == QLatin1String(panel));
  };
  // From the focused tab, by a click on another tab.
  files->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(files->hasFocus());
  QTest::mouseClick(window_->panelButton("template"), Qt::LeftButton);
  ASSERT_EQ(window_->currentPanel(), "template");
  EXPECT_FALSE(files->hasFocus());
  EXPECT_TRUE(focusIsIn("template")) << QApplication::focusWidget()->objectName().toStdString();
  // From the list, by the menu's key.
  window_->showFilesPanel();
  ASSERT_TRUE(window_->fileTable()->hasFocus());
  QTest::keyClick(window_, Qt::Key_2, Qt::ControlModifier);
  ASSERT_EQ(window_->currentPanel(), "template");
  EXPECT_FALSE(files->hasFocus());
  EXPECT_TRUE(QApplication::focusWidget() && QApplication::focusWidget()->isVisible());
  // A tab chosen by its own key keeps the focus: the keyboard user is on the tab bar.
  auto* preferences = window_->panelButton("preferences");
  preferences->setFocus(Qt::TabFocusReason);
  QTest::keyClick(preferences, Qt::Key_Space);
  ASSERT_EQ(window_->currentPanel(), "preferences");
  EXPECT_FALSE(files->hasFocus());
  EXPECT_FALSE(window_->panelButton("template")->hasFocus());
}

TEST_F(ShellViewsTest, KeyboardFocusIsDrawn) {
  countFile(1);  // the gauges take part only when enabled
  window_->addPaths({file("k.wav")});  // and start with work to do
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  QWidget* controls[] = {window_->panelButton("template"), pane()->decibalsSummaryGauge(), pane()->addButton(),
                         pane()->startButton()};
  for (QWidget* control : controls) {
    window_->fileTable()->setFocus();
    const QImage plain = control->grab().toImage();
    control->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(control->hasFocus()) << control->objectName().toStdString();
    EXPECT_NE(control->grab().toImage(), plain) << control->objectName().toStdString();
  }
}

TEST_F(ShellViewsTest, WebContentNeverTakesTheWindowsFocus) {
  QLineEdit* field = nullptr;
  BRVThemeWebView* web = nullptr;
  window_->makeTemplatePanel = [&] {
    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    field = new QLineEdit(panel);
    web = new BRVThemeWebView(panel);
    web->setHtml("<p><a href=\"#x\">link</a></p>");
    layout->addWidget(field);
    layout->addWidget(web);
    return panel;
  };
  window_->showTemplatePanel();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  ASSERT_TRUE(field && web);

  EXPECT_TRUE(window_->makeFirstResponder(field));
  EXPECT_EQ(QApplication::focusWidget(), field);
  for (QWidget* w : {static_cast<QWidget*>(web), web->viewport()}) {
    EXPECT_TRUE(VLMainWindow::isWebContent(w));
    EXPECT_FALSE(window_->makeFirstResponder(w));
    EXPECT_EQ(QApplication::focusWidget(), field);
  }
  // Taken by other means, it is handed back at once.
  web->setFocus(Qt::MouseFocusReason);
  EXPECT_EQ(QApplication::focusWidget(), field);
  EXPECT_FALSE(VLMainWindow::isWebContent(field));
}

// A 16-bit stereo WAV of constant samples, for the window's reads.
void writeWindowReadWav(const std::string& path, unsigned rate, unsigned channels, const std::vector<float>& samples) {
  QByteArray b;
  const auto u32 = [&](std::uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t data = std::uint32_t(samples.size() * 2);
  b.append("RIFF");
  u32(36 + data);
  b.append("WAVEfmt ");
  u32(16);
  u16(1);
  u16(std::uint16_t(channels));
  u32(rate);
  u32(rate * channels * 2);
  u16(std::uint16_t(channels * 2));
  u16(16);
  b.append("data");
  u32(data);
  for (float v : samples) u16(std::uint16_t(std::int16_t(std::lround(v * 32767))));
  // By the name's own bytes (QFile would spell a name that is not UTF-8 its own way).
  std::ofstream(path, std::ios::binary).write(b.constData(), b.size());
}

// The window read a file of the list by name, apart from its task: it handed a FIFO named .flac
// to the decoder (which waited for a writer for ever), followed another user's link to a private
// song, and spelled a name that is not UTF-8 in the locale's way, which named no file. Its reads
// (the waveform, and the length beside it) go through the task's own opening now: the same
// refusals, in the row's words, and the file's own bytes.
TEST_F(ShellViewsTest, TheWindowOpensAFileOfTheListAsItsTaskDoes) {
  VLAppDelegate::openWindowReadsAsTasksDo();
  QTemporaryDir dir;
  const std::string base = QFile::encodeName(dir.path()).toStdString();
  const std::string latin = base + "/caf\xE9.wav";  // Latin-1: not UTF-8
  writeWindowReadWav(latin, 44100, 2, std::vector<float>(2 * 22050, 0.25f));
  ASSERT_EQ(::access(latin.c_str(), R_OK), 0) << "the test's own file has its bytes";
  ASSERT_EQ(::mkfifo((base + "/pipe.flac").c_str(), 0600), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (base + "/sock.wav").c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const auto read = BRVAudioAnalyzer::analyzeAudioData(fileNameFromNative(latin));
  EXPECT_TRUE(read.errorReason.isEmpty()) << read.errorReason.toStdString();
  EXPECT_TRUE(read.waveform);
  EXPECT_NEAR(read.seconds, 0.5, 1e-9);
  EXPECT_NEAR(VLWaveformViewController::audioFileDuration(latin), 0.5, 1e-9);
  EXPECT_NEAR(VLWaveformViewController::audioFileDuration(fileNameFromNative(latin)), 0.5, 1e-9);

  struct Refused {
    std::string path;
    QString words;
  };
  std::vector<Refused> refused = {{base + "/pipe.flac", "Not a file"}, {base + "/sock.wav", "Not a file"}};
  if (::geteuid() == 0) {
    // Another user's links: to the song, to a device, and to the folder it is in.
    const std::string privateFolder = base + "/private";
    ASSERT_EQ(::mkdir(privateFolder.c_str(), 0700), 0);
    writeWindowReadWav(privateFolder + "/secret.wav", 44100, 2, std::vector<float>(2 * 4410, 0.25f));
    ASSERT_EQ(::symlink((privateFolder + "/secret.wav").c_str(), (base + "/cool.wav").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", (base + "/zero.wav").c_str()), 0);
    ASSERT_EQ(::symlink(privateFolder.c_str(), (base + "/album").c_str()), 0);
    for (const char* name : {"/cool.wav", "/zero.wav", "/album"}) ASSERT_EQ(::lchown((base + name).c_str(), 65534, 65534), 0);
    refused.push_back({base + "/cool.wav", "Link not followed"});
    refused.push_back({base + "/zero.wav", "Link not followed"});
    refused.push_back({base + "/album/secret.wav", "Link not followed"});
  }
  for (const Refused& r : refused) {
    const QString path = fileNameFromNative(r.path);
    const auto result = BRVAudioAnalyzer::analyzeAudioData(path);
    EXPECT_FALSE(result.waveform) << r.path;
    EXPECT_TRUE(result.errorReason.startsWith(QStringLiteral("Could not open the input audio file")))
        << r.path << ": " << result.errorReason.toStdString();
    EXPECT_EQ(VLWaveformViewController::failureInWords(path, result.errorReason), r.words) << r.path;
    EXPECT_EQ(VLWaveformViewController::audioFileDuration(r.path), -1) << r.path;
  }
  // The analysis a selection starts reads the same way, the disk cache's digest of the whole file
  // included (it opened a FIFO by name and waited there for ever).
  for (const Refused& r : refused) {
    BRVAudioAnalyzer analyzer;
    QString reason;
    bool failed = false;
    QObject::connect(&analyzer, &BRVAudioAnalyzer::analysisDidFail, [&](BRVAudioAnalyzer*, const QString&, const QString& why) {
      failed = true;
      reason = why;
    });
    analyzer.analyzeFile(fileNameFromNative(r.path));
    ASSERT_TRUE(drainUntil([&] { return failed; })) << r.path;
    EXPECT_EQ(VLWaveformViewController::failureInWords(fileNameFromNative(r.path), reason), r.words) << r.path;
  }
  {
    BRVAudioAnalyzer analyzer;
    bool done = false;
    QObject::connect(&analyzer, &BRVAudioAnalyzer::analysisDidFinish, [&](BRVAudioAnalyzer*) { done = true; });
    analyzer.analyzeFile(fileNameFromNative(latin));
    ASSERT_TRUE(drainUntil([&] { return done; }));
    EXPECT_TRUE(analyzer.waveform());
    EXPECT_NEAR(analyzer.fileLength(), 0.5, 1e-9);
  }
  ::close(listener);
  ::unlink(latin.c_str());  // a name the temporary folder's own removal cannot spell
  if (::geteuid() != 0) GTEST_SKIP() << "another user's links need root to make";
}

}  // namespace
}  // namespace vl::ui
