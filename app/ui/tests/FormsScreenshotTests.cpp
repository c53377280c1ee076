// Screenshots of the forms of the main window (both template editor pages, the preferences) and
// of the about box, each at its default and at its minimum size. Under Xvfb (the script beside
// this file) they are taken from the screen, otherwise drawn offscreen; the pictures go to
// build/screenshots. Besides the picture, each checks what a user would notice first: nothing
// cut off or left unreachable.
#include "FolderRemovedAtExit.h"

#include <vlui/AboutBox.h>
#include <vlui/Colors.h>
#include <vlui/Fonts.h>
#include <vlui/MainWindow.h>
#include <vlui/PanelControllers.h>
#include <vlui/TemplateEditor.h>

#include <brvtoolkit/Desktop.h>
#include <vlpipeline/Processor.h>
#include <vlpipeline/TemplateManager.h>
#include <vlpipeline/UserDefaults.h>
#include <vlplatform/Bundle.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

namespace vl::ui {
namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "VelmoraFormsScreenshotTests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The pictures and the credits come from the bundle of the build tree.
    const auto bundle = std::filesystem::path(VL_APP_CONTENTS_DIR).parent_path();
    setenv("VELMORA_MAIN_BUNDLE", bundle.c_str(), 0);
    return new QApplication(argc, argv);
  }();
  return *app;
}

struct Quiet : brv::AlertPresenter {
  int runModal(const brv::Alert&) override { return 0; }
};

void settle(QWidget& window) {
  for (int i = 0; i < 500 && !(window.windowHandle() && window.windowHandle()->isExposed()); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(window.windowHandle() && window.windowHandle()->isExposed());
  for (int i = 0; i < 30; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Takes the window's picture, checks that it is not blank and writes it as <name>-<platform>.png.
void shoot(QWidget& window, const QString& name) {
  settle(window);
  const bool onScreen = QGuiApplication::platformName() == QLatin1String("xcb");
  const QPixmap shot = onScreen ? window.screen()->grabWindow(window.winId()) : window.grab();
  const QImage image = shot.toImage();
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y) & 0xFFFFFF);
  EXPECT_GT(colours.size(), 10u) << name.toStdString();
  const QString folder = QStringLiteral(VL_BUILD_DIR "/screenshots");
  QDir().mkpath(folder);
  const QString file =
      folder + QStringLiteral("/%1-%2.png").arg(name, onScreen ? QStringLiteral("xvfb") : QStringLiteral("offscreen"));
  EXPECT_TRUE(shot.save(file));
  std::printf("screenshot (%s): %s\n", qPrintable(QGuiApplication::platformName()), qPrintable(file));
}

class FormsScreenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    test::removeAtExit(home_);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) setenv(name, home_.path().toLocal8Bit().constData(), 1);
    application();
    QApplication::setPalette(VLColors::applicationPalette());
    registerApplicationFonts(QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/fonts"));
    defaults_ = std::make_shared<vl::pipeline::UserDefaults>((home_.path() + QStringLiteral("/d.conf")).toStdString());
    defaults_->registerDefaults({{"output option", std::int64_t{0}}, {"output file format", std::int64_t{5}},
                                 {"maximum parallel tasks", std::int64_t{4}}});
    vl::pipeline::UserDefaults::setStandard(defaults_);
  }

  // The main window with its panels, the given templates in the editor, at the size.
  std::unique_ptr<VLMainWindow> makeWindow() {
    auto window = std::make_unique<VLMainWindow>(processor_);
    VLPanelControllers::Services services{defaults_, std::make_shared<Quiet>(), {}, {}};
    services.checkpointSummary = [] {
      return QStringLiteral("Clipped peaks repaired: 12,480\nThe first milestone is at 100,000.");
    };
    VLPanelControllers::install(*window, processor_, services);
    return window;
  }

  QTemporaryDir home_;
  std::shared_ptr<vl::pipeline::UserDefaults> defaults_;
  vl::pipeline::VLProcessor processor_;
};

struct Size {
  const char* name;
  QSize size;  // empty: the window's minimum
};

TEST_F(FormsScreenshot, TemplateEditorPagesAtDefaultAndMinimumSize) {
  auto& manager = vl::pipeline::VLTemplateManager::sharedManager();
  ASSERT_FALSE(manager.templates().empty()) << "the built-in templates did not load";
  for (const Size& size : {Size{"default", QSize(900, 560)}, Size{"minimum", QSize()}}) {
    for (const bool builtIn : {true, false}) {
      auto window = makeWindow();
      window->show();
      window->showFilesPanel();  // sets the window's minimum, as at launch
      window->resize(size.size.isEmpty() ? window->minimumSize() : size.size);
      window->showTemplatePanel();
      auto& tab = VLPanelControllers::of(*window)->templateTabController();
      // A user's template (a copy of a built-in) shows the fields enabled.
      const auto shown = builtIn ? manager.templates().front() : manager.templates().front()->copy();
      if (!builtIn) {
        shown->isBuiltIn = false;
        shown->name = std::string("My Mastering");
        tab.templateController().addObject(shown);
        tab.menuNeedsUpdate();
      }
      tab.templateController().setSelectedObject(shown);
      for (int page = 0; page < 2; ++page) {
        page == 0 ? tab.editVolumeAndPitch() : tab.editMultibandDynamics();
        settle(*window);
        // Every field of the page lies inside one of its panels, and the panels fill no more
        // than the page is wide (nothing floats off at the right edge).
        auto* view = qobject_cast<VLTemplatePanelView*>(tab.pageScrollView(page)->widget());
        ASSERT_TRUE(view);
        const auto panels = view->panelRects();
        EXPECT_EQ(panels.size(), page == 0 ? 2u : 3u);
        for (const QString& property : tab.editedProperties()) {
          QWidget* field = tab.fieldForProperty(property);
          if (!view->isAncestorOf(field)) continue;
          const QRect at(field->mapTo(view, QPoint(0, 0)), field->size());
          EXPECT_TRUE(std::any_of(panels.begin(), panels.end(), [&](const QRect& p) { return p.contains(at); }))
              << property.toStdString();
        }
        for (const QRect& p : panels) EXPECT_LE(p.right(), tab.pageScrollView(page)->viewport()->width());
        const QString name = QStringLiteral("template-page%1-%2%3")
                                 .arg(page + 1)
                                 .arg(QLatin1String(size.name))
                                 .arg(builtIn ? QStringLiteral("-builtin") : QString());
        shoot(*window, name);
      }
      window->close();
    }
  }
}

TEST_F(FormsScreenshot, PreferencesAtDefaultAndMinimumSize) {
  for (const Size& size : {Size{"default", QSize(900, 680)}, Size{"minimum", QSize()}}) {
    auto window = makeWindow();
    window->show();
    window->showPreferencesPanel();
    window->resize(size.size.isEmpty() ? window->minimumSize() : size.size);
    EXPECT_EQ(window->currentPanel(), QStringLiteral("preferences"));
    shoot(*window, QStringLiteral("preferences-%1").arg(QLatin1String(size.name)));
    window->close();
  }
}

TEST_F(FormsScreenshot, AboutBoxAtDefaultAndMinimumSizeReachesEveryCredit) {
  VLAboutBoxWindowController about;
  QWidget* window = about.window();
  const QSize normal = window->size();
  for (const Size& size : {Size{"default", normal}, Size{"minimum", QSize()}}) {
    window->resize(size.size.isEmpty() ? window->minimumSize() : size.size);
    about.showWindow();
    about.window()->finishAnimations();
    settle(*window);
    // The credits end with the note on the licence texts: scrolled to the end, it shows.
    QTextBrowser* credits = about.creditsWebView();
    QScrollBar* bar = credits->verticalScrollBar();
    const bool longer = credits->document()->size().height() > credits->viewport()->height();
    if (longer) {
      EXPECT_TRUE(bar->isVisible()) << size.name;
    }
    // Nothing runs under anything else: the credits end above the copyright.
    EXPECT_LT(credits->geometry().bottom(), about.appCopyright()->geometry().top()) << size.name;
    EXPECT_EQ(window->size(), size.size.isEmpty() ? window->minimumSize() : size.size);
    shoot(*window, QStringLiteral("about-%1").arg(QLatin1String(size.name)));
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    const QRect last = credits->cursorRect(QTextCursor(credits->document()->lastBlock()));
    EXPECT_TRUE(credits->viewport()->rect().contains(last)) << size.name;
    if (longer) shoot(*window, QStringLiteral("about-%1-scrolled").arg(QLatin1String(size.name)));
    bar->setValue(0);
  }
}

}  // namespace
}  // namespace vl::ui
