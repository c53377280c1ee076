/*
 * Paints table rows with the table's own selection colour and text style. For each cell the
 * delegate asks the table for the row's fill and text attributes, lets the style draw the rest of
 * the item, and draws the text itself. Both answers depend on useActiveHighlightForRow(), so fill
 * and text change together when focus or window activation changes.
 */
#include <vlui/RowColorTableView.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>

namespace vl::ui {

namespace {

// Paints the row's selection fill and text the table's way instead of the style's highlight.
class RowColorDelegate : public QStyledItemDelegate {
 public:
  // The table is the delegate's parent and owns it, so table_ needs no null check while painting.
  explicit RowColorDelegate(VLRowColorTableView* table) : QStyledItemDelegate(table), table_(table) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int row = index.row();
    const QItemSelectionModel* selection = table_->selectionModel();
    // isRowSelected() wants the whole row selected; a single selected cell does not count.
    const bool selected = selection && selection->isRowSelected(row, index.parent());
    painter->save();
    if (selected) {
      painter->fillRect(option.rect, table_->highlightColorForRow(row));
      // Adjacent selected rows stay visibly apart: a half-point strip of background on top.
      if (row > 0 && selection->isRowSelected(row - 1, index.parent()))
        painter->fillRect(QRectF(option.rect.x(), option.rect.y(), option.rect.width(), 0.5),
                          table_->palette().color(QPalette::Base));
    }
    QStyleOptionViewItem plain(option);
    initStyleOption(&plain, index);
    // With these flags left on, the style would paint its own highlight and focus frame over the
    // fill just drawn.
    plain.state &= ~QStyle::State_Selected;
    plain.state &= ~QStyle::State_HasFocus;
    const auto text = table_->textAttributesForRow(row);
    // The text is taken out before the style draws, or it would appear twice.
    const QString display = plain.text;
    plain.text.clear();
    // Icons and check marks as the style draws them, the text as the table wants it.
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &plain, painter, plain.widget);
    const QRect textRect =
        QApplication::style()->subElementRect(QStyle::SE_ItemViewItemText, &plain, plain.widget).adjusted(2, 0, -2, 0);
    const int flags = int(plain.displayAlignment) | Qt::TextSingleLine;
    painter->setFont(text.font);
    // The shadow goes first so that the text lies on top of it.
    if (text.shadow) {
      painter->setPen(text.shadowColor);
      painter->drawText(textRect.translated(text.shadowOffset.toPoint()), flags, display);
    }
    painter->setPen(text.color);
    painter->drawText(textRect, flags, display);
    painter->restore();
  }

 private:
  VLRowColorTableView* table_;
};

}  // namespace

VLRowColorTableView::VLRowColorTableView(QWidget* parent)
    : QTableView(parent), selectedRowColor_(QColor::fromRgbF(0.09803921568627451f, 0.796078431372549f, 1.0f, 1.0f)) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setItemDelegate(new RowColorDelegate(this));
}

// Repaints the viewport, since that is the widget on which a table view's cells are drawn.
void VLRowColorTableView::setSelectedRowColor(const QColor& color) {
  if (color == selectedRowColor_) return;
  selectedRowColor_ = color;
  viewport()->update();
}

// Selection alone is not enough: the window must be active and the table itself must hold the
// focus. Otherwise the row gets the palette's inactive highlight with black text.
bool VLRowColorTableView::useActiveHighlightForRow(int row) const {
  return selectionModel() && selectionModel()->isRowSelected(row, rootIndex()) && window()->isActiveWindow() &&
         QApplication::focusWidget() == this;
}

QColor VLRowColorTableView::highlightColorForRow(int row) const {
  return useActiveHighlightForRow(row) ? selectedRowColor_ : palette().color(QPalette::Inactive, QPalette::Highlight);
}

// White text is meant for the active fill only; a selected row in an inactive window gets the same
// black text as an unselected one.
VLRowColorTableView::TextAttributes VLRowColorTableView::textAttributesForRow(int row) const {
  TextAttributes a;
  if (useActiveHighlightForRow(row)) {
    a.color = Qt::white;
    a.font = QFont(QStringLiteral("Helvetica"));
    a.font.setPointSizeF(12.5);
    a.font.setBold(true);
    a.shadow = true;
    a.shadowColor = QColor::fromRgbF(0.4f, 0.4f, 0.4f, 1.0f);
    a.shadowBlurRadius = 1.5;
    // One point below the text (the y axis points down here).
    a.shadowOffset = QPointF(0, 1);
  } else {
    a.color = Qt::black;
    a.font = QFont(QStringLiteral("Helvetica"));
    a.font.setPointSizeF(13);
  }
  return a;
}

void VLRowColorTableView::contextMenuEvent(QContextMenuEvent* event) {
  // Without a menu the base class decides what happens to the event.
  if (!menu_) return QTableView::contextMenuEvent(event);
  menu_->popup(event->globalPos());
  event->accept();
}

}  // namespace vl::ui
