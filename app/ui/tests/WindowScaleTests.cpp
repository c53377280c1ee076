// The main window drawn at twice the scale: its grab has twice the pixels.
#include "FolderRemovedAtExit.h"
#include "UiTestSupport.h"

#include <vlui/Colors.h>
#include <vlui/MainWindow.h>

#include <vlpipeline/Processor.h>
#include <vlpipeline/UserDefaults.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>

#include <set>

namespace vl::ui {
namespace {

TEST(WindowScaleTest, GrabIsAtTheScreenScale) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  test::removeAtExit(home);
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
    setenv(name, home.path().toLocal8Bit().constData(), 1);
  setenv("QT_SCALE_FACTOR", "2", 1);  // before the application exists
  test::application();
  QApplication::setPalette(VLColors::applicationPalette());
  vl::pipeline::UserDefaults::setStandard(
      std::make_shared<vl::pipeline::UserDefaults>((home.path() + QStringLiteral("/d.conf")).toStdString()));
  vl::pipeline::VLProcessor processor;
  VLMainWindow window(processor);
  // Above the window's minimum (which keeps five rows of the list), so the size is the one asked for.
  window.resize(900, 700);
  window.show();
  ASSERT_EQ(window.size(), QSize(900, 700));
  const QPixmap grab = window.grab();
  EXPECT_EQ(grab.size(), QSize(1800, 1400));
  EXPECT_DOUBLE_EQ(grab.devicePixelRatio(), 2.0);
  // Not blank: the palette's window colour and the white text are both drawn.
  const QImage image = grab.toImage();
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 7)
    for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 4u);
  EXPECT_TRUE(colours.count(VLColors::backgroundGradientIntermediateColor().rgb()));
}

}  // namespace
}  // namespace vl::ui
