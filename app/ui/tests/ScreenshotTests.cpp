// Screenshots of the main window during a batch: one file finished and selected (its waveforms
// before and after under the list), one running, two waiting, at the window's default size and at
// the files panel's minimum. Under an X server (Xvfb, see the script beside this file) they are
// taken from the screen; without one the window is drawn offscreen. The pictures are written to
// the build folder, never into the sources.
#include "FolderRemovedAtExit.h"
#include "ScreenshotSupport.h"
#include "batch/BatchTestSupport.h"

#include <vlui/AboutBox.h>
#include <vlui/Colors.h>
#include <vlui/Fonts.h>
#include <vlui/MainQueuePump.h>
#include <vlui/MainWindow.h>
#include <vlui/ProcessFilesPane.h>
#include <vlui/WaveformView.h>
#include <vlui/AppDelegate.h>
#include <vlui/PanelControllers.h>
#include <vlui/Preferences.h>
#include <vlui/ProcessedTotals.h>
#include <vlui/SummaryGauge.h>

#include <brvtoolkit/Desktop.h>
#include <vlpipeline/FileItem.h>
#include <vlpipeline/ProcessingInfo.h>
#include <vlpipeline/Processor.h>
#include <vlpipeline/UserDefaults.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <QAbstractButton>
#include <QTimer>
#include <QMessageBox>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QItemSelectionModel>
#include <QTest>
#include <QListView>
#include <QFileDialog>
#include <QWindow>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <sys/stat.h>

namespace vl::ui {
namespace {

using namespace vl::pipeline;
using namespace vl::pipeline::testing;

using test::waitFor;

// A stereo 16-bit WAV file: a tone whose loudness swells and fades, so the waveform has a shape.
void writeSong(const std::string& path, double loudness) {
  const unsigned rate = 22050, frames = rate * 6;
  std::string b;
  const auto u32 = [&](std::uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
  b += "RIFF";
  u32(36 + frames * 4);
  b += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  b += "data";
  u32(frames * 4);
  for (unsigned i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    const double envelope = loudness * (0.35 + 0.65 * std::fabs(std::sin(t * 1.3)) * (0.6 + 0.4 * std::sin(t * 7.1)));
    const double left = envelope * std::sin(2 * M_PI * 220 * t);
    const double right = envelope * 0.85 * std::sin(2 * M_PI * 330 * t);
    u16(std::uint16_t(std::int16_t(std::lround(std::clamp(left, -1.0, 1.0) * 32767))));
    u16(std::uint16_t(std::int16_t(std::lround(std::clamp(right, -1.0, 1.0) * 32767))));
  }
  QFile f(QString::fromStdString(path));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(b.data(), qint64(b.size()));
}

QPixmap take(VLMainWindow& window, const QSize& size) {
  window.resize(size);
  for (int i = 0; i < 500 && window.size() != size; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (int i = 0; i < 30; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  const bool onScreen = QGuiApplication::platformName() == QLatin1String("xcb");
  return onScreen ? window.screen()->grabWindow(window.winId()) : window.grab();
}

TEST(Screenshot, MainWindowDuringABatch) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  test::removeAtExit(home);
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
    setenv(name, home.path().toLocal8Bit().constData(), 1);
  test::screenshotApplication();
  QApplication::setPalette(VLColors::applicationPalette());
  registerApplicationFonts(QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/fonts"));
  auto defaults = std::make_shared<UserDefaults>((home.path() + QStringLiteral("/d.conf")).toStdString());
  UserDefaults::setStandard(defaults);
  defaults->setInteger("output option", 1);  // results next to the inputs
  defaults->setInteger("maximum parallel tasks", 1);
  defaults->setInteger("show processing info", 1);
  MainQueuePump pump;

  // One file at a time: the first ends with a real (louder) result, the second waits in its
  // second pass until the pictures are taken.
  // After Cancel and Resume the third file is held the same way.
  std::atomic<bool> release{false}, releaseThird{false};
  FakeEnhancer::Script script;
  script.outputExtension = "wav";
  script.stage = [&release, &releaseThird](const std::string& stage, const std::string& path) {
    if (stage == "pass two" && path.find("Second Song") != std::string::npos)
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (stage == "pass two" && path.find("Club Mix") != std::string::npos)
      while (!releaseThird) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (stage == "written") writeSong(path.substr(0, path.size() - 4) + "_VL.wav", 0.9);
  };
  script.measure = [](VLProcessingInfo& info) {
    info.inputVolume = -13.6f;
    info.outputVolume = -9.0f;
    info.inputPitch = 440.0f;
    info.outputPitch = 437.0f;
    info.pitchCorrected = true;
    info.fixedPeaks = 14;
    info.expansionApplied = 0;
    info.compressionApplied = 1;
    info.fixedPeakLocations = {0.8, 2.1, 2.15, 4.4};
  };
  auto shared = std::make_shared<FakeEnhancer::Shared>();
  setFileItemServices(std::make_shared<MemoryTagServices>());
  setDefaultEnhancerFactory(fakeEnhancers(script, shared));

  QStringList files;
  QDir().mkpath(home.path() + QStringLiteral("/music"));
  for (const char* name : {"01 Opening Track.wav", "02 Second Song.wav", "03 Club Mix.wav", "04 Interlude.wav"}) {
    files << home.path() + QStringLiteral("/music/") + QString::fromLatin1(name);
    writeSong(files.back().toStdString(), 0.45);
  }
  {
    VLProcessor processor;
    VLMainWindow window(processor);
    const QSize defaultSize = window.size();
    window.addPaths(files);
    ASSERT_EQ(window.fileListModel()->rowCount(), 4);
    window.show();
    // The X server shows the window when it is ready; until then there is nothing to take.
    for (int i = 0; i < 500 && !(window.windowHandle() && window.windowHandle()->isExposed()); ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(window.windowHandle() && window.windowHandle()->isExposed());

    window.action(QStringLiteral("start"))->trigger();
    const auto first = window.fileListModel()->fileAt(0), second = window.fileListModel()->fileAt(1);
    // Whatever happens below, the held file is let go before the processor ends.
    const std::shared_ptr<void> letGo(nullptr, [&](void*) {
      release = true;
      releaseThird = true;
      shared->release();
      waitFor([&] { return !processor.isProcessing(); });
    });
    ASSERT_TRUE(waitFor([&] { return first->status() == VLFile::Finished && second->status() == VLFile::Adjusting; }))
        << first->statusString() << " / " << second->statusString();
    // The finished file selected: its waveforms come up under the list. (The processor here has
    // no application shell to hand the selection over, so the pane is told directly.)
    window.fileTable()->selectRow(0);
    window.processFilesPane()->setWaveformFile(first);
    auto* waveforms = window.processFilesPane()->waveformController();
    ASSERT_TRUE(waitFor([&] { return waveforms->waveformView()->waveform() && waveforms->waveformView2()->waveform(); }));
    ASSERT_TRUE(waitFor([&] { return second->progress() >= 35; }));
    EXPECT_TRUE(window.processFilesPane()->batchProgressLabel()->text().startsWith("1 of 4 files done"));

    const QString folder = QStringLiteral(VL_BUILD_DIR "/screenshots");
    QDir().mkpath(folder);
    const bool onScreen = QGuiApplication::platformName() == QLatin1String("xcb");
    const struct {
      const char* name;
      QSize size;
    } shots[] = {{"main-window-default", defaultSize}, {"main-window-minimum", QSize(850, 500)}};
    for (const auto& s : shots) {
      const QPixmap shot = take(window, s.size);
      EXPECT_EQ(shot.size(), (QSizeF(window.size()) * window.devicePixelRatioF()).toSize()) << s.name;
      // Not blank: the window's colours, the list's rows and the text are all there.
      const QImage image = shot.toImage();
      std::set<QRgb> colours;
      for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y) & 0xFFFFFF);
      EXPECT_GT(colours.size(), 20u) << s.name;
      // The selected (finished) row, as long as the list has room for it beside the running one.
      if (s.size == defaultSize) { EXPECT_TRUE(colours.count(VLColors::tableRowSelectedColor().rgb() & 0xFFFFFF)) << s.name; }
      const QString name = folder + u'/' + QString::fromLatin1(s.name) +
                           (onScreen ? QStringLiteral("-xvfb.png") : QStringLiteral("-offscreen.png"));
      EXPECT_TRUE(shot.save(name));
      std::printf("screenshot (%s): %s\n", qPrintable(QGuiApplication::platformName()), qPrintable(name));
    }

    // Cancelled: the line says how far the batch got; resumed: it counts on from there.
    window.action(QStringLiteral("start"))->trigger();
    release = true;
    ASSERT_TRUE(waitFor([&] { return !processor.isProcessing(); }));
    const QString stopped = window.processFilesPane()->batchProgressLabel()->text();
    EXPECT_TRUE(stopped.startsWith("Stopped after 1 of 4")) << stopped.toStdString();
    const auto third = window.fileListModel()->fileAt(2);
    const struct {
      const char* name;
      std::function<void()> before;
      std::function<bool()> ready;
    } batchShots[] = {
        {"main-window-after-cancel", [] {}, [] { return true; }},
        {"main-window-after-resume", [&] { window.action(QStringLiteral("start"))->trigger(); },
         [&] { return second->status() == VLFile::Finished && third->status() == VLFile::Adjusting; }},
    };
    for (const auto& shot : batchShots) {
      shot.before();
      ASSERT_TRUE(waitFor(shot.ready)) << shot.name;
      const QPixmap picture = take(window, defaultSize);
      const QString name = folder + u'/' + QString::fromLatin1(shot.name) +
                           (onScreen ? QStringLiteral("-xvfb.png") : QStringLiteral("-offscreen.png"));
      EXPECT_TRUE(picture.save(name));
      std::printf("screenshot (%s): %s\n", qPrintable(QGuiApplication::platformName()), qPrintable(name));
    }
    EXPECT_TRUE(window.processFilesPane()->batchProgressLabel()->text().startsWith("2 of 4 files done"))
        << window.processFilesPane()->batchProgressLabel()->text().toStdString();
    releaseThird = true;
    ASSERT_TRUE(waitFor([&] { return !processor.isProcessing(); }));
  }
  setDefaultEnhancerFactory(nullptr);
  setFileItemServices(nullptr);
}

// The About box opened over the main window, with a click on the main window after it (a click
// sent it behind the window before), and a restored row's AFTER view, which kept the removed
// result's waveform. Taken from the whole screen, so that what lies over what shows.
TEST(Screenshot, TheAboutBoxOverTheClickedMainWindowAndARestoredRowsAfterView) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  test::removeAtExit(home);
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
    setenv(name, home.path().toLocal8Bit().constData(), 1);
  test::screenshotApplication();
  QApplication::setPalette(VLColors::applicationPalette());
  registerApplicationFonts(QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/fonts"));
  auto defaults = std::make_shared<UserDefaults>((home.path() + QStringLiteral("/d.conf")).toStdString());
  UserDefaults::setStandard(defaults);
  MainQueuePump pump;
  setFileItemServices(std::make_shared<MemoryTagServices>());
  const QString music = home.path() + QStringLiteral("/music"), backups = home.path() + QStringLiteral("/backups");
  QDir().mkpath(music);
  QDir().mkpath(backups);
  defaults->setString("backup folder bookmark", backups.toStdString());
  // The row's input was replaced by its (louder) result; the original waits in the backup folder.
  const QString song = music + QStringLiteral("/05 Restored Song.wav");
  writeSong(song.toStdString(), 0.9);
  writeSong((backups + QStringLiteral("/05 Restored Song.wav")).toStdString(), 0.3);

  // The window's selection and audio view for the processor's commands, as the application has.
  struct Shell : VLProcessorShell {
    VLMainWindow* window = nullptr;
    std::shared_ptr<VLFile> waveformFile() const override { return window ? window->processFilesPane()->waveformFile() : nullptr; }
    void setWaveformFile(const std::shared_ptr<VLFile>& file) override {
      if (window) window->processFilesPane()->setWaveformFile(file);
    }
    std::vector<std::shared_ptr<VLFile>> selectedFiles() const override {
      return window ? window->selectedFiles() : std::vector<std::shared_ptr<VLFile>>{};
    }
  };
  auto shell = std::make_shared<Shell>();
  auto services = VLProcessor::Services::standard();
  services.shell = shell;
  {
    VLProcessor processor(services);
    VLMainWindow window(processor);
    shell->window = &window;
    window.addPaths({song});
    ASSERT_EQ(window.fileListModel()->rowCount(), 1);
    const auto row = window.fileListModel()->fileAt(0);
    row->hasCheckedVLTag = true;
    row->isProcessed = true;
    row->backupPath = (backups + QStringLiteral("/05 Restored Song.wav")).toStdString();
    row->resultPath = song.toStdString();
    row->setStatus(VLFile::Finished);
    window.show();
    for (int i = 0; i < 500 && !(window.windowHandle() && window.windowHandle()->isExposed()); ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(window.windowHandle() && window.windowHandle()->isExposed());
    window.fileTable()->selectRow(0);
    window.processFilesPane()->setWaveformFile(row);
    auto* waveforms = window.processFilesPane()->waveformController();
    ASSERT_TRUE(waitFor([&] { return waveforms->waveformView2()->waveform() != nullptr; }));

    const QString folder = QStringLiteral(VL_BUILD_DIR "/screenshots");
    QDir().mkpath(folder);
    const bool onScreen = QGuiApplication::platformName() == QLatin1String("xcb");
    const auto save = [&](const QPixmap& picture, const char* name) {
      const QString file = folder + u'/' + QString::fromLatin1(name) +
                           (onScreen ? QStringLiteral("-xvfb.png") : QStringLiteral("-offscreen.png"));
      EXPECT_TRUE(picture.save(file)) << name;
      std::printf("screenshot (%s): %s\n", qPrintable(QGuiApplication::platformName()), qPrintable(file));
    };

    // Restore Original on the selected row: its AFTER view empties at once.
    window.validateMenuItems();
    window.action(QStringLiteral("restoreOriginal"))->trigger();
    ASSERT_EQ(row->status(), VLFile::RestoredOriginal) << row->statusString();
    EXPECT_EQ(waveforms->waveformView2()->waveform(), nullptr);
    // BEFORE reads the original put back under the row's name (quieter than the result was).
    EXPECT_TRUE(waitFor([&] { return waveforms->waveformView()->waveform() != nullptr; }));
    save(take(window, window.size()), "main-window-restored-row");

    // The About box from the main window, then a click on the main window beside it.
    QApplication::setActiveWindow(&window);
    VLAboutBoxWindowController about;
    window.showAboutBox = [&about] { about.showWindow(); };
    window.action(QStringLiteral("showAboutBox"))->trigger();
    about.window()->finishAnimations();
    ASSERT_TRUE(waitFor([&] { return about.window()->windowHandle() && about.window()->windowHandle()->isExposed(); }));
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(20, window.height() - 20));
    for (int i = 0; i < 30; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(about.window()->isVisible());
    EXPECT_EQ(about.window()->windowHandle()->transientParent(), window.windowHandle());
    EXPECT_EQ(about.window()->windowType(), Qt::Dialog);
    const QPixmap screen = onScreen ? window.screen()->grabWindow(0) : [&] {
      // Offscreen there is no screen to take: the two drawn where they stand.
      QPixmap both(window.screen()->geometry().size());
      both.fill(Qt::black);
      QPainter painter(&both);
      painter.drawPixmap(window.geometry().topLeft(), window.grab());
      painter.drawPixmap(about.window()->geometry().topLeft(), about.window()->grab());
      return both;
    }();
    save(screen, "about-box-over-clicked-main-window");
    about.window()->hide();
    shell->window = nullptr;
  }
  setFileItemServices(nullptr);
}

// The largest amplitude of a waveform, both sides.
float loudestOf(const BRVWaveform& waveform) {
  float most = 0;
  for (const auto* side : {&waveform.left(), &waveform.right()})
    for (float v : *side) most = std::max(most, std::fabs(v));
  return most;
}

// In Replace mode the BEFORE view drew the result: it read the file at the row's name, which the
// result has taken (14 of 26,390 pixels differed from AFTER). It draws the original, from the
// backup folder: a quiet original under a loud result, the two views as far apart as the files.
TEST(Screenshot, TheReplaceModeBeforeViewDrawsTheOriginalFromTheBackupFolder) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  test::removeAtExit(home);
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
    setenv(name, home.path().toLocal8Bit().constData(), 1);
  test::screenshotApplication();
  QApplication::setPalette(VLColors::applicationPalette());
  registerApplicationFonts(QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/fonts"));
  auto defaults = std::make_shared<UserDefaults>((home.path() + QStringLiteral("/d.conf")).toStdString());
  UserDefaults::setStandard(defaults);
  MainQueuePump pump;
  setFileItemServices(std::make_shared<MemoryTagServices>());
  const QString music = home.path() + QStringLiteral("/music"), backups = home.path() + QStringLiteral("/backups");
  QDir().mkpath(music);
  QDir().mkpath(backups);
  defaults->setInteger("output option", 2);  // replace the originals
  defaults->setString("backup folder bookmark", backups.toStdString());
  // The batch replaced the input by its (louder) result; the original is in the backup folder.
  const QString song = music + QStringLiteral("/06 Replaced Song.wav");
  const QString original = backups + QStringLiteral("/06 Replaced Song.wav");
  writeSong(song.toStdString(), 0.9);
  writeSong(original.toStdString(), 0.25);
  {
    VLProcessor processor;
    VLMainWindow window(processor);
    window.addPaths({song});
    ASSERT_EQ(window.fileListModel()->rowCount(), 1);
    const auto row = window.fileListModel()->fileAt(0);
    row->hasCheckedVLTag = true;
    row->isProcessed = true;
    row->backupPath = original.toStdString();
    row->resultPath = song.toStdString();
    row->setStatus(VLFile::Finished);
    window.show();
    for (int i = 0; i < 500 && !(window.windowHandle() && window.windowHandle()->isExposed()); ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(window.windowHandle() && window.windowHandle()->isExposed());
    window.fileTable()->selectRow(0);
    window.processFilesPane()->setWaveformFile(row);
    auto* waveforms = window.processFilesPane()->waveformController();
    ASSERT_TRUE(waitFor([&] { return waveforms->waveformView()->waveform() && waveforms->waveformView2()->waveform(); }));
    const float before = loudestOf(*waveforms->waveformView()->waveform());
    const float after = loudestOf(*waveforms->waveformView2()->waveform());
    EXPECT_GT(after, 0.5f);
    EXPECT_LT(before, 0.5f * after) << "BEFORE shows the result (" << before << ") where the original is quieter";
    EXPECT_GT(before, 0.1f * after) << "BEFORE shows nothing of the original";

    const QString folder = QStringLiteral(VL_BUILD_DIR "/screenshots");
    QDir().mkpath(folder);
    const bool onScreen = QGuiApplication::platformName() == QLatin1String("xcb");
    const QPixmap shot = take(window, window.size());
    // The two views, each as drawn: they differ in more than a few pixels now.
    const QImage left = waveforms->waveformView()->grab().toImage(), right = waveforms->waveformView2()->grab().toImage();
    const int width = std::min(left.width(), right.width()), height = std::min(left.height(), right.height());
    ASSERT_GT(width * height, 0);
    long differing = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) differing += (left.pixel(x, y) & 0xFFFFFF) != (right.pixel(x, y) & 0xFFFFFF);
    EXPECT_GT(differing, long(width) * height / 50) << "BEFORE and AFTER drawn alike";
    const QString name = folder + QStringLiteral("/main-window-replace-mode-before") +
                         (onScreen ? QStringLiteral("-xvfb.png") : QStringLiteral("-offscreen.png"));
    EXPECT_TRUE(shot.save(name));
    std::printf("screenshot (%s): %s\n", qPrintable(QGuiApplication::platformName()), qPrintable(name));
  }
  setFileItemServices(nullptr);
}

// The Add Folders panel with two folders chosen at once.
TEST(Screenshot, TheFolderPanelWithTwoFoldersChosen) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  test::removeAtExit(home);
  test::screenshotApplication();
  QApplication::setPalette(VLColors::applicationPalette());
  const QString crates = home.path() + QStringLiteral("/Crates");
  for (const char* name : {"Deep House", "Techno", "Warm-up"}) QDir().mkpath(crates + u'/' + QString::fromLatin1(name));
  const auto panel = VLMainWindow::makeFolderPanel(nullptr, crates);
  panel->resize(760, 460);
  panel->show();
  auto* list = panel->findChild<QListView*>(QStringLiteral("listView"));
  ASSERT_TRUE(list);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 3; }, 10000));
  list->selectionModel()->select(list->model()->index(0, 0, list->rootIndex()), QItemSelectionModel::Select);
  list->selectionModel()->select(list->model()->index(1, 0, list->rootIndex()), QItemSelectionModel::Select);
  for (int i = 0; i < 30; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  const bool onScreen = QGuiApplication::platformName() == QLatin1String("xcb");
  const QPixmap shot = onScreen ? panel->screen()->grabWindow(panel->winId()) : panel->grab();
  const QString folder = QStringLiteral(VL_BUILD_DIR "/screenshots");
  QDir().mkpath(folder);
  const QString name = folder + QStringLiteral("/add-folders-panel") + (onScreen ? QStringLiteral("-xvfb.png") : QStringLiteral("-offscreen.png"));
  EXPECT_TRUE(shot.save(name));
  std::printf("screenshot (%s): %s\n", qPrintable(QGuiApplication::platformName()), qPrintable(name));
}

// The Preferences output page after a folder was dropped on its drop target (the field's path
// stays readable), and the gauge popover with its whole sentence and its Reset Totals button.
TEST(Screenshot, ThePreferencesAfterADropAndTheGaugePopover) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  test::removeAtExit(home);
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
    setenv(name, home.path().toLocal8Bit().constData(), 1);
  setenv("VELMORA_MAIN_BUNDLE", std::filesystem::path(VL_APP_CONTENTS_DIR).parent_path().c_str(), 0);
  test::screenshotApplication();
  QApplication::setPalette(VLColors::applicationPalette());
  registerApplicationFonts(QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/fonts"));
  auto defaults = std::make_shared<UserDefaults>((home.path() + QStringLiteral("/d.conf")).toStdString());
  UserDefaults::setStandard(defaults);
  defaults->setInteger("output option", 0);
  MainQueuePump pump;
  {
    VLAppDelegate::Services services;
    services.defaults = defaults;
    services.applicationVersion = QStringLiteral("2.0");
    services.showAgreement = [] { return true; };
    services.shutdownHosts = [] {};
    services.useNetworkInformation = false;
    VLAppDelegate delegate(services);
    VLMainWindow& window = *delegate.mainWindow();
    window.resize(900, 680);
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    const QString folder = QStringLiteral(VL_BUILD_DIR "/screenshots");
    QDir().mkpath(folder);
    const bool onScreen = QGuiApplication::platformName() == QLatin1String("xcb");
    const auto save = [&](const char* name) {
      for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      const QPixmap shot = take(window, window.size());
      const QString file = folder + u'/' + QString::fromLatin1(name) +
                           (onScreen ? QStringLiteral("-xvfb.png") : QStringLiteral("-offscreen.png"));
      EXPECT_TRUE(shot.save(file)) << name;
      std::printf("screenshot (%s): %s\n", qPrintable(QGuiApplication::platformName()), qPrintable(file));
    };

    window.showPreferencesPanel();
    auto& preferences = VLPanelControllers::of(window)->preferencesController();
    preferences.selectSectionWithIdentifier(QStringLiteral("output folder"));
    const QString results = home.path() + QStringLiteral("/Music/Velmora Results");
    QDir().mkpath(results);
    QMimeData drag;
    drag.setUrls({QUrl::fromLocalFile(results)});
    VLPreferencesFolderDragView* target = preferences.folderDragView();
    ASSERT_TRUE(target && target->folderField);
    ASSERT_TRUE(target->draggingEntered(&drag));
    ASSERT_TRUE(target->performDragOperation(&drag));
    EXPECT_TRUE(target->folderField->text().contains(QStringLiteral("Velmora Results")));
    save("preferences-output-after-drop");

    window.showFilesPanel();
    VLProcessedTotals totals(defaults);
    totals.setProcessedSongsTotal(41);
    totals.setClippedPeaksTotal(316);
    totals.setDecibelTotal(87);
    totals.setFirstFileProcessedDate(std::chrono::system_clock::now());
    auto* pane = window.processFilesPane();
    pane->updateGauges();
    pane->showPopoverSummary(pane->processedSongsSummaryGauge());
    ASSERT_TRUE(pane->gaugePopover() && pane->gaugePopover()->isVisible());
    save("gauge-popover");
    pane->closePopover();
  }
  UserDefaults::setStandard(nullptr);
}

// The alerts before a batch that would not start or files the list would not take: each pictured
// once shown (from the screen under Xvfb) and closed with Return.
struct AlertShooter : brv::AlertPresenter {
  std::shared_ptr<brv::AlertPresenter> real = brv::makeWidgetsAlertPresenter();
  QString name;  // of the next picture
  QStringList shown;  // each alert's text and informative text
  int runModal(const brv::Alert& alert) override {
    std::function<void()> look;
    look = [this, &look] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->windowHandle() || !box->windowHandle()->isExposed()) return QTimer::singleShot(10, look);
      for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      const bool onScreen = QGuiApplication::platformName() == QLatin1String("xcb");
      const QPixmap shot = onScreen ? box->screen()->grabWindow(box->winId()) : box->grab();
      const QString folder = QStringLiteral(VL_BUILD_DIR "/screenshots");
      QDir().mkpath(folder);
      const QString file = folder + u'/' + name + (onScreen ? QStringLiteral("-xvfb.png") : QStringLiteral("-offscreen.png"));
      EXPECT_TRUE(shot.save(file));
      shown << box->text() + u'\n' + box->informativeText();
      std::printf("screenshot (%s): %s\n", qPrintable(QGuiApplication::platformName()), qPrintable(file));
      box->defaultButton()->click();
    };
    QTimer::singleShot(0, look);
    return real->runModal(alert);
  }
};

TEST(Screenshot, TheAlertsForFilesNotAddedAndAnUnsafeBackupFolder) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  test::removeAtExit(home);
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
    setenv(name, home.path().toLocal8Bit().constData(), 1);
  setenv("VELMORA_MAIN_BUNDLE", std::filesystem::path(VL_APP_CONTENTS_DIR).parent_path().c_str(), 0);
  test::screenshotApplication();
  QApplication::setPalette(VLColors::applicationPalette());
  registerApplicationFonts(QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/fonts"));
  auto defaults = std::make_shared<UserDefaults>((home.path() + QStringLiteral("/d.conf")).toStdString());
  UserDefaults::setStandard(defaults);
  const QString shared = home.path() + QStringLiteral("/shared");
  QDir().mkpath(shared);
  ::chmod(shared.toLocal8Bit().constData(), 0777);
  defaults->setInteger("output option", 2);
  defaults->setString("backup folder bookmark", shared.toStdString());
  MainQueuePump pump;
  setFileItemServices(std::make_shared<MemoryTagServices>());
  {
    auto shooter = std::make_shared<AlertShooter>();
    VLAppDelegate::Services services;
    services.defaults = defaults;
    services.presenter = shooter;
    services.applicationVersion = QStringLiteral("2.0");
    services.showAgreement = [] { return true; };
    services.shutdownHosts = [] {};
    services.useNetworkInformation = false;
    VLAppDelegate delegate(services);
    VLMainWindow& window = *delegate.mainWindow();
    window.resize(900, 680);
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    const QString music = home.path() + QStringLiteral("/music");
    QDir().mkpath(music);
    QStringList named;
    for (const char* name : {"Live Set.caf", "Intro.w64", "set list.txt", "01 Song.wav"}) {
      named << music + u'/' + QLatin1String(name);
      QFile(named.back()).open(QIODevice::WriteOnly);
    }
    shooter->name = QStringLiteral("alert-files-not-added");
    window.addPaths(named);
    ASSERT_TRUE(waitFor([&] { return shooter->shown.size() == 1; }));
    EXPECT_TRUE(shooter->shown[0].contains(QStringLiteral("Live Set.caf: not a supported type"))) << shooter->shown[0].toStdString();
    EXPECT_EQ(window.fileListModel()->rowCount(), 1);
    shooter->name = QStringLiteral("alert-backup-folder-unusable");
    window.action(QStringLiteral("start"))->trigger();
    ASSERT_TRUE(waitFor([&] { return shooter->shown.size() == 2; }));
    EXPECT_TRUE(shooter->shown[1].startsWith(QStringLiteral("The backup folder cannot be used"))) << shooter->shown[1].toStdString();
    EXPECT_FALSE(delegate.processor().isProcessing());
  }
  setFileItemServices(nullptr);
}

}  // namespace
}  // namespace vl::ui
