#pragma once

#include <vlui/LayeredAppearance.h>

#include <vlplatform/Export.h>

#include <QAbstractButton>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace vl::ui {

// A tab button of the main window's tab strip: a centred title and a marker bar along its top
// edge while it is on (the selected tab) or hovered; otherwise the bar sits just out of sight.
// Hover is ignored while the application's interaction lock is on. Colours, marker height,
// padding and font come from whoever creates the button.
class VL_EXPORT VLHoverButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit VLHoverButton(QWidget* parent = nullptr);

  bool isHovered() const { return hovered_; }
  unsigned long long titleTransform = 0;
  QColor textColor;
  QColor highlightedTextColor;
  QColor disabledTextColor;
  double textPaddingHorizontal = 0;
  double markerHeight = 0;
  QColor markerColor;
  QColor markerColorHovered;
  // The interaction lock of the application (none: never locked).
  std::function<bool()> isInteractionDisabled;

  QString transformedTitle() const;
  QRectF titleRect() const;
  QRectF markerRect() const;
  // Where the marker bar is now and its colour; the title's colour now.
  QRectF markerFrame() const { return markerFrame_; }
  QColor markerBackground() const { return markerBackground_; }
  QColor titleForeground() const { return titleForeground_; }
  // What is drawn: the bar slides to its place and changes its colour over a quarter of a
  // second, as a layer's property changes do; the title's colour changes at once.
  QRectF shownMarkerFrame() const { return shownMarkerFrame_; }
  QColor shownMarkerBackground() const { return shownMarkerBackground_; }
  QVariantAnimation* markerAnimation() const { return markerAnimation_; }
  static constexpr int kMarkerAnimationMilliseconds = 250;

  void updateControl();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void checkStateSet() override;
  void nextCheckState() override;

 private:
  void animateMarkerToTarget();
  bool hovered_ = false;
  QRectF markerFrame_;
  QColor markerBackground_{0, 0, 0, 0};
  QColor titleForeground_;
  QRectF shownMarkerFrame_;
  QColor shownMarkerBackground_{0, 0, 0, 0};
  QRectF fromMarkerFrame_;
  QColor fromMarkerBackground_{0, 0, 0, 0};
  QVariantAnimation* markerAnimation_ = nullptr;
  bool markerShownOnce_ = false;
};

// A background filled with a three-colour linear gradient at an angle (135 degrees by default).
class VL_EXPORT VLGradientBackgroundView : public QWidget {
  Q_OBJECT
 public:
  explicit VLGradientBackgroundView(QWidget* parent = nullptr);

  void applyDefaults();
  void applyDefaultGradientAngle();
  void applyDefaultGradientColors();

  double gradientAngle() const { return angle_; }
  void setGradientAngle(double angle);
  std::optional<QColor> startColor() const { return start_; }
  std::optional<QColor> intermediateColor() const { return middle_; }
  std::optional<QColor> endColor() const { return end_; }
  // None leaves the view blank.
  void setStartColor(std::optional<QColor> color);
  void setIntermediateColor(std::optional<QColor> color);
  void setEndColor(std::optional<QColor> color);

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Asks for a repaint; only real changes come here.
  virtual void markNeedsDisplay() { update(); }

 private:
  void setColor(std::optional<QColor>& slot, std::optional<QColor> color);
  double angle_ = 135;
  std::optional<QColor> start_, middle_, end_;
};

}  // namespace vl::ui
