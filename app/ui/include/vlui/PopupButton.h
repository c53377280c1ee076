#pragma once

#include <vlui/LayeredAppearance.h>

#include <vlplatform/Export.h>

#include <QComboBox>

namespace vl::ui {

// The application's pop-up menu button: a translucent rounded field with the layered look, the
// selected item's title (shortened with an ellipsis) and a caret glyph at the right end. The
// menu, selection and keyboard handling (Space or the arrow keys open it) are the combo box's.
class VL_EXPORT VLPopupButton : public QComboBox {
  Q_OBJECT
 public:
  explicit VLPopupButton(QWidget* parent = nullptr);

  void applyDefaults();
  void configureAppearance() { update(); }

  VLLayeredAppearance& appearance() { return appearance_; }
  const VLLayeredAppearance& appearance() const { return appearance_; }

  double viewRadius() const;
  double cornerRadius();
  void setCornerRadius(double radius);

  QColor borderColorFocused;
  bool hasFocus = false;
  unsigned long long titleTransform = 2;  // stored; the title is shown as set
  double textPaddingHorizontal = 20;
  QColor textColor;
  QColor highlightedTextColor;
  QColor disabledTextColor;

  // The border colour in the current state: focused (by its owner or the keyboard) and enabled.
  QColor currentBorderColor() const;

  // Where the title goes in a frame of that size, for a title of height h.
  static QRectF titleRect(QSizeF frame, qreal titleHeight);
  // The font a title is drawn in: the icon font for the gear alone, else "Jost-Book" 14.
  static QFont titleFont(const QString& title);
  // Shortened to fit the width: the last character becomes "…", then characters before the
  // ellipsis go one by one; one character or fewer is left as it is.
  static QString shortenedTitle(const QString& title, const QFont& font, qreal width);
  // The rectangle of the caret glyph in a frame of that size.
  static QRectF caretRect(QSizeF frame);
  // Where the title is drawn: the title rectangle (right of the item's picture, where it has
  // one), 4 points lower for the gear.
  QRectF titleDrawingRect(const QString& title) const;
  // The current item's picture at the title's left end; empty when it has none.
  QRectF iconRect() const;
  QString shownTitle() const;
  // The width that shows every item's title whole, as it is drawn (pictures aside).
  int widthForTitles() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  VLLayeredAppearance appearance_;
  double cornerRadius_ = 6;
};

}  // namespace vl::ui
