#pragma once

#include <vlplatform/Export.h>

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <optional>

namespace vl::ui {

// A circular summary gauge of one lifetime total: a disc with a shadow outside it and a gradient
// ring, the value text and caption, and three white bars standing in for the value while nothing
// has been processed. A click inside the disc of an enabled gauge asks for its popover.
class VL_EXPORT VLSummaryGaugeView : public QWidget {
  Q_OBJECT
 public:
  explicit VLSummaryGaugeView(QWidget* parent = nullptr);

  static const char* popoverNotificationName() { return "VLSummaryGaugeViewPopover"; }
  static const char* updateNotificationName() { return "VLSummaryGaugeViewUpdate"; }
  static const char* resetNotificationName() { return "VLSummaryGaugeViewReset"; }

  bool isEnabledGauge() const { return enabled_; }
  // An empty gauge opens nothing, so it is no Tab stop either (a stop must show its focus).
  void setEnabledGauge(bool enabled);
  bool isEmpty() const { return empty_; }
  void setEmpty(bool empty);
  void setGaugeValueString(const std::optional<QString>& value);
  QString gaugeValueString() const;
  void setGaugeDescription(const QString& text);

  QLabel* gaugeValueLabel() const { return valueLabel_; }
  QLabel* gaugeDescriptionLabel() const { return descriptionLabel_; }
  QWidget* emptyBarView(int i) const { return bars_[std::clamp(i, 0, 2)]; }

  double viewRadius() const { return std::min(width(), height()) / 2.0; }
  // Whether a point lies inside the disc (the oval of the bounds).
  bool discContains(QPointF p) const;

  // Start and end points of a gradient at an angle, in the unit square.
  static std::pair<QPointF, QPointF> gradientPoints(double angleDegrees);

  QColor controlShadowColor;
  QSizeF controlShadowOffset{10, -10};  // y up, as designed: the shadow falls right and down
  double controlShadowBlur = 30;
  double controlShadowOpacity = 0.5;
  QColor gaugeValueLabelShadowColor;
  double outerBorderWidth = 7;
  QColor outerBorderStartColor, outerBorderMiddleColor, outerBorderEndColor;
  double outerBorderGradientAngle = 135, innerBorderGradientAngle = 135;
  QColor innerBorderOutsideColor, innerBorderInsideColor;
  double innerBorderWidth = 0, bezelBorderWidth = 0;
  QColor bezelBorderColor, bezelStartColor, bezelEndColor;

  QSize sizeHint() const override { return QSize(110, 110); }

 signals:
  // An enabled gauge was clicked inside its disc.
  void popoverRequested(VLSummaryGaugeView* gauge);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool enabled_ = false;
  bool empty_ = true;
  QLabel* valueLabel_;
  QLabel* descriptionLabel_;
  QWidget* bars_[3];
  // The disc's blurred shadow, made once for its size, density, blur and colour: a batch repaints
  // the gauges often, and the blur was the costliest part of each paint.
  QImage shadow_;
  QString shadowKey_;
};

// The totals the popover's sentence speaks of.
struct VLSummaryTotals {
  long long filesProcessed = 0;
  double decibelAdjustment = 0;
  long long peaksClipped = 0;
  std::optional<QDate> firstFileProcessed;
};

// The content of a gauge's popover: a sentence about the gauge's total since the first file was
// processed, and a button that resets the totals.
class VL_EXPORT VLSummaryPopoverViewController : public QWidget {
  Q_OBJECT
 public:
  explicit VLSummaryPopoverViewController(QWidget* parent = nullptr);

  QPointer<VLSummaryGaugeView> gaugeView;
  // The gauge's identifier: "decibalsSummaryGauge", "clippedPeaksSummaryGauge" or
  // "processedSongsSummaryGauge".
  QString gaugeIdentifier;

  static QString messageString(const QString& identifier, const VLSummaryTotals& totals, const QString& appName,
                               const QLocale& locale = QLocale());
  // Refreshes the sentence (white text); nothing without a gauge.
  void updatePopoverSummary(const VLSummaryTotals& totals, const QString& appName);
  QLabel* summaryText() const { return summary_; }

 signals:
  void resetRequested();

 private:
  QLabel* summary_;
};

// The popover's background in its own colour.
class VL_EXPORT VLPopoverRootView : public QWidget {
  Q_OBJECT
 public:
  explicit VLPopoverRootView(QWidget* parent = nullptr);
  QColor popoverColor;
  void applyDefaults();

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vl::ui
