#pragma once

#include "brvtoolkit/Buttons.h"

#include <vlplatform/Export.h>

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <vector>

namespace brv {

// Places a one-line title vertically centred on its cap height, on whole device pixels.
class VL_EXPORT BRVStringDrawing {
 public:
  BRVStringDrawing() = delete;

  // The rectangle whose origin is the title's baseline origin in R (widget coordinates). A
  // devicePixelRatio of 0 stands for "no view": the zero rectangle.
  static QRectF rectForSingleLineTitle(const BRVAttributedTitle& title, qreal devicePixelRatio, const QRectF& r,
                                       Qt::Alignment alignment);
  // Draws the title in the frame as a cell of that alignment places it.
  static void drawSingleLineTitle(QPainter& painter, const BRVAttributedTitle& title, const QRectF& frame,
                                  Qt::Alignment alignment);
  // Width as measured for placement: fonts whose family begins with "Material" by their advance
  // (font leading), every other font by its ink (device metrics).
  static qreal measuredWidth(const BRVAttributedTitle& title);
  // Every edge moved outward onto the pixel grid of the ratio.
  static QRectF alignedOutward(const QRectF& r, qreal devicePixelRatio);
  static void drawTitleAtBaseline(QPainter& painter, const BRVAttributedTitle& title, QPointF baselineOrigin);
};

// The text-field cell's geometry: the text lies 10 points inside the frame, one point lower.
struct VL_EXPORT BRVTextFieldCell {
  static QRectF drawingRectForBounds(const QRectF& bounds);
  // The rounded, grey-bordered box filled with the background colour.
  static void drawWithFrame(QPainter& painter, const QRectF& frame, const QColor& background);
};
using BRVSecureTextFieldCell = BRVTextFieldCell;

// A text field drawn as a rounded grey-bordered box in its background colour.
class VL_EXPORT BRVTextField : public QLineEdit {
  Q_OBJECT
 public:
  explicit BRVTextField(QWidget* parent = nullptr);
  QColor backgroundColor() const { return background_; }
  void setBackgroundColor(const QColor& color);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QColor background_{Qt::white};
};

// The same field, showing bullets for the characters typed.
class VL_EXPORT BRVSecureTextField : public BRVTextField {
  Q_OBJECT
 public:
  explicit BRVSecureTextField(QWidget* parent = nullptr);
};

// A run of a one-line text with its underline style (0: none).
struct BRVTextRun {
  QString text;
  int underline = 0;
};

// A label whose first underlined run is a link: the pointing hand shows over it and a click on
// it sends the action. Without any underlined run a click anywhere sends it.
class VL_EXPORT BRVClickableTextField : public QWidget {
  Q_OBJECT
 public:
  explicit BRVClickableTextField(QWidget* parent = nullptr);

  void setRuns(std::vector<BRVTextRun> runs);
  const std::vector<BRVTextRun>& runs() const { return runs_; }
  QString text() const;

  // (location, length) of the first run whose underline style is positive; (0, 0) without one.
  std::pair<int, int> firstUnderlinedRange() const;
  QRectF rectOfFirstUnderlinedString() const;
  // The rectangle of one text line, vertically centred in the bounds.
  QRectF titleRectForBounds(const QRectF& bounds) const;
  // The cursor shown at a point: the hand over the link run, nothing set elsewhere.
  Qt::CursorShape cursorAt(QPointF p) const;
  QSize sizeHint() const override;

 signals:
  void action(BRVClickableTextField* sender);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  std::vector<BRVTextRun> runs_;
};

// A label that is a link as a whole: the pointing hand everywhere, a single click (at mouse up)
// sends the action, and the text is underlined in its own colour.
class VL_EXPORT BRVLinkTextField : public QLabel {
  Q_OBJECT
 public:
  explicit BRVLinkTextField(const QString& text = QString(), QWidget* parent = nullptr);

 signals:
  void action(BRVLinkTextField* sender);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int clickCount_ = 0;
};

}  // namespace brv
