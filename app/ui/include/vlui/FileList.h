#pragma once

#include <vlplatform/Export.h>

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QMimeData;

namespace vl::pipeline {
class VLProcessor;
class VLFile;
class VLProcessingInfo;
struct VLNotAdded;
}  // namespace vl::pipeline

namespace vl::ui {

// The local file paths among the URLs of a drop or a paste; none for no data.
VL_EXPORT std::vector<std::string> localPaths(const QMimeData* data);
// The file URLs of a drop that name no file (an encoded slash or zero byte inside a name), each
// with why, to be said as the files the list does not take are.
VL_EXPORT std::vector<vl::pipeline::VLNotAdded> unusableFileUrls(const QMimeData* data);
// Whether a drop holds any file URL: one that names no file is taken too, to be said.
VL_EXPORT bool holdsFileUrls(const QMimeData* data);

class VLAudioFileSplitView;

// The rows of the file list: one per file of the processor. Columns: name, status (with the
// progress while a file runs), loudness, pitch, repaired peaks and dynamics.
class VL_EXPORT VLFileListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { Name, Status, Loudness, Pitch, Peaks, Dynamics, ColumnCount };
  // The progress (0…1) of a running file, or nothing; asked with this role on the status column.
  static constexpr int ProgressRole = Qt::UserRole + 1;
  // The short form of a result ("-13.6 → -9.0 dB", "−12 cents") for a narrow column; the display
  // text where there is none shorter.
  static constexpr int CompactRole = Qt::UserRole + 2;
  // True while the row's file runs.
  static constexpr int RunningRole = Qt::UserRole + 3;

  explicit VLFileListModel(vl::pipeline::VLProcessor& processor, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  // The result files of the rows that exist on disk, as file URLs; nothing when there are none.
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;
  Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

  static QString compactVolumeDescription(const vl::pipeline::VLProcessingInfo& info);
  static QString compactPitchDescription(const vl::pipeline::VLProcessingInfo& info);

  // Re-reads the processor's files (after adding or removing).
  void reload();
  std::shared_ptr<vl::pipeline::VLFile> fileAt(int row) const;
  int rowOf(const std::shared_ptr<vl::pipeline::VLFile>& file) const;
  // Interaction lock: while set, drops are refused.
  std::function<bool()> isInteractionDisabled;

 private:
  void watch();
  vl::pipeline::VLProcessor& processor_;
  std::vector<std::shared_ptr<vl::pipeline::VLFile>> rows_;
};

// The column headers: a three-colour gradient with upper-case titles in "Jost-Medium" 14, or,
// while the list is empty, only the overlay colour.
class VL_EXPORT VLFileTableHeaderView : public QHeaderView {
  Q_OBJECT
 public:
  static constexpr int kHeaderHeight = 37;
  explicit VLFileTableHeaderView(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The rectangle a title is drawn in: the section inset by 15 points on both sides, moved 7.5
  // points inward from the side it is aligned to, and 5 points down.
  static QRectF interiorRectForBounds(const QRectF& bounds, Qt::Alignment alignment);
  static QString displayTitle(const QString& title) { return title.toUpper(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The cells: text in "Jost-Book" 14, 20 points in from the left, a progress bar under the status
// while a file runs, and a separator under every row but the last.
class VL_EXPORT VLTableDataCellView : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Where the text goes in a cell: moved 20 points right, 6 points down, or 1 point up while a
  // progress bar shows under it.
  static QRect textRect(const QRect& cell, bool showsProgress);
  // The progress bar's track under the status text, and the part of it filled at a progress
  // of 0…1 (outside values are held at the ends).
  static QRectF progressBarRect(const QRect& cell, bool showsProgress);
  static qreal filledWidth(qreal barWidth, double progress);
  // The text a cell shows in a width: the whole value when it fits, else its short form, cut
  // at the end when even that does not fit.
  static QString shownText(const QModelIndex& index, const QFontMetrics& metrics, int width);
};

// The batch's table: one row per file, the empty-state message, Delete and Backspace remove the
// selection, a context menu by the selection rules, rows dragged out as their result files.
class VL_EXPORT VLFileTableView : public QTableView {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 37;
  explicit VLFileTableView(QWidget* parent = nullptr);

  void setFileModel(VLFileListModel* model);
  VLFileListModel* fileModel() const { return model_; }
  void setSplitView(VLAudioFileSplitView* splitView) { splitView_ = splitView; }

  bool isDragOver() const { return dragOver_; }
  void setDragOver(bool dragOver);
  // The empty-state message: shown while the list is empty.
  bool isMessageShown() const { return messageShown_; }
  QString messageText() const;
  // Where the message is drawn, in viewport coordinates: centred over the header and the body.
  QRect messageRect() const;

  // The row's selection after a context click at the point; the menu to show, or none.
  QMenu* menuForPosition(const QPoint& viewportPosition);
  QMenu* contextMenu() const { return menu_; }
  void revealObject(const std::shared_ptr<vl::pipeline::VLFile>& file);

  // Delete or Backspace: remove the selected files (the window cancels the running ones).
  std::function<void()> removeSelection;
  // While true, drops are refused.
  std::function<bool()> isInteractionDisabled;

  // Follows the number of rows: empty state and the split view's info view.
  void arrangedObjectsChanged();

  // Column widths: the results get the width their values need (their short forms when the
  // window is narrow); the name takes the rest, never less than kNameMinimumWidth.
  static constexpr int kNameMinimumWidth = 200;
  void layOutColumns();
  bool showsCompactColumns() const { return compactColumns_ == 1; }
  int fullColumnWidth(int column) const;
  int compactColumnWidth(int column) const;

  // While a batch runs the rows that run stay in view, unless the user scrolled the list away;
  // scrolling back to them, or the next batch, follows them again.
  void revealRunningRows();
  // A click on a row stops the following until the user scrolls back to the running rows or the
  // next batch starts: the list does not move away from the row the user looks at.
  void setFollowsRunningRows(bool follows) {
    followsRunningRows_ = follows;
    if (follows) heldByClick_ = false;
  }
  bool followsRunningRows() const { return followsRunningRows_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void startDrag(Qt::DropActions supportedActions) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  bool refusesDrag(const QDropEvent* event) const;
  void paintFocusMark();
  VLFileListModel* model_ = nullptr;
  QPointer<VLAudioFileSplitView> splitView_;
  QMenu* menu_ = nullptr;
  bool dragOver_ = false;
  bool messageShown_ = true;
  int compactColumns_ = -1;  // not laid out yet
  bool followsRunningRows_ = true;
  bool heldByClick_ = false;
};

// The file area: the list above, the info view (117 points) below, a 10-point divider between.
// The info view shows only when the user wants it ("show processing info"), the list is not
// empty and no drag is over the window; during a drag the list fills the area inside a drop
// frame.
class VL_EXPORT VLAudioFileSplitView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kInfoViewHeight = 117;
  static constexpr int kDividerThickness = 10;

  VLAudioFileSplitView(QWidget* list, QWidget* infoView, QWidget* parent = nullptr);

  bool showsInfoView() const { return showsInfoView_ && !dragOver_; }
  void setShowsInfoView(bool shows);
  bool hideInfoView() const { return hideInfoView_; }
  void setHideInfoView(bool hide);
  bool isDragOver() const { return dragOver_; }
  void setDragOver(bool dragOver);

  int bottomViewHeight() const { return showsInfoView() ? kInfoViewHeight : 0; }
  int dividerThickness() const { return dragOver_ || hideInfoView_ ? 0 : kDividerThickness; }
  bool isInfoViewCollapsed() const { return hideInfoView_ || !showsInfoView(); }

  // The menu command: flips "show processing info" and shows or hides the info view.
  void toggleWaveformView();
  // The divider rests only at height - 117 - divider (or collapses the info view).
  int constrainMinCoordinate(int proposed) const;
  int constrainMaxCoordinate(int proposed) const;
  // The user moved the divider: the info view is shown or collapsed, and the choice stored.
  void userDidResizeSubviews(bool infoViewVisible);

  QWidget* listView() const { return list_; }
  QWidget* infoView() const { return info_; }
  QWidget* dragFrame() const { return dragFrame_; }
  void layOutSubviews();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* list_;
  QWidget* info_;
  QWidget* divider_;
  QWidget* dragFrame_;
  bool showsInfoView_ = true;
  bool hideInfoView_ = false;
  bool dragOver_ = false;
};

}  // namespace vl::ui
