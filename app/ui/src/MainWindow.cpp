#include <vlui/MainWindow.h>

#include <vlui/ApplicationStyle.h>
#include <vlui/Colors.h>
#include <vlui/FileNames.h>
#include <vlui/FileList.h>
#include <vlui/Fonts.h>
#include <vlui/Links.h>
#include <vlui/ProcessFilesPane.h>
#include <vlui/SetupViewController.h>
#include <vlui/Theme.h>
#include <vlui/ThemedTable.h>
#include <vlui/Utilities.h>
#include <vlui/ViewController.h>

#include <vlpipeline/FileItem.h>
#include <vlpipeline/NotificationCenter.h>
#include <vlpipeline/Processor.h>
#include <vlpipeline/ProcessorTask.h>
#include <vlpipeline/UserDefaults.h>
#include <vlplatform/Dispatch.h>
#include <vlplatform/Log.h>

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QTreeView>
#include <QListView>
#include <QGraphicsBlurEffect>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTabBar>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace vl::ui {

using vl::pipeline::VLFile;
using vl::pipeline::VLProcessor;

namespace {

// The list's file commands, as plain functions: through member-function pointers GCC's sanitizer
// builds warned, falsely, of an uninitialised value.
void revealSelectedFileOf(VLProcessor& p) { p.revealSelectedFile(); }
void revealHealedFileOf(VLProcessor& p) { p.revealHealedFile(); }
void restoreOriginalFileOf(VLProcessor& p) { p.restoreOriginalFile(); }

constexpr const char* kFiles = "files";
constexpr const char* kTemplate = "template";
constexpr const char* kPreferences = "preferences";

// The page a panel shows until its own view is built.
QWidget* placeholder(const QString& text) {
  auto* label = new QLabel(text);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

// A view and everything inside it, disabled one by one.
void recursivelyDisableView(QWidget* view) {
  view->setEnabled(false);
  for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) recursivelyDisableView(child);
}

}  // namespace

// --- themed window ---------------------------------------------------------------------------

BRVThemeWindow::BRVThemeWindow(QWidget* parent) : brv::BRVWindow(parent) {
  // The manager announces a new current theme; the connection ends with the window.
  connect(&BRVThemeManager::sharedManager(), &BRVThemeManager::themeChanged, this, [this] {
    ++themeChanges_;
    if (QWidget* content = centralWidget()) content->update();
  });
}

BRVThemeWindow::~BRVThemeWindow() = default;

// --- what both main windows do ---------------------------------------------------------------

namespace mainwindow {

bool isWebContent(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget())
    if (qobject_cast<const BRVThemeWebView*>(w)) return true;
  return false;
}

bool makeFirstResponder(QWidget* window, QWidget* responder) {
  if (isWebContent(responder)) return false;
  if (responder) {
    if (responder->window() != window || !responder->isEnabled() || responder->focusPolicy() == Qt::NoFocus)
      return false;
    responder->setFocus(Qt::OtherFocusReason);
  } else if (QWidget* focused = window->focusWidget()) {
    focused->clearFocus();
  }
  return true;
}

void keepFocusOffWebContent(QWidget* window, QWidget* old, QWidget* now) {
  if (!now || now->window() != window || !isWebContent(now)) return;
  if (old && old->window() == window && !isWebContent(old) && old->isVisible() && old->isEnabled())
    old->setFocus(Qt::OtherFocusReason);
  else
    now->clearFocus();
}

void validateFullScreenItem(const QWidget* window, QAction* item) {
  item->setText(window->isFullScreen() ? QObject::tr("Exit Full Screen") : QObject::tr("Enter Full Screen"));
  item->setEnabled(true);
}

}  // namespace mainwindow

BRVMainWindow::BRVMainWindow(QWidget* parent) : BRVThemeWindow(parent) {
  connect(qApp, &QApplication::focusChanged, this,
          [this](QWidget* old, QWidget* now) { mainwindow::keepFocusOffWebContent(this, old, now); });
}

BRVMainWindow::~BRVMainWindow() { disconnect(qApp, &QApplication::focusChanged, this, nullptr); }

void BRVMainWindow::validateMenuItem(QAction* item) const {
  if (item && item->objectName() == QLatin1String("toggleFullScreen")) mainwindow::validateFullScreenItem(this, item);
}

// --- main window -----------------------------------------------------------------------------

VLMainWindow::VLMainWindow(VLProcessor& processor, QWidget* parent) : VLWindow(parent), processor_(processor) {
  setObjectName(QStringLiteral("VLMainWindow"));
  setWindowTitle(QStringLiteral("Velmora"));
  setAcceptDrops(true);
  registerBundleFonts();
  // Every window of the application, from this first one on, draws its marks in its own style.
  installApplicationStyle();
  resize(900, 560);
  keyboardModifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };

  auto* content = new QWidget(this);
  content->setObjectName(QStringLiteral("content"));
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  navigation_ = new VLNavigationView(content);
  auto* buttons = new QHBoxLayout(navigation_);
  buttons->setContentsMargins(22, 8, 22, 8);
  buttons->setSpacing(8);
  const struct {
    const char* name;
    QString title;
    void (VLMainWindow::*show)();
  } panels[] = {
      {"processAudioFilesTabButton", tr("Process Files"), &VLMainWindow::showFilesPanel},
      {"configureTemplatesTabButton", tr("Templates"), &VLMainWindow::showTemplatePanel},
      {"personalizeTabButton", tr("Preferences"), &VLMainWindow::showPreferencesPanel},
  };
  for (const auto& p : panels) {
    auto* button = new VLHoverButton(navigation_);
    button->setText(p.title);
    button->setObjectName(QString::fromLatin1(p.name));
    button->setFocusPolicy(Qt::TabFocus);  // a click leaves no focus ring behind
    button->setFont(jostFont(JostFace::Medium, 14));
    button->titleTransform = 2;  // upper case
    button->textColor = VLColors::defaultTextColor();
    button->highlightedTextColor = VLColors::defaultTextColorHighlighted();
    button->disabledTextColor = VLColors::defaultTextColorDisabled();
    button->textPaddingHorizontal = 6;
    button->markerHeight = 3;
    button->markerColor = VLColors::stateIndicatorOnColor();
    button->markerColorHovered = VLColors::stateIndicatorHoverColor();
    button->isInteractionDisabled = [this] { return interactionDisabled_; };
    button->updateControl();
    // A click on the current panel's button keeps it on: the panel's show puts the states right.
    connect(button, &QAbstractButton::clicked, this, [this, show = p.show] {
      (this->*show)();
    });
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  layout->addWidget(navigation_);

  tabView_ = new QStackedWidget(content);
  tabView_->setObjectName(QStringLiteral("tabView"));
  for (const char* identifier : {kFiles, kTemplate, kPreferences}) {
    auto* item = new QWidget(tabView_);
    item->setObjectName(QString::fromLatin1(identifier));
    auto* itemLayout = new QVBoxLayout(item);
    itemLayout->setContentsMargins(0, 0, 0, 0);
    tabView_->addWidget(item);
  }
  layout->addWidget(tabView_, 1);
  setCentralWidget(content);
  connect(tabView_, &QStackedWidget::currentChanged, this, [this] { emit fileTableVisibleChanged(fileTableVisible()); });

  pane_ = std::make_unique<VLProcessAudioFilesViewController>(processor_);
  pane_->isUpdatePanelVisible = [this] {
    for (const auto& panel : slideUpPanelControllers())
      if (panel->view() && panel->view()->isVisible()) return true;
    return false;
  };
  QWidget* paneView = pane_->view();
  connect(pane_->addButton(), &QAbstractButton::clicked, this, &VLMainWindow::addFiles);
  connect(pane_->addFolderButton(), &QAbstractButton::clicked, this, &VLMainWindow::addFolder);
  connect(pane_->startButton(), &QAbstractButton::clicked, this, &VLMainWindow::startOrCancel);
  connect(pane_.get(), &VLProcessAudioFilesViewController::resetTotalsRequested, this, &VLMainWindow::resetTotals);
  pane_->filesTable()->removeSelection = [this] { removeSelectedFiles(); };
  pane_->filesTable()->isInteractionDisabled = [this] { return interactionDisabled_; };
  pane_->filesController()->isInteractionDisabled = [this] { return interactionDisabled_; };
  page(QString::fromLatin1(kFiles))->layout()->addWidget(paneView);

  auto* menu = pane_->filesTable()->contextMenu();
  const struct {
    const char* name;
    QString title;
    VLProcessor::Action validate;
    void (*run)(VLProcessor&);
  } commands[] = {
      {"revealSelectedFile", tr("Show Original File"), VLProcessor::Action::RevealSelectedFile, revealSelectedFileOf},
      {"revealHealedFile", tr("Show Processed File"), VLProcessor::Action::RevealHealedFile, revealHealedFileOf},
      {"restoreOriginalFile", tr("Restore Original File"), VLProcessor::Action::RestoreOriginalFile, restoreOriginalFileOf},
  };
  for (const auto& c : commands) {
    QAction* item = menu->addAction(c.title);
    item->setObjectName(QString::fromLatin1(c.name));
    // Checked again when chosen, as the File menu's commands are: the rows may have changed
    // since the menu opened (a batch ended, a file was removed).
    connect(item, &QAction::triggered, this, [this, run = c.run, validate = c.validate] {
      if (processor_.validateMenuItem(validate)) run(processor_);
    });
    connect(menu, &QMenu::aboutToShow, item, [this, item, validate = c.validate] {
      item->setEnabled(processor_.validateMenuItem(validate));
    });
  }

  processor_.onChange = [self = QPointer<VLMainWindow>(this)] {
    if (self) self->refresh();
  };
  // A new selection reaches the waveforms (after the processor's short pause); a reloaded list
  // has lost its selection, and the waveforms follow that too.
  auto* table = pane_->filesTable();
  connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { processor_.selectionDidChange(); });
  connect(fileListModel(), &QAbstractItemModel::modelReset, this, [this] { processor_.selectionDidChange(); });
  // Every change of a file moves the batch's count and may start another row.
  connect(fileListModel(), &QAbstractItemModel::dataChanged, this, [this] {
    updateBatchProgress();
    if (processor_.isProcessing()) fileTable()->revealRunningRows();
  });
  batchClock = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  connect(qApp, &QApplication::focusChanged, this, &VLMainWindow::focusChanged);
  // Return starts the batch from anywhere in the window except a field being edited.
  qApp->installEventFilter(this);
  buildMenus();
  showFilesPanel();
  refresh();
}

// One thread reads the lengths, one file after another, while the window goes on; each length
// reaches the window's thread as an event (dropped when the window is gone). The window waits
// only when it closes, for the one read in progress, which the reader bounds (a tag of more
// frames than any tagger writes is not parsed).
class VLMainWindow::HeaderDurations {
 public:
  explicit HeaderDurations(VLMainWindow* window) : window_(window) {}
  ~HeaderDurations() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      queue_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void request(std::string path, std::function<double(const std::string&)> read) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({std::move(path), std::move(read)});
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
  }

 private:
  struct Request {
    std::string path;
    std::function<double(const std::string&)> read;
  };
  void run() {
    for (;;) {
      Request next;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
        if (stopped_) return;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      const double seconds = next.read(next.path);
      // Through the main queue, whose hand-over is ours: the length and its path move to the
      // window's thread under its lock. `alive` goes on the window's thread when the reader does,
      // so a length still queued then reaches no window.
      vl::dispatch::mainQueue().async(
          [window = window_, alive = std::weak_ptr<bool>(alive_), path = std::move(next.path), seconds] {
            if (alive.lock()) window->headerDurationRead(path, seconds);
          });
    }
  }
  VLMainWindow* window_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Request> queue_;
  bool stopped_ = false;
  std::thread thread_;
};

void VLMainWindow::headerDurationRead(const std::string& path, double seconds) {
  if (seconds <= 0) return;
  bool changed = false;
  for (auto& member : batch_)
    if (const auto file = member.file.lock(); file && file->path() == path && member.headerSeconds <= 0) {
      member.headerSeconds = seconds;
      changed = true;
    }
  if (changed) updateBatchProgress();
}

VLMainWindow::~VLMainWindow() {
  processor_.onChange = nullptr;
  headerDurations_.reset();
  // The base destructors still hide the window and move the focus, which the application
  // reports to its filters and focus listeners; by then this window's own members are gone.
  disconnect(qApp, &QApplication::focusChanged, this, nullptr);
  qApp->removeEventFilter(this);
}

void VLMainWindow::buildMenus() {
  auto add = [this](QMenu* menu, const QString& name, const QString& title, QList<QKeySequence> keys,
                    std::function<void()> run) {
    auto* action = menu->addAction(title);
    action->setObjectName(name);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, [run] { run(); });
    return action;
  };
  auto missing = [](const char* line) { return [line] { vl::log::error(line); }; };

  QMenu* file = menuBar()->addMenu(tr("&File"));
  add(file, "addFiles", tr("Add Files…"), {QKeySequence::Open}, [this] { addFiles(); });
  add(file, "addFolder", tr("Add Folder…"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)}, [this] { addFolder(); });
  QAction* outputFolder =
      add(file, "showOutputFolder", tr("Show Output Folder"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)}, [this] {
        if (showOutputFolder) showOutputFolder();
      });
  connect(file, &QMenu::aboutToShow, outputFolder,
          [this, outputFolder] { outputFolder->setEnabled(!canShowOutputFolder || canShowOutputFolder()); });
  file->addSeparator();
  // The list's per-file commands, as in its context menu; each asks the processor first.
  const struct {
    const char* name;
    QString title;
    QKeySequence key;
    VLProcessor::Action validate;
    void (*run)(VLProcessor&);
  } fileCommands[] = {
      {"showOriginalFile", tr("Show Original File"), QKeySequence(Qt::CTRL | Qt::Key_E), VLProcessor::Action::RevealSelectedFile,
       revealSelectedFileOf},
      {"showProcessedFile", tr("Show Processed File"), QKeySequence(Qt::CTRL | Qt::Key_R), VLProcessor::Action::RevealHealedFile,
       revealHealedFileOf},
      {"restoreOriginal", tr("Restore Original File"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
       VLProcessor::Action::RestoreOriginalFile, restoreOriginalFileOf},
  };
  for (const auto& c : fileCommands) {
    QAction* item = add(file, QString::fromLatin1(c.name), c.title, {c.key}, [this, validate = c.validate, run = c.run] {
      if (processor_.validateMenuItem(validate)) run(processor_);
    });
    connect(file, &QMenu::aboutToShow, item, [this, item, validate = c.validate] {
      item->setEnabled(processor_.validateMenuItem(validate));
    });
  }
  file->addSeparator();
  add(file, "quit", tr("Quit Velmora"), {QKeySequence(Qt::CTRL | Qt::Key_Q)}, [this] { close(); });

  QMenu* edit = menuBar()->addMenu(tr("&Edit"));
  // Only where the list is shown: on another panel the rows are out of sight.
  add(edit, "remove", tr("Remove Selected Files"), {QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)},
      [this] {
        if (currentPanel() == QLatin1String(kFiles)) removeSelectedFiles();
      });
  add(edit, "selectAll", tr("Select All"), {QKeySequence::SelectAll}, [this] {
    if (currentPanel() == QLatin1String(kFiles)) fileTable()->selectAll();
  });

  QMenu* process = menuBar()->addMenu(tr("&Process"));
  add(process, "start", tr("Start / Cancel"), {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)},
      [this] { startOrCancel(); });
  add(process, "resetGauges", tr("Reset Totals"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T)},
      [this] { resetTotals(); });

  QMenu* view = menuBar()->addMenu(tr("&View"));
  add(view, "showFilesPanel", tr("Process Files"), {QKeySequence(Qt::CTRL | Qt::Key_1)}, [this] { showFilesPanel(); });
  add(view, "showTemplatePanel", tr("Edit Templates"), {QKeySequence(Qt::CTRL | Qt::Key_2)}, [this] { showTemplatePanel(); });
  // Holding Alt as well opens the hidden preferences.
  add(view, "showPreferencesPanel", tr("Preferences…"),
      {QKeySequence(Qt::CTRL | Qt::Key_Comma), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Comma)},
      [this] { showPreferencesPanel(); });
  view->addSeparator();
  add(view, "toggleWaveformView", tr("Hide Audio View"), {QKeySequence(Qt::CTRL | Qt::Key_I)}, [this] {
    splitView()->toggleWaveformView();
    validateMenuItems();
  });
  add(view, "toggleFullScreen", tr("Enter Full Screen"), {QKeySequence(Qt::Key_F11)}, [this] {
    isFullScreen() ? showNormal() : showFullScreen();
    validateMenuItems();
  });

  QMenu* help = menuBar()->addMenu(tr("&Help"));
  add(help, "composeFeedback", tr("Send Feedback…"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)}, [this, missing] {
    composeFeedback ? composeFeedback() : missing("composeFeedback: no feedback window")();
  });
  add(help, "showAboutBox", tr("About Velmora"), {QKeySequence(Qt::Key_F1)}, [this, missing] {
    showAboutBox ? showAboutBox()
                 : missing("showAboutBox: _aboutBoxController is nil. This is a serious error. What happened?")();
  });
  // Right below the about item, as in the application menu of other systems; like every command
  // here it has a key of its own.
  add(help, "checkForUpdates", tr("Check for Updates..."), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)},
      [this, missing] {
        checkForUpdates ? checkForUpdates() : missing("checkForUpdates: no update command")();
        validateMenuItems();
      });
  help->addSeparator();
  add(help, "showTutorial", tr("Output Setup Assistant…"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U)},
      [this] { showTutorial(); });
  const struct {
    const char* name;
    QString title;
    QKeySequence key;
    Link link;
  } links[] = {
      {"showHelp", tr("Velmora Help"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H), Link::Help},
      {"createFeedbackMail", tr("Email Support…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M), Link::FeedbackMail},
      {"visitWebsite", tr("Velmora Website"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W), Link::Website},
      {"visitCommunityWebsite", tr("User Community"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), Link::CommunityWebsite},
      {"visitTemplatesSite", tr("Download Templates"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L), Link::TemplatesSite},
  };
  for (const auto& l : links)
    add(help, QString::fromLatin1(l.name), l.title, {l.key}, [this, link = l.link, title = l.title] {
      const auto& defaults = *vl::pipeline::UserDefaults::standard();
      if (openLink(link, defaults) || !cannotOpen) return;
      // Said on screen with the address to copy; the log line alone reached nobody.
      QString shown = title;
      shown.remove(QChar(0x2026));
      cannotOpen(shown, linkFailureText(link, defaults));
    });
  for (QMenu* menu : {file, edit, process, view, help}) connect(menu, &QMenu::aboutToShow, this, &VLMainWindow::validateMenuItems);
  validateMenuItems();
}

void VLMainWindow::validateMenuItems() {
  if (QAction* audio = action(QStringLiteral("toggleWaveformView"))) {
    audio->setText(splitView()->showsInfoView() ? tr("Hide Audio View") : tr("Show Audio View"));
    audio->setEnabled(true);
  }
  if (QAction* full = action(QStringLiteral("toggleFullScreen"))) mainwindow::validateFullScreenItem(this, full);
  if (QAction* update = action(QStringLiteral("checkForUpdates"))) {
    const bool checking = isUpdateInProgress && isUpdateInProgress();
    update->setText(checking ? tr("Update Checking in Progress") : tr("Check for Updates..."));
    update->setEnabled(!checking);
  }
  // Under a required update's lock nothing starts, cancels or changes the batch.
  for (const char* name : {"addFiles", "addFolder", "remove", "start"})
    if (QAction* batch = action(QString::fromLatin1(name))) batch->setEnabled(!interactionDisabled_);
}

void VLMainWindow::showTutorial() {
  if (setupController_) return;
  setupController_ = VLSetupViewController::viewController();
  setupController_->setParent(this);
  setupController_->onClose = [window = QPointer<VLMainWindow>(this)] {
    if (!window || !window->setupController_) return;
    window->setupController_->deleteLater();
    window->setupController_ = nullptr;
  };
  // Its last page takes files as the list does, under the same rules (nothing while locked or
  // while a modal window runs), and hands them to the list.
  setupController_->acceptsDrop = [window = QPointer<VLMainWindow>(this)](const QMimeData* data) {
    return window && !window->interactionDisabled_ && !QApplication::activeModalWidget() &&
           window->fileListModel()->canDropMimeData(data, Qt::CopyAction, -1, -1, {});
  };
  setupController_->onDrop = [window = QPointer<VLMainWindow>(this)](const QMimeData* data) {
    if (!window) return;
    window->showFilesPanel();
    window->fileListModel()->dropMimeData(data, Qt::CopyAction, -1, -1, {});
  };
  setupController_->showInView(centralWidget());
}

bool VLMainWindow::isWebContent(const QWidget* widget) { return mainwindow::isWebContent(widget); }

bool VLMainWindow::makeFirstResponder(QWidget* responder) { return mainwindow::makeFirstResponder(this, responder); }

bool VLMainWindow::isEditingText(const QWidget* widget) {
  if (!widget) return false;
  if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return !line->isReadOnly();
  if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return !spin->isReadOnly();
  if (const auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return !plain->isReadOnly();
  // A table cell being edited has one of these as its editor.
  if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
  return false;
}

bool VLMainWindow::takesReturn(const QWidget* widget) const {
  if (isEditingText(widget)) return true;
  // The Start button itself does what the window's Return does.
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button != startButton();
  return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QTabBar*>(widget) ||
         qobject_cast<const QAbstractSlider*>(widget);
}

bool VLMainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const auto* widget = qobject_cast<QWidget*>(watched);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && widget && widget->window() == this &&
        (currentPanel() != QLatin1String(kFiles) || takesReturn(widget))) {
      // Return starts or cancels the batch only where its button is shown, and a control that
      // answers Return itself (a field ending its edit, a button, a pop-up) keeps it.
      event->accept();
      return true;
    }
    // Delete, Backspace and Select All act on the list only where it is shown; on another
    // panel they are the focused control's own keys.
    if (widget && widget->window() == this && currentPanel() != QLatin1String(kFiles) &&
        (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace || key->matches(QKeySequence::SelectAll))) {
      event->accept();
      return true;
    }
  }
  return VLWindow::eventFilter(watched, event);
}

void VLMainWindow::focusChanged(QWidget* old, QWidget* now) { mainwindow::keepFocusOffWebContent(this, old, now); }

QAction* VLMainWindow::action(const QString& objectName) const { return findChild<QAction*>(objectName); }

VLFileTableView* VLMainWindow::fileTable() const { return pane_->filesTable(); }
VLAudioFileSplitView* VLMainWindow::splitView() const { return pane_->splitView(); }
VLRoundedButton* VLMainWindow::startButton() const { return pane_->startButton(); }
QComboBox* VLMainWindow::templateChooser() const { return pane_->templateChooser(); }
VLFileListModel* VLMainWindow::fileListModel() const { return pane_->filesController(); }

// --- panels ----------------------------------------------------------------------------------

QWidget* VLMainWindow::page(const QString& identifier) const {
  for (int i = 0; i < tabView_->count(); ++i)
    if (tabView_->widget(i)->objectName() == identifier) return tabView_->widget(i);
  return nullptr;
}

QString VLMainWindow::currentPanel() const {
  return tabView_->currentWidget() ? tabView_->currentWidget()->objectName() : QString();
}

VLHoverButton* VLMainWindow::panelButton(const QString& identifier) const {
  const char* name = identifier == QLatin1String(kFiles)      ? "processAudioFilesTabButton"
                     : identifier == QLatin1String(kTemplate) ? "configureTemplatesTabButton"
                                                              : "personalizeTabButton";
  return navigation_->findChild<VLHoverButton*>(QString::fromLatin1(name));
}

void VLMainWindow::updatePanelControls(const QString& identifier) {
  bool focusOnOtherTab = false;
  for (const char* panel : {kFiles, kTemplate, kPreferences}) {
    VLHoverButton* button = panelButton(QString::fromLatin1(panel));
    button->setChecked(identifier == QLatin1String(panel));
    if (identifier != QLatin1String(panel) && button->hasFocus()) focusOnOtherTab = true;
  }
  // The keyboard follows the panel shown: a focus left on another panel's tab (where a hidden
  // control handed it on) would keep that tab's focus frame lit while this panel is shown.
  QWidget* shown = page(identifier);
  QWidget* focus = focusWidget();
  if (!shown || !(focusOnOtherTab || !focus || !focus->isVisible())) return;
  for (QWidget* w = shown->nextInFocusChain(); w && w != shown; w = w->nextInFocusChain()) {
    if (shown->isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

void VLMainWindow::selectPanel(const QString& identifier) {
  if (QWidget* item = page(identifier)) tabView_->setCurrentWidget(item);
}

bool VLMainWindow::endEditing() {
  QWidget* focus = QApplication::focusWidget();
  if (!focus || !isAncestorOf(focus)) return true;
  if (const auto* edit = qobject_cast<QLineEdit*>(focus); edit && !edit->isReadOnly() && !edit->hasAcceptableInput())
    return false;
  // A line edit finishes its edit as it loses the keyboard.
  focus->clearFocus();
  return true;
}

void VLMainWindow::showFilesPanel() {
  // A field that cannot take its text keeps the panel: switching would drop the edit unseen.
  if (!endEditing()) return;
  if (QWidget* item = page(QString::fromLatin1(kFiles))) {
    if (tabView_->currentWidget() != item && logPage) logPage(QStringLiteral("Process"));
    growWindowToFitMinimumSize(filesPanelMinimumSize());
    tabView_->setCurrentWidget(item);
    fileTable()->setFocus();
  }
  updatePanelControls(QString::fromLatin1(kFiles));
}

QSize VLMainWindow::filesPanelMinimumSize() {
  // The list keeps five rows (and its header) with the audio view under it, whatever the
  // window's smallest size: the split view asks for that much, and the window for what its
  // layout then needs, never less than 850 by 500.
  VLFileTableView* table = fileTable();
  const int rows = 5 * table->verticalHeader()->defaultSectionSize() + table->horizontalHeader()->sizeHint().height() +
                   2 * table->frameWidth();
  splitView()->setMinimumHeight(rows + VLAudioFileSplitView::kInfoViewHeight + kSplitDividerAllowance);
  if (QLayout* content = centralWidget() ? centralWidget()->layout() : nullptr) content->invalidate();
  return QSize(850, 500).expandedTo(minimumSizeHint());
}

void VLMainWindow::showTemplatePanel() {
  if (!endEditing()) return;
  if (QWidget* item = page(QString::fromLatin1(kTemplate))) {
    if (item->layout()->count() == 0)
      item->layout()->addWidget(makeTemplatePanel ? makeTemplatePanel()
                                                  : placeholder(tr("The template editor opens here.")));
    tabView_->setCurrentWidget(item);
    if (logPage) logPage(QStringLiteral("Edit Templates"));
  }
  updatePanelControls(QString::fromLatin1(kTemplate));
}

void VLMainWindow::showPreferencesPanel() {
  if (!endEditing()) return;
  if (QWidget* item = page(QString::fromLatin1(kPreferences))) {
    if (item->layout()->count() == 0)
      item->layout()->addWidget(makePreferencesPanel ? makePreferencesPanel()
                                                     : placeholder(tr("The preferences open here.")));
    growWindowToFitMinimumSize(QSize(850, 680));
    tabView_->setCurrentWidget(item);
    if (QWidget* first = item->layout()->itemAt(0)->widget()) first->setFocus();
    if (logPage) logPage(QStringLiteral("Settings"));
  }
  // Ctrl+Alt and nothing else shows the hidden preferences and the support section.
  const Qt::KeyboardModifiers held = (keyboardModifiers ? keyboardModifiers() : Qt::NoModifier) & ~Qt::KeypadModifier;
  if (setShowsHiddenPreferences) setShowsHiddenPreferences(held == (Qt::ControlModifier | Qt::AltModifier));
  updatePanelControls(QString::fromLatin1(kPreferences));
}

void VLMainWindow::growWindowToFitMinimumSize(const QSize& size) {
  const QRect frame = geometry();
  if (frame.width() < size.width() || frame.height() < size.height()) {
    // The top-left corner stays; the window grows to the right and downward.
    const QPoint topLeft = pos();
    resize(std::max(frame.width(), size.width()), std::max(frame.height(), size.height()));
    move(topLeft);
  }
  setMinimumSize(size);
}

bool VLMainWindow::fileTableVisible() const {
  QWidget* item = tabView_->currentWidget();
  return item && (item == splitView() || item->isAncestorOf(splitView()));
}

void VLMainWindow::disableInteraction() {
  showFilesPanel();
  QWidget* superview = tabView_->parentWidget();
  recursivelyDisableView(superview);
  auto* blur = new QGraphicsBlurEffect(superview);
  blur->setBlurRadius(5);
  superview->setGraphicsEffect(blur);
  interactionDisabled_ = true;  // for the rest of the run
  // The menu's batch commands (and their keys) go with the controls they stand for.
  validateMenuItems();
}

bool VLMainWindow::refusedByLock(const char* command) const {
  if (!interactionDisabled_) return false;
  vl::log::printf(vl::log::Level::Info, "%s refused: a required update locks the window", command);
  return true;
}

// --- files -----------------------------------------------------------------------------------

void VLMainWindow::refresh() {
  auto* model = fileListModel();
  if (model->rowCount() != int(processor_.files().size())) model->reload();
  startButton()->setText(QString::fromStdString(processor_.startButtonTitle()));
  // A batch change under the lock leaves the disabled controls as the lock left them.
  startButton()->setEnabled(!interactionDisabled_ && (processor_.startButtonCancels() || processor_.canProcessFiles()));
  templateChooser()->setEnabled(!interactionDisabled_ && !processor_.isProcessing());
  pane_->updateButtons();
  updateBatchProgress();
}

// --- batch progress --------------------------------------------------------------------------

QString VLBatchProgress::durationText(double seconds) {
  const long total = std::max(0L, std::lround(seconds));
  if (total < 60) return VLMainWindow::tr("%n s", nullptr, int(total));
  const long minutes = (total + 30) / 60;
  if (minutes < 60) return VLMainWindow::tr("%n min", nullptr, int(minutes));
  return VLMainWindow::tr("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

QString VLBatchProgress::text() const {
  if (total <= 0) return {};
  const QString files = total == 1 ? VLMainWindow::tr("file") : VLMainWindow::tr("files");
  const QString separator = QStringLiteral("  \u00B7  ");
  QString shown;
  if (running) {
    shown = VLMainWindow::tr("%1 of %2 %3 done").arg(done).arg(total).arg(files);
    if (secondsLeft)
      shown += separator + (*secondsLeft < 60 ? VLMainWindow::tr("Less than a minute left")
                                              : VLMainWindow::tr("About %1 left").arg(durationText(*secondsLeft)));
  } else if (done >= total && failed > 0) {
    // Said as what was done: "Done: 3 files … · 3 not processed" read as success.
    shown = VLMainWindow::tr("Done: %1 of %2 %3 processed in %4")
                .arg(done - failed)
                .arg(total)
                .arg(files)
                .arg(durationText(elapsedSeconds));
  } else if (done >= total) {
    shown = VLMainWindow::tr("Done: %1 %2 in %3").arg(total).arg(files).arg(durationText(elapsedSeconds));
  } else {
    shown = VLMainWindow::tr("Stopped after %1 of %2 %3").arg(done).arg(total).arg(files);
  }
  if (failed > 0) shown += separator + VLMainWindow::tr("%1 not processed").arg(failed);
  return shown;
}

namespace {
// The pass a running status stands for (1…3), 0 for the others.
int passOfStatus(std::int64_t status) {
  switch (status) {
    case VLFile::Analyzing: return 1;
    case VLFile::Adjusting: return 2;
    case VLFile::Writing: return 3;
    default: return 0;
  }
}
}  // namespace

void VLBatchEstimate::passEnded(int pass, double audio, double wall) {
  if (pass < 1 || pass > 3 || audio <= 0 || wall < 0) return;
  passWall[pass - 1] += wall;
  passAudio[pass - 1] += audio;
}

double VLBatchEstimate::share(const File& file, double seconds) const {
  // The passes' weights: the seconds each took per second of audio, once all three are known.
  double weight[3] = {1, 1, 1};
  if (passAudio[0] > 0 && passAudio[1] > 0 && passAudio[2] > 0 && passWall[0] + passWall[1] + passWall[2] > 0)
    for (int p = 0; p < 3; ++p) weight[p] = passWall[p] / passAudio[p];
  const double all = weight[0] + weight[1] + weight[2];
  if (all <= 0) return 0;
  // The status may be ahead of the render position (a pass setting up its graph), never behind.
  const int statusPass = passOfStatus(file.status);
  int pass = std::max(statusPass, file.pass);
  double position = file.pass == pass ? file.position : 0;
  if (pass < 1) return 0;
  pass = std::min(pass, 3);
  double behind = 0;
  for (int p = 0; p < pass - 1; ++p) behind += weight[p];
  if (seconds > 0) behind += weight[pass - 1] * std::clamp(position / seconds, 0.0, 1.0);
  return std::clamp(behind / all, 0.0, 1.0);
}

void VLBatchEstimate::measure(const std::vector<File>& files, double now, bool running, VLBatchProgress& progress) const {
  progress.total = int(files.size());
  if (files.empty()) return;
  double knownSeconds = 0;
  int known = 0;
  for (const auto& f : files)
    if (f.seconds > 0) {
      knownSeconds += f.seconds;
      ++known;
    }
  const double meanSeconds = known > 0 ? knownSeconds / known : 1.0;
  double all = 0, behind = 0, endedBehind = 0;
  for (const auto& f : files) {
    const double w = f.seconds > 0 ? f.seconds : meanSeconds;
    all += w;
    if (passOfStatus(f.status) > 0) {
      behind += w * share(f, w);
    } else if (f.status != VLFile::ReadyToProcess) {
      behind += w;
      endedBehind += w;
      ++progress.done;
      if (f.status == VLFile::Failed || f.status == VLFile::DrmProtected || f.status == VLFile::NotProcessed)
        ++progress.failed;
    }
  }
  progress.fraction = all > 0 ? std::clamp(behind / all, 0.0, 1.0) : 0.0;
  progress.endedFraction = all > 0 ? std::clamp(endedBehind / all, 0.0, 1.0) : 0.0;
  // The work still to do at the rate this run has got through work so far. Nothing is said until
  // there is a rate to go on: a file ended in this run (a resumed batch's earlier ones say nothing
  // of its pace now) and the run has lasted a while. A file stopped in an earlier run starts
  // again, so only the files ended before count as done then.
  const double runSeconds = std::max(0.0, now - started);
  const double runBehind = behind - behindBefore * all;
  if (running && progress.done > doneBefore && endedBehind > 0 && runSeconds >= kMinimumRateSeconds && runBehind > 0 &&
      all > behind)
    progress.secondsLeft = runSeconds * (all - behind) / runBehind;
}

VLBatchProgress VLMainWindow::batchProgress() const {
  VLBatchProgress progress;
  progress.running = batchRunning_;
  const auto& listed = processor_.files();
  std::vector<VLBatchEstimate::File> files;
  for (const auto& member : batch_) {
    const auto file = member.file.lock();
    // A file taken off the list leaves the batch.
    if (!file || std::find(listed.begin(), listed.end(), file) == listed.end()) continue;
    VLBatchEstimate::File f;
    // The analysed length, else the header's.
    f.seconds = file->duration > 0 ? file->duration : member.headerSeconds;
    f.status = file->status();
    if (file->showsProgress()) {
      f.pass = file->renderPass();
      f.position = file->renderSeconds();
    }
    files.push_back(f);
  }
  const double now = batchRunning_ ? (batchClock ? batchClock() : 0) : batchEnded_;
  estimate_.measure(files, now, batchRunning_, progress);
  progress.elapsedSeconds = batchElapsedBefore_ + std::max(0.0, now - estimate_.started);
  return progress;
}

void VLMainWindow::updateBatchProgress() {
  const auto taken = [](const VLFile& file) { return file.status() == VLFile::ReadyToProcess || file.showsProgress(); };
  if (processor_.isProcessing()) {
    if (!batchRunning_) {
      // Resuming a stopped batch counts on from where it stopped; a new batch starts afresh.
      const VLBatchProgress before = batchProgress();
      if (before.total > 0 && before.done < before.total) {
        batchElapsedBefore_ = before.elapsedSeconds;
        estimate_.behindBefore = before.endedFraction;
        estimate_.doneBefore = before.done;
      } else {
        batch_.clear();
        batchElapsedBefore_ = 0;
        estimate_ = {};
      }
      for (auto& member : batch_) member.seenStatus = -1;
      batchRunning_ = true;
      estimate_.started = batchClock ? batchClock() : 0;
      fileTable()->setFollowsRunningRows(true);
    }
    // Files added while it runs join it.
    for (const auto& file : processor_.files()) {
      if (!taken(*file)) continue;
      const bool member = std::any_of(batch_.begin(), batch_.end(), [&](const auto& m) { return m.file.lock() == file; });
      if (member) continue;
      // Its length from the header, once, so that the estimate weighs it before it is analysed:
      // read off the window's thread, it counts from when it is known.
      double seconds = file->duration;
      if (seconds <= 0 && audioDuration) {
        seconds = audioDuration(file->path());
      } else if (seconds <= 0) {
        if (!headerDurations_) headerDurations_ = std::make_unique<HeaderDurations>(this);
        headerDurations_->request(file->path(), [](const std::string& path) {
          return VLWaveformViewController::audioFileDuration(path);
        });
      }
      batch_.push_back({file, std::max(0.0, seconds)});
    }
    // What each pass takes: a pass seen from its start to the next pass or the file's end.
    const double now = batchClock ? batchClock() : 0;
    for (auto& member : batch_) {
      const auto file = member.file.lock();
      if (!file || file->status() == member.seenStatus) continue;
      const int was = passOfStatus(member.seenStatus);
      const int is = passOfStatus(file->status());
      if (was > 0 && member.seenStart && (is == was + 1 || (was == 3 && file->status() == VLFile::Finished))) {
        const double seconds = file->duration > 0 ? file->duration : member.headerSeconds;
        estimate_.passEnded(was, seconds, now - member.seenSince);
      }
      // A file already running when first seen gives that pass no start.
      member.seenStart = member.seenStatus != -1 || is == 0;
      member.seenStatus = file->status();
      member.seenSince = now;
    }
  } else if (batchRunning_) {
    batchRunning_ = false;
    batchEnded_ = batchClock ? batchClock() : 0;
  }
  if (processor_.files().empty()) batch_.clear();
  const VLBatchProgress progress = batchProgress();
  pane_->showBatchProgress(progress.text(), progress.running ? std::optional<double>(progress.fraction) : std::nullopt);
}

void VLMainWindow::addPaths(const QStringList& paths) {
  if (refusedByLock("Adding files")) return;
  std::vector<std::string> list;
  for (const auto& p : paths) list.push_back(nativeFromFileName(p));
  processor_.addPaths(list);
  fileListModel()->reload();
  refresh();
}

namespace {
constexpr const char* kLastChosenFolderKey = "last chosen folder";
}

QString VLMainWindow::audioFileFilter() {
  // One pattern per ending, in either case ("*.[mM][pP]3"): a native panel matches patterns as
  // the file system spells names. The panels show the name before the parentheses only (see
  // addFiles), which names each type once; listing every pattern twice was cut off.
  QStringList names, patterns;
  for (const auto& type : VLFile::supportedFileTypes()) {
    const QString suffix = QString::fromStdString(type);
    if (suffix.contains(u'.')) continue;  // a longer ending of one listed anyway
    QString pattern = QStringLiteral("*.");
    for (const QChar c : suffix)
      pattern += c.isLetter() ? QStringLiteral("[%1%2]").arg(c.toLower(), c.toUpper()) : QString(c);
    patterns << pattern;
    names << suffix.toUpper();
  }
  return tr("Audio Files: %1 (%2)").arg(names.join(QStringLiteral(", ")), patterns.join(u' '));
}

VLMainWindow::FileChoice VLMainWindow::fileChoice() const {
  FileChoice choice;
  choice.filters = {audioFileFilter(), tr("All Files (*)")};
  const auto last = vl::pipeline::UserDefaults::standard()->stringForKey(kLastChosenFolderKey);
  if (last && !last->empty() && QFileInfo(QString::fromStdString(*last)).isDir()) {
    choice.directory = QString::fromStdString(*last);
  } else {
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    choice.directory = !music.isEmpty() && QFileInfo(music).isDir() ? music : QDir::homePath();
  }
  return choice;
}

void VLMainWindow::rememberChosenFolder(const QStringList& paths, bool folders) {
  if (paths.isEmpty()) return;
  // A chosen folder's parent, so that its neighbours are one click away next time.
  const QFileInfo first(paths.first());
  const QString folder = folders ? first.absoluteDir().absolutePath() : first.absolutePath();
  auto defaults = vl::pipeline::UserDefaults::standard();
  defaults->setString(kLastChosenFolderKey, folder.toStdString());
  defaults->synchronize();
}

void VLMainWindow::addFiles() {
  if (refusedByLock("Add Files")) return;
  showFilesPanel();
  const FileChoice choice = fileChoice();
  const QStringList paths = choosePaths ? choosePaths(false)
                                        : QFileDialog::getOpenFileNames(this, tr("Add Files"), choice.directory,
                                                                        choice.filters.join(QStringLiteral(";;")),
                                                                        nullptr, QFileDialog::HideNameFilterDetails);
  if (paths.isEmpty()) return;
  rememberChosenFolder(paths, false);
  addPaths(paths);
}

std::unique_ptr<QFileDialog> VLMainWindow::makeFolderPanel(QWidget* parent, const QString& directory) {
  auto panel = std::make_unique<QFileDialog>(parent, tr("Add Folders"), directory);
  panel->setFileMode(QFileDialog::Directory);
  // The system's folder panels take one folder; Qt's own takes several once its views do.
  panel->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  for (auto* view : panel->findChildren<QAbstractItemView*>(Qt::FindChildrenRecursively))
    if (qobject_cast<QListView*>(view) || qobject_cast<QTreeView*>(view))
      view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  return panel;
}

void VLMainWindow::addFolder() {
  if (refusedByLock("Add Folder")) return;
  showFilesPanel();
  QStringList paths;
  if (choosePaths) {
    paths = choosePaths(true);
  } else {
    const auto panel = makeFolderPanel(this, fileChoice().directory);
    if (panel->exec() == QDialog::Accepted) paths = panel->selectedFiles();
  }
  if (paths.isEmpty()) return;
  rememberChosenFolder(paths, true);
  addPaths(paths);
}

void VLMainWindow::resetTotals() {
  // Lifetime counts have no undo: the user is asked first.
  if (confirmResetTotals && !confirmResetTotals()) return;
  vl::pipeline::NotificationCenter::defaultCenter().post(kSummaryGaugeResetNotification);
}

void VLMainWindow::startOrCancel() {
  if (refusedByLock("Start / Cancel")) return;
  if (processor_.startButtonCancels())
    processor_.cancel();
  else if (processor_.canProcessFiles())
    processor_.start();
  refresh();
}

std::vector<std::shared_ptr<VLFile>> VLMainWindow::selectedFiles() const {
  std::set<int> rows;
  for (const auto& index : fileTable()->selectionModel()->selectedRows()) rows.insert(index.row());
  std::vector<std::shared_ptr<VLFile>> files;
  for (int row : rows)
    if (auto file = fileListModel()->fileAt(row)) files.push_back(file);
  return files;
}

void VLMainWindow::removeSelectedFiles() {
  if (refusedByLock("Remove Selected Files")) return;
  const auto selected = selectedFiles();
  if (selected.empty()) return;
  // A file runs while the processor has a task for it.
  std::set<std::shared_ptr<VLFile>> busy;
  for (const auto& task : processor_.tasks()) busy.insert(task->file());
  std::vector<std::shared_ptr<VLFile>> running;
  std::vector<std::shared_ptr<VLFile>> keep;
  for (const auto& file : processor_.files()) {
    const bool isSelected = std::find(selected.begin(), selected.end(), file) != selected.end();
    if (isSelected && busy.count(file)) running.push_back(file);
    if (!isSelected) keep.push_back(file);
  }
  // The rows leave the list first, so a cancelled file is not taken again; then exactly the
  // running ones among them are cancelled, and the waveform follows the new selection.
  processor_.setFiles(std::move(keep));
  if (!running.empty()) processor_.cancelProcessingFiles(running);
  fileListModel()->reload();
  processor_.updateWaveformController(nullptr);
  refresh();
}

void VLMainWindow::closeEvent(QCloseEvent* event) {
  if (shouldClose && !shouldClose()) {
    event->ignore();
    return;
  }
  event->accept();
}

// --- drags over the window -------------------------------------------------------------------

bool VLMainWindow::refusesDrag(const QDropEvent* event) const {
  // Nothing while locked or while a modal window runs; rows of the list never drop back in.
  if (interactionDisabled_ || QApplication::activeModalWidget()) return true;
  if (event->source() != nullptr) return true;
  return !holdsFileUrls(event->mimeData());
}

// The window only shows where files go: a drag over it brings the file list and its drop frame,
// and the list's table takes the drop. The window itself answers no drag operation, so a drop
// beside the list (on the panel buttons, say) adds nothing.
void VLMainWindow::dragEnterEvent(QDragEnterEvent* event) {
  lastDragPosition_ = event->position().toPoint();
  if (!refusesDrag(event)) {
    showFilesPanel();
    splitView()->setDragOver(true);
  }
  event->ignore();
}

void VLMainWindow::dragMoveEvent(QDragMoveEvent* event) {
  lastDragPosition_ = event->position().toPoint();
  event->ignore();
}

void VLMainWindow::dragLeaveEvent(QDragLeaveEvent*) { draggingExited(lastDragPosition_); }

void VLMainWindow::draggingExited(const QPoint& lastPosition) {
  // Leaving over the file area (into the list) keeps the highlight.
  const QRect split(splitView()->mapTo(this, QPoint(0, 0)), splitView()->size());
  if (split.contains(lastPosition)) return;
  splitView()->setDragOver(false);
  fileTable()->setDragOver(false);
}

void VLMainWindow::dropEvent(QDropEvent* event) {
  // Not the list's table: nothing is taken here.
  splitView()->setDragOver(false);
  fileTable()->setDragOver(false);
  event->ignore();
}

}  // namespace vl::ui
