/*
 * Shows the files of a batch as a table and lays it out above an info view that can be folded
 * away. The model keeps its own list of the processor's files, taken at each reload, and hooks
 * itself to each file so that a change in one repaints its row. A drop goes from the table to the
 * model, which hands the paths to the processor and reloads. The reset that follows makes the
 * table choose between rows and its empty message, and tells the split view whether there is
 * anything to show information about. Header, cells and column widths rest on the same fonts and
 * margins, so a change to one has to be carried to the others.
 */
#include <vlui/FileList.h>

#include <vlui/Colors.h>
#include <vlui/FileNames.h>
#include <vlui/Fonts.h>

#include <vlpipeline/FileItem.h>
#include <vlpipeline/ProcessingInfo.h>
#include <vlpipeline/Processor.h>
#include <vlpipeline/UserDefaults.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace vl::ui {

using vl::pipeline::VLFile;
using vl::pipeline::VLProcessor;

namespace {

// Stored as 1 for shown and 0 for hidden. A missing value counts as shown, both when the split
// view is built and when it is toggled.
constexpr const char* kShowProcessingInfoKey = "show processing info";

// A drop is not taken while a modal window runs (the sheet or panel case).
bool modalWindowRuns() { return QApplication::activeModalWidget() != nullptr; }

}  // namespace

// Only file addresses are taken: no music library here hands out a track list of its own, and a
// library's tracks arrive as file addresses.
std::vector<std::string> localPaths(const QMimeData* data) {
  std::vector<std::string> paths;
  // Without data there are no paths. Addresses that are not local files, such as web links, are
  // passed over in silence.
  if (!data) return paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) {
      std::string path = nativeFromFileUrl(url);
      // An empty name marks an address that cannot be a file name here. It is left out because
      // unusableFileUrls reports it: between them the two functions place each local address in
      // exactly one list.
      if (!path.empty()) paths.push_back(std::move(path));
    }
  return paths;
}

// The counterpart of localPaths, built on the same test. The path is reported still
// percent-encoded, so an encoded slash stays readable as "%2F" instead of looking like a folder
// boundary.
std::vector<vl::pipeline::VLNotAdded> unusableFileUrls(const QMimeData* data) {
  std::vector<vl::pipeline::VLNotAdded> refused;
  if (!data) return refused;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile() && nativeFromFileUrl(url).empty())
      refused.push_back({url.path(QUrl::FullyEncoded).toStdString(),
                         "its address holds an encoded slash or zero byte, which no file name holds", false, false});
  return refused;
}

// Looks only at the kind of address, not at whether a usable name comes out of it. A drop holding
// nothing but unusable addresses is therefore still taken, and the user is told why nothing was
// added.
bool holdsFileUrls(const QMimeData* data) {
  if (!data) return false;
  // The list is kept in a variable because urls() builds a new one at each call; a begin and an
  // end from two calls would not belong together.
  const auto urls = data->urls();
  return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

// --- model -----------------------------------------------------------------------------------

VLFileListModel::VLFileListModel(VLProcessor& processor, QObject* parent)
    : QAbstractTableModel(parent), processor_(processor) {
  reload();
}

// Files the processor gains or drops later appear here only at the next reload. The swap has to
// stand between the begin and end calls, since views drop their indexes and selection on a reset.
// The hooks come last because watch goes through the new rows.
void VLFileListModel::reload() {
  beginResetModel();
  rows_ = processor_.files();
  endResetModel();
  watch();
}

// Assigning onChange replaces the hook a file had before, so repeated reloads do not pile up
// calls. The hook reads the rows without a lock, which means a file has to report its changes on
// the model's thread.
void VLFileListModel::watch() {
  // The files may outlive the model. The guarded pointer turns null when the model is destroyed,
  // and a late change then does nothing.
  QPointer<VLFileListModel> self(this);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    // The hook is stored inside the file itself. A shared pointer in it would make the file own
    // itself, and it would never be freed.
    std::weak_ptr<VLFile> weak = rows_[i];
    rows_[i]->onChange = [self, weak](VLFile&) {
      if (!self) return;
      // The row is looked up at the time of the change, not remembered from the loop: a file
      // hooked at row 3 stands at row 2 once one above it is gone. A file no longer listed gives
      // -1 and sends no signal.
      const int row = self->rowOf(weak.lock());
      if (row >= 0) emit self->dataChanged(self->index(row, 0), self->index(row, ColumnCount - 1));
    };
  }
}

// Any row out of range gives null, including the -1 of an invalid index, so callers test the
// pointer and need no range check of their own.
std::shared_ptr<VLFile> VLFileListModel::fileAt(int row) const {
  return row >= 0 && std::size_t(row) < rows_.size() ? rows_[std::size_t(row)] : nullptr;
}

// Compares the pointers, not names or paths: two items for the same path would still be different
// rows. The search walks the list from the top, once for each reported change.
int VLFileListModel::rowOf(const std::shared_ptr<VLFile>& file) const {
  for (std::size_t row = 0; row < rows_.size(); ++row)
    if (rows_[row] == file) return int(row);
  return -1;
}

// A flat table: a valid parent is a cell, and cells have no children. Returning the counts there
// would make the model look like an endless tree.
int VLFileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }
int VLFileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant VLFileListModel::data(const QModelIndex& index, int role) const {
  const auto file = fileAt(index.row());
  if (!file) return {};
  if (role == Qt::DisplayRole) {
    // There may be no processing info yet. The result columns then give an empty text, while name
    // and status come from the file itself.
    const auto& info = file->processingInfo;
    switch (index.column()) {
      case Name: return QString::fromStdString(file->name());
      case Status: return QString::fromStdString(file->statusString());
      case Loudness: return info ? QString::fromStdString(info->attributedVolumeDescription().text) : QString();
      case Pitch: return info ? QString::fromStdString(info->pitchDescription()) : QString();
      case Peaks: return info ? QString::fromStdString(info->fixedPeaksDescription()) : QString();
      case Dynamics: return info ? QString::fromStdString(info->dynamicsDescription()) : QString();
    }
  }
  // Loudness and Pitch have a short form; the other columns answer with their display text. The
  // call back into this method ends after one step, as it asks for another role.
  if (role == CompactRole) {
    const auto& info = file->processingInfo;
    if (info && index.column() == Loudness) return compactVolumeDescription(*info);
    if (info && index.column() == Pitch) return compactPitchDescription(*info);
    return data(index, Qt::DisplayRole);
  }
  // The item counts in percent; the bar wants the part done.
  if (role == ProgressRole && index.column() == Status && file->showsProgress())
    return std::clamp(file->progress() / 100.0, 0.0, 1.0);
  // Answered for each column, unlike the progress above, which belongs to Status. That lets the
  // table find running rows by asking column 0.
  if (role == RunningRole) return file->showsProgress();
  // The test below relies on the column order, with Name and Status ahead of Loudness. A pitch
  // result reads "Pitch: Decreased by 100 cents"; an empty result falls through to the file's
  // status tip.
  if (role == Qt::ToolTipRole) {
    // A result cut short in its column reads in full here.
    if (index.column() >= Loudness) {
      const QString value = data(index, Qt::DisplayRole).toString();
      if (!value.isEmpty()) return headerData(index.column(), Qt::Horizontal, Qt::DisplayRole).toString() + QStringLiteral(": ") + value;
    }
    return QString::fromStdString(file->statusToolTip());
  }
  return {};
}

// Turns an input of -13.64 and an output of -10 into "-13.6 → -10.0 dB". An empty long text means
// there is nothing to shorten, so the short form is empty as well.
QString VLFileListModel::compactVolumeDescription(const vl::pipeline::VLProcessingInfo& info) {
  if (info.attributedVolumeDescription().text.empty()) return {};
  // Rounds to whole tenths before printing, with halves going away from zero: -13.25 is -132.5
  // tenths, becomes -133 and prints as -13.3. Values above zero carry a plus sign.
  const auto tenth = [](float v) { return QString::asprintf("%+.1f", std::round(double(v) * 10.0) / 10.0); };
  return tenth(info.inputVolume) + QStringLiteral(" \u2192 ") + tenth(info.outputVolume) + QStringLiteral(" dB");
}

// A correction of -100 becomes "−100 cents" and one of 1 becomes "+1 cent". The sign is put in as
// a character of its own, a true minus and not a hyphen, so the number is printed without its
// sign.
QString VLFileListModel::compactPitchDescription(const vl::pipeline::VLProcessingInfo& info) {
  const QString full = QString::fromStdString(info.pitchDescription());
  // Rounded before it is tested: a correction of 0.4 cents counts as 0 and keeps the long text, so
  // "+0 cents" cannot appear.
  const long cents = std::lround(info.pitchCorrectionInCents());
  if (full.isEmpty() || cents == 0) return full;  // "None", or not measured
  return (cents > 0 ? QStringLiteral("+") : QStringLiteral("\u2212")) + QString::number(std::labs(cents)) +
         (std::labs(cents) == 1 ? QStringLiteral(" cent") : QStringLiteral(" cents"));
}

QVariant VLFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  // Given as a plain int because the header view reads it back with toInt and rebuilds the flags
  // from it.
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  switch (section) {
    case Name: return tr("Name");
    case Status: return tr("Status");
    case Loudness: return tr("Loudness");
    case Pitch: return tr("Pitch");
    case Peaks: return tr("Peaks");
    case Dynamics: return tr("Dynamics");
  }
  return {};
}

// The invalid index takes drops too: it stands for the ground around the rows, which is all there
// is in an empty list. Dragging needs a real row.
Qt::ItemFlags VLFileListModel::flags(const QModelIndex& index) const {
  const auto base = QAbstractTableModel::flags(index) | Qt::ItemIsDropEnabled;
  return index.isValid() ? base | Qt::ItemIsDragEnabled : base;
}

// Files arrive as a URI list. The music library's own track list, whose tracks carry "Track Type"
// and "Location", is a flavour of another platform's pasteboard, "CorePasteboardFlavorType 0x6974756E":
// no program here offers it, so it is not read.
QStringList VLFileListModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* VLFileListModel::mimeData(const QModelIndexList& indexes) const {
  // A selected row can arrive as several cells. The set keeps each row once and in ascending
  // order, so cells in rows 2, 0 and 2 give the files of rows 0 and 2.
  std::set<int> rows;
  for (const auto& index : indexes) rows.insert(index.row());
  QList<QUrl> urls;
  for (int row : rows) {
    const auto file = fileAt(row);
    // What is dragged out is the result, not the source file. Rows with no result path, or whose
    // result has since vanished from the disk, are skipped while the others still go.
    if (!file || file->resultPath.empty()) continue;
    struct stat st {};
    if (::stat(file->resultPath.c_str(), &st) == 0) urls << fileUrlFromNative(file->resultPath);
  }
  if (urls.isEmpty()) return nullptr;  // no result on disk: no drag
  // The new object belongs to the caller; startDrag passes it on to the drag, which takes
  // ownership.
  auto* data = new QMimeData;
  data->setUrls(urls);
  return data;
}

// The position is ignored because a drop does not choose a place in the list. An unset
// isInteractionDisabled means that the list is not locked.
bool VLFileListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const {
  if (isInteractionDisabled && isInteractionDisabled()) return false;
  return holdsFileUrls(data);
}

bool VLFileListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                   const QModelIndex& parent) {
  // Tested again here because the table's dropEvent calls this method directly, without asking
  // canDropMimeData first.
  if (!canDropMimeData(data, action, row, column, parent)) return false;
  // Files already listed are not added twice: the processor skips them.
  // An address that names no file is said with the files the list does not take.
  processor_.addPaths(localPaths(data), unusableFileUrls(data));
  // The processor's list has changed but rows_ has not; without this the new files would stay
  // unseen. The reset also clears the selection in the table.
  reload();
  return true;
}

// --- header ----------------------------------------------------------------------------------

VLFileTableHeaderView::VLFileTableHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setObjectName(QStringLiteral("fileTableHeader"));
  setFixedHeight(kHeaderHeight);
  setHighlightSections(false);
  // Titles are labels and do not react to clicks, so nothing here sorts the list.
  setSectionsClickable(false);
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The header paints all it shows. A fill of the style's button colour under the empty list's
  // translucent overlay made a lighter band over "Drag-and-Drop here".
  viewport()->setAutoFillBackground(false);
}

// The table reserves the header's strip by this hint, so it has to give the same height as the
// fixed one set above.
QSize VLFileTableHeaderView::sizeHint() const { return {QHeaderView::sizeHint().width(), kHeaderHeight}; }

// Takes 15 points off each side and then shifts the rest by 7.5. A left-aligned section from 0 to
// 100 becomes 15 to 85, then 22.5 to 92.5. Having no horizontal flag counts as left; other
// alignments shift the other way. The width lost is 30 in each case, the figure fullColumnWidth
// adds for a heading.
QRectF VLFileTableHeaderView::interiorRectForBounds(const QRectF& bounds, Qt::Alignment alignment) {
  QRectF r = bounds.adjusted(15, 0, -15, 0);
  r.translate((alignment & Qt::AlignLeft) || !(alignment & Qt::AlignHorizontal_Mask) ? 7.5 : -7.5, 5);
  return r;
}

// The base class is not called, so whatever the style would draw for a section, such as frames or
// pressed states, does not appear. All that shows has to be painted here.
void VLFileTableHeaderView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const QRect bounds = viewport()->rect();
  if (!model() || model()->rowCount() == 0) {
    // An empty list: the overlay colour only, no titles; over the window's ground it is the
    // list body's own (the same white at 10 %), so header and body show as one area.
    painter.fillRect(bounds, VLColors::tableHeaderRowColorOverlay());
    return;
  }
  QLinearGradient gradient(bounds.topLeft(), bounds.topRight());
  gradient.setColorAt(0.0, VLColors::tableHeaderBackgroundColorStart());
  gradient.setColorAt(0.5, VLColors::tableHeaderBackgroundColorMiddle());
  gradient.setColorAt(1.0, VLColors::tableHeaderBackgroundColorEnd());
  painter.fillRect(bounds, gradient);
  painter.setFont(fontNamed(QStringLiteral("Jost-Medium"), 14));
  painter.setPen(VLColors::defaultTextColor());
  for (int logical = 0; logical < count(); ++logical) {
    if (isSectionHidden(logical)) continue;
    // The viewport position already takes account of sideways scrolling and of sections moved by
    // the user, so logical order is good enough for the loop.
    const QRect section(sectionViewportPosition(logical), 0, sectionSize(logical), bounds.height());
    const auto alignment = Qt::Alignment(model()->headerData(logical, orientation(), Qt::TextAlignmentRole).toInt());
    const QString title = displayTitle(model()->headerData(logical, orientation(), Qt::DisplayRole).toString());
    // The title is drawn from the top of the cell's interior, as text in a rectangle is.
    const QRectF interior = interiorRectForBounds(section, alignment);
    // The minimum section width of 60 leaves 30 points for the title; a longer one ends in an
    // ellipsis instead of running into its neighbour.
    const QString shown = painter.fontMetrics().elidedText(title, Qt::ElideRight, int(interior.width()));
    painter.drawText(interior, int((alignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop), shown);
  }
  painter.setPen(VLColors::tableSeparatorColor());
  painter.drawLine(bounds.bottomLeft(), bounds.bottomRight());
}

// --- cells -----------------------------------------------------------------------------------

QRect VLTableDataCellView::textRect(const QRect& cell, bool showsProgress) {
  const int d = showsProgress ? 7 : 0;
  return cell.translated(20, 6 - d).adjusted(0, 0, -20, 0);
}

// Tries the long text, then the short form, and cuts only what still does not fit. The elision
// returns a text that fits unchanged, so a short form with enough room is shown whole.
QString VLTableDataCellView::shownText(const QModelIndex& index, const QFontMetrics& metrics, int width) {
  const QString full = index.data(Qt::DisplayRole).toString().trimmed();
  if (metrics.horizontalAdvance(full) <= width) return full;
  // A narrow column shows the short form of a result before cutting it.
  const QString compact = index.data(VLFileListModel::CompactRole).toString().trimmed();
  return metrics.elidedText(compact.isEmpty() ? full : compact, Qt::ElideRight, width);
}

void VLTableDataCellView::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The view uses one painter for many cells. Without the save and restore, the pen, brush and
  // smoothing set here would leak into the next cell.
  painter->save();
  const bool selected = option.state & QStyle::State_Selected;
  if (selected) {
    // Over whatever the style put there: one opaque colour that white text reads on.
    painter->fillRect(option.rect, VLColors::tableRowSelectedColor());
    // The marker belongs at the left edge of the row, which is the first column on screen and not
    // always column 0. Outside a table view, column 0 is assumed.
    const auto* view = qobject_cast<const QTableView*>(option.widget);
    const int first = view ? view->horizontalHeader()->logicalIndex(0) : 0;
    if (index.column() == first)
      painter->fillRect(QRect(option.rect.left(), option.rect.top(), 3, option.rect.height()),
                        VLColors::tableRowSelectedMarkerColor());
  }
  // The model gives a valid value only in the Status column of a file that shows progress, so
  // validity alone decides whether a bar is drawn. A progress of 0 is valid and shows an empty
  // bar.
  const QVariant progress = index.data(VLFileListModel::ProgressRole);
  const bool showsProgress = progress.isValid();
  // The text field's frame, with the field's own 2-point inset at the top.
  const QRect text = textRect(option.rect, showsProgress).adjusted(0, 2, 0, 0) & option.rect.adjusted(0, 0, -4, 0);
  painter->setFont(fontNamed(QStringLiteral("Jost-Book"), 14));
  painter->setPen(VLColors::defaultTextColor());
  painter->drawText(text, Qt::AlignLeft | Qt::AlignTop, shownText(index, painter->fontMetrics(), text.width()));
  if (showsProgress) {
    // Drawn in two layers, the whole track first and the done part over it, both with the same
    // rounding.
    const QRectF bar = progressBarRect(option.rect, showsProgress);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(selected ? VLColors::tableRowHighlightedColor() : VLColors::tableSeparatorColor());
    painter->drawRoundedRect(bar, 2, 2);
    painter->setBrush(selected ? ColorConstructors::whiteColor() : VLColors::decoratorBabyBlueColor());
    painter->drawRoundedRect(QRectF(bar.topLeft(), QSizeF(filledWidth(bar.width(), progress.toDouble()), bar.height())), 2, 2);
  }
  // The separator under every row but the last.
  if (index.model() && index.row() + 1 < index.model()->rowCount()) {
    painter->setPen(VLColors::tableSeparatorColor());
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
  }
  painter->restore();
}

// Starts from the same rectangle as the text in paint, so bar and text share their left edge. In a
// cell 100 wide the text has 76 points after its 20 on the left and 4 on the right, and the bar is
// 10 shorter, 66. In a cell too narrow for any text the width stops at 0 rather than going
// negative.
QRectF VLTableDataCellView::progressBarRect(const QRect& cell, bool showsProgress) {
  const QRect text = textRect(cell, showsProgress).adjusted(0, 2, 0, 0) & cell.adjusted(0, 0, -4, 0);
  return QRectF(text.left(), cell.top() + 25, std::max(0, text.width() - 10), 4);
}

// Clamps on its own account, so a value outside 0 to 1 cannot draw past the track. A quarter done
// on a bar of 66 fills 16.5.
qreal VLTableDataCellView::filledWidth(qreal barWidth, double progress) {
  return barWidth * std::clamp(progress, 0.0, 1.0);
}

// --- table -----------------------------------------------------------------------------------

VLFileTableView::VLFileTableView(QWidget* parent) : QTableView(parent) {
  setObjectName(QStringLiteral("fileTable"));
  // Resize modes and widths live in the header object, so this one has to be in place before
  // setFileModel sets them.
  setHorizontalHeader(new VLFileTableHeaderView(this));
  setItemDelegate(new VLTableDataCellView(this));
  setShowGrid(false);
  setFrameShape(QFrame::NoFrame);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setDragEnabled(true);
  setAcceptDrops(true);
  // A drop does not choose a row, so a mark between rows would promise a place the files do not
  // get.
  setDropIndicatorShown(false);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::CopyAction);
  setWordWrap(false);
  setTextElideMode(Qt::ElideRight);
  // Tab leaves the list for the window's next control; arrows move through the rows.
  setTabKeyNavigation(false);
  verticalHeader()->hide();
  verticalHeader()->setMinimumSectionSize(kRowHeight);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  QPalette p = palette();
  p.setColor(QPalette::Base, VLColors::tableDataRowColorBackground());
  p.setColor(QPalette::Window, VLColors::tableDataRowColorBackground());
  setPalette(p);
  viewport()->setAutoFillBackground(true);

  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("fileTableMenu"));
  // The user's own scrolling (bar, wheel, keys on the bar) stops the list following the batch.
  connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] {
    // This signal comes from the user's actions and not from a value set by code, so the table's
    // own scrollTo does not switch the following off. Clearing the click's hold as well lets the
    // following resume once running rows are in sight.
    followsRunningRows_ = false;
    heldByClick_ = false;
  });
}

// A click on a row holds the list still more firmly than scrolling does: revealRunningRows then
// leaves it alone even while running rows are visible, until the user scrolls or moves by keys. A
// press on the empty ground changes neither flag.
void VLFileTableView::mousePressEvent(QMouseEvent* event) {
  if (indexAt(event->position().toPoint()).isValid()) {
    followsRunningRows_ = false;
    heldByClick_ = true;
  }
  QTableView::mousePressEvent(event);
}

void VLFileTableView::setFileModel(VLFileListModel* model) {
  // Drops the connections to the previous model; otherwise its resets would go on changing this
  // table's state.
  if (model_) disconnect(model_, nullptr, this, nullptr);
  model_ = model;
  setModel(model);
  if (!model) return;
  auto* header = horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Interactive);
  // A mode for a single section needs that section to exist, so this has to follow setModel. Name
  // takes whatever width the other columns leave.
  header->setSectionResizeMode(VLFileListModel::Name, QHeaderView::Stretch);
  header->setMinimumSectionSize(60);
  // -1 stands for no form chosen yet. It differs from both 0 and 1, so the next call is certain to
  // set the widths.
  compactColumns_ = -1;
  layOutColumns();
  connect(model, &QAbstractItemModel::modelReset, this, &VLFileTableView::arrangedObjectsChanged);
  connect(model, &QAbstractItemModel::rowsInserted, this, &VLFileTableView::arrangedObjectsChanged);
  connect(model, &QAbstractItemModel::rowsRemoved, this, &VLFileTableView::arrangedObjectsChanged);
  arrangedObjectsChanged();  // the empty state at once
}

// Having no model counts as having no rows. The header is repainted too, since it paints an empty
// list without titles or gradient.
void VLFileTableView::arrangedObjectsChanged() {
  const int n = model_ ? model_->rowCount() : 0;
  if (splitView_) splitView_->setHideInfoView(n == 0);
  messageShown_ = n == 0;
  horizontalHeader()->viewport()->update();
  viewport()->update();
}

void VLFileTableView::setDragOver(bool dragOver) {
  dragOver_ = dragOver;
  viewport()->update();
}

QString VLFileTableView::messageText() const {
  return dragOver_ ? tr("Drop here to Velmora") : tr("Drag-and-Drop here");
}

// Centred over header and body together, not over the body alone. With a header of 30 above a body
// of 400, the middle of the whole 430 lies about 185 below the top of the body, which is the
// body's own centre less 15.
QRect VLFileTableView::messageRect() const {
  const QFontMetrics metrics(fontNamed(QStringLiteral("Jost-Semi"), 20));
  const QSize text = metrics.size(Qt::TextSingleLine, messageText());
  const int headerHeight = horizontalHeader()->isVisible() ? horizontalHeader()->height() : 0;
  const QRect area = viewport()->rect();
  QRect r(QPoint(0, 0), text);
  r.moveCenter(QPoint(area.center().x(), area.center().y() - headerHeight / 2));
  return r;
}

void VLFileTableView::paintEvent(QPaintEvent* event) {
  if (model_ && model_->rowCount() > 0) {
    QTableView::paintEvent(event);
    paintFocusMark();
    return;
  }
  // An empty list draws its message, and the frame while the keyboard is in it: it is a Tab stop
  // even with no row (it showed no mark then).
  {
    // The braces end this painter before paintFocusMark opens its own: a widget can have only one
    // active painter at a time.
    QPainter painter(viewport());
    painter.setFont(fontNamed(QStringLiteral("Jost-Semi"), 20));
    const QRect r = messageRect();
    // The shadow goes first, one point lower, so the text itself covers all but its lower edge.
    painter.setPen(VLColors::valueLabelShadowColor());
    painter.drawText(r.translated(0, 1), Qt::AlignCenter, messageText());
    painter.setPen(VLColors::defaultTextColor());
    painter.drawText(r, Qt::AlignCenter, messageText());
  }
  paintFocusMark();
}

void VLFileTableView::paintFocusMark() {
  // The list has no frame of its own: while the keyboard is in it, a frame says so.
  if (!hasFocus()) return;
  QPainter painter(viewport());
  painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 2));
  painter.setBrush(Qt::NoBrush);
  // The pen is 2 wide and straddles its line, so an inset of 1 keeps the whole stroke inside the
  // viewport.
  painter.drawRect(QRectF(viewport()->rect()).adjusted(1, 1, -1, -1));
}

void VLFileTableView::focusInEvent(QFocusEvent* event) {
  QTableView::focusInEvent(event);
  // The frame runs along the whole edge, so the entire viewport is repainted and not just the
  // current row.
  viewport()->update();
}

void VLFileTableView::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  viewport()->update();
}

void VLFileTableView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
    // The key counts as used even when no handler is set, and so does not travel on to the parent
    // widget.
    if (removeSelection) removeSelection();
    event->accept();
    return;
  }
  // Moving through the list by keys is the user looking elsewhere, as scrolling is.
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
      followsRunningRows_ = false;
      heldByClick_ = false;
      break;
    default: break;
  }
  QTableView::keyPressEvent(event);
}

// A click inside the selection keeps it, so the menu can act on several rows. A click on another
// row selects that one, and a click below the rows clears the selection and gives no menu.
QMenu* VLFileTableView::menuForPosition(const QPoint& viewportPosition) {
  const int row = rowAt(viewportPosition.y());
  if (row < 0) {
    clearSelection();
  } else if (!selectionModel()->isRowSelected(row, {})) {
    selectRow(row);  // that row alone
  }
  return selectionModel()->selectedRows().isEmpty() ? nullptr : menu_;
}

void VLFileTableView::contextMenuEvent(QContextMenuEvent* event) {
  // The event comes from the viewport, the header or the keyboard, each in its own coordinates:
  // the pointer's place on the screen is the one measure they share.
  QPoint at = viewport()->mapFromGlobal(event->globalPos());
  // A menu key has no pointer position that means anything, so the menu opens on the current row.
  // That row has to be selected already, or menuForPosition would replace the selection with it.
  if (event->reason() == QContextMenuEvent::Keyboard) {
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !selectionModel()->isRowSelected(current.row(), {})) return;
    at = visualRect(current).center();
  }
  if (QMenu* menu = menuForPosition(at)) menu->exec(viewport()->mapToGlobal(at));
}

void VLFileTableView::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  // A new width may cross the border between the full and the compact form; when it does not, this
  // call leaves the columns as they are.
  layOutColumns();
}

namespace {

int textWidth(const QFont& font, std::initializer_list<QString> samples) {
  const QFontMetrics metrics(font);
  int width = 0;
  for (const QString& s : samples) width = std::max(width, metrics.horizontalAdvance(s));
  return width;
}

}  // namespace

// Measures sample texts and not the rows, so columns do not jump while results come in. A value
// wider than its sample is shortened by shownText.
int VLFileTableView::fullColumnWidth(int column) const {
  // These have to be the fonts that the cells and the header paint with, or the measured widths
  // would not match what is drawn.
  const QFont cell = fontNamed(QStringLiteral("Jost-Book"), 14);
  const QFont title = fontNamed(QStringLiteral("Jost-Medium"), 14);
  // The cell's text starts 20 points in and keeps 4 clear at the right; the header's title 22.5
  // in and 7.5 from the right.
  const auto fit = [&](std::initializer_list<QString> values) {
    const QString heading = model_ ? VLFileTableHeaderView::displayTitle(
                                         model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString())
                                   : QString();
    // Of the 14 beside a value, 4 are the clear margin and 10 are spare; a heading has its 30 of
    // margins and 8 spare. A value of 100 under a heading of 60 gives the larger of 134 and 98, so
    // 134.
    return std::max(textWidth(cell, values) + 20 + 14, textWidth(title, {heading}) + 30 + 8);
  };
  switch (column) {
    case VLFileListModel::Status:
      return fit({QStringLiteral("Writing flac File"), QStringLiteral("Already Processed"), QStringLiteral("Backup Not Found")});
    case VLFileListModel::Loudness: return fit({QStringLiteral("-13.6 dB  \u2192 -10.0 dB")});
    case VLFileListModel::Pitch: return fit({QStringLiteral("Decreased by 100 cents")});
    case VLFileListModel::Peaks: return fit({QStringLiteral("99999")});
    case VLFileListModel::Dynamics: return fit({QStringLiteral("Compression")});
  }
  // Name has no sample because it stretches; this is the least that layOutColumns tries to leave
  // it.
  return kNameMinimumWidth;
}

// Only Loudness and Pitch have a narrower form, so they give up all the space that is saved.
// Taking the smaller width keeps the compact column from outgrowing the full one, and Pitch is
// also measured by its heading, which can be wider than its short value.
int VLFileTableView::compactColumnWidth(int column) const {
  const QFont cell = fontNamed(QStringLiteral("Jost-Book"), 14);
  switch (column) {
    case VLFileListModel::Loudness:
      return std::min(fullColumnWidth(column), textWidth(cell, {QStringLiteral("-13.6 \u2192 -10.0 dB")}) + 20 + 14);
    case VLFileListModel::Pitch:
      return std::min(fullColumnWidth(column), std::max(textWidth(cell, {QStringLiteral("\u2212100 cents")}) + 20 + 14,
                                                        textWidth(fontNamed(QStringLiteral("Jost-Medium"), 14),
                                                                  {QStringLiteral("PITCH")}) + 38));
  }
  return fullColumnWidth(column);
}

void VLFileTableView::layOutColumns() {
  if (!model_) return;
  int full = 0;
  for (int column = VLFileListModel::Status; column < VLFileListModel::ColumnCount; ++column) full += fullColumnWidth(column);
  // Judged by the full widths and not by the present ones; otherwise shrinking the columns would
  // make room, bring the full form back and start again. If the full widths add up to 600, the
  // compact form begins as soon as the viewport is narrower than 600 plus the minimum for Name.
  const int compact = viewport()->width() - full < kNameMinimumWidth ? 1 : 0;
  // Only a change of form sets the widths, so a column the user widened keeps its width.
  if (compact == compactColumns_) return;
  compactColumns_ = compact;
  for (int column = VLFileListModel::Status; column < VLFileListModel::ColumnCount; ++column)
    horizontalHeader()->resizeSection(column, compact ? compactColumnWidth(column) : fullColumnWidth(column));
}

// Keeps the running rows in view unless the user has turned elsewhere. With nothing running the
// scroll position stays as it is.
void VLFileTableView::revealRunningRows() {
  if (!model_) return;
  int first = -1, last = -1;
  for (int row = 0; row < model_->rowCount(); ++row) {
    if (!model_->index(row, 0).data(VLFileListModel::RunningRole).toBool()) continue;
    if (first < 0) first = row;
    last = row;
  }
  if (first < 0) return;
  const QRect area = viewport()->rect();
  const auto visible = [&](int row) {
    // A row partly in view counts: one of height 30 starting at -20 still shows its lowest 10
    // points.
    const int y = rowViewportPosition(row);
    return y + rowHeight(row) > 0 && y < area.height();
  };
  if (heldByClick_) return;
  if (!followsRunningRows_) {
    // The user looks elsewhere; once the running rows are back in sight they are followed again.
    bool anyVisible = false;
    // Rows between the first and the last running one may be idle, so each is asked again before
    // its visibility counts.
    for (int row = first; row <= last && !anyVisible; ++row)
      anyVisible = model_->index(row, 0).data(VLFileListModel::RunningRole).toBool() && visible(row);
    if (!anyVisible) return;
    followsRunningRows_ = true;
  }
  // The last running row, then the first: when they do not all fit, the first wins.
  scrollTo(model_->index(last, 0), QAbstractItemView::EnsureVisible);
  // Called second on purpose: it may undo part of the scroll before it, and that is how the first
  // row wins.
  scrollTo(model_->index(first, 0), QAbstractItemView::EnsureVisible);
}

// Scrolls to the file whatever the user was looking at, as it checks neither of the two following
// flags. A file not in the list changes nothing.
void VLFileTableView::revealObject(const std::shared_ptr<VLFile>& file) {
  if (!model_) return;
  const int row = model_->rowOf(file);
  if (row >= 0) scrollTo(model_->index(row, 0));
}

void VLFileTableView::startDrag(Qt::DropActions) {
  if (!model_) return;
  QMimeData* data = model_->mimeData(selectionModel()->selectedRows());
  if (!data) return;  // no result file on disk
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  // Copy is the one action offered, so a target cannot ask for a move that would take the result
  // away from its folder.
  drag->exec(Qt::CopyAction, Qt::CopyAction);
}

bool VLFileTableView::refusesDrag(const QDropEvent* event) const {
  // Rows cannot be dragged within the application; nothing is taken while locked or modal.
  if (event->source() != nullptr) return true;
  if (isInteractionDisabled && isInteractionDisabled()) return true;
  if (modalWindowRuns()) return true;
  return !holdsFileUrls(event->mimeData());
}

void VLFileTableView::dragEnterEvent(QDragEnterEvent* event) {
  if (refusesDrag(event)) {
    event->ignore();
    return;
  }
  setDragOver(true);
  if (splitView_) splitView_->setDragOver(true);
  // The source may propose a move, after which it could delete its own files. Answering with a
  // copy leaves them where they are.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void VLFileTableView::dragMoveEvent(QDragMoveEvent* event) {
  // The test is repeated at each move because the list may become locked, or a modal window may
  // open, while the drag is under way.
  if (refusesDrag(event)) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void VLFileTableView::dragLeaveEvent(QDragLeaveEvent* event) {
  QTableView::dragLeaveEvent(event);
  // A drag ends either in a leave or in a drop, so both handlers clear the message and the frame.
  setDragOver(false);
  if (splitView_) splitView_->setDragOver(false);
}

void VLFileTableView::dropEvent(QDropEvent* event) {
  // Cleared before the test, so that a refused drop does not leave the frame standing.
  setDragOver(false);
  if (splitView_) splitView_->setDragOver(false);
  if (refusesDrag(event) || !model_) {
    event->ignore();
    return;
  }
  // Row and column -1 with an invalid parent is Qt's way of saying that the drop names no
  // position.
  model_->dropMimeData(event->mimeData(), Qt::CopyAction, -1, -1, {});
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

// --- split view ------------------------------------------------------------------------------

namespace {

// The drop frame: a 6-point rounded border over the file area while a drag is over the window.
class DragFrame : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(VLColors::tableDragBorderColor(), 6));
    painter.setBrush(Qt::NoBrush);
    // A border drawn inside the edge, its outer corners rounded by 6 points: the 6-point pen runs
    // 3 points in, along corners of 3.
    painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 3, 3);
  }
};

// The divider: dragging it down past half the info view collapses the view, dragging it up past
// half opens it again.
class Divider : public QWidget {
 public:
  Divider(VLAudioFileSplitView* split) : QWidget(split), split_(split) { setCursor(Qt::SplitVCursor); }

 protected:
  // The divider does not follow the pointer; the press only notes where the drag began, and the
  // distance is judged at release. With an info view 100 high, 51 points down would close it and
  // 50 would do nothing.
  void mousePressEvent(QMouseEvent* event) override { pressY_ = event->position().y(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    const qreal moved = event->position().y() - pressY_;
    if (moved > VLAudioFileSplitView::kInfoViewHeight / 2.0 && split_->showsInfoView())
      split_->userDidResizeSubviews(false);
    else if (moved < -VLAudioFileSplitView::kInfoViewHeight / 2.0 && !split_->showsInfoView())
      split_->userDidResizeSubviews(true);
  }
  void mouseDoubleClickEvent(QMouseEvent*) override { split_->userDidResizeSubviews(!split_->showsInfoView()); }

 private:
  VLAudioFileSplitView* split_;
  qreal pressY_ = 0;
};

}  // namespace

VLAudioFileSplitView::VLAudioFileSplitView(QWidget* list, QWidget* infoView, QWidget* parent)
    : QWidget(parent), list_(list), info_(infoView) {
  setObjectName(QStringLiteral("splitView"));
  list_->setParent(this);
  info_->setParent(this);
  divider_ = new Divider(this);
  divider_->setObjectName(QStringLiteral("splitDivider"));
  dragFrame_ = new DragFrame(this);
  dragFrame_->setObjectName(QStringLiteral("dragFrame"));
  // The frame lies over the list; without this it would catch the clicks meant for the rows.
  dragFrame_->setAttribute(Qt::WA_TransparentForMouseEvents);
  dragFrame_->hide();
  const auto defaults = vl::pipeline::UserDefaults::standard();
  showsInfoView_ = !defaults->hasValue(kShowProcessingInfoKey) || defaults->integerForKey(kShowProcessingInfoKey) != 0;
  // Comes last, as it places the list, the info view, the divider and the frame, and needs the
  // stored choice as well.
  layOutSubviews();
}

// Changes the view without storing the choice; toggleWaveformView and userDidResizeSubviews write
// it to the defaults themselves.
void VLAudioFileSplitView::setShowsInfoView(bool shows) {
  if (shows == showsInfoView_) return;
  showsInfoView_ = shows;
  layOutSubviews();
  update();
}

// Kept apart from the user's choice and not stored: emptying the list does not overwrite
// showsInfoView_, which still holds when files return.
void VLAudioFileSplitView::setHideInfoView(bool hide) {
  if (hide == hideInfoView_) return;
  hideInfoView_ = hide;
  layOutSubviews();
}

void VLAudioFileSplitView::setDragOver(bool dragOver) {
  if (dragOver == dragOver_) return;
  dragOver_ = dragOver;
  layOutSubviews();
  update();
}

void VLAudioFileSplitView::toggleWaveformView() {
  const auto defaults = vl::pipeline::UserDefaults::standard();
  // Starts from the stored value and not from the present state. A stored 0 becomes 1, anything
  // else becomes 0, and no stored value counts as shown and so becomes 0.
  const bool shows = defaults->hasValue(kShowProcessingInfoKey) ? defaults->integerForKey(kShowProcessingInfoKey) == 0
                                                                 : false;
  defaults->setInteger(kShowProcessingInfoKey, shows ? 1 : 0);
  setShowsInfoView(shows);
}

// The lower limit here and the upper limit below are the same coordinate, so an open info view
// leaves the divider one place. With a height of 500, an info view of 100 and a divider of 10, a
// proposal of 200 is raised to 390 here and one of 450 is lowered to 390 there.
int VLAudioFileSplitView::constrainMinCoordinate(int proposed) const {
  return std::max(proposed, height() - kInfoViewHeight - dividerThickness());
}

int VLAudioFileSplitView::constrainMaxCoordinate(int proposed) const {
  return std::min(proposed, height() - kInfoViewHeight - dividerThickness());
}

void VLAudioFileSplitView::userDidResizeSubviews(bool infoViewVisible) {
  setShowsInfoView(infoViewVisible);
  vl::pipeline::UserDefaults::standard()->setInteger(kShowProcessingInfoKey, showsInfoView_ ? 1 : 0);
  // setShowsInfoView returns early when the value is unchanged; this call puts the parts in their
  // places in that case too.
  layOutSubviews();
}

void VLAudioFileSplitView::layOutSubviews() {
  const QRect b = rect();
  const int divider = dividerThickness();
  if (isInfoViewCollapsed()) {
    info_->hide();
    divider_->setGeometry(0, b.height() - divider, b.width(), divider);
    list_->setGeometry(0, 0, b.width(), b.height() - divider);
  } else {
    // Stacks from the bottom up, and the list gets the rest: in a height of 500 with a bottom view
    // of 120 and a divider of 10, the list takes 370, the divider starts at 370 and the info view
    // at 380.
    const int bottom = bottomViewHeight();
    info_->setGeometry(0, b.height() - bottom, b.width(), bottom);
    info_->show();
    divider_->setGeometry(0, b.height() - bottom - divider, b.width(), divider);
    list_->setGeometry(0, 0, b.width(), b.height() - bottom - divider);
  }
  divider_->setVisible(divider > 0);
  // The frame follows the list's final geometry, so it has to be set after both branches; raising
  // it keeps its border above the list.
  dragFrame_->setGeometry(list_->geometry());
  dragFrame_->setVisible(dragOver_);
  dragFrame_->raise();
}

void VLAudioFileSplitView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOutSubviews();
}

}  // namespace vl::ui
