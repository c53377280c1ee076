#pragma once

#include <vlplatform/Export.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QTimer>

class QPainter;

namespace vl::ui {

// The light-on-dark radio button and check box: a 15-point mark at the left, the title to its
// right, both white while enabled and dimmed while disabled.
class VL_EXPORT VLToggleButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Kind { Radio, CheckBox };
  explicit VLToggleButton(Kind kind, QWidget* parent = nullptr);

  Kind kind() const { return kind_; }
  // The mark's box in a frame: 15 × 15 at x + 1, vertically centred and one point higher.
  static QRectF imageRectForBounds(const QRectF& frame);
  // The title's rectangle for a title of height h: right of the box, h + 5 high.
  static QRectF textRect(qreal titleHeight, const QRectF& frame);

  QColor themeColorForTitle() const;
  QColor themeColorForDrawing() const { return themeColorForTitle(); }
  // On, or in between (a check box may be tristate): the mark is drawn.
  bool showsMark() const { return checkState_ != Qt::Unchecked; }
  Qt::CheckState checkState() const { return checkState_; }
  void setCheckState(Qt::CheckState state);

  QSize sizeHint() const override;

 signals:
  void themeColorForTitleChanged(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void checkStateSet() override;
  void nextCheckState() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Kind kind_;
  Qt::CheckState checkState_ = Qt::Unchecked;
};

// The mark of a toggle button in its box: a circle (with a dot when marked) or a rounded square
// (with a check when marked), one point wide, in the given colour.
VL_EXPORT void drawToggleMark(QPainter& painter, const QRectF& box, VLToggleButton::Kind kind, bool marked,
                              const QColor& colour);

// A label that acts as the clickable, state-coloured title of a toggle button laid out apart
// from it: its colour follows the button's enabled state, a click clicks the button.
class VL_EXPORT VLButtonTitleTextField : public QLabel {
  Q_OBJECT
 public:
  explicit VLButtonTitleTextField(const QString& text = QString(), QWidget* parent = nullptr);
  VLToggleButton* buttonCell() const { return button_; }
  void setButtonCell(VLToggleButton* button);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void follow(const QColor& color);
  QPointer<VLToggleButton> button_;
  QMetaObject::Connection link_;
};

// A stepper drawn as two caret glyphs, an upward one over a downward one, without a bezel.
// Pressing a caret steps the value by the increment (repeating while held when autorepeat is on).
class VL_EXPORT VLStepper : public QWidget {
  Q_OBJECT
 public:
  explicit VLStepper(QWidget* parent = nullptr);

  double value() const { return value_; }
  void setValue(double value);
  double minimum = 0, maximum = 59, increment = 1;
  bool autorepeat = true;
  bool valueWraps = false;

  // The arrow rectangles as designed, y growing upward from the bottom edge: the upper arrow at
  // H/2 − 1, the lower one at 1, both H/2 high (they overlap by a point).
  QRectF upArrowRect() const;
  QRectF downArrowRect() const;
  // The same rectangles in widget coordinates (y downward).
  QRectF upArrowWidgetRect() const;
  QRectF downArrowWidgetRect() const;
  bool upArrowPressed() const;
  bool downArrowPressed() const;
  // Where a glyph of that size is drawn in an arrow's rectangle.
  static QRectF glyphRect(const QRectF& arrow, QSizeF glyph);
  // The glyph's rectangle for an arrow rectangle (y up) in widget coordinates (y down).
  QRectF glyphWidgetRect(const QRectF& arrow, QSizeF glyph) const;

  QSize sizeHint() const override { return QSize(13, 22); }

 signals:
  void valueChanged(double value);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void step(int direction);
  QRectF flipped(const QRectF& r) const;
  double value_ = 0;
  bool tracking_ = false;
  int trackedArrow_ = 0;  // 1 up, -1 down
  QPointF mouse_;
  QTimer repeat_;
};

}  // namespace vl::ui
