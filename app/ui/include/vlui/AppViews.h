#pragma once

#include <vlplatform/Export.h>

#include <QImage>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <optional>

class QPainter;

namespace vl::ui {

// A thin scroller: a rounded knob bar of 6, 10 or 15 points laid against the outer edge of its
// track, in the theme's scroller colours.
class VL_EXPORT VLScroller : public QScrollBar {
  Q_OBJECT
 public:
  explicit VLScroller(Qt::Orientation orientation = Qt::Vertical, QWidget* parent = nullptr);

  enum class ControlSize { Regular, Small, Mini };
  static double scrollerWidthForControlSize(ControlSize size);

  // The palette's knob and slot colours, then the geometry: a knob size of exactly 0 becomes 6.
  void applyDefaults() {
    applyDefaultColors();
    applyDefaultGeometries();
  }
  void applyDefaultColors();
  void applyDefaultGeometries();

  double knobSize() const { return knobSize_; }
  // ≤ 6 → 6 (mini), ≤ 10 → 10 (small), else 15 (regular).
  void setKnobSize(double size);
  ControlSize controlSize() const { return controlSize_; }
  QColor knobColor() const { return knobColor_; }
  QColor slotColor() const { return slotColor_; }
  void setKnobColor(const std::optional<QColor>& color);
  void setSlotColor(const std::optional<QColor>& color);
  bool roundedSlot = false;

  // The knob for a track rectangle: knobSize across, against the outer (right or bottom) edge.
  QRectF knobRectIn(const QRectF& platformKnob) const;
  QRectF knobRect() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double knobSize_ = 0;
  ControlSize controlSize_ = ControlSize::Regular;
  QColor knobColor_, slotColor_;
};

// A borderless scroll area without background, a vertical scroller only and rounded corners.
class VL_EXPORT VLTransparentScrollView : public QScrollArea {
  Q_OBJECT
 public:
  explicit VLTransparentScrollView(QWidget* parent = nullptr);
  void configureView();
  void applyDefaults() { setCornerRadius(6); }
  double cornerRadius() const { return cornerRadius_; }
  // Negative values are ignored.
  void setCornerRadius(double radius);

 protected:
  // The rounded shape follows the view's size, as a layer's corners do.
  void resizeEvent(QResizeEvent* event) override;

 private:
  double cornerRadius_ = 6;
};

// Stretches its image over the bounds when wider than the image, else draws it unscaled.
class VL_EXPORT VLStretchImageView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  QImage image;
  // The part of the image drawn into the bounds.
  QRectF sourceRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A white panel with a decorative image in its top-right corner: the application's image
// "NoteBackground", taken from the bundle when the view is made.
class VL_EXPORT VLNoteBackgroundView : public QWidget {
  Q_OBJECT
 public:
  explicit VLNoteBackgroundView(QWidget* parent = nullptr);
  // The bundle's "NoteBackground" image (null when the bundle has none), read once.
  static QImage noteBackgroundImage();
  QImage image;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A vertical two-colour gradient in one-point strips from the rectangle's minimum-y edge: the
// first strip has the start colour, the last one step short of the end colour.
VL_EXPORT void drawStripGradient(QPainter& painter, const QRectF& rect, const QColor& from, const QColor& to);
// The colour of each strip, as drawn.
VL_EXPORT std::vector<QColor> stripGradientColors(const QRectF& rect, const QColor& from, const QColor& to);

// The path with an open last subpath closed; none without elements.
VL_EXPORT std::optional<QPainterPath> newQuartzPath(const QPainterPath& path);
// A rounded rectangle 15.5 points larger than the rectangle on every side with a pointer on its
// maximum-y edge between 50 % and 65 % of its width.
VL_EXPORT QPainterPath bezierPathWithBalloonForRect(const QRectF& rect);
VL_EXPORT QPointF balloonTipForRect(const QRectF& rect);

}  // namespace vl::ui
