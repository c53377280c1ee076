/*
 * Paints a themed table, its header and some small companion views from the current theme's images
 * and colours. The table fills its viewport with background, selection and stripes, lets
 * QTableView run the cell delegates over them, and last frames the rows a context menu acts on.
 * The header is layered the same way and builds a short-lived header cell for each section from
 * the model. The clicked row and the menu-open flag decide which selected rows trade their theme
 * highlight for a frame. The table and the web view follow the theme manager's themeChanged signal
 * and also read the theme once when constructed.
 */
#include "vlui/ThemedTable.h"

#include "vlui/Colors.h"
#include "vlui/LayeredAppearance.h"
#include "vlui/Theme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QItemSelectionModel>
#include <QLinearGradient>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QTextDocument>
#include <QUrl>

#include <cmath>
#include <functional>

namespace vl::ui {

namespace {

// Grey of brightness w, from 0 for black to 1 for white, with opacity a.
QColor white(float w, float a = 1.0f) { return QColor::fromRgbF(w, w, w, a); }

// Helvetica Neue where it is installed; otherwise Nimbus Sans stands in (same metrics).
// Font-manager weight 5 is regular, 8 a medium face.
QFont helveticaNeue(qreal points, int managerWeight) {
  QFont f;
  f.setFamilies({QStringLiteral("Helvetica Neue"), QStringLiteral("Nimbus Sans")});
  f.setPointSizeF(points);
  f.setWeight(managerWeight >= 8 ? QFont::Medium : QFont::Normal);
  return f;
}

// Null while no theme is current, so callers test the result. The shared pointer keeps the theme
// alive while they read from it.
std::shared_ptr<BRVTheme> currentTheme() { return BRVThemeManager::sharedManager().currentTheme(); }

// Stretches the whole image over the target, ignoring its aspect ratio. A missing or null image
// draws nothing, so whatever lies beneath stays visible; the header relies on this to show its
// plain colour. Composition mode and opacity are reset first because the painter may arrive with
// others.
void drawStretched(QPainter& p, const QRectF& target, const std::optional<QImage>& image) {
  if (!image || image->isNull()) return;
  p.save();
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setOpacity(1.0);
  p.drawImage(target, *image, QRectF(image->rect()));
  p.restore();
}

void drawHeaderBackground(QPainter& p, const QRectF& bounds) {
  if (auto theme = currentTheme()) drawStretched(p, bounds, theme->tableHeaderBackgroundImage());
}

bool applicationActive() { return QApplication::applicationState() == Qt::ApplicationActive; }

// The callback draws the text in opaque black to give the shadow its shape; the shadow's real
// colour goes to drawBlurredShadow separately. Callers draw the visible text afterwards, on top.
void drawThemeTextShadow(QPainter& p, const QRectF& r, int flags, const QString& text, const QFont& font,
                         const QColor& colour, QPointF offset, qreal blur) {
  drawBlurredShadow(p, r, colour, offset, blur, [&](QPainter& sp) {
    sp.setFont(font);
    sp.setPen(Qt::black);
    sp.drawText(r, flags, text);
  });
}

}  // namespace

QColor themeHairlineColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("dee3ed")); }
QColor themeHeaderOrangeColor() { return QColor::fromRgbF(1.0f, 0.5f, 0.0f, 1.0f); }

// ---- Header cell ----

BRVThemeTableHeaderCell::BRVThemeTableHeaderCell(QString t, Qt::Alignment a)
    : title(std::move(t)), alignment(a), font(helveticaNeue(12, 8)) {}

// Carries over the title and alignment only. Font, state, text colour and the corner flag start
// again from a new cell's values.
BRVThemeTableHeaderCell BRVThemeTableHeaderCell::cellWithCell(const BRVThemeTableHeaderCell& cell) {
  return BRVThemeTableHeaderCell(cell.title, cell.alignment);
}

// Insets the title 10 points on both sides, then shifts it towards the middle: 5 right for
// left-aligned text, 5 left for any other alignment. A column from x = 0 to 100 gives 15 to 95 or
// 5 to 85. The top inset of 6 places the line, since the text is drawn top-aligned.
QRectF BRVThemeTableHeaderCell::interiorRectForBounds(const QRectF& b) const {
  if (isCornerCell) return b.adjusted(0, 6, 0, -6);
  QRectF r(b.x() + 10, b.y() + 6, b.width() - 20, b.height() - 6);
  r.translate((alignment & Qt::AlignHorizontal_Mask) == Qt::AlignLeft ? 5 : -5, 0);
  return r;
}

// The indicator sits at the end opposite the text: on the left for right-aligned titles, on the
// right for the others.
QRectF BRVThemeTableHeaderCell::sortIndicatorRectForBounds(const QRectF& b) const {
  const bool right = (alignment & Qt::AlignHorizontal_Mask) == Qt::AlignRight;
  QRectF r(right ? b.x() : b.right() - 30, b.y(), 30, b.height());
  return r.translated(-10, 0);
}

// Builds a triangle 10 wide and 5 high, pointing up for ascending. With the centre at y = 12,
// ascending gives g = -5, an apex at floor(9.5) + 0.5 = 9.5 and a base at 14.5; descending swaps
// the two. The added half keeps the horizontal base on a pixel centre, so its 1-point outline
// stays sharp. In a column from 0 to 100 the centre is x = 87, or 17 when right-aligned.
QPainterPath BRVThemeTableHeaderCell::sortIndicatorPath(const QRectF& frame, bool ascending) const {
  const QRectF r = sortIndicatorRectForBounds(frame).translated(12, 0);
  const float cx = float(r.center().x()), cy = float(r.center().y());
  const float g = ascending ? -5.0f : 5.0f;
  const float apex = std::floor(cy + g / 2.0f) + 0.5f;
  const float base = apex - g;
  QPainterPath path;
  path.moveTo(cx, apex);
  path.lineTo(cx - 5, base);
  path.lineTo(cx + 5, base);
  path.closeSubpath();
  return path;
}

void BRVThemeTableHeaderCell::drawSortIndicator(QPainter& p, const QRectF& frame, bool ascending) const {
  const QPainterPath path = sortIndicatorPath(frame, ascending);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(path, white(0.788f));
  p.strokePath(path, QPen(white(0.471f), 1.0));
  p.restore();
}

QFont BRVThemeTableHeaderCell::titleFont() const {
  QFont f = font;
  // The title never carries the bold trait; a face that is not bold (the medium one) stays.
  if (f.bold()) f.setWeight(QFont::Normal);
  return f;
}

// A title wider than its rectangle is cut with an ellipsis. It is measured with the same font that
// draws it, so the shortened text is sure to fit.
void BRVThemeTableHeaderCell::drawInterior(QPainter& p, const QRectF& frame) const {
  const QRectF r = interiorRectForBounds(frame);
  const QFont f = titleFont();
  p.save();
  p.setFont(f);
  p.setPen(textColor);
  const QString text = QFontMetricsF(f).elidedText(title, Qt::ElideRight, r.width());
  p.drawText(r, int(alignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop | Qt::TextSingleLine, text);
  p.restore();
}

// A set state lays an opaque grey over the header background, so it has to come before the title
// and the separator.
void BRVThemeTableHeaderCell::draw(QPainter& p, const QRectF& frame) const {
  if (state) p.fillRect(frame, white(0.85f));
  drawInterior(p, frame);
  // Every column but the first has a separator on its left.
  if (frame.x() > 0) p.fillRect(QRectF(frame.x(), frame.y(), 1, frame.height()), themeHairlineColor());
}

// ---- Data cells ----

BRVThemeCell::BRVThemeCell(QObject* parent) : QStyledItemDelegate(parent), font_(helveticaNeue(12, 5)) {}

QColor BRVThemeCell::textColor(bool highlighted) const { return highlighted ? QColor(Qt::white) : textColor_; }

// Gives the font, colour and optional shadow for one drawing of the text. A highlighted cell goes
// back to the standard 12-point face whatever font_ holds, and its shadow is darker when focused
// (0.3 against 0.45).
BRVThemeCell::Text BRVThemeCell::attributedStringValue(bool highlighted, bool focused) const {
  Text t{font_, textColor(highlighted), std::nullopt};
  if (highlighted) {
    t.font = helveticaNeue(12, 5);
    t.shadow = white(focused ? 0.3f : 0.45f);
  }
  return t;
}

// Same scheme as the header title with slightly different shifts: a cell from x = 0 to 100 has its
// text from 14 to 94 when left-aligned and from 7 to 87 otherwise.
QRectF BRVThemeCell::titleRectForBounds(const QRectF& b, Qt::Alignment alignment) {
  QRectF r(b.x() + 10, b.y() + 7, b.width() - 20, b.height() - 7);
  return r.translated((alignment & Qt::AlignHorizontal_Mask) == Qt::AlignLeft ? 4 : -3, 0);
}

// Sizes the frame for the full, uncut text and grows it by 4 points sideways and 2 vertically.
// drawInterior takes the same margins off again when it draws outside a table, so the two sets of
// numbers must change together. A null frame is passed back unchanged.
QRectF BRVThemeCell::expansionFrame(const QRectF& standard, const QString& text, bool highlighted, bool focused) const {
  if (standard.isNull()) return standard;
  const QSizeF s = QFontMetricsF(attributedStringValue(highlighted, focused).font).size(Qt::TextSingleLine, text);
  return QRectF(standard.topLeft(), s).adjusted(-4, -2, 4, 2);
}

// Draws shadow, text and any extra underline, in that order. The string is shortened first, so all
// three work on what is really shown. The link checks happen here, in the base class, through a
// cast: the underline has to be on the font before the text is measured.
void BRVThemeCell::drawInterior(QPainter& p, const QRectF& frame, const QString& text, Qt::Alignment alignment,
                                bool highlighted, bool focused, bool inTable) const {
  const QRectF r = inTable ? titleRectForBounds(frame, alignment) : frame.adjusted(4, 2, -4, -2);
  const Text t = attributedStringValue(highlighted, focused);
  QFont f = t.font;
  if (const auto* link = dynamic_cast<const BRVThemeLinkCell*>(this); link && link->shouldWarn) f.setUnderline(true);
  const QString shown = QFontMetricsF(f).elidedText(text, Qt::ElideRight, r.width());
  const int flags = int(alignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop | Qt::TextSingleLine;
  p.save();
  p.setFont(f);
  if (t.shadow) drawThemeTextShadow(p, r, flags, shown, f, *t.shadow, QPointF(1, 1), 2);
  p.setPen(t.color);
  p.drawText(r, flags, shown);
  // A thick underline is a second line just below the first.
  if (const auto* link = dynamic_cast<const BRVThemeLinkCell*>(this); link && link->underlineStyle(highlighted) == 2) {
    const QFontMetricsF m(f);
    const qreal y = r.y() + m.ascent() + m.underlinePos() + 1;
    // The second line stops at the text's end or the cell's edge, whichever comes first.
    p.fillRect(QRectF(r.x(), y, std::min(m.horizontalAdvance(shown), r.width()), m.lineWidth()), t.color);
  }
  p.restore();
}

// Does not call the base delegate, so the style draws no background or focus rectangle and the
// table's own selection and stripes stay visible behind the text. Focus counts only while the
// application is active. A model without an alignment gets left-aligned text.
void BRVThemeCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const bool highlighted = option.state & QStyle::State_Selected;
  const bool inTable = qobject_cast<const QTableView*>(option.widget) != nullptr;
  const bool focused = applicationActive() && option.widget && option.widget->hasFocus();
  const QVariant align = index.data(Qt::TextAlignmentRole);
  const Qt::Alignment alignment = align.isValid() ? Qt::Alignment(align.toInt()) : Qt::AlignLeft;
  drawInterior(*painter, option.rect, index.data(Qt::DisplayRole).toString(), alignment, highlighted, focused, inTable);
}

// The blue link colour gives way to the base colour on a selected row, where it would be hard to
// read against the highlight.
QColor BRVThemeLinkCell::textColor(bool highlighted) const {
  if (shouldWarn && !highlighted) return QColor::fromRgbF(30 / 255.0f, 100 / 255.0f, 200 / 255.0f);
  return BRVThemeCell::textColor(highlighted);
}

BRVThemeCell::Text BRVThemeLinkCell::attributedStringValue(bool highlighted, bool focused) const {
  Text t = BRVThemeCell::attributedStringValue(highlighted, focused);
  t.color = textColor(highlighted);
  t.font.setUnderline(shouldWarn);
  return t;
}

// A box 21 wide, 4 in from the right edge, with 8 points free above and below. A cell 100 wide and
// 30 high gives x = 75 to 96 and a height of 14.
QRectF BRVThemeWarningCell::warningIconRectForBounds(const QRectF& b) {
  return QRectF(b.right() - 21 - 4, b.y() + 8, 21, b.height() - 16);
}

// Selected rows get a white box with a shadow, other rows a grey one. Hovering fills the box and
// switches the lettering to a contrasting colour; on a selected row it also drops the shadow,
// which would be lost around a filled box.
void BRVThemeWarningCell::drawWarningIconInRect(QPainter& p, const QRectF& r, bool highlighted) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QColor text;
  QFont f = helveticaNeue(11, 5);
  std::optional<QColor> shadow;
  if (highlighted) {
    if (!hovered) shadow = white(0.5f);
    QPainterPath box;
    box.addRoundedRect(r, 2, 2);
    if (shadow) {
      drawBlurredShadow(p, r.adjusted(-1, -1, 1, 1), *shadow, QPointF(1, 1), 2,
                        [&](QPainter& sp) { sp.strokePath(box, QPen(Qt::black, 2)); });
    }
    if (hovered) p.fillPath(box, Qt::white);
    p.strokePath(box, QPen(Qt::white, 2));
    text = hovered ? QColor::fromRgbF(22 / 255.0f, 145 / 255.0f, 218 / 255.0f) : QColor(Qt::white);
  } else {
    const QColor grey = white(0.5f);
    QPainterPath box;
    // Half a point inwards puts the 1-point outline on pixel centres, which keeps it crisp when
    // the cell lies on whole pixels.
    box.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    if (hovered) p.fillPath(box, grey);
    p.strokePath(box, QPen(grey, 1));
    text = hovered ? QColor(Qt::white) : grey;
  }
  p.setFont(f);
  // Drawing at a point expects the baseline, hence the added ascent. The shadow below is given a
  // rectangle with its top at the same r.y() + 1, so the two line up.
  const QPointF origin(r.x() + 3, r.y() + 1 + QFontMetricsF(f).ascent());
  if (shadow) {
    const QSizeF size = QFontMetricsF(f).size(Qt::TextSingleLine, QStringLiteral("VL"));
    drawThemeTextShadow(p, QRectF(QPointF(r.x() + 3, r.y() + 1), size), Qt::AlignLeft | Qt::AlignTop,
                        QStringLiteral("VL"), f, *shadow, QPointF(1, 1), 2);
  }
  p.setPen(text);
  p.drawText(origin, QStringLiteral("VL"));
  p.restore();
}

// The icon goes over the finished text, so a long title can run beneath it.
void BRVThemeWarningCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  BRVThemeCell::paint(painter, option, index);
  if (shouldWarn)
    drawWarningIconInRect(*painter, warningIconRectForBounds(option.rect), option.state & QStyle::State_Selected);
}

// ---- Table ----

BRVThemeTableView::BRVThemeTableView(QWidget* parent) : QTableView(parent) {
  setShowGrid(false);  // no intercell spacing
  setHorizontalHeader(new BRVThemeTableHeaderView(this));
  setCornerWidget(BRVThemeTableCornerView::cornerView(this));
  setItemDelegate(BRVThemeCell::cell(this));
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  verticalHeader()->setMinimumSectionSize(kRowHeight);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  viewport()->setAutoFillBackground(false);
  // The table paints its own selection before the rows: the style's would cover it.
  QPalette pal = palette();
  pal.setColor(QPalette::Highlight, Qt::transparent);
  setPalette(pal);
  connect(&BRVThemeManager::sharedManager(), &BRVThemeManager::themeChanged, this, &BRVThemeTableView::updateTheme);
  // The manager's first use above may already have made a theme current, before this heard of it.
  if (currentTheme()) updateTheme();
}

// Without a theme colour the base comes from the application's palette, not the table's own, which
// may still hold the colour of the previous theme.
void BRVThemeTableView::updateTheme() {
  QPalette pal = palette();
  const auto theme = currentTheme();
  const std::optional<QColor> colour = theme ? theme->tableColor() : std::nullopt;
  pal.setColor(QPalette::Base, colour ? *colour : QApplication::palette().color(QPalette::Base));
  setPalette(pal);
  viewport()->update();
}

// The rows whose columns are all selected, in ascending order and quick to look up. Empty before a
// model is set, when there is no selection model yet.
std::set<int> BRVThemeTableView::selectedRowSet() const {
  std::set<int> rows;
  if (!selectionModel()) return rows;
  for (const QModelIndex& i : selectionModel()->selectedRows()) rows.insert(i.row());
  return rows;
}

// The rows an open menu acts on. With rows 2, 3 and 4 selected, a click on 3 yields all three,
// while a click on 7 yields 7 alone. Empty when the menu is closed or the click missed every row
// (-1).
std::set<int> BRVThemeTableView::targetRows() const {
  if (!menuShown_ || clickedRow_ == -1) return {};
  std::set<int> selected = selectedRowSet();
  if (selected.count(clickedRow_)) return selected;
  return {clickedRow_};
}

std::optional<QImage> BRVThemeTableView::themeHighlightImage() const {
  const auto theme = currentTheme();
  if (!theme) return std::nullopt;
  const bool focused = applicationActive() && hasFocus();
  return focused ? theme->tableHighLightBackgroundImage() : theme->tableHighLightNoFocusBackgroundImage();
}

// Picks an edge to match the highlight image, judged by its top-left pixel alone. Equal red, green
// and blue, such as (200, 200, 200), give a grey edge; any tint, or a null image, gives the blue
// one.
QColor BRVThemeTableView::highlightEdgeColor(const QImage& image) {
  const QColor c = image.isNull() ? QColor() : image.pixelColor(0, 0);
  if (c.isValid() && c.red() == c.green() && c.green() == c.blue()) return white(0.51f);
  return QColor::fromRgbF(0.2f, 0.518f, 0.773f);
}

void BRVThemeTableView::menuWillOpen() {
  menuShown_ = true;
  viewport()->update();
}

void BRVThemeTableView::menuDidClose() {
  menuShown_ = false;
  viewport()->update();
}

void BRVThemeTableView::setMenu(QMenu* menu) {
  if (menu_ == menu) return;
  // The former menu is cut off first, otherwise its opening and closing would go on changing
  // menuShown_.
  if (menu_) disconnect(menu_, nullptr, this, nullptr);
  menu_ = menu;
  if (!menu_) return;
  // The table follows its menu: shown from the moment it opens until it closes.
  connect(menu_, &QMenu::aboutToShow, this, &BRVThemeTableView::menuWillOpen);
  connect(menu_, &QMenu::aboutToHide, this, &BRVThemeTableView::menuDidClose);
}

// The clicked row is stored before the popup, because aboutToShow leads to a repaint that reads
// it. A click below the last row stores -1, and the menu still opens but no row is framed.
void BRVThemeTableView::contextMenuEvent(QContextMenuEvent* event) {
  setClickedRow(rowAt(event->pos().y()));
  if (menu_) {
    menu_->popup(event->globalPos());
    event->accept();
    return;
  }
  QTableView::contextMenuEvent(event);
}

// Rectangles span the whole viewport, not just the columns, so the highlight reaches the right
// edge of a wide table. Rows outside the clip are skipped.
void BRVThemeTableView::highlightSelectionInClipRect(QPainter& p, const QRect& clip) {
  const std::optional<QImage> image = themeHighlightImage();
  const std::set<int> targets = targetRows();
  const std::set<int> selected = selectedRowSet();
  if (!image || image->isNull()) {
    // No theme image: the platform's selection colour, on every selected row (the rows a menu acts
    // on too: only the theme image gives way to their frames).
    for (int row : selected) {
      const QRect r(0, rowViewportPosition(row), viewport()->width(), QTableView::rowHeight(row));
      // Taken from the application because the table's own highlight colour was made transparent
      // in the constructor.
      if (r.intersects(clip)) p.fillRect(r, QApplication::palette().color(QPalette::Highlight));
    }
    return;
  }
  const QColor edge = highlightEdgeColor(*image);
  for (int row : selected) {
    const QRect r(0, rowViewportPosition(row), viewport()->width(), QTableView::rowHeight(row));
    if (!r.intersects(clip) || targets.count(row)) continue;
    drawStretched(p, r, image);
    // One-pixel edges at the far left and right, drawn after the image so that it does not cover
    // them.
    p.fillRect(QRect(r.x(), r.y(), 1, r.height()), edge);
    p.fillRect(QRect(r.x() + r.width() - 1, r.y(), 1, r.height()), edge);
  }
}

// Shades every second row, the odd ones counting from zero. Selected rows are left out because the
// stripe is opaque and comes after the highlight.
void BRVThemeTableView::drawZebraRows(QPainter& p, const QRect& clip) {
  if (!model()) return;
  const std::set<int> selected = selectedRowSet();
  const int first = std::max(rowAt(clip.top()), 0);
  int last = rowAt(clip.bottom());
  // rowAt gives -1 when the clip reaches below the last row, so the loop then runs to the end of
  // the model. With no rows last becomes -1 and nothing is drawn.
  if (last < 0) last = model()->rowCount() - 1;
  for (int row = first; row <= last; ++row) {
    if (row % 2 != 1 || selected.count(row)) continue;
    const QRect r(0, rowViewportPosition(row), viewport()->width(), QTableView::rowHeight(row));
    if (r.intersects(clip)) p.fillRect(r.intersected(clip), QColor::fromRgbF(0.93f, 0.94f, 0.96f));
  }
}

void BRVThemeTableView::highlightMenuRows(QPainter& p) {
  if (!menuShown_) return;
  const std::set<int> targets = targetRows();
  p.save();
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  for (int row : targets) {
    // The insets add up: the frame starts 2 points inside the row and the line's centre 1 further,
    // so the 2-point pen covers points 2 to 4 from each edge.
    const QRectF r = QRectF(0, rowViewportPosition(row), viewport()->width(), QTableView::rowHeight(row)).adjusted(2, 2, -2, -2);
    p.setPen(QPen(white(0.6f, 0.4f), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(1, 1, -1, -1));  // a 2-point line inside the inset frame
  }
  p.restore();
}

// Header sections are shaded when their whole column is selected, so the header must repaint along
// with the rows.
void BRVThemeTableView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QTableView::selectionChanged(selected, deselected);
  horizontalHeader()->viewport()->update();
}

// The first painter is confined to its block because it has to be finished before QTableView opens
// its own on the same viewport. Menu frames wait for a second painter so that they lie above the
// cell contents.
void BRVThemeTableView::paintEvent(QPaintEvent* event) {
  const QRect clip = event->rect();
  {
    QPainter p(viewport());
    p.fillRect(clip, palette().color(QPalette::Base));
    p.fillRect(clip, Qt::white);
    highlightSelectionInClipRect(p, clip);
    drawZebraRows(p, clip);
  }
  QTableView::paintEvent(event);
  QPainter p(viewport());
  highlightMenuRows(p);
}

// ---- Header, corner, light view ----

BRVThemeTableHeaderView::BRVThemeTableHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setFixedHeight(kHeight);
  setAutoFillBackground(true);
  QPalette pal = palette();
  // The platform's orange colour, calibrated (1, 0.5, 0), shows where no theme image covers it.
  pal.setColor(QPalette::Window, themeHeaderOrangeColor());
  pal.setColor(QPalette::Button, themeHeaderOrangeColor());
  setPalette(pal);
}

// The table sizes its header area from this hint, so it has to agree with the fixed height set in
// the constructor.
QSize BRVThemeTableHeaderView::sizeHint() const { return QSize(QHeaderView::sizeHint().width(), kHeight); }

// Gathers what one section needs from the model; without a model the cell is left-aligned with an
// empty title. A section counts as on when the model reports it checked, or else when its whole
// column is selected. Selecting all the rows of a table therefore shades all its headers. The
// selection is consulted only if there is at least one row.
BRVThemeTableHeaderCell BRVThemeTableHeaderView::headerCell(int logicalIndex) const {
  QString title;
  Qt::Alignment alignment = Qt::AlignLeft;
  if (model()) {
    title = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
    const QVariant a = model()->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole);
    if (a.isValid()) alignment = Qt::Alignment(a.toInt());
  }
  BRVThemeTableHeaderCell cell(title, alignment);
  if (model()) {
    const QVariant check = model()->headerData(logicalIndex, orientation(), Qt::CheckStateRole);
    cell.state = check.isValid() && check.value<Qt::CheckState>() == Qt::Checked;
  }
  if (!cell.state && selectionModel() && model() && model()->rowCount(rootIndex()) > 0) {
    cell.state = orientation() == Qt::Horizontal ? selectionModel()->isColumnSelected(logicalIndex, rootIndex())
                                                 : selectionModel()->isRowSelected(logicalIndex, rootIndex());
  }
  return cell;
}

// QHeaderView calls this for each visible section. The style's own section drawing is skipped,
// since it would cover the background painted earlier.
void BRVThemeTableHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  headerCell(logicalIndex).draw(*painter, rect);
}

// Colour and theme image go across the full width first, then the sections, then the sort
// triangle. The hairlines at the top and bottom come last, so a shaded section cannot hide them.
void BRVThemeTableHeaderView::paintEvent(QPaintEvent* event) {
  {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), palette().color(QPalette::Window));
    drawHeaderBackground(p, viewport()->rect());
  }
  QHeaderView::paintEvent(event);
  QPainter p(viewport());
  if (isSortIndicatorShown() && sortIndicatorSection() >= 0) {
    const int section = sortIndicatorSection();
    const QRect r(sectionViewportPosition(section), 0, sectionSize(section), height());
    headerCell(section).drawSortIndicator(p, r, sortIndicatorOrder() == Qt::AscendingOrder);
  }
  p.fillRect(QRect(0, 0, viewport()->width(), 1), themeHairlineColor());
  p.fillRect(QRect(0, viewport()->height() - 1, viewport()->width(), 1), themeHairlineColor());
}

// Starts with no size; the table gives it one when it lays out its corner.
BRVThemeTableCornerView* BRVThemeTableCornerView::cornerView(QWidget* parent) {
  auto* v = new BRVThemeTableCornerView(parent);
  v->setGeometry(0, 0, 0, 0);
  return v;
}

void BRVThemeTableCornerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  drawHeaderBackground(p, rect());
}

void BRVThemeView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), white(0.975f));
  // The band 11 points below the top, 10 high, darkest at its top.
  const QRectF band(0, 1, width(), 10);
  // The gradient ends in the same 0.975 grey as the background, so the band fades out with no
  // visible lower edge.
  QLinearGradient g(band.topLeft(), band.bottomLeft());
  g.setColorAt(0, white(0.93f));
  g.setColorAt(1, white(0.975f));
  p.fillRect(band, g);
}

// ---- Web view ----

BRVThemeWebView::BRVThemeWebView(QWidget* parent) : QTextBrowser(parent) {
  // Nothing can be selected, dragged out or dropped in.
  setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  setAcceptDrops(false);
  viewport()->setAcceptDrops(false);
  setOpenExternalLinks(false);
  connect(&BRVThemeManager::sharedManager(), &BRVThemeManager::themeChanged, this, &BRVThemeWebView::updateTheme);
  // The manager's first use above may already have made a theme current, before this heard of it.
  if (currentTheme()) updateTheme();
}

// With no theme, or a theme without a page, the page already showing stays.
void BRVThemeWebView::updateTheme() {
  const auto theme = currentTheme();
  const std::optional<QString> page = theme ? theme->topURL() : std::nullopt;
  if (!page) return;
  setSource(QUrl::fromLocalFile(*page));
}

// Accepting the event without a menu suppresses the browser's standard one and keeps the request
// from reaching the parent.
void BRVThemeWebView::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

}  // namespace vl::ui
