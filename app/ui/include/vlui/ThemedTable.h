#pragma once

#include <vlplatform/Export.h>

#include <QHeaderView>
#include <QMenu>
#include <QPainterPath>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextBrowser>
#include <QWidget>

#include <optional>
#include <set>

namespace vl::ui {

// The "dee3ed" hairline colour of the themed header.
VL_EXPORT QColor themeHairlineColor();
// The header's own background, under its theme image: the platform's orange colour.
VL_EXPORT QColor themeHeaderOrangeColor();

// The themed table's header cell: Helvetica Neue (Nimbus Sans here), black, tail truncated; its
// own interior, sort-indicator geometry and separator.
class VL_EXPORT BRVThemeTableHeaderCell {
 public:
  explicit BRVThemeTableHeaderCell(QString title = {}, Qt::Alignment alignment = Qt::AlignLeft);
  static BRVThemeTableHeaderCell cellWithCell(const BRVThemeTableHeaderCell& cell);

  QString title;
  Qt::Alignment alignment;
  QFont font;
  QColor textColor = Qt::black;
  bool isCornerCell = false;
  bool state = false;  // on: the cell is filled light grey (see the header view for when)

  QRectF interiorRectForBounds(const QRectF& bounds) const;
  QRectF sortIndicatorRectForBounds(const QRectF& bounds) const;
  // The closed triangle for a column header frame; ascending points up.
  QPainterPath sortIndicatorPath(const QRectF& frame, bool ascending) const;
  void drawSortIndicator(QPainter& p, const QRectF& frame, bool ascending) const;
  // The font the title is drawn in: the cell's font without the bold trait.
  QFont titleFont() const;
  void drawInterior(QPainter& p, const QRectF& frame) const;
  void draw(QPainter& p, const QRectF& frame) const;
};

// The themed data cell: black Helvetica Neue text, white while its row is selected; it paints
// no highlight of its own (the table does).
class VL_EXPORT BRVThemeCell : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit BRVThemeCell(QObject* parent = nullptr);
  static BRVThemeCell* cell(QObject* parent = nullptr) { return new BRVThemeCell(parent); }

  QFont font() const { return font_; }
  QColor baseTextColor() const { return textColor_; }
  void setTextColor(const QColor& c) { textColor_ = c; }
  virtual QColor textColor(bool highlighted) const;
  // The text's font, underline and shadow for the given state.
  struct Text {
    QFont font;
    QColor color;
    std::optional<QColor> shadow;  // offset (1, 1) down-right on screen, blur 2
  };
  virtual Text attributedStringValue(bool highlighted, bool focused) const;

  static QRectF titleRectForBounds(const QRectF& bounds, Qt::Alignment alignment);
  // The tooltip frame for truncated text: the standard one resized to the text and grown by
  // 4 points left and right and 2 top and bottom; a null frame stays null.
  QRectF expansionFrame(const QRectF& standard, const QString& text, bool highlighted, bool focused) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  // Draws the text into the cell (title rectangle in a table, inset 4/2 elsewhere).
  void drawInterior(QPainter& p, const QRectF& frame, const QString& text, Qt::Alignment alignment, bool highlighted,
                    bool focused, bool inTable) const;

 private:
  QFont font_;
  QColor textColor_ = Qt::black;
};

// A data cell drawn as a link while it warns: blue and single-underlined, thick underline when
// its row is selected.
class VL_EXPORT BRVThemeLinkCell : public BRVThemeCell {
  Q_OBJECT
 public:
  using BRVThemeCell::BRVThemeCell;
  bool shouldWarn = false;
  bool hovered = false;
  bool isHovered() const { return hovered; }
  QColor textColor(bool highlighted) const override;
  // 0 none, 1 single, 2 thick.
  int underlineStyle(bool highlighted) const { return shouldWarn ? (highlighted ? 2 : 1) : 0; }
  Text attributedStringValue(bool highlighted, bool focused) const override;
};

// A data cell with a small "VL" badge at its right end while it warns.
class VL_EXPORT BRVThemeWarningCell : public BRVThemeCell {
  Q_OBJECT
 public:
  using BRVThemeCell::BRVThemeCell;
  bool shouldWarn = false;
  bool hovered = false;
  bool isHovered() const { return hovered; }
  static QRectF warningIconRectForBounds(const QRectF& bounds);
  void drawWarningIconInRect(QPainter& p, const QRectF& r, bool highlighted) const;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A table drawn with the current theme: highlight images with edge lines for selected rows,
// light zebra rows, frames round the rows a context menu acts on; rows are 35 points high.
class VL_EXPORT BRVThemeTableView : public QTableView {
  Q_OBJECT
 public:
  explicit BRVThemeTableView(QWidget* parent = nullptr);

  static constexpr int kRowHeight = 35;
  int rowHeight() const { return kRowHeight; }

  bool menuShown() const { return menuShown_; }
  void setMenuShown(bool shown) { menuShown_ = shown; }
  bool hovered() const { return hovered_; }
  void setHovered(bool hovered) { hovered_ = hovered; }
  int clickedRow() const { return clickedRow_; }
  void setClickedRow(int row) { clickedRow_ = row; }

  // The rows a context menu acts on: the selection when it holds the clicked row, else the
  // clicked row; none unless the menu is shown.
  std::set<int> targetRows() const;
  std::set<int> selectedRowSet() const;
  // The theme's highlight image for the focus state; none without a theme or image.
  std::optional<QImage> themeHighlightImage() const;
  // Grey 0.51 for a grey image (equal red, green and blue at its first pixel), blue otherwise.
  static QColor highlightEdgeColor(const QImage& image);

  // The context menu of the table (not owned). While it is open menuShown is set.
  QMenu* menu() const { return menu_; }
  void setMenu(QMenu* menu);

  void menuWillOpen();
  void menuDidClose();
  void updateTheme();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  // The header shows which columns are selected.
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private:
  void highlightSelectionInClipRect(QPainter& p, const QRect& clip);
  void drawZebraRows(QPainter& p, const QRect& clip);
  void highlightMenuRows(QPainter& p);
  bool menuShown_ = false;
  bool hovered_ = false;
  int clickedRow_ = -1;
  QPointer<QMenu> menu_;
};

// The themed table's header: 35 points high, the theme's header image, its own sort triangle
// and hairlines top and bottom.
class VL_EXPORT BRVThemeTableHeaderView : public QHeaderView {
  Q_OBJECT
 public:
  static constexpr int kHeight = 35;
  explicit BRVThemeTableHeaderView(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The section's cell: title and alignment from the model's header data; its state is on while
  // the model marks the section checked (header data for Qt::CheckStateRole) or while the whole
  // column is selected (a table that selects rows never turns it on).
  BRVThemeTableHeaderCell headerCell(int logicalIndex) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

// Fills the table's corner with the theme's header image.
class VL_EXPORT BRVThemeTableCornerView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  static BRVThemeTableCornerView* cornerView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A plain light view with a soft band near its top.
class VL_EXPORT BRVThemeView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Shows the current theme's start page; it cannot be dragged from, dropped on, selected or
// context-clicked, and follows theme changes.
class VL_EXPORT BRVThemeWebView : public QTextBrowser {
  Q_OBJECT
 public:
  explicit BRVThemeWebView(QWidget* parent = nullptr);
  void updateTheme();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace vl::ui
