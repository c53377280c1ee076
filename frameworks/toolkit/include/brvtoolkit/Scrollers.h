#pragma once

#include <vlplatform/Export.h>

#include <QAbstractScrollArea>
#include <QColor>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <optional>

namespace brv {

enum class BRVScrollerPart { None = 0, DecrementPage = 1, Knob = 2, IncrementPage = 3, DecrementLine = 4,
                             IncrementLine = 5, KnobSlot = 6 };

// The knob geometry every scroller here shares: a value and a knob proportion (both 0-1) laid
// along the slot, vertical when the bounds are taller than wide.
struct VL_EXPORT BRVScrollerGeometry {
  static constexpr double kMinimumKnobLength = 18.0;
  // The knob inside a slot for a value and proportion; proportion 0 gives no knob at all.
  static QRectF knobInSlot(const QRectF& slot, bool vertical, double value, double proportion);
};

// A dark scroller: a rounded knob on a rounded track over a flat background, 21 points wide.
// Drives a scroll area like any scroll bar (its value and page step are the scroll bar's).
class VL_EXPORT BRVScroller : public QScrollBar {
  Q_OBJECT
 public:
  static constexpr double kWidth = 21.0;
  explicit BRVScroller(Qt::Orientation orientation = Qt::Vertical, QWidget* parent = nullptr);

  bool isMouseDown() const { return mouseDown_; }
  // 1 (vertical) when taller than wide, else 0.
  int orientationFromBounds() const { return height() > width() ? 1 : 0; }
  double doubleValue() const;
  double knobProportion() const;
  QRectF rectForPart(BRVScrollerPart part) const;

  QColor backgroundColor, controlColor, highlightColor, arrowColor, trackColor;
  static QColor topLeftBorderColor();
  static QColor bottomRightBorderColor();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void setFromLocation(QPointF p);
  bool mouseDown_ = false;
  bool onKnob_ = false;
  QPointF grab_;
};

class BRVExternalScroller;

// Stands in for a scroll area's own scroll bar: takes no room, draws nothing and forwards the
// value and proportion to the external scroller.
class VL_EXPORT BRVExternalScrollerProxy : public QScrollBar {
  Q_OBJECT
 public:
  explicit BRVExternalScrollerProxy(Qt::Orientation orientation, BRVExternalScroller* real);
  BRVExternalScroller* realScroller() const;
  // Asking the proxy to hide shows the real scroller; the proxy itself stays as it was.
  void setVisible(bool visible) override;
  QSize sizeHint() const override { return QSize(0, 0); }
  QSize minimumSizeHint() const override { return QSize(0, 0); }
  double doubleValue() const;
  double knobProportion() const;

 protected:
  void paintEvent(QPaintEvent*) override {}
  // Range, page step and value changes all reach the real scroller.
  void sliderChange(SliderChange change) override;

 private:
  void forward();
  QPointer<BRVExternalScroller> real_;
};

// A scroller that stands anywhere in a window, outside the scroll area it drives. Its owner
// installs proxyScroller() as the scroll area's scroll bar.
class VL_EXPORT BRVExternalScroller : public QWidget {
  Q_OBJECT
 public:
  explicit BRVExternalScroller(QWidget* parent = nullptr);
  ~BRVExternalScroller() override;

  QAbstractScrollArea* scrollView() const { return scrollView_; }
  void setScrollView(QAbstractScrollArea* view) { scrollView_ = view; }
  BRVExternalScrollerProxy* proxyScroller();

  bool isMouseDown() const { return mouseDown_; }
  int orientationFromBounds() const { return height() > width() ? 1 : 0; }
  double doubleValue() const { return value_; }
  double knobProportion() const { return proportion_; }
  void setDoubleValue(double value);
  void setKnobProportion(double proportion);

  QRectF rectForPart(BRVScrollerPart part) const;
  double valueForLocation(QPointF p) const;
  void scrollScrollViewForValue(double value);

  QColor backgroundColor, controlColor, highlightColor, trackColor;

  QSize sizeHint() const override { return QSize(15, 120); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPointer<QAbstractScrollArea> scrollView_;
  BRVExternalScrollerProxy* proxy_ = nullptr;  // owned as a child until the scroll area adopts it
  double value_ = 0.0;
  double proportion_ = 0.0;
  bool mouseDown_ = false;
  bool preventSetDoubleValueRecursion_ = false;
  QPointF grab_;
};

// A scroll area with dark scrollers, a black background, a black one-point border (unless
// switched off) and the corner between the scrollers in their background colour.
class VL_EXPORT BRVScrollView : public QScrollArea {
  Q_OBJECT
 public:
  explicit BRVScrollView(QWidget* parent = nullptr);

  bool hasBorder() const { return border_; }
  void setHasBorder(bool border);
  bool drawsBackground() const { return drawsBackground_; }
  void setDrawsBackground(bool draws);

  // The corner between the scrollers inside the bounds, or none: a corner that does not reach
  // the bottom-right edge is not drawn, and a border keeps one point free on each side.
  static std::optional<QRectF> cornerRect(const QRectF& bounds, std::optional<QRectF> vertical,
                                          std::optional<QRectF> horizontal, bool border);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The frame: the corner between the scrollers and the border.
  virtual void drawFrame(QPainter& painter);

 private:
  bool border_ = true;
  bool drawsBackground_ = true;
};

// A scroll view that fills only its background colour, without corner or border.
class VL_EXPORT BRVLayerBackedScrollView : public BRVScrollView {
  Q_OBJECT
 public:
  explicit BRVLayerBackedScrollView(QWidget* parent = nullptr);
  QColor backgroundColor() const { return background_; }
  void setBackgroundColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void drawFrame(QPainter&) override {}

 private:
  QColor background_;
};

}  // namespace brv
