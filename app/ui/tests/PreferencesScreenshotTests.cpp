// Screenshots of the preferences pane and of the output setup assistant in the application's
// palette, at the scale the test is run with (QT_SCALE_FACTOR: the build runs it at 1 and 2).
// Under Xvfb they are taken from the screen, otherwise drawn offscreen; the pictures go to the
// build folder.
#include "ScreenshotSupport.h"
#include <vlui/ApplicationStyle.h>
#include <vlui/Colors.h>
#include <vlui/Fonts.h>
#include <vlui/Preferences.h>
#include <vlui/SetupViewController.h>

#include <vlpipeline/UserDefaults.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

namespace {

QApplication& application() { return vl::ui::test::screenshotApplication(); }

class PreferencesScreenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) setenv(name, home_.path().toLocal8Bit().constData(), 1);
    application();
    QApplication::setPalette(vl::ui::VLColors::applicationPalette());
    // As the main window has set it up before any other window shows.
    vl::ui::installApplicationStyle();
    vl::ui::registerApplicationFonts(QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/fonts"));
    defaults_ = std::make_shared<vl::pipeline::UserDefaults>((home_.path() + QStringLiteral("/defaults.conf")).toStdString());
    defaults_->registerDefaults({{"output option", std::int64_t{0}}, {"output file format", std::int64_t{5}},
                                 {"maximum parallel tasks", std::int64_t{4}}});
  }

  // Shows the view in a window of that size, takes its picture and checks it.
  void shoot(QWidget* view, QSize size, const QString& name) {
    QWidget window;
    window.setWindowTitle(name);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    window.resize(size);
    window.show();
    for (int i = 0; i < 500 && !(window.windowHandle() && window.windowHandle()->isExposed()); ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(window.windowHandle() && window.windowHandle()->isExposed());
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    const bool onScreen = QGuiApplication::platformName() == QLatin1String("xcb");
    const QPixmap shot = onScreen ? window.screen()->grabWindow(window.winId()) : window.grab();
    const qreal scale = window.devicePixelRatioF();
    if (const char* requested = std::getenv("QT_SCALE_FACTOR")) { EXPECT_DOUBLE_EQ(scale, std::atof(requested)); }
    EXPECT_EQ(window.size(), size);
    EXPECT_EQ(shot.size(), (QSizeF(size) * scale).toSize());

    // Not blank: many colours, among them the palette's window colour.
    const QImage image = shot.toImage();
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
      for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y) & 0xFFFFFF);
    EXPECT_GT(colours.size(), 10u);

    const QString folder = QStringLiteral(VL_BUILD_DIR "/screenshots");
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/%1-%2x-%3.png")
                                      .arg(name)
                                      .arg(int(scale))
                                      .arg(onScreen ? QStringLiteral("xvfb") : QStringLiteral("offscreen"));
    EXPECT_TRUE(shot.save(file));
    std::printf("screenshot (%s): %s\n", qPrintable(QGuiApplication::platformName()), qPrintable(file));
    view->setParent(nullptr);
  }

  QTemporaryDir home_;
  std::shared_ptr<vl::pipeline::UserDefaults> defaults_;
};

TEST_F(PreferencesScreenshot, OutputLocationAndFormatSections) {
  vl::ui::PreferenceServices services;
  services.defaults = defaults_;
  services.processorCount = 8;
  services.checkpointSummary = [] { return QStringLiteral("First batch: 12 files processed."); };
  services.logPage = [](const std::optional<QString>&) {};
  const std::pair<const char*, const char*> sections[] = {{"output folder", "preferences-output"},
                                                         {"file format", "preferences-format"}};
  for (const auto& [section, name] : sections) {
    vl::ui::VLPreferencesViewController pane(services);
    QWidget* view = pane.view();
    pane.selectSectionWithIdentifier(QString::fromLatin1(section));
    // The panel's minimum size in the main window, less the panel buttons.
    shoot(view, QSize(850, 600), QString::fromLatin1(name));
  }
}

TEST_F(PreferencesScreenshot, SetupAssistantChoicePage) {
  vl::ui::VLSetupViewController setup(defaults_);
  QWidget* view = setup.view();
  setup.nextPage();
  setup.finishAnimations();
  shoot(view, QSize(850, 500), QStringLiteral("setup-assistant"));
}

}  // namespace
