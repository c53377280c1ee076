// The main window: its panels, growth, menu titles, the lock, drag feedback, overlays and the
// small window classes.
#include "ShellFixture.h"

#include <vlui/FileList.h>
#include <vlui/MainQueuePump.h>
#include <vlui/OutputSettings.h>
#include <vlui/Utilities.h>
#include <vlui/WaveformView.h>
#include <vlui/ProcessFilesPane.h>
#include <vlui/Theme.h>
#include <vlui/ThemedTable.h>
#include <vlui/ViewController.h>

#include <vlpipeline/NotificationCenter.h>
#include <vlpipeline/Processor.h>
#include <vlplatform/Dispatch.h>
#include <vlplatform/Log.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QGraphicsBlurEffect>
#include <QLabel>
#include <QListView>
#include <QFileDialog>
#include <QIntValidator>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QRegularExpression>
#include <QTest>
#include <QMimeData>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QStackedWidget>
#include <QUrl>

#include <QElapsedTimer>

#include <atomic>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <cmath>
#include <thread>
#include <set>

namespace vl::ui {
namespace {

using vl::pipeline::VLFile;

class MainWindowTest : public test::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    window_->logPage = [this](const QString& page) { pages_ << page; };
    window_->setShowsHiddenPreferences = [this](bool shows) { hidden_.push_back(shows); };
  }
  // Shows the window at 900 × 600 and makes it the active one: window shortcuts answer there only.
  bool showActive() {
    window_->resize(900, 600);
    window_->show();
    if (!QTest::qWaitForWindowExposed(window_)) return false;
    QApplication::setActiveWindow(window_);
    return QTest::qWaitFor([this] { return QApplication::activeWindow() == window_; });
  }
  QStringList pages_;
  std::vector<bool> hidden_;
};

TEST_F(MainWindowTest, GrowingToThePanelsMinimumKeepsTheTopLeftCorner) {
  // At least 850 by 500; taller only where the list would otherwise show fewer than five rows.
  const QSize minimum = window_->filesPanelMinimumSize();
  EXPECT_EQ(minimum.width(), 850);
  EXPECT_GE(minimum.height(), 500);
  struct Case {
    QSize before;
    QSize after;
  } cases[] = {
      {{900, 400}, {900, minimum.height()}},  // too low: grows downward
      {{800, 450}, minimum},
      {{1000, 900}, {1000, 900}},  // larger: keeps its frame
  };
  window_->show();
  for (const auto& c : cases) {
    window_->showTemplatePanel();
    window_->setMinimumSize(0, 0);
    window_->resize(c.before);
    window_->move(40, 30);
    window_->showFilesPanel();
    EXPECT_EQ(window_->size(), c.after);
    EXPECT_EQ(window_->pos(), QPoint(40, 30));
    EXPECT_EQ(window_->minimumSize(), minimum);  // set either way
  }
  window_->showPreferencesPanel();
  EXPECT_EQ(window_->minimumSize(), QSize(850, 680));
  EXPECT_GE(window_->height(), 680);
}

TEST_F(MainWindowTest, PanelsSwitchWithTheirButtonsAndPages) {
  EXPECT_EQ(window_->currentPanel(), "files");
  EXPECT_TRUE(window_->fileTableVisible());
  std::vector<bool> told;
  QObject::connect(window_, &VLMainWindow::fileTableVisibleChanged, [&told](bool visible) { told.push_back(visible); });
  window_->showFilesPanel();  // already shown: no page logged
  EXPECT_TRUE(pages_.isEmpty());
  struct Step {
    void (VLMainWindow::*show)();
    const char* panel;
    const char* logged;
  } steps[] = {
      {&VLMainWindow::showTemplatePanel, "template", "Edit Templates"},
      {&VLMainWindow::showTemplatePanel, "template", "Edit Templates"},  // every time
      {&VLMainWindow::showFilesPanel, "files", "Process"},
      {&VLMainWindow::showPreferencesPanel, "preferences", "Settings"},
  };
  // The call goes through a local pointer: GCC 12's -fsanitize=vptr checks a member-function
  // pointer call on a member of a polymorphic class (here the fixture's window_) against a wrong
  // address and reports a valid object as having an invalid vptr.
  VLMainWindow* const window = window_;
  for (const auto& s : steps) {
    pages_.clear();
    (window->*s.show)();
    EXPECT_EQ(window_->currentPanel(), s.panel);
    EXPECT_EQ(pages_, QStringList{s.logged});
    for (const char* panel : {"files", "template", "preferences"})
      EXPECT_EQ(window_->panelButton(panel)->isChecked(), QString(panel) == s.panel) << panel;
    EXPECT_EQ(window_->fileTableVisible(), QString(s.panel) == "files");
  }
  EXPECT_EQ(told, (std::vector<bool>{false, true, false}));  // switches only
  // The buttons switch too.
  window_->panelButton("template")->click();
  EXPECT_EQ(window_->currentPanel(), "template");
}

TEST_F(MainWindowTest, CtrlAltAloneShowsTheHiddenPreferences) {
  struct Case {
    Qt::KeyboardModifiers held;
    bool shows;
  } cases[] = {
      {Qt::ControlModifier | Qt::AltModifier, true},
      {Qt::ControlModifier | Qt::AltModifier | Qt::KeypadModifier, true},
      {Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, false},
      {Qt::ControlModifier, false},
      {Qt::AltModifier, false},
      {Qt::NoModifier, false},
  };
  for (const auto& c : cases) {
    hidden_.clear();
    window_->keyboardModifiers = [&c] { return c.held; };
    window_->showPreferencesPanel();
    EXPECT_EQ(hidden_, std::vector<bool>{c.shows}) << int(c.held);
  }
  EXPECT_TRUE(window_->action("showPreferencesPanel")->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Comma)));
}

TEST_F(MainWindowTest, MenuTitlesFollowTheAudioViewAndFullScreen) {
  QAction* audio = window_->action("toggleWaveformView");
  QAction* full = window_->action("toggleFullScreen");
  ASSERT_TRUE(audio && full);
  window_->validateMenuItems();
  EXPECT_EQ(audio->text(), "Hide Audio View");
  audio->trigger();
  EXPECT_EQ(audio->text(), "Show Audio View");
  EXPECT_EQ(defaults_->integerForKey("show processing info"), 0);
  audio->trigger();
  EXPECT_EQ(audio->text(), "Hide Audio View");
  EXPECT_EQ(defaults_->integerForKey("show processing info"), 1);

  window_->show();
  EXPECT_EQ(full->text(), "Enter Full Screen");
  full->trigger();
  EXPECT_EQ(full->text(), "Exit Full Screen");
  full->trigger();
  EXPECT_EQ(full->text(), "Enter Full Screen");
  for (QAction* a : {audio, full}) EXPECT_TRUE(a->isEnabled());
}

TEST_F(MainWindowTest, EveryMenuCommandHasAShortcut) {
  std::set<QKeySequence> used;
  for (QAction* a : window_->menuBar()->findChildren<QAction*>()) {
    if (a->menu() || a->isSeparator() || a->objectName().isEmpty()) continue;
    ASSERT_FALSE(a->shortcuts().isEmpty()) << a->objectName().toStdString();
    for (const auto& key : a->shortcuts()) EXPECT_TRUE(used.insert(key).second) << key.toString().toStdString();
  }
  EXPECT_GE(used.size(), 18u);
}

TEST_F(MainWindowTest, AMissingAboutBoxIsLogged) {
  vl::log::Capture capture;
  window_->action("showAboutBox")->trigger();
  EXPECT_TRUE(capture.contains("showAboutBox: _aboutBoxController is nil. This is a serious error. What happened?"));
  int shown = 0;
  window_->showAboutBox = [&shown] { ++shown; };
  window_->action("showAboutBox")->trigger();
  EXPECT_EQ(shown, 1);
}

QMimeData* fileDrag(const QString& path) {
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(path)});
  return data;
}

TEST_F(MainWindowTest, DragFeedbackOverTheWindow) {
  window_->resize(900, 600);
  window_->show();
  window_->showTemplatePanel();
  std::unique_ptr<QMimeData> data(fileDrag(file("a.wav")));
  auto* split = window_->splitView();

  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window_, &enter);
  EXPECT_FALSE(enter.isAccepted()) << "the window answers no drag operation; the list takes the drop";
  EXPECT_EQ(window_->currentPanel(), "files");
  EXPECT_TRUE(split->isDragOver());
  EXPECT_TRUE(split->dragFrame()->isVisibleTo(split));

  // Leaving with the last point over the file area keeps the highlight; elsewhere it goes.
  const QPoint overList = split->mapTo(window_, split->rect().center());
  struct Case {
    QPoint last;
    bool stays;
  } cases[] = {{overList, true}, {QPoint(2, 2), false}};
  for (const auto& c : cases) {
    split->setDragOver(true);
    window_->draggingExited(c.last);
    EXPECT_EQ(split->isDragOver(), c.stays);
  }
}

// The window's Tab stops, in the order Tab reaches them; the names of those that look the same with
// the focus as without it (by no more than a shade, 64 of 255 in a channel). `sawStart` tells
// whether Start was among them.
std::vector<std::string> tabStopsWithoutAFocusMark(VLMainWindow* window, bool* sawStart, std::size_t* count) {
  std::vector<QWidget*> stops;
  for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
    if (window->isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
        !VLMainWindow::isWebContent(w) && std::find(stops.begin(), stops.end(), w) == stops.end())
      stops.push_back(w);
  *count = stops.size();
  const auto name = [](QWidget* w) {
    return (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName()).toStdString();
  };
  std::vector<std::string> unmarked;
  *sawStart = false;
  for (QWidget* w : stops) {
    *sawStart = *sawStart || w == window->startButton();
    w->clearFocus();
    QCoreApplication::processEvents();
    const QImage plain = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    w->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    if (!w->hasFocus()) {
      unmarked.push_back(name(w) + " (takes no focus)");
      continue;
    }
    const QImage focused = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (plain.size() != focused.size()) {
      unmarked.push_back(name(w) + " (changes its size with the focus)");
      continue;
    }
    int most = 0;
    for (int y = 0; y < plain.height(); ++y)
      for (int x = 0; x < plain.width(); ++x) {
        const QRgb a = plain.pixel(x, y), b = focused.pixel(x, y);
        most = std::max({most, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
      }
    if (most < 64) unmarked.push_back(name(w));
  }
  return unmarked;
}

std::string namesOfStops(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// START PROCESSING showed no focus mark (16/255 at most at its edge) and the three gauges were Tab
// stops with no mark at first start. Every Tab stop of the files panel now looks different with
// the focus, by more than a shade.
TEST_F(MainWindowTest, EveryTabStopShowsThatItHasTheFocus) {
  window_->addPaths({file("a.wav")});
  ASSERT_TRUE(showActive());
  QCoreApplication::processEvents();
  bool sawStart = false;
  std::size_t count = 0;
  const auto unmarked = tabStopsWithoutAFocusMark(window_, &sawStart, &count);
  ASSERT_GE(count, 4u);
  EXPECT_TRUE(unmarked.empty()) << "no mark with the focus: " << namesOfStops(unmarked);
  EXPECT_TRUE(sawStart) << "Start is a Tab stop once there are files";
}

// With an empty list one Tab stop showed no focus mark. The neighbour of the case above: every
// Tab stop of the window before any file is added shows it too.
TEST_F(MainWindowTest, WithAnEmptyListEveryTabStopShowsThatItHasTheFocus) {
  ASSERT_TRUE(showActive());
  QCoreApplication::processEvents();
  bool sawStart = false;
  std::size_t count = 0;
  const auto unmarked = tabStopsWithoutAFocusMark(window_, &sawStart, &count);
  ASSERT_GE(count, 2u);
  EXPECT_TRUE(unmarked.empty()) << "no mark with the focus: " << namesOfStops(unmarked);
}

// The window took drags itself and added files dropped anywhere on it (on the panel buttons, on
// the gauges). It answers no drag operation now: a drop beside the list adds nothing, and the
// list's table takes the drop.
TEST_F(MainWindowTest, OnlyTheListTakesADrop) {
  ASSERT_TRUE(showActive());
  std::unique_ptr<QMimeData> data(fileDrag(file("dropped.wav")));
  QWidget* beside = window_->panelButton(QStringLiteral("files"));
  const QPoint overButtons = beside->mapTo(window_, beside->rect().center());
  QDropEvent onWindow(overButtons, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window_, &onWindow);
  EXPECT_FALSE(onWindow.isAccepted());
  EXPECT_EQ(window_->fileListModel()->rowCount(), 0);
  EXPECT_FALSE(window_->splitView()->isDragOver());

  QWidget* list = window_->fileTable()->viewport();
  QDragEnterEvent enter(list->rect().center(), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent onList(QPointF(list->rect().center()), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list, &onList);
  EXPECT_TRUE(onList.isAccepted());
  EXPECT_EQ(window_->fileListModel()->rowCount(), 1);
}

// The assistant's last page says files are dropped on the list, but it covers the list and
// refused a drop at every point of itself (accept 0). Its last page now takes a drop from
// outside as the list does, the files go to the list and the assistant closes on it; the pages
// before, a row of the list and a locked window still take nothing.
TEST_F(MainWindowTest, TheAssistantsLastPageTakesADropOfFilesAndHandsThemToTheList) {
  ASSERT_TRUE(showActive());
  std::unique_ptr<QMimeData> data(fileDrag(file("dropped.wav")));
  window_->showTutorial();
  QPointer<VLSetupViewController> setup = window_->setupController();
  ASSERT_TRUE(setup);
  QWidget* assistant = setup->view();
  // Over the widget at `point` of the assistant, as the platform's drag delivers it: entering
  // goes to the deepest widget, the drop to the one that took the drag.
  const auto enterAt = [&](QPoint point, const QMimeData* mime) {
    QWidget* under = assistant->childAt(point);
    if (!under) under = assistant;
    QDragEnterEvent enter(under->mapFrom(assistant, point), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(under, &enter);
    return enter.isAccepted();
  };
  const auto dropAt = [&](QPoint point, const QMimeData* mime) {
    QDropEvent drop(QPointF(point), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(assistant, &drop);
    return drop.isAccepted();
  };
  const QPoint centre = assistant->rect().center();
  // The first page is about the output: a drop there adds nothing.
  EXPECT_FALSE(enterAt(centre, data.get()));
  EXPECT_FALSE(dropAt(centre, data.get()));
  EXPECT_EQ(window_->fileListModel()->rowCount(), 0);

  for (int page = 0; page < 3; ++page) {
    setup->nextButton()->click();
    setup->finishAnimations();
  }
  ASSERT_EQ(setup->shownView()->objectName(), QStringLiteral("pageView4"));
  // Every point of it takes the drag: its heading and text, the page title, the empty middle.
  const QWidget* page = setup->shownView();
  std::vector<QPoint> points = {centre, QPoint(assistant->width() / 2, 30), QPoint(10, assistant->height() / 2)};
  for (const QLabel* label : page->findChildren<QLabel*>()) points.push_back(label->mapTo(assistant, label->rect().center()));
  for (const QPoint& point : points) EXPECT_TRUE(enterAt(point, data.get())) << point.x() << "," << point.y();

  // Nothing that is not a file from outside.
  QMimeData words;
  words.setText(QStringLiteral("not a file"));
  EXPECT_FALSE(enterAt(centre, &words));
  EXPECT_FALSE(dropAt(centre, &words));
  EXPECT_EQ(window_->fileListModel()->rowCount(), 0);

  // A drag of the files again, entering and dropped.
  ASSERT_TRUE(enterAt(centre, data.get()));
  EXPECT_TRUE(dropAt(centre, data.get()));
  EXPECT_EQ(window_->fileListModel()->rowCount(), 1);
  EXPECT_EQ(window_->currentPanel(), "files");
  setup->finishAnimations();
  EXPECT_EQ(window_->setupController(), nullptr) << "the assistant closes on the list";

  // Locked, the last page takes nothing either.
  window_->showTutorial();
  setup = window_->setupController();
  ASSERT_TRUE(setup);
  assistant = setup->view();
  for (int page = 0; page < 3; ++page) {
    setup->nextButton()->click();
    setup->finishAnimations();
  }
  std::unique_ptr<QMimeData> more(fileDrag(file("more.wav")));
  delegate_->disableInteraction();
  EXPECT_FALSE(enterAt(assistant->rect().center(), more.get()));
  EXPECT_FALSE(dropAt(assistant->rect().center(), more.get()));
  EXPECT_EQ(window_->fileListModel()->rowCount(), 1);
}

TEST_F(MainWindowTest, TheLockFreezesTheWindowForGood) {
  window_->show();
  window_->showPreferencesPanel();
  delegate_->disableInteraction();
  EXPECT_TRUE(delegate_->isInteractionDisabled());
  EXPECT_EQ(window_->currentPanel(), "files");
  QWidget* superview = window_->tabView()->parentWidget();
  auto* blur = qobject_cast<QGraphicsBlurEffect*>(superview->graphicsEffect());
  ASSERT_TRUE(blur);
  EXPECT_DOUBLE_EQ(blur->blurRadius(), 5.0);
  for (QWidget* w : superview->findChildren<QWidget*>()) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();

  // Drops give no highlight and are not taken, on the window or on the list.
  std::unique_ptr<QMimeData> data(fileDrag(file("b.wav")));
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window_, &enter);
  EXPECT_FALSE(enter.isAccepted());
  EXPECT_FALSE(window_->splitView()->isDragOver());
  EXPECT_FALSE(window_->fileListModel()->canDropMimeData(data.get(), Qt::CopyAction, -1, -1, {}));
  EXPECT_FALSE(window_->processFilesPane()->processor().validateMenuItem(vl::pipeline::VLProcessor::Action::RevealSelectedFile));
}

TEST_F(MainWindowTest, AnOverlayCoversTheWindowAtOnce) {
  struct Panel : brv::BRVSlideUpPanelController {
    std::unique_ptr<QWidget> widget = std::make_unique<QWidget>();
    long style = VLWindow::kStyleOverlay;
    QWidget* view() override { return widget.get(); }
    long presentationStyle() const override { return style; }
  };
  window_->resize(900, 600);
  window_->show();
  QCoreApplication::processEvents();
  QWidget* content = window_->centralWidget();
  const QRect before = content->geometry();
  auto overlay = std::make_shared<Panel>();
  window_->presentSlideUpPanelController(overlay);
  EXPECT_FALSE(window_->isAnimating());
  ASSERT_EQ(window_->topSlideUpPanelControllers().size(), 1u);
  EXPECT_EQ(overlay->widget->geometry(), QRect(QPoint(0, 0), before.size()));
  EXPECT_EQ(content->geometry(), QRect(QPoint(0, 0), before.size()));  // the main view stays

  window_->dismissSlideUpPanelController(overlay);
  EXPECT_TRUE(window_->isAnimating());  // leaves after the usual time
  EXPECT_EQ(window_->topSlideUpPanelControllers().size(), 1u);
  window_->finishAnimations();
  EXPECT_TRUE(window_->slideUpPanelControllers().empty());
  EXPECT_EQ(window_->centralWidget(), content);

  // A bottom panel of the application's window slides as the toolkit's does.
  auto bottom = std::make_shared<Panel>();
  bottom->style = VLWindow::kStyleBottom;
  bottom->widget->resize(10, 60);
  window_->presentSlideUpPanelController(bottom);
  window_->finishAnimations();
  EXPECT_EQ(bottom->widget->geometry(), QRect(0, before.height() - 60, before.width(), 60));
  EXPECT_EQ(content->geometry().height(), before.height() - 60);
}

TEST_F(MainWindowTest, ReachableOnceAtLaunchWithoutNetworkInformation) {
  ASSERT_TRUE(delegate_->applicationDidFinishLaunching());
  EXPECT_EQ(reachable_, 0);  // on the main queue, not inline
  vl::dispatch::mainQueue().drainUntil([this] { return reachable_ > 0; }, std::chrono::seconds(5));
  EXPECT_EQ(reachable_, 1);
  delegate_->startReachabilityMonitor();
  vl::dispatch::mainQueue().drain();
  EXPECT_EQ(reachable_, 1);
}

// --- keys, file panels, batch progress, waveforms ---------------------------------------------

// A template field holding text it cannot take ("-") lost its edit unseen when the user switched
// panels: the switch now gives way to it, and goes ahead once the text can be taken.
TEST_F(MainWindowTest, APanelSwitchWaitsForAFieldThatCannotTakeItsText) {
  ASSERT_TRUE(showActive());
  window_->showTemplatePanel();
  auto* field = new QLineEdit(window_->tabView()->currentWidget());
  field->setValidator(new QIntValidator(0, 10, field));
  field->show();
  field->setFocus();
  ASSERT_TRUE(field->hasFocus());
  int finished = 0;
  QObject::connect(field, &QLineEdit::editingFinished, [&finished] { ++finished; });
  field->setText(QStringLiteral("-"));
  window_->showFilesPanel();
  EXPECT_EQ(window_->currentPanel(), "template");
  window_->showPreferencesPanel();
  EXPECT_EQ(window_->currentPanel(), "template");
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(finished, 0);
  field->setText(QStringLiteral("5"));
  window_->showFilesPanel();
  EXPECT_EQ(window_->currentPanel(), "files");
  EXPECT_EQ(finished, 1);
}

TEST_F(MainWindowTest, ReturnStartsOnlyWhereNoFieldIsBeingEdited) {
  ASSERT_TRUE(showActive());
  int starts = 0;
  QObject::connect(window_->action("start"), &QAction::triggered, [&starts] { ++starts; });

  // A field of the window: Return ends its edit and leaves the batch alone.
  auto* field = new QLineEdit(window_->processFilesPane()->view());
  field->show();
  field->setFocus();
  ASSERT_TRUE(field->hasFocus());
  int returned = 0;
  QObject::connect(field, &QLineEdit::returnPressed, [&returned] { ++returned; });
  QTest::keyClick(field, Qt::Key_Return);
  QTest::keyClick(field, Qt::Key_Enter);
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(returned, 2);

  // The template editor's fields are fields of the same window.
  window_->showTemplatePanel();
  QCoreApplication::processEvents();
  for (QLineEdit* edit : window_->tabView()->currentWidget()->findChildren<QLineEdit*>()) {
    if (!edit->isVisible() || edit->isReadOnly() || !edit->isEnabled()) continue;
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(starts, 0) << edit->objectName().toStdString();
    break;
  }

  // Elsewhere (the list), Return is the window's Start.
  window_->showFilesPanel();
  window_->fileTable()->setFocus();
  QTest::keyClick(window_->fileTable(), Qt::Key_Return);
  EXPECT_EQ(starts, 1);
  // A read-only field is no field being edited.
  field->setReadOnly(true);
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(starts, 2);
}

TEST_F(MainWindowTest, ReturnLeavesTheBatchAloneOnOtherPanelsAndOnControlsThatTakeIt) {
  ASSERT_TRUE(showActive());
  int starts = 0;
  QObject::connect(window_->action("start"), &QAction::triggered, [&starts] { ++starts; });

  // On the Templates and Preferences panels no Start button is shown: Return on a panel button,
  // a check box or a closed pop-up there never starts or cancels the batch out of sight.
  for (auto show : {&VLMainWindow::showTemplatePanel, &VLMainWindow::showPreferencesPanel}) {
    VLMainWindow* window = window_;
    (window->*show)();
    QCoreApplication::processEvents();
    QWidget* page = window->tabView()->currentWidget();
    std::vector<QWidget*> controls{window->panelButton(window->currentPanel())};
    // Check boxes and radio buttons (a push button would run its own command, a folder chooser
    // among them).
    for (auto* box : page->findChildren<QAbstractButton*>())
      if (box->isVisible() && box->isEnabled() && (qobject_cast<QCheckBox*>(box) || qobject_cast<QRadioButton*>(box)))
        controls.push_back(box);
    for (auto* combo : page->findChildren<QComboBox*>())
      if (combo->isVisible() && combo->isEnabled()) controls.push_back(combo);
    for (QWidget* control : controls) {
      if (!control) continue;
      control->setFocus();
      QTest::keyClick(control, Qt::Key_Return);
      if (auto* combo = qobject_cast<QComboBox*>(control)) combo->hidePopup();
      EXPECT_EQ(starts, 0) << window->currentPanel().toStdString() << " " << control->metaObject()->className() << " "
                           << control->objectName().toStdString();
    }
    // With nothing focused on that panel, Return is still not Start.
    window->setFocus();
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(starts, 0) << window->currentPanel().toStdString();
  }

  // On the Process Files panel a focused button answers Return itself.
  window_->showFilesPanel();
  QCoreApplication::processEvents();
  int added = 0;
  window_->choosePaths = [&added](bool) {
    ++added;
    return QStringList();
  };
  window_->processFilesPane()->addButton()->setFocus();
  QTest::keyClick(window_->processFilesPane()->addButton(), Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&added] { return added == 1; }));  // the button's animated click
  EXPECT_EQ(starts, 0);
  // The list is where Return is the window's Start.
  window_->fileTable()->setFocus();
  QTest::keyClick(window_->fileTable(), Qt::Key_Return);
  EXPECT_EQ(starts, 1);
}

// Delete, Backspace and Select All removed and selected rows of the list hidden behind another
// panel; only Return kept to the list's panel. They now answer on the list's panel alone.
TEST_F(MainWindowTest, DeleteBackspaceAndSelectAllLeaveTheHiddenListAlone) {
  ASSERT_TRUE(showActive());
  window_->addPaths({file(QStringLiteral("one.wav")), file(QStringLiteral("two.wav"))});
  ASSERT_EQ(window_->fileListModel()->rowCount(), 2);
  window_->fileTable()->selectRow(0);
  for (auto show : {&VLMainWindow::showTemplatePanel, &VLMainWindow::showPreferencesPanel}) {
    VLMainWindow* window = window_;
    (window->*show)();
    QCoreApplication::processEvents();
    QWidget* control = window->panelButton(window->currentPanel());
    ASSERT_TRUE(control);
    control->setFocus();
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace), QKeySequence(QKeySequence::SelectAll)}) {
      QTest::keySequence(control, key);
      EXPECT_EQ(window->fileListModel()->rowCount(), 2) << window->currentPanel().toStdString() << " " << key.toString().toStdString();
      EXPECT_EQ(window->fileTable()->selectionModel()->selectedRows().size(), 1)
          << window->currentPanel().toStdString() << " " << key.toString().toStdString();
    }
    // Chosen from the menu there, too, the commands leave the list as it is.
    window->action(QStringLiteral("selectAll"))->trigger();
    window->action(QStringLiteral("remove"))->trigger();
    EXPECT_EQ(window->fileListModel()->rowCount(), 2) << window->currentPanel().toStdString();
    EXPECT_EQ(window->fileTable()->selectionModel()->selectedRows().size(), 1);
  }
  // On the list's own panel they work.
  window_->showFilesPanel();
  QCoreApplication::processEvents();
  window_->fileTable()->setFocus();
  QTest::keySequence(window_->fileTable(), QKeySequence(QKeySequence::SelectAll));
  EXPECT_EQ(window_->fileTable()->selectionModel()->selectedRows().size(), 2);
  QTest::keyClick(window_->fileTable(), Qt::Key_Delete);
  EXPECT_EQ(window_->fileListModel()->rowCount(), 0);
}

// The list's context-menu commands ran as chosen, without the check the File menu's versions
// make again: Restore Original File on a row with nothing to restore overwrote its status.
TEST_F(MainWindowTest, TheListsContextMenuCommandsAreCheckedAgainWhenChosen) {
  ASSERT_TRUE(showActive());
  window_->addPaths({file(QStringLiteral("one.wav"))});
  ASSERT_EQ(window_->fileListModel()->rowCount(), 1);
  const auto row = window_->fileListModel()->fileAt(0);
  row->hasCheckedVLTag = true;  // looked up: not processed, no backup
  row->isProcessed = false;
  row->setStatus(VLFile::Finished);
  window_->fileTable()->selectRow(0);
  QAction* restore = window_->fileTable()->contextMenu()->findChild<QAction*>(QStringLiteral("restoreOriginalFile"));
  ASSERT_TRUE(restore);
  restore->setEnabled(true);  // as the menu last showed it
  restore->trigger();
  EXPECT_EQ(row->status(), VLFile::Finished);
}

// Tab used to walk the list cell by cell and wrap, so no control after it was reachable.
TEST_F(MainWindowTest, TabLeavesTheListForTheControlsBelowIt) {
  const QString music = home_.path() + QStringLiteral("/in");
  QDir().mkpath(music);
  for (const char* name : {"a.wav", "b.wav"}) {
    QFile f(music + u'/' + QString::fromLatin1(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(showActive());
  window_->addPaths({music + QStringLiteral("/a.wav"), music + QStringLiteral("/b.wav")});
  window_->fileTable()->setFocus();
  window_->fileTable()->selectRow(0);
  const std::vector<QWidget*> expected{window_->processFilesPane()->addButton(),
                                       window_->processFilesPane()->addFolderButton(), window_->templateChooser(),
                                       window_->startButton()};
  for (QWidget* next : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next)
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
  }
  EXPECT_TRUE(window_->fileTable()->selectionModel()->isRowSelected(0, {})) << "Tab left the selection alone";
}

// The Add Folders panel took one folder at a time.
TEST_F(MainWindowTest, TheFolderPanelTakesSeveralFoldersAtOnceAndNoFiles) {
  const QString parent = home_.path() + QStringLiteral("/crates");
  for (const char* name : {"House", "Techno"}) QDir().mkpath(parent + u'/' + QString::fromLatin1(name));
  QFile(parent + QStringLiteral("/notes.txt")).open(QIODevice::WriteOnly);
  const auto panel = VLMainWindow::makeFolderPanel(window_, parent);
  panel->show();
  auto* list = panel->findChild<QListView*>(QStringLiteral("listView"));
  ASSERT_TRUE(list);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 2; }, 10000))
      << "folders only: " << list->model()->rowCount(list->rootIndex());
  list->selectAll();
  static_cast<QDialog*>(panel.get())->accept();  // as the Choose button does
  QStringList chosen = panel->selectedFiles();
  chosen.sort();
  EXPECT_EQ(chosen, (QStringList{parent + QStringLiteral("/House"), parent + QStringLiteral("/Techno")}));
}

TEST_F(MainWindowTest, FilePanelsOfferAudioFilesOnceInEitherCaseAndOpenWhereTheUserWasLast) {
  const QString music = home_.path() + QStringLiteral("/HOME/Music");
  QDir().mkpath(music);
  auto choice = window_->fileChoice();
  ASSERT_EQ(choice.filters.size(), 2);
  // The name the panel shows names each type once and fits its menu; the patterns (one per
  // ending, not one per letter case as before, which doubled the list and cut it off) take
  // either case, as a native panel's case-sensitive matching needs.
  const QString filter = choice.filters[0];
  const QString name = filter.left(filter.indexOf(u'(')).trimmed();
  EXPECT_EQ(name, "Audio Files: MP3, M4A, WAV, AIF, AIFF, M4P, FLAC");
  EXPECT_LT(QFontMetrics(QApplication::font()).horizontalAdvance(name), 400);
  const QStringList patterns = filter.mid(filter.indexOf(u'(') + 1).chopped(1).split(u' ');
  EXPECT_EQ(patterns.size(), 7) << filter.toStdString();
  const auto taken = [&patterns](const QString& file) {
    for (const QString& p : patterns)
      if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(p)).match(file).hasMatch()) return true;
    return false;
  };
  for (const char* name : {"a.mp3", "B.MP3", "c.Flac", "d.m4a", "e.M4P", "f.wav", "g.AIF", "h.aiff"})
    EXPECT_TRUE(taken(QString::fromLatin1(name))) << name;
  for (const char* name : {"notes.txt", "a.mp4", "cover.jpg"}) EXPECT_FALSE(taken(QString::fromLatin1(name))) << name;
  EXPECT_EQ(choice.filters[1], "All Files (*)");
  EXPECT_EQ(QDir(choice.directory).canonicalPath(), QDir(music).canonicalPath());

  // Files chosen in a folder: the next panel opens there; a chosen folder: at its parent.
  const QString song = file(QStringLiteral("album/one.wav"));
  window_->choosePaths = [&song](bool) { return QStringList{song}; };
  window_->addFiles();
  EXPECT_EQ(window_->fileChoice().directory, QFileInfo(song).absolutePath());
  window_->choosePaths = [this](bool) { return QStringList{home_.path() + QStringLiteral("/in/album")}; };
  window_->addFolder();
  EXPECT_EQ(window_->fileChoice().directory, home_.path() + QStringLiteral("/in"));
  // A remembered folder that is gone: the Music folder again.
  QDir(home_.path() + QStringLiteral("/in")).removeRecursively();
  EXPECT_EQ(QDir(window_->fileChoice().directory).canonicalPath(), QDir(music).canonicalPath());
}

TEST_F(MainWindowTest, TheOutputFolderPanelOpensAtTheCurrentOutputFolder) {
  const QString current = home_.path() + QStringLiteral("/out/current");
  QDir().mkpath(current);
  storeFolderBookmark(*defaults_, output::kOutputFolderKey, current);
  QString openedAt;
  setFolderChooserAt([&openedAt](QWidget*, const QString&, const QString& start) {
    openedAt = start;
    return std::optional<QString>();
  });
  EXPECT_FALSE(chooseFolderBookmark(window_, *defaults_, output::kOutputFolderKey, "Choose Output Folder"));
  EXPECT_EQ(openedAt, current);
  // None stored yet: the home folder.
  defaults_->removeObject(output::kOutputFolderKey);
  chooseFolderBookmark(window_, *defaults_, output::kOutputFolderKey, "Choose Output Folder");
  EXPECT_EQ(openedAt, QDir::homePath());
  setFolderChooserAt({});
}

// An output folder other users can write was chosen without a word (the log alone said it at
// the next start). It is still taken, and the user is told so where he chose it.
TEST_F(MainWindowTest, ChoosingAnOutputFolderOthersCanWriteSaysSoInTheWindow) {
  struct Recording : brv::AlertPresenter {
    std::vector<brv::Alert> shown;
    int runModal(const brv::Alert& alert) override {
      shown.push_back(alert);
      return 0;
    }
  };
  auto presenter = std::make_shared<Recording>();
  setFolderAlertPresenter(presenter);
  const QString shared = home_.path() + QStringLiteral("/shared"), own = home_.path() + QStringLiteral("/own");
  QDir().mkpath(shared);
  QDir().mkpath(own);
  QFile::setPermissions(shared, QFileDevice::Permissions(0x7777));
  QFile::setPermissions(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QString chosen;
  setFolderChooserAt([&chosen](QWidget*, const QString&, const QString&) { return std::optional<QString>(chosen); });
  struct Case {
    QString folder;
    const char* key;
    bool told;
  } cases[] = {{own, output::kOutputFolderKey, false},
               {shared, output::kOutputFolderKey, true},
               {shared, output::kBackupFolderKey, false}};  // refused where it is used, with its alert
  for (const Case& c : cases) {
    presenter->shown.clear();
    chosen = c.folder;
    EXPECT_TRUE(chooseFolderBookmark(window_, *defaults_, c.key, "Choose Folder"));
    EXPECT_EQ(urlForBookmark(QString::fromStdString(defaults_->stringForKey(c.key).value_or(""))), c.folder);
    ASSERT_EQ(presenter->shown.size(), c.told ? 1u : 0u) << c.folder.toStdString() << ' ' << c.key;
    if (!c.told) continue;
    EXPECT_EQ(presenter->shown[0].messageText, "Other users can write into the output folder");
    EXPECT_NE(presenter->shown[0].informativeText.find(shared.toStdString()), std::string::npos);
  }
  setFolderChooserAt({});
  setFolderAlertPresenter(nullptr);
}

TEST(BatchProgressText, SaysHowFarAndHowLong) {
  struct Case {
    VLBatchProgress progress;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{0, 300, 0.0, 2, std::nullopt, true}, "0 of 300 files done"},
      {{12, 300, 0.04, 10, 240.0, true}, "12 of 300 files done  \u00B7  About 4 min left"},
      {{299, 300, 0.999, 600, 20.0, true}, "299 of 300 files done  \u00B7  Less than a minute left"},
      {{1, 300, 0.01, 60, 5400.0, true}, "1 of 300 files done  \u00B7  About 1 h 30 min left"},
      {{0, 1, 0.3, 2, std::nullopt, true}, "0 of 1 file done"},
      {{300, 300, 1.0, 185, std::nullopt, false}, "Done: 300 files in 3 min"},
      {{1, 1, 1.0, 12, std::nullopt, false}, "Done: 1 file in 12 s"},
      {{12, 300, 0.04, 30, std::nullopt, false}, "Stopped after 12 of 300 files"},
      // What was done, not what ended: these files ended without a result.
      {{6, 6, 1.0, 1, std::nullopt, false, 2}, "Done: 4 of 6 files processed in 1 s  \u00B7  2 not processed"},
      {{3, 3, 1.0, 0, std::nullopt, false, 3}, "Done: 0 of 3 files processed in 0 s  \u00B7  3 not processed"},
      {{3, 6, 0.5, 20, 20.0, true, 1}, "3 of 6 files done  \u00B7  Less than a minute left  \u00B7  1 not processed"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.progress.text(), QString::fromUtf8(c.text)) << c.text;
}

namespace {

// A batch whose truth is known: files of given lengths, a number of tasks taking them in turn,
// and for each pass the wall seconds it takes per second of audio. Time is the simulation's own,
// in steps; the estimate is fed what the window feeds it (statuses, render positions, the ends
// of passes) and asked at every step.
struct SimulatedBatch {
  std::vector<double> seconds;  // each file's audio
  int tasks = 8;
  int cores = 2;                        // the tasks share them: fewer tasks than cores run slower
  double cost[3] = {0.03, 0.12, 0.06};  // processor seconds per audio second of passes one to three
  double step = 0.25;

  struct File {
    std::int64_t status = VLFile::ReadyToProcess;
    int pass = 0;
    double position = 0;
    double passStarted = 0;
    double done = 0;  // processor seconds the pass has had
  };
  // Runs from `from` (the files' states as they are) until the batch ends or `until` (the clock);
  // `ask` sees the clock and the estimate's view after every step. Returns the clock at the end.
  double run(std::vector<File>& files, VLBatchEstimate& estimate, double from, double until,
             const std::function<void(double now, const std::vector<VLBatchEstimate::File>&)>& ask) const {
    double now = from;
    const auto running = [&] {
      return int(std::count_if(files.begin(), files.end(), [](const File& f) { return f.pass > 0; }));
    };
    const auto snapshot = [&] {
      std::vector<VLBatchEstimate::File> shown;
      for (std::size_t i = 0; i < files.size(); ++i)
        shown.push_back({seconds[i], files[i].status, files[i].pass, files[i].position});
      return shown;
    };
    for (;;) {
      // Free tasks take the next files.
      for (auto& f : files)
        if (running() < tasks && f.status == VLFile::ReadyToProcess) {
          f.status = VLFile::Analyzing;
          f.pass = 1;
          f.position = 0;
          f.passStarted = now;
          f.done = 0;
        }
      if (running() == 0 || now >= until) return now;
      now += step;
      const double share = std::min(1.0, double(cores) / running());
      for (std::size_t i = 0; i < files.size(); ++i) {
        File& f = files[i];
        if (f.pass == 0) continue;
        const double took = cost[f.pass - 1] * seconds[i];
        f.done += step * share;
        if (f.done < took) {
          f.position = seconds[i] * f.done / took;
          continue;
        }
        estimate.passEnded(f.pass, seconds[i], now - f.passStarted);
        f.passStarted = now;
        f.position = 0;
        f.done = 0;
        if (f.pass == 3) {
          f.pass = 0;
          f.status = VLFile::Finished;
        } else {
          ++f.pass;
          f.status = f.pass == 2 ? VLFile::Adjusting : VLFile::Writing;
        }
      }
      ask(now, snapshot());
    }
  }
};

// The error of the estimate against the time really left, as a fraction of it, at each share of
// the batch's time from 20 % on (while at least a minute is left, where the words are minutes).
std::map<int, double> estimateErrors(const SimulatedBatch& batch, bool stopAndResume, int untilPercent = 100) {
  const auto dryRun = [&batch](std::vector<SimulatedBatch::File> files, double from) {
    VLBatchEstimate unused;
    return batch.run(files, unused, from, 1e9, [](double, const auto&) {});
  };
  std::vector<SimulatedBatch::File> files(batch.seconds.size());
  const double total = dryRun(files, 0);
  // The batch's time (its pauses left out) and the time it really has left, for a clock reading.
  double paused = 0, ends = total, batchTime = total;
  std::map<int, double> worst;
  VLBatchEstimate estimate;
  double runStarted = 0;
  const auto ask = [&](double now, const std::vector<VLBatchEstimate::File>& shown) {
    VLBatchProgress progress;
    estimate.measure(shown, now, true, progress);
    const double left = ends - now;
    const int percent = int(std::floor(100 * (now - paused) / batchTime));
    if (percent < 20 || left < 60) return;
    if (percent > untilPercent) return;
    if (!progress.secondsLeft) {
      // Saying nothing is only for the first moments of a run, until a file has ended in it.
      if (now - runStarted > 0.25 * batchTime) worst[percent] = std::max(worst[percent], 1.0);
      return;
    }
    worst[percent] = std::max(worst[percent], std::abs(*progress.secondsLeft - left) / left);
  };
  if (!stopAndResume) {
    batch.run(files, estimate, 0, 1e9, ask);
    return worst;
  }
  // Stopped at 45 % of the batch's time; the running files start again at Resume, 100 s later.
  const double stop = batch.run(files, estimate, 0, 0.45 * total, ask);
  for (auto& f : files)
    if (f.pass > 0) f = {};
  VLBatchProgress before;
  {
    std::vector<VLBatchEstimate::File> shown;
    for (std::size_t i = 0; i < files.size(); ++i) shown.push_back({batch.seconds[i], files[i].status, 0, 0});
    estimate.measure(shown, stop, false, before);
  }
  paused = 100;
  runStarted = stop + paused;
  const double rest = dryRun(files, runStarted) - runStarted;
  ends = runStarted + rest;
  batchTime = stop + rest;
  estimate.started = runStarted;
  estimate.doneBefore = before.done;
  estimate.behindBefore = before.endedFraction;
  batch.run(files, estimate, runStarted, 1e9, ask);
  return worst;
}

}  // namespace

// The time estimate said about half the truth for the first half of a batch and for a minute
// after Resume: a running file counted as far as its displayed progress, a timer that runs ahead
// of the audio. The estimate now follows the audio the passes have rendered and what each pass
// takes, and stays within a quarter of the time really left from 20 % of the batch on.
TEST(BatchEstimate, TheTimeLeftIsWithinAQuarterOfTheTruthFromAFifthOfTheBatchOn) {
  SimulatedBatch batch;
  for (int i = 0; i < 40; ++i) batch.seconds.push_back(150 + (i * 37) % 200);
  // With no more tasks than cores, the last file runs alone on one core at the end, which the rate
  // of the run does not foresee: that case is held to the quarter up to 90 % of the batch.
  const struct {
    const char* name;
    int tasks;
    bool stopAndResume;
    int untilPercent;
  } cases[] = {{"40 files on 8 tasks, 2 cores", 8, false, 100},
               {"40 files on 2 tasks, 2 cores", 2, false, 90},
               {"stopped at 45 % and resumed", 8, true, 100}};
  for (const auto& c : cases) {
    batch.tasks = c.tasks;
    const auto errors = estimateErrors(batch, c.stopAndResume, c.untilPercent);
    ASSERT_FALSE(errors.empty()) << c.name;
    for (const auto& [percent, error] : errors) EXPECT_LE(error, 0.25) << c.name << " at " << percent << " %";
    for (int at : {20, 50, 90})
      if (errors.count(at)) std::printf("%s: error at %d %%: %.1f %%\n", c.name, at, 100 * errors.at(at));
  }
  // Files of one length on as many tasks: they run in waves, every pass of a wave at once.
  SimulatedBatch waves;
  waves.seconds.assign(40, 240);
  const auto errors = estimateErrors(waves, false);
  for (const auto& [percent, error] : errors) EXPECT_LE(error, 0.25) << "waves at " << percent << " %";
  for (int at : {20, 50, 90})
    if (errors.count(at)) std::printf("waves: error at %d %%: %.1f %%\n", at, 100 * errors.at(at));
}

namespace {
// A short 16-bit stereo WAV file with a tone, so that its waveform has a shape.
void writeTone(const QString& path, double amplitude) {
  const unsigned rate = 44100, frames = rate / 2;
  QByteArray b;
  const auto u32 = [&](std::uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
  b.append("RIFF");
  u32(36 + frames * 4);
  b.append("WAVEfmt ");
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  b.append("data");
  u32(frames * 4);
  for (unsigned i = 0; i < frames; ++i) {
    const auto v = std::int16_t(std::lround(amplitude * 32767 * std::sin(2 * M_PI * 440 * i / rate)));
    u16(std::uint16_t(v));
    u16(std::uint16_t(v));
  }
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(b);
}
}  // namespace

// A block posted from a worker (as the waveform analysis posts its result) wakes the Qt event
// loop and runs on the main thread. The wake-up hands the main thread nothing built on the
// worker, so the thread sanitizer sees every hand-over ordered by the queue's own lock.
TEST_F(MainWindowTest, AWakeUpFromAnotherThreadRunsTheBlockOnTheMainThread) {
  MainQueuePump pump;
  std::atomic<bool> ran{false};
  bool onMain = false;
  // The worker is still running while the main thread takes the wake-up: joining it first would
  // order everything it did before the main thread looks.
  std::thread worker([&] {
    vl::dispatch::mainQueue().async([&] {
      onMain = vl::dispatch::mainQueue().isMainThread();
      ran = true;
    });
    while (!ran) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  QElapsedTimer waited;
  waited.start();
  while (!ran && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  const bool ranInTime = ran;
  ran = true;  // lets the worker end even when the block never came
  worker.join();
  EXPECT_TRUE(ranInTime);
  EXPECT_TRUE(onMain);
}

TEST_F(MainWindowTest, SelectingAFinishedRowShowsItsWaveformsBeforeAndAfter) {
  MainQueuePump pump;
  window_->resize(900, 600);
  window_->show();
  window_->splitView()->setShowsInfoView(true);
  const QString input = home_.path() + QStringLiteral("/in/song.wav");
  const QString result = home_.path() + QStringLiteral("/in/song_VL.wav");
  writeTone(input, 0.4);
  writeTone(result, 0.8);
  window_->addPaths({input, file(QStringLiteral("other.wav"))});
  ASSERT_EQ(window_->fileListModel()->rowCount(), 2);
  int row = 0;
  while (window_->fileListModel()->fileAt(row)->path() != input.toStdString()) ++row;
  const auto song = window_->fileListModel()->fileAt(row);
  song->setStatus(VLFile::Finished);
  song->resultPath = result.toStdString();

  auto* controller = window_->processFilesPane()->waveformController();
  const auto waitFor = [](const std::function<bool()>& done) {
    return vl::dispatch::mainQueue().drainUntil(
        [&done] {
          QCoreApplication::processEvents();
          return done();
        },
        std::chrono::seconds(20));
  };
  // The user selects the row: both waveforms arrive without anything else asked of them.
  window_->fileTable()->selectRow(row);
  ASSERT_TRUE(waitFor([&] {
    return controller->waveformView()->waveform() && controller->waveformView2()->waveform();
  }));
  ASSERT_TRUE(controller->file());
  EXPECT_EQ(controller->file()->path, input);
  EXPECT_EQ(controller->file()->resultPath, result);
  EXPECT_FALSE(window_->processFilesPane()->infoMessage()->isVisible());

  // Two rows: the views clear and the area says why.
  window_->fileTable()->selectAll();
  ASSERT_TRUE(waitFor([&] { return !controller->file(); }));
  EXPECT_FALSE(controller->waveformView()->waveform());
  EXPECT_TRUE(window_->processFilesPane()->infoMessage()->isVisible());
}

TEST(ViewControllerTest, ChildrenComeAndGo) {
  test::application();
  VLViewController parent, child, stranger;
  parent.addChildViewController(&child);
  EXPECT_EQ(parent.childViewControllers(), std::vector<VLViewController*>{&child});
  EXPECT_EQ(child.parentViewController(), &parent);
  child.removeFromParentViewController();
  EXPECT_TRUE(parent.childViewControllers().empty());
  EXPECT_EQ(child.parentViewController(), nullptr);

  // Placing a child fills the container; a container outside the view is refused.
  auto* container = new QWidget(parent.view());
  parent.placeChildViewController(&child, container);
  EXPECT_EQ(child.view()->parentWidget(), container);
  EXPECT_EQ(parent.childViewControllers().size(), 1u);
  try {
    parent.placeChildViewController(&stranger, stranger.view());
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(),
                 "View argument to -[VLViewController placeChildViewController:inView:] must be a descendent of the "
                 "receiver's view.");
  }
  EXPECT_THROW(parent.replaceView(stranger.view(), new QWidget), std::logic_error);
  parent.removeChildViewControllerAtIndex(0);
  EXPECT_TRUE(parent.childViewControllers().empty());
  EXPECT_EQ(child.view()->parentWidget(), nullptr);
  EXPECT_TRUE(parent.currentPage().isEmpty());
}

TEST(ViewControllerTest, AViewNoWindowHoldsGoesWithItsController) {
  test::application();
  QWidget window;
  QPointer<QWidget> loose, held;
  {
    VLViewController looseOwner, heldOwner;
    loose = looseOwner.view();
    held = heldOwner.view();
    held->setParent(&window);
  }
  EXPECT_TRUE(loose.isNull());
  ASSERT_FALSE(held.isNull());
  EXPECT_EQ(held->parentWidget(), &window);
}

TEST(ActionPanelTest, ReleasingOutsideSendsNothing) {
  test::application();
  VLActionPanel panel;
  panel.resize(100, 40);
  int sent = 0;
  panel.action = [&sent](VLActionPanel&) { ++sent; };
  auto mouse = [&panel](QEvent::Type type, QPointF at) {
    QMouseEvent e(type, at, panel.mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&panel, &e);
  };
  EXPECT_DOUBLE_EQ(panel.backgroundOpacity(), 0.10);
  mouse(QEvent::MouseButtonPress, {10, 10});
  EXPECT_DOUBLE_EQ(panel.backgroundOpacity(), 0.08);
  mouse(QEvent::MouseMove, {150, 10});
  EXPECT_DOUBLE_EQ(panel.backgroundOpacity(), 0.10);
  mouse(QEvent::MouseButtonRelease, {150, 10});
  EXPECT_EQ(sent, 0);
  EXPECT_DOUBLE_EQ(panel.backgroundOpacity(), 0.10);
  mouse(QEvent::MouseButtonPress, {10, 10});
  mouse(QEvent::MouseButtonRelease, {20, 20});
  EXPECT_EQ(sent, 1);
  EXPECT_NEAR(VLNavigationView().backgroundColor().alphaF(), 0.06, 0.005);
}

// Closing the application with the keyboard in the file list: the window's base destructor hid
// it and moved the focus, and the application called the window's focus handler and event filter
// after the window's own part was gone (seen under the undefined-behaviour sanitizer).
TEST_F(MainWindowTest, ClosingWithTheFocusInsideCallsNoHandlerOfTheClosedWindow) {
  window_->show();
  window_->activateWindow();
  window_->fileTable()->setFocus(Qt::OtherFocusReason);
  QApplication::processEvents();
  QLineEdit elsewhere;
  elsewhere.show();
  QPointer<VLMainWindow> watched(window_);
  delegate_.reset();
  window_ = nullptr;
  EXPECT_TRUE(watched.isNull());
  elsewhere.activateWindow();
  elsewhere.setFocus(Qt::OtherFocusReason);
  QTest::keyClick(&elsewhere, Qt::Key_Return);  // through the application's event filters
  QApplication::processEvents();
}

TEST(ThemeWindowTest, RedrawsOnThemeChanges) {
  test::application();
  QTemporaryDir themes;
  for (const char* name : {"A.brvtheme", "B.brvtheme"}) QDir().mkpath(themes.filePath(name));
  auto& manager = BRVThemeManager::sharedManager();
  manager.readThemes(QString());
  BRVThemeWindow window;
  window.setCentralWidget(new QWidget);
  manager.readThemes(themes.path());  // the last theme becomes current
  EXPECT_EQ(window.themeChanges(), 1);
  manager.setCurrentTheme(manager.themes().front());
  EXPECT_EQ(window.themeChanges(), 2);
  manager.setCurrentTheme(manager.themes().front());  // no change, no redraw
  EXPECT_EQ(window.themeChanges(), 2);
  manager.readThemes(QString());
  EXPECT_EQ(window.themeChanges(), 3);
}

// The themed twin of the main window follows themes and has the main window's behaviours: web
// content never takes the keyboard, and the full-screen command is titled by the window's state.
TEST(ThemeWindowTest, TheThemedMainWindowRefusesWebContentAndTitlesFullScreen) {
  test::application();
  BRVMainWindow window;
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  auto* field = new QLineEdit(content);
  auto* web = new BRVThemeWebView(content);
  web->setHtml("<p><a href=\"#x\">link</a></p>");
  layout->addWidget(field);
  layout->addWidget(web);
  window.setCentralWidget(content);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_TRUE(window.makeFirstResponder(field));
  EXPECT_FALSE(window.makeFirstResponder(web));
  EXPECT_FALSE(window.makeFirstResponder(web->viewport()));
  EXPECT_EQ(QApplication::focusWidget(), field);
  web->setFocus(Qt::MouseFocusReason);
  EXPECT_EQ(QApplication::focusWidget(), field);
  EXPECT_TRUE(window.makeFirstResponder(nullptr));
  EXPECT_EQ(QApplication::focusWidget(), nullptr);
  QAction full;
  full.setObjectName(QStringLiteral("toggleFullScreen"));
  full.setEnabled(false);
  window.validateMenuItem(&full);
  EXPECT_EQ(full.text(), QStringLiteral("Enter Full Screen"));
  EXPECT_TRUE(full.isEnabled());
  window.showFullScreen();
  window.validateMenuItem(&full);
  EXPECT_EQ(full.text(), QStringLiteral("Exit Full Screen"));
}

}  // namespace
}  // namespace vl::ui
