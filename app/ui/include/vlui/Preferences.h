#pragma once

#include <vlui/ConfirmReplaceOriginals.h>
#include <vlui/ViewController.h>

#include <QPalette>
#include <QPointer>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableView>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMimeData;
class QStackedWidget;
class QStandardItemModel;
class QTextEdit;

namespace vl::pipeline {
class UserDefaults;
}

namespace vl::ui {

// What the preference views need from the rest of the application; each has a default that
// serves the running application, tests put their own.
struct VL_EXPORT PreferenceServices {
  std::shared_ptr<vl::pipeline::UserDefaults> defaults;  // the standard defaults when none
  int processorCount = 0;                                 // the machine's when 0
  // The achievements' summary text and their reset.
  std::function<QString()> checkpointSummary;
  std::function<void()> resetAllCheckpoints;
  // The analytics page of a section; none clears the current page.
  std::function<void(const std::optional<QString>&)> logPage;
  // A text of the application's information dictionary ("" when missing).
  std::function<QString(const char* key)> infoString;
  // Brings the file list to the front (the first-run pane's Done).
  std::function<void()> showFilesPanel;
  // Says on screen that a link could not be opened (`what`: the command's name) and why, as the
  // Help menu's commands say it.
  std::function<void(const QString& what, const QString& why)> cannotOpen;
  // The paths the Debug section shows.
  QString settingsPath;
  QString logFolder;
};

// The list of sections: rows 49 points high; it paints its own selection.
class VL_EXPORT VLPreferencesTableView : public QTableView {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 49;
  explicit VLPreferencesTableView(QWidget* parent = nullptr);
  // The selected row's rectangle inset by 1 point and moved 1 point left: what the selection fills.
  QRect selectionRect(int row) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The section title cell: Jost-Medium 15 in the default text colour, cut at the tail.
class VL_EXPORT VLPreferencesCell : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static QFont titleFont();
  // 6 points off the top, 20 points in on each side, moved 5 points down.
  static QRectF titleRectForBounds(const QRectF& bounds);
  // The title's own size grown by 4 points left and right and 2 top and bottom; a zero frame
  // stays zero.
  static QRectF expansionFrame(const QRectF& baseFrame, const QSizeF& titleSize);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Holds the section list; draws nothing of its own.
class VL_EXPORT VLPreferencesTableContainerView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
};

// Two views side by side with a 10-point gap, split at half the width.
class VL_EXPORT VLSideBySideLayoutView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  QPointer<QWidget> leftView;
  QPointer<QWidget> rightView;
  void layoutViews();

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

// The output folder's drop target: a dragged folder tints the folder field and, dropped,
// becomes the output folder.
class VL_EXPORT VLPreferencesFolderDragView : public QWidget {
  Q_OBJECT
 public:
  explicit VLPreferencesFolderDragView(std::shared_ptr<vl::pipeline::UserDefaults> defaults, QWidget* parent = nullptr);
  QPointer<QLineEdit> folderField;
  // The first existing folder among the dragged paths, in the drag's order.
  static std::optional<QString> firstDirectory(const QMimeData* data);
  // The drag steps; perform is false (nothing stored) when no folder was dragged.
  bool draggingEntered(const QMimeData* data);
  void draggingExited();
  bool performDragOperation(const QMimeData* data);
  std::function<void()> onFolderDropped;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  std::shared_ptr<vl::pipeline::UserDefaults> defaults_;
  // The field's own palette while a drag tints it; none otherwise.
  std::optional<QPalette> fieldPalette_;
};

// The "preferences" panel: a list of sections beside a tab per section. Every control stores its
// value at once.
class VL_EXPORT VLPreferencesViewController : public VLViewController {
  Q_OBJECT
 public:
  explicit VLPreferencesViewController(PreferenceServices services = {}, QObject* parent = nullptr);
  ~VLPreferencesViewController() override;

  bool showsHiddenPreferences() const { return showsHiddenPreferences_; }
  void setShowsHiddenPreferences(bool shows);
  bool showsSupportSection() const { return showsSupportSection_; }
  void setShowsSupportSection(bool shows);

  QStringList categories() const;
  bool canCollectUsageData() const;
  void setCanCollectUsageData(bool collect);
  bool usesSpecificFolder() const;
  bool replacesOriginalFiles() const;

  QStackedWidget* tabView() const { return tabView_; }
  VLPreferencesTableView* tableView() const { return tableView_; }
  VLPreferencesTableView* categoryTableView() const { return tableView_; }
  QComboBox* CPUPopUp() const { return cpuPopUp_; }
  QTextEdit* checkpointSummaryTextView() const { return checkpointSummary_; }
  QButtonGroup* outputOptionsMatrix() const { return outputOptions_; }
  QButtonGroup* outputFormatMatrix() const { return outputFormats_; }
  QLabel* outputLocationNoteField() const { return outputLocationNote_; }
  VLPreferencesFolderDragView* folderDragView() const { return dragView_; }
  VLConfirmReplaceOriginalsWindowController* confirmReplaceOriginalsWC() const { return confirmation_; }

  // Selects the tab with that identifier ("personalize", "output folder", "file format",
  // "processor", "debug"); nothing when no tab has it.
  void selectSectionWithIdentifier(const QString& identifier);
  QString selectedSectionIdentifier() const;

  void takeOutputOptionFromSender(std::int64_t tag);
  void chooseOutputFolder();
  void chooseBackupFolder();
  void changeCPUCount(QObject* sender);
  void resetCheckpoints();
  bool visitPrivacyPolicyPage();
  bool contactUs();
  void updateCheckpointSummary();
  void updateOutputFormatMatrix();

  static const char* kCheckpointPassedNotification;

 signals:
  void outputChoiceChanged();
  void categoriesChanged();

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  void outputOptionDidChange();
  void selectStoredOutputOption();
  void tabDidSelect(const QString& identifier);
  void fillCPUPopUp();
  void updateFolderFields();
  void rebuildCategories();
  QWidget* makePersonalizePage();
  QWidget* makeOutputPage();
  QWidget* makeFormatPage();
  QWidget* makeProcessorPage();
  QWidget* makeDebugPage();

  PreferenceServices services_;
  bool showsHiddenPreferences_ = false;
  bool showsSupportSection_ = false;
  QStackedWidget* tabView_ = nullptr;
  VLPreferencesTableView* tableView_ = nullptr;
  QStandardItemModel* categoryModel_ = nullptr;
  QComboBox* cpuPopUp_ = nullptr;
  QTextEdit* checkpointSummary_ = nullptr;
  QButtonGroup* outputOptions_ = nullptr;
  QButtonGroup* outputFormats_ = nullptr;
  QLabel* outputLocationNote_ = nullptr;
  QCheckBox* usageData_ = nullptr;
  QLineEdit* outputFolderField_ = nullptr;
  QLineEdit* backupFolderField_ = nullptr;
  VLPreferencesFolderDragView* dragView_ = nullptr;
  QPointer<VLConfirmReplaceOriginalsWindowController> confirmation_;
  QMetaObject::Connection notifierConnection_;
  int checkpointObserver_ = 0;
};

// The first-run output pane: the output choice and folders, the privacy link and a mail to us.
class VL_EXPORT VLOutputPaneViewController : public VLViewController {
  Q_OBJECT
 public:
  explicit VLOutputPaneViewController(PreferenceServices services = {}, QObject* parent = nullptr);
  ~VLOutputPaneViewController() override;

  QWidget* outputPane() { return view(); }
  QButtonGroup* outputOptionsMatrix() const { return outputOptions_; }
  VLConfirmReplaceOriginalsWindowController* confirmReplaceOriginalsWC() const { return confirmation_; }
  bool canCollectUsageData() const;
  void setCanCollectUsageData(bool collect);
  bool usesSpecificFolder() const;
  bool replacesOriginalFiles() const;

  void takeOutputOptionFromSender(std::int64_t tag);
  void chooseOutputFolder();
  void chooseBackupFolder();
  bool visitPrivacyPolicyPage();
  // The information dictionary's "BRVEmailURL" with "$VERSION" replaced by the bundle version.
  QUrl emailURL() const;
  bool startEmailMessage();
  void done();

 signals:
  void outputChoiceChanged();

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  void selectStoredOutputOption();
  PreferenceServices services_;
  QButtonGroup* outputOptions_ = nullptr;
  QPointer<VLConfirmReplaceOriginalsWindowController> confirmation_;
  QMetaObject::Connection notifierConnection_;
};

}  // namespace vl::ui
