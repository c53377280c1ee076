// A screenshot of the main window's content behind the required-update overlay and of the
// update strip, at the scale the test is run with (QT_SCALE_FACTOR: the build runs it at 1 and
// at 2). Under Xvfb it is taken from the screen, otherwise drawn offscreen; the pictures go to
// the build folder.
#include "ScreenshotSupport.h"
#include <vlui/ApplicationStyle.h>
#include <vlui/Colors.h>
#include <vlui/Fonts.h>
#include <vlui/MainWindow.h>
#include <vlui/SlideUpPanel.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

namespace {

QApplication& application() { return vl::ui::test::screenshotApplication(); }

void waitForExposure(QWidget* window) {
  for (int i = 0; i < 500 && !(window->windowHandle() && window->windowHandle()->isExposed()); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The picture of the window: its size at the scale, and more than a few colours, among them the
// panel's blue.
void checkAndSave(QWidget* window, const QString& what) {
  const bool onScreen = QGuiApplication::platformName() == QLatin1String("xcb");
  const QPixmap shot = onScreen ? window->screen()->grabWindow(window->winId()) : window->grab();
  const qreal scale = window->devicePixelRatioF();
  if (const char* requested = std::getenv("QT_SCALE_FACTOR")) {
    EXPECT_DOUBLE_EQ(scale, std::atof(requested));
  }
  EXPECT_EQ(shot.size(), (QSizeF(window->size()) * scale).toSize()) << what.toStdString();
  const QImage image = shot.toImage();
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y) & 0xFFFFFF);
  EXPECT_GT(colours.size(), 10u) << what.toStdString();
  EXPECT_TRUE(colours.count(vl::ui::VLSlideUpPanelViewController::panelBackgroundColor().rgb() & 0xFFFFFF))
      << what.toStdString();
  const QString folder = QStringLiteral(VL_BUILD_DIR "/screenshots");
  QDir().mkpath(folder);
  const QString name = folder + QStringLiteral("/%1-%2x-%3.png")
                                    .arg(what)
                                    .arg(int(scale))
                                    .arg(onScreen ? QStringLiteral("xvfb") : QStringLiteral("offscreen"));
  EXPECT_TRUE(shot.save(name));
  std::printf("screenshot (%s): %s\n", qPrintable(QGuiApplication::platformName()), qPrintable(name));
}

TEST(Screenshot, UpdateOverlayAndStrip) {
  application();
  QApplication::setPalette(vl::ui::VLColors::applicationPalette());
  // As the main window has set it up before any other window shows.
  vl::ui::installApplicationStyle();
  vl::ui::registerApplicationFonts(QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/fonts"));
  vl::ui::VLWindow window;
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  for (const char* line : {"Song one.wav    -14.2 LUFS", "Song two.flac    -9.8 LUFS", "Song three.mp3    -11.0 LUFS"})
    layout->addWidget(new QLabel(QString::fromLatin1(line)));
  window.setCentralWidget(content);
  window.resize(600, 400);  // at 2x still inside the virtual screen
  window.show();
  waitForExposure(&window);

  auto strip = vl::ui::VLSlideUpPanelViewController::slideUpPanelViewControllerWithPrompt(
      "A newer version of Velmora for Linux is now available. Click Install to get it.", nullptr);
  strip->addButtonWithTitle("Install", {});
  strip->addButtonWithTitle("Later", {});
  strip->presentInWindow(&window);
  window.finishAnimations();
  waitForExposure(&window);
  EXPECT_EQ(strip->view()->geometry(), QRect(0, 340, 600, 60));
  checkAndSave(&window, QStringLiteral("update-strip"));
  strip->dismiss();
  window.finishAnimations();

  auto overlay = vl::ui::VLSlideUpPanelViewController::overlayPanelViewControllerWithMessage(
      "A newer version of Velmora for Linux is now available.", "Click Install to update.", nullptr);
  overlay->presentInWindow(&window);
  waitForExposure(&window);
  EXPECT_EQ(overlay->view()->geometry(), QRect(0, 0, 600, 400));
  checkAndSave(&window, QStringLiteral("update-overlay"));
  window.close();
}

}  // namespace
