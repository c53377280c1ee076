#pragma once

#include <vlui/FileList.h>
#include <vlui/HoverButton.h>
#include <vlui/RoundedButton.h>
#include <vlui/SetupViewController.h>

#include <brvtoolkit/Window.h>
#include <vlplatform/Export.h>

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QComboBox;
class QMenu;
class QPushButton;
class QStackedWidget;

namespace vl::pipeline {
class VLProcessor;
class VLFile;
}  // namespace vl::pipeline

class QFileDialog;

namespace vl::ui {

class VLNavigationView;
class VLProcessAudioFilesViewController;

// How far the batch is: the files it took, those ended, the part done counting the running
// files' progress, and the time left once it can be told.
struct VL_EXPORT VLBatchProgress {
  int done = 0;
  int total = 0;
  double fraction = 0;  // 0…1
  double elapsedSeconds = 0;
  std::optional<double> secondsLeft;
  bool running = false;
  int failed = 0;  // of the done ones: ended without a result
  double endedFraction = 0;  // 0…1: the part of the work of the files ended
  // What the window shows for it: "12 of 300 files done · About 4 min left" while it runs,
  // "Done: 300 files in 3 min" or "Stopped after 12 of 300 files" afterwards, each followed by
  // "· 2 not processed" when some ended without a result; nothing before the first batch.
  QString text() const;
  static QString durationText(double seconds);
};

// The part of a batch's work behind it and the time it has left, from the audio the passes have
// really rendered (a row's progress is a timer that runs ahead of them). Each file weighs as long
// as its audio lasts (one without a known length as the mean of the others), and each of its three
// passes as long as that pass has taken per second of audio in this run; alike until every pass
// has been seen to end once. The rate is this run's: what it got through since it started.
struct VL_EXPORT VLBatchEstimate {
  struct File {
    double seconds = 0;       // its audio's length; 0: not known
    std::int64_t status = 0;  // a VLFile status
    int pass = 0;             // the pass rendering (1…3); 0: none yet
    double position = 0;      // seconds of audio that pass has rendered
  };
  // Notes that `pass` (1…3) of a file whose audio lasts `audio` seconds took `wall` seconds.
  void passEnded(int pass, double audio, double wall);
  // 0…1 of a file's work behind it, its audio lasting `seconds`.
  double share(const File& file, double seconds) const;
  // Fills done, total, failed, fraction and endedFraction; secondsLeft while `running`, once a
  // file has ended in this run and the run has lasted kMinimumRateSeconds.
  void measure(const std::vector<File>& files, double now, bool running, VLBatchProgress& progress) const;

  double started = 0;       // when this run started
  int doneBefore = 0;       // files ended before it
  double behindBefore = 0;  // the ended files' part of the work when it started
  double passWall[3] = {};
  double passAudio[3] = {};
  // The shortest run that gives the estimate a rate to go on, in seconds.
  static constexpr double kMinimumRateSeconds = 10;
};

// The application's window with slide-up panels: styles 0 (bottom) and 1 (top) slide in, 2 is an
// overlay that covers the content at once.
class VL_EXPORT VLWindow : public brv::BRVWindow {
  Q_OBJECT
 public:
  static constexpr long kStyleBottom = 0;
  static constexpr long kStyleTop = 1;
  static constexpr long kStyleOverlay = 2;
  using brv::BRVWindow::BRVWindow;

 protected:
  bool isOverlay(const brv::BRVSlideUpPanelController& panel) const override {
    return panel.presentationStyle() == kStyleOverlay;
  }
};

// A window that redraws its content when the theme manager's current theme changes
// ("BRVThemeChangedNotification", the manager's themeChanged).
class VL_EXPORT BRVThemeWindow : public brv::BRVWindow {
  Q_OBJECT
 public:
  explicit BRVThemeWindow(QWidget* parent = nullptr);
  ~BRVThemeWindow() override;
  int themeChanges() const { return themeChanges_; }

 private:
  int themeChanges_ = 0;
};

// What both main-window classes do: keep web content from taking the keyboard (a page shown in
// the window never becomes its focus, and a focus that lands there goes back where it was) and
// title the full-screen command by the window's state.
namespace mainwindow {
VL_EXPORT bool isWebContent(const QWidget* widget);
// Gives `responder` (or, with none, nobody) the keyboard in `window`; false for web content and
// for what cannot take it.
VL_EXPORT bool makeFirstResponder(QWidget* window, QWidget* responder);
// Where the keyboard moved onto web content: back to where it was, or nowhere.
VL_EXPORT void keepFocusOffWebContent(QWidget* window, QWidget* old, QWidget* now);
// "Exit Full Screen" in full screen, "Enter Full Screen" otherwise, and enabled.
VL_EXPORT void validateFullScreenItem(const QWidget* window, QAction* item);
}  // namespace mainwindow

// The themed twin of the main window: a theme window with the main window's behaviours. The
// application shows VLMainWindow; this one serves a host that wants the window to follow themes.
class VL_EXPORT BRVMainWindow : public BRVThemeWindow {
  Q_OBJECT
 public:
  explicit BRVMainWindow(QWidget* parent = nullptr);
  ~BRVMainWindow() override;
  bool makeFirstResponder(QWidget* responder) { return mainwindow::makeFirstResponder(this, responder); }
  // For the full-screen command: titled and enabled by the window's state.
  void validateMenuItem(QAction* item) const;
};

// The application's one main window: the panel buttons over the three panels ("files",
// "template", "preferences"), the menus with a shortcut for every command, the drag feedback and
// the interaction lock.
class VL_EXPORT VLMainWindow : public VLWindow {
  Q_OBJECT
 public:
  explicit VLMainWindow(vl::pipeline::VLProcessor& processor, QWidget* parent = nullptr);
  ~VLMainWindow() override;

  void addPaths(const QStringList& paths);
  void addFiles();
  void addFolder();
  // Resets the lifetime totals once the user agrees.
  void resetTotals();
  void startOrCancel();
  // Removes the selected rows from the list and cancels those among them that run.
  void removeSelectedFiles();
  void refresh();
  std::vector<std::shared_ptr<vl::pipeline::VLFile>> selectedFiles() const;

  // The batch shown under the list: taken when processing starts (with the files added while it
  // runs), counted after every change of a file.
  VLBatchProgress batchProgress() const;
  void updateBatchProgress();
  // Seconds on a steady clock; tests set their own.
  std::function<double()> batchClock;
  // The length of a file's audio from its header, for the estimate of a file not yet analysed
  // (negative: not known). Tests set their own, called at once; unset, the window reads each
  // file's header on a thread of its own (a header may take long to read), never on its own.
  std::function<double(const std::string& path)> audioDuration;
  // The shortest run that gives the estimate a rate to go on, in seconds.
  static constexpr double kMinimumRateSeconds = VLBatchEstimate::kMinimumRateSeconds;

  // Where the file panels open and what they offer: the last folder files were added from (the
  // Music folder before the first), the six audio formats and every file.
  struct FileChoice {
    QString directory;
    QStringList filters;
  };
  FileChoice fileChoice() const;
  // The Add Folders panel: folders only, several at once (Ctrl or Shift), opening in `directory`.
  static std::unique_ptr<QFileDialog> makeFolderPanel(QWidget* parent, const QString& directory);
  static QString audioFileFilter();
  // Remembers the folder the chosen paths came from for the next panel.
  void rememberChosenFolder(const QStringList& paths, bool folders);

  // True when the widget edits text: there Return belongs to the field, not to the batch.
  static bool isEditingText(const QWidget* widget);
  // True when the widget answers Return itself (editing text, a button other than Start, a pop-up).
  bool takesReturn(const QWidget* widget) const;

  // Panels.
  // Ends the edit of the field that has the keyboard, as a panel switch does first; false (and
  // the edit goes on) when the field holds text it cannot take.
  bool endEditing();
  void showFilesPanel();
  void showTemplatePanel();
  void showPreferencesPanel();
  void updatePanelControls(const QString& identifier);
  QString currentPanel() const;
  // Grows the window (keeping its top-left corner) to at least the size, and makes the size its
  // minimum.
  void growWindowToFitMinimumSize(const QSize& size);
  // The files panel's minimum: 850 by 500, or taller where the list would show fewer than five rows.
  QSize filesPanelMinimumSize();
  // True while the file list is on screen.
  bool fileTableVisible() const;
  VLHoverButton* panelButton(const QString& identifier) const;
  QStackedWidget* tabView() const { return tabView_; }

  // Told after every panel switch (the waveforms follow whether the list shows).
 signals:
  void fileTableVisibleChanged(bool visible);

 public:
  // Freezes the window behind a required update: disabled and blurred, for good.
  void disableInteraction();
  bool isInteractionDisabled() const { return interactionDisabled_; }

  // A drag left the window with its last point there (window coordinates): the highlight goes
  // unless that point lies over the file area.
  void draggingExited(const QPoint& lastPosition);

  // Titles and states of the menu items that change (audio view, full screen, update check).
  void validateMenuItems();

  VLProcessAudioFilesViewController* processFilesPane() const { return pane_.get(); }
  VLFileTableView* fileTable() const;
  VLAudioFileSplitView* splitView() const;
  VLRoundedButton* startButton() const;
  QComboBox* templateChooser() const;
  VLFileListModel* fileListModel() const;
  QAction* action(const QString& objectName) const;

  // Asked before the window closes: the delegate decides about quitting.
  std::function<bool()> shouldClose;
  // Asked before the lifetime totals are reset; true goes on. None resets without a question.
  std::function<bool()> confirmResetTotals;
  // Files the user opens (dialogs) are chosen through this; tests answer it.
  std::function<QStringList(bool folder)> choosePaths;
  // The views of the other panels, made on first use (plain placeholders unless set).
  std::function<QWidget*()> makeTemplatePanel;
  std::function<QWidget*()> makePreferencesPanel;
  // Told whether the preferences show their hidden and support sections (Ctrl+Alt held).
  std::function<void(bool)> setShowsHiddenPreferences;
  // The keyboard modifiers held now (tests set them).
  std::function<Qt::KeyboardModifiers()> keyboardModifiers;
  // Analytics pages ("Process", "Edit Templates", "Settings").
  std::function<void(const QString&)> logPage;
  // Menu commands served by other parts of the application; a missing one is logged.
  std::function<void()> showAboutBox;
  std::function<void()> composeFeedback;
  std::function<void()> showOutputFolder;
  // Tells the user that something (a help page, the support mail) could not be opened, and why.
  std::function<void(const QString& what, const QString& why)> cannotOpen;
  // Whether "Show Output Folder" has a folder to show; none: always enabled.
  std::function<bool()> canShowOutputFolder;
  // The update command, and whether a check runs now (its menu item then waits).
  std::function<void()> checkForUpdates;
  std::function<bool()> isUpdateInProgress;

  // Shows the output setup assistant over the window's content unless it is already shown; it
  // is dropped when it closes.
  void showTutorial();
  VLSetupViewController* setupController() const { return setupController_; }

  // Gives the keyboard focus to the widget; web content (a themed web view or anything inside
  // it) is refused and the focus stays where it was. Web content that takes the focus by other
  // means (a click, Tab) hands it straight back.
  bool makeFirstResponder(QWidget* responder);
  static bool isWebContent(const QWidget* widget);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Room for the divider between the list and the audio view, and the list's own margins.
  static constexpr int kSplitDividerAllowance = 12;
  void buildMenus();
  void selectPanel(const QString& identifier);
  QWidget* page(const QString& identifier) const;
  bool refusesDrag(const QDropEvent* event) const;
  // True (and logged) while the lock holds: the batch command is not carried out.
  bool refusedByLock(const char* command) const;
  void focusChanged(QWidget* old, QWidget* now);
  bool eventFilter(QObject* watched, QEvent* event) override;
  // A file of the batch, with its audio's length as its header gives it (0: not known).
  struct BatchMember {
    std::weak_ptr<vl::pipeline::VLFile> file;
    double headerSeconds = 0;
    // The status last seen and since when, for what each pass takes.
    std::int64_t seenStatus = -1;
    double seenSince = 0;
    bool seenStart = false;
  };
  std::vector<BatchMember> batch_;
  // The lengths of the files joining a batch, read from their headers on a thread of its own (a
  // header may take long to read: a tag of many frames); each reaches its member when read.
  class HeaderDurations;
  std::unique_ptr<HeaderDurations> headerDurations_;
  void headerDurationRead(const std::string& path, double seconds);
  bool batchRunning_ = false;
  double batchEnded_ = 0;
  // What the stopped runs of a resumed batch took.
  double batchElapsedBefore_ = 0;
  // This run's start, the work behind when it started and what each pass has taken.
  VLBatchEstimate estimate_;
  vl::pipeline::VLProcessor& processor_;
  std::unique_ptr<VLProcessAudioFilesViewController> pane_;
  VLNavigationView* navigation_ = nullptr;
  QStackedWidget* tabView_ = nullptr;
  QPoint lastDragPosition_{-1, -1};
  bool interactionDisabled_ = false;
  QPointer<VLSetupViewController> setupController_;
};

}  // namespace vl::ui
