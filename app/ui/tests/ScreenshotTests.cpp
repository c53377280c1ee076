// A screenshot of the main window with files listed. Under an X server (Xvfb, see the script
// beside this file) it is taken from the screen; without one the window is drawn offscreen.
// The picture is written to the build folder, never into the sources.
#include <vlui/Colors.h>
#include <vlui/Fonts.h>
#include <vlui/MainWindow.h>

#include <vlpipeline/Processor.h>
#include <vlpipeline/UserDefaults.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

namespace vl::ui {
namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "VelmoraScreenshotTests";
  static char* argv[] = {name, nullptr};
  // The script chooses the platform; alone, the test draws offscreen.
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return new QApplication(argc, argv);
  }();
  return *app;
}

TEST(Screenshot, MainWindowWithFilesListed) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
    setenv(name, home.path().toLocal8Bit().constData(), 1);
  application();
  QApplication::setPalette(VLColors::applicationPalette());
  registerApplicationFonts(QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/fonts"));
  vl::pipeline::UserDefaults::setStandard(
      std::make_shared<vl::pipeline::UserDefaults>((home.path() + QStringLiteral("/d.conf")).toStdString()));

  QStringList files;
  for (const char* name : {"Opening Track.wav", "Second Song.flac", "Club Mix.mp3", "Interlude.aiff"}) {
    const QString path = home.path() + QStringLiteral("/music/") + QString::fromLatin1(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    files << path;
  }
  vl::pipeline::VLProcessor processor;
  VLMainWindow window(processor);
  window.addPaths(files);
  ASSERT_EQ(window.fileListModel()->rowCount(), 4);
  window.resize(900, 560);
  window.show();
  // The X server shows the window when it is ready; until then there is nothing to take.
  for (int i = 0; i < 500 && !(window.windowHandle() && window.windowHandle()->isExposed()); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(window.windowHandle() && window.windowHandle()->isExposed());
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

  const bool onScreen = QGuiApplication::platformName() == QLatin1String("xcb");
  const QPixmap shot = onScreen ? window.screen()->grabWindow(window.winId()) : window.grab();
  const qreal scale = window.devicePixelRatioF();
  EXPECT_EQ(shot.size(), (QSizeF(window.size()) * scale).toSize());

  // Not blank: the window's colours, the list's rows and the text are all there.
  const QImage image = shot.toImage();
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y) & 0xFFFFFF);
  EXPECT_GT(colours.size(), 20u);
  EXPECT_TRUE(colours.count(VLColors::backgroundGradientIntermediateColor().rgb() & 0xFFFFFF) ||
              colours.count(VLColors::tableDataRowColorBackground().rgb() & 0xFFFFFF));

  const QString folder = QStringLiteral(VL_BUILD_DIR "/screenshots");
  QDir().mkpath(folder);
  const QString name = folder + (onScreen ? QStringLiteral("/main-window-xvfb.png") : QStringLiteral("/main-window-offscreen.png"));
  EXPECT_TRUE(shot.save(name));
  std::printf("screenshot (%s): %s\n", qPrintable(QGuiApplication::platformName()), qPrintable(name));
}

}  // namespace
}  // namespace vl::ui
