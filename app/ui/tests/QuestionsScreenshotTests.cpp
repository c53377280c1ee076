// The questions that stand before what cannot be undone, as the user meets them in the running
// window: Reset Totals, Reset Achievements, Remove template and quitting while files are
// processed. Each box is pictured on screen (Xvfb, the script beside this file) or drawn
// offscreen into build/screenshots, then answered with Return, its default button, which must
// keep what the question is about.
#include "FolderRemovedAtExit.h"
#include "ScreenshotSupport.h"
#include "batch/BatchTestSupport.h"

#include <vlui/AppDelegate.h>
#include <vlui/Colors.h>
#include <vlui/Fonts.h>
#include <vlui/MainQueuePump.h>
#include <vlui/MainWindow.h>
#include <vlui/PanelControllers.h>
#include <vlui/Preferences.h>
#include <vlui/ConfirmReplaceOriginals.h>
#include <vlui/ProcessedTotals.h>
#include <vlui/TemplateEditor.h>

#include <brvtoolkit/Desktop.h>
#include <vlpipeline/FileItem.h>
#include <vlpipeline/Processor.h>
#include <vlpipeline/TemplateManager.h>
#include <vlpipeline/UserDefaults.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QTest>
#include <QButtonGroup>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace vl::ui {
namespace {

using namespace vl::pipeline;
using namespace vl::pipeline::testing;

using test::waitFor;

// The application's own alerts, each pictured once shown and answered with its default button.
struct Shooter : brv::AlertPresenter {
  std::shared_ptr<brv::AlertPresenter> real = brv::makeWidgetsAlertPresenter();
  QString name;  // of the next picture
  struct Seen {
    QString name, defaultButton;
    int width = 0;
    bool saved = false;
  };
  std::vector<Seen> seen;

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
      Seen s{name, box->defaultButton() ? box->defaultButton()->text() : QString(), box->width(), shot.save(file)};
      seen.push_back(s);
      std::printf("screenshot (%s): %s\n", qPrintable(QGuiApplication::platformName()), qPrintable(file));
      box->defaultButton()->click();  // what Return does
    };
    QTimer::singleShot(0, look);
    return real->runModal(alert);
  }
};

TEST(QuestionsScreenshot, EachDestructiveQuestionKeepsWhatItAsksAboutOnReturn) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  test::removeAtExit(home);
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    setenv(name, home.path().toLocal8Bit().constData(), 1);
  // The built-in templates and the fonts come from the bundle of the build tree.
  setenv("VELMORA_MAIN_BUNDLE", std::filesystem::path(VL_APP_CONTENTS_DIR).parent_path().c_str(), 0);
  test::screenshotApplication();
  QApplication::setPalette(VLColors::applicationPalette());
  registerApplicationFonts(QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/fonts"));
  auto defaults = std::make_shared<UserDefaults>((home.path() + QStringLiteral("/d.conf")).toStdString());
  UserDefaults::setStandard(defaults);
  defaults->setInteger("output option", 1);
  defaults->setInteger("maximum parallel tasks", 1);
  MainQueuePump pump;

  FakeEnhancer::Script script;
  script.holdInPassTwo = true;  // the batch runs until the quit question is answered
  auto shared = std::make_shared<FakeEnhancer::Shared>();
  setFileItemServices(std::make_shared<MemoryTagServices>());
  setDefaultEnhancerFactory(fakeEnhancers(script, shared));
  {
    auto shooter = std::make_shared<Shooter>();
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

    // Reset Totals, from its menu key.
    VLProcessedTotals totals(defaults);
    totals.setProcessedSongsTotal(12);
    shooter->name = QStringLiteral("question-reset-totals");
    window.action(QStringLiteral("resetGauges"))->trigger();
    EXPECT_EQ(totals.processedSongsTotal(), 12);

    // Reset Achievements, from the preferences.
    window.showPreferencesPanel();
    auto* resetAchievements = window.findChild<QAbstractButton*>(QStringLiteral("resetCheckpointsButton"));
    ASSERT_NE(resetAchievements, nullptr);
    shooter->name = QStringLiteral("question-reset-achievements");
    resetAchievements->click();

    // Remove template, on a template of the user's.
    window.showTemplatePanel();
    auto& editor = VLPanelControllers::of(window)->templateTabController();
    auto own = VLTemplate::templateWithName(std::string("My Mastering"));
    editor.templateController().addObject(own);
    editor.menuNeedsUpdate();
    editor.templateController().setSelectedObject(own);
    shooter->name = QStringLiteral("question-remove-template");
    window.findChild<QAbstractButton*>(QStringLiteral("removeTemplateButton"))->click();
    const auto& kept = editor.templateController().arrangedObjects();
    EXPECT_NE(std::find(kept.begin(), kept.end(), own), kept.end());

    // Quitting while a file is processed.
    window.showFilesPanel();
    QDir().mkpath(home.path() + QStringLiteral("/music"));
    const QString song = home.path() + QStringLiteral("/music/01 Song.wav");
    QFile(song).open(QIODevice::WriteOnly);
    window.addPaths({song});
    window.action(QStringLiteral("start"))->trigger();
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard lock(shared->mutex);
      return shared->held == 1;
    }));
    shooter->name = QStringLiteral("question-quit-while-processing");
    EXPECT_FALSE(delegate.applicationShouldTerminate());
    EXPECT_TRUE(delegate.processor().isProcessing());
    shared->release();
    ASSERT_TRUE(waitFor([&] { return !delegate.processor().isProcessing(); }));

    // The sheets of the window's own: each pictured with its default (the button with the
    // keyboard) marked, then answered with Return and Escape, which must keep what they ask about.
    const auto shootSheet = [&](QWidget* sheet, const QString& name) {
      EXPECT_TRUE(waitFor([&] { return sheet->windowHandle() && sheet->windowHandle()->isExposed(); })) << qPrintable(name);
      for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      const bool onScreen = QGuiApplication::platformName() == QLatin1String("xcb");
      const QPixmap shot = onScreen ? sheet->screen()->grabWindow(sheet->winId()) : sheet->grab();
      const QString folder = QStringLiteral(VL_BUILD_DIR "/screenshots");
      QDir().mkpath(folder);
      const QString file = folder + u'/' + name + (onScreen ? QStringLiteral("-xvfb.png") : QStringLiteral("-offscreen.png"));
      EXPECT_TRUE(shot.save(file)) << qPrintable(name);
      std::printf("screenshot (%s): %s\n", qPrintable(QGuiApplication::platformName()), qPrintable(file));
      auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
      return focused ? focused->objectName() : QString();
    };
    // Replace the originals, from the preferences: Cancel has the keyboard.
    window.showPreferencesPanel();
    auto& preferences = VLPanelControllers::of(window)->preferencesController();
    preferences.selectSectionWithIdentifier(QStringLiteral("output folder"));
    preferences.outputOptionsMatrix()->button(2)->click();
    ASSERT_TRUE(preferences.confirmReplaceOriginalsWC());
    // The sheet goes once it is answered: held so that its end is seen, not read after it.
    const QPointer<QWidget> replace = preferences.confirmReplaceOriginalsWC()->window();
    QApplication::setActiveWindow(replace);
    EXPECT_EQ(shootSheet(replace, QStringLiteral("question-replace-originals")), QStringLiteral("cancelButton"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return !replace || !replace->isVisible(); }));
    EXPECT_NE(defaults->integerForKey("output option"), 2) << "Return kept the originals";
    // Duplicate a template: not destructive, Duplicate is its default.
    window.showTemplatePanel();
    editor.templateController().setSelectionIndex(0);
    editor.duplicateTemplateAction();
    QApplication::setActiveWindow(editor.duplicateWindow());
    EXPECT_EQ(shootSheet(editor.duplicateWindow(), QStringLiteral("question-duplicate-template")),
              QStringLiteral("confirmDuplicateButton"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !editor.duplicateWindow()->isVisible(); }));
    EXPECT_FALSE(editor.duplicateTemplate()) << "Escape added no copy";

    const char* asked[] = {"question-reset-totals", "question-reset-achievements", "question-remove-template",
                           "question-quit-while-processing"};
    ASSERT_EQ(shooter->seen.size(), std::size(asked));
    for (std::size_t i = 0; i < std::size(asked); ++i) {
      const auto& s = shooter->seen[i];
      EXPECT_EQ(s.name, QString::fromLatin1(asked[i]));
      EXPECT_TRUE(s.saved) << asked[i];
      EXPECT_EQ(s.defaultButton, QStringLiteral("Cancel")) << asked[i];
      EXPECT_GE(s.width, 420) << asked[i];
    }
  }
  setDefaultEnhancerFactory(nullptr);
  setFileItemServices(nullptr);
  UserDefaults::setStandard(nullptr);
}

}  // namespace
}  // namespace vl::ui
