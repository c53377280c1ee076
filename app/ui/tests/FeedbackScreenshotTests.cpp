// A screenshot of the feedback window in the application's palette, at the scale the test is
// run with (QT_SCALE_FACTOR: the build runs it at 1 and at 2). Under Xvfb it is taken from the
// screen, otherwise drawn offscreen; the picture goes to the build folder.
#include "ScreenshotSupport.h"
#include <vlui/ApplicationStyle.h>
#include <vlui/Colors.h>
#include <vlui/Fonts.h>

#include <brvtoolkit/Feedback.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QWidget>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

namespace {

QApplication& application() { return vl::ui::test::screenshotApplication(); }

TEST(Screenshot, FeedbackWindow) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) setenv(name, home.path().toLocal8Bit().constData(), 1);
  application();
  QApplication::setPalette(vl::ui::VLColors::applicationPalette());
  // As the main window has set it up before any other window shows.
  vl::ui::installApplicationStyle();
  vl::ui::registerApplicationFonts(QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/fonts"));
  brv::BRVFeedbackController::setHostInfo({{brv::BRVFeedbackAppName, "Velmora"}});
  auto& controller = brv::BRVFeedbackController::sharedController();
  controller.setSubject(QStringLiteral("Louder masters"));
  controller.setMessage(QStringLiteral("The limiter could go a little further on club tracks."));
  controller.showFeedbackWindow();
  QWidget* window = controller.window();
  ASSERT_NE(window, nullptr);
  for (int i = 0; i < 500 && !(window->windowHandle() && window->windowHandle()->isExposed()); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(window->windowHandle() && window->windowHandle()->isExposed());
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

  const bool onScreen = QGuiApplication::platformName() == QLatin1String("xcb");
  const QPixmap shot = onScreen ? window->screen()->grabWindow(window->winId()) : window->grab();
  const qreal scale = window->devicePixelRatioF();
  const char* requested = std::getenv("QT_SCALE_FACTOR");
  if (requested) { EXPECT_DOUBLE_EQ(scale, std::atof(requested)); }
  EXPECT_EQ(window->size(), QSize(480, 360));
  EXPECT_EQ(shot.size(), (QSizeF(window->size()) * scale).toSize());

  // Not blank: the palette's window colour, the fields and the text are there.
  const QImage image = shot.toImage();
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y) & 0xFFFFFF);
  EXPECT_GT(colours.size(), 10u);
  EXPECT_TRUE(colours.count(QApplication::palette().color(QPalette::Window).rgb() & 0xFFFFFF));

  const QString folder = QStringLiteral(VL_BUILD_DIR "/screenshots");
  QDir().mkpath(folder);
  const QString name = folder + QStringLiteral("/feedback-window-%1x-%2.png")
                                    .arg(int(scale))
                                    .arg(onScreen ? QStringLiteral("xvfb") : QStringLiteral("offscreen"));
  EXPECT_TRUE(shot.save(name));
  std::printf("screenshot (%s): %s\n", qPrintable(QGuiApplication::platformName()), qPrintable(name));
  controller.setSubject({});
  controller.setMessage({});
  window->close();
}

}  // namespace
