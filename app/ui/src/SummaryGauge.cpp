/*
 * Draws a round gauge that shows either a value or three placeholder bars, and words the sentence
 * its popover displays. A press inside the disc or the Space key emits popoverRequested with the
 * gauge; opening the popover is left to the receiver. The popover controller turns the totals into
 * text chosen by the gauge's identifier, and its button only emits resetRequested. The blurred
 * shadow is costly, so painting keeps it as an image and rebuilds it when something it depends on
 * changes.
 */
#include <vlui/SummaryGauge.h>

#include <vlui/Colors.h>
#include <vlui/Fonts.h>
#include <vlui/LayeredAppearance.h>

#include <brvtoolkit/Drawing.h>

#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace vl::ui {

namespace {

// Decimal style: grouping separators, at most three fraction digits, no trailing zeros.
QString decimalString(const QLocale& locale, double value) {
  // Three digits are written first and the spare ones cut: 2 becomes "2.000" and then "2", 1234.5
  // becomes "1,234.5" in an English locale. Zeros are cut only when there is a decimal point, and
  // the point stops the loop, so the zeros of a whole number such as 100 survive.
  QString s = locale.toString(value, 'f', 3);
  const QString point = locale.decimalPoint();
  if (s.contains(point)) {
    while (s.endsWith(locale.zeroDigit())) s.chop(1);
    if (s.endsWith(point)) s.chop(point.size());
  }
  return s;
}

}  // namespace

VLSummaryGaugeView::VLSummaryGaugeView(QWidget* parent) : QWidget(parent) {
  // Reached by Tab (a click does not take the focus); Space asks for the popover.
  setFocusPolicy(Qt::TabFocus);
  controlShadowColor = VLColors::gaugeShadowColor();
  gaugeValueLabelShadowColor = VLColors::valueLabelShadowColor();
  outerBorderStartColor = VLColors::gaugeOuterBorderColorStart();
  outerBorderMiddleColor = VLColors::gaugeOuterBorderColorMiddle();
  outerBorderEndColor = VLColors::gaugeOuterBorderColorEnd();
  innerBorderOutsideColor = VLColors::gaugeBezelOuterColor();
  innerBorderInsideColor = VLColors::gaugeBezelInnerColor();
  bezelBorderColor = VLColors::gaugeBezelBorderColor();
  bezelStartColor = VLColors::gaugeBezelBorderColorStart();
  bezelEndColor = VLColors::gaugeBezelBorderColorEnd();

  valueLabel_ = new QLabel(this);
  valueLabel_->setAlignment(Qt::AlignCenter);
  valueLabel_->setFont(fontNamed(QStringLiteral("Jost-Medium"), 22));
  descriptionLabel_ = new QLabel(this);
  descriptionLabel_->setAlignment(Qt::AlignCenter);
  descriptionLabel_->setFont(fontNamed(QStringLiteral("Jost-Book"), 11));
  for (QLabel* label : {valueLabel_, descriptionLabel_}) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, VLColors::defaultTextColor());
    label->setPalette(p);
    // Presses on the labels and bars fall through to the gauge, which would otherwise not react
    // over its own text.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  for (auto*& bar : bars_) {
    bar = new QWidget(this);
    bar->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Lets a plain QWidget draw the style sheet background it gets in resizeEvent().
    bar->setAttribute(Qt::WA_StyledBackground);
  }
  // setEmpty() returns early when nothing changes. Starting from false makes the next call do its
  // work: show the bars and hide the value.
  empty_ = false;
  setEmpty(true);
}

void VLSummaryGaugeView::setEmpty(bool empty) {
  if (empty == empty_) return;
  empty_ = empty;
  // The bars and the value stand in the same place, so just one of them is visible at a time. The
  // value's text is kept while hidden.
  for (auto* bar : bars_) bar->setVisible(empty);
  valueLabel_->setVisible(!empty);
}

void VLSummaryGaugeView::setGaugeValueString(const std::optional<QString>& value) {
  // No value clears the text but does not switch to the bars; that takes a separate setEmpty().
  valueLabel_->setText(value.value_or(QString()));
}

QString VLSummaryGaugeView::gaugeValueString() const { return valueLabel_->text(); }
void VLSummaryGaugeView::setGaugeDescription(const QString& text) { descriptionLabel_->setText(text); }

bool VLSummaryGaugeView::discContains(QPointF p) const {
  QPainterPath oval;
  // The corners of the widget do not count as the gauge. In one of 200 by 200 the point (10, 10)
  // is about 127 from the centre, beyond the radius of 100.
  oval.addEllipse(QRectF(rect()));
  return oval.contains(p);
}

std::pair<QPointF, QPointF> VLSummaryGaugeView::gradientPoints(double angle) {
  // Gives the start and end of a gradient line in the unit square; squared sines keep each
  // coordinate between 0 and 1 and repeat every 360 degrees. At 90, a is 0 and the line runs from
  // about (0.5, 0) to (0.5, 1); at 0 it runs from (1, 0.5) to (0, 0.5).
  const double a = (angle - 90) / 360;
  const auto s2 = [](double x) {
    const float s = std::sin(float(M_PI * x));
    return double(s) * double(s);
  };
  return {QPointF(s2(a + 0.75), s2(a)), QPointF(s2(a + 0.25), s2(a + 0.5))};
}

void VLSummaryGaugeView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QRectF b(rect());
  valueLabel_->setGeometry(QRectF(0, b.height() * 0.28, b.width(), b.height() * 0.3).toRect());
  // Starts at 0.58, where the value ends (0.28 + 0.3).
  descriptionLabel_->setGeometry(QRectF(8, b.height() * 0.58, b.width() - 16, b.height() * 0.18).toRect());
  // Three pills where the value would be.
  const qreal barWidth = b.width() * 0.11, barHeight = 5, gap = barWidth * 0.5;
  // At a width of 200 the bars are 22 wide with gaps of 11, 88 in total, so they start at x = 56,
  // 89 and 122.
  const qreal total = 3 * barWidth + 2 * gap;
  for (int i = 0; i < 3; ++i) {
    bars_[i]->setGeometry(QRectF(b.center().x() - total / 2 + i * (barWidth + gap), b.height() * 0.42, barWidth,
                                 barHeight).toRect());
    // Half the height as laid out in whole pixels, so a bar 5 high gets a radius of 2.
    const int radius = bars_[i]->height() / 2;
    bars_[i]->setStyleSheet(QStringLiteral("background: white; border-radius: %1px;").arg(radius));
  }
}

void VLSummaryGaugeView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF b(rect());
  QPainterPath disc;
  disc.addEllipse(b);
  // The disc's shadow, shown only outside the disc (within the gauge's bounds).
  {
    const qreal dpr = devicePixelRatioF();
    // A shadow's blur radius spans two standard deviations of its Gaussian; the blur below
    // takes the deviation.
    const double blur = controlShadowBlur / 2;
    // Three deviations out, a Gaussian has all but faded, so the image's edge does not cut the
    // blur visibly. A controlShadowBlur of 8 gives a deviation of 4 and a margin of 12.
    const double margin = blur * 3;
    const QRectF area = b.adjusted(-margin, -margin, margin, margin);
    // The key has to name everything the image is made from, or a stale shadow would be drawn. The
    // offset is left out because it only moves the finished image.
    const QString key = QStringLiteral("%1x%2/%3/%4/%5")
                            .arg(b.width())
                            .arg(b.height())
                            .arg(dpr)
                            .arg(blur)
                            .arg(controlShadowColor.rgba64().toArgb32());
    if (key != shadowKey_ || shadow_.isNull()) {
      QImage shape((area.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
      shape.setDevicePixelRatio(dpr);
      shape.fill(Qt::transparent);
      {
        // The inner block ends this painter before the image is read for blurring.
        QPainter s(&shape);
        s.setRenderHint(QPainter::Antialiasing);
        // The area starts at minus the margin, so this shifts the gauge's origin inward and leaves
        // the margin free on all sides.
        s.translate(-area.topLeft());
        QPainterPath inset;
        inset.addEllipse(b.adjusted(1, 1, -1, -1));
        s.fillPath(inset, Qt::white);
      }
      // The image is in device pixels, so the deviation is scaled too: 4 becomes 8 at a ratio of
      // 2.
      shadow_ = blurredAlpha(shape, int(std::lround(blur * dpr)));
      {
        QPainter s(&shadow_);
        // SourceIn keeps the blurred coverage and replaces the white with the shadow colour, whose
        // own alpha still counts.
        s.setCompositionMode(QPainter::CompositionMode_SourceIn);
        s.fillRect(QRectF(QPointF(0, 0), area.size()), controlShadowColor);
      }
      shadowKey_ = key;
    }
    const QImage& shadow = shadow_;
    p.save();
    QPainterPath outside;
    // With the odd-even rule the area inside both shapes drops out, which leaves the corners
    // between rectangle and disc as the clip.
    outside.setFillRule(Qt::OddEvenFill);
    outside.addRect(b);
    outside.addEllipse(b);
    p.setClipPath(outside);
    // The offset is designed y up.
    p.drawImage(area.topLeft() + QPointF(controlShadowOffset.width(), -controlShadowOffset.height()), shadow);
    p.restore();
  }
  p.fillPath(disc, VLColors::buttonBackgroundColor());
  QPainterPath ring;
  ring.setFillRule(Qt::OddEvenFill);
  ring.addEllipse(b);
  // The second ellipse cuts the middle out, leaving a band 7 wide along the edge.
  ring.addEllipse(b.adjusted(7, 7, -7, -7));
  // 45 degrees in the flipped view: towards the lower right.
  brv::drawGradientInPath(p, {{0.0, VLColors::gaugeBezelBorderColorStart()}, {1.0, VLColors::gaugeBezelBorderColorEnd()}},
                          ring, -45);
  if (hasFocus() && enabled_) {
    // Keyboard focus: a ring just inside the disc.
    p.setPen(QPen(ColorConstructors::selectedTextBackgroundColor(), 2));
    p.setBrush(Qt::NoBrush);
    // A pen 2 wide centred 8 inside covers 7 to 9, so it touches the inner edge of the bezel band
    // without overlapping it.
    p.drawEllipse(b.adjusted(8, 8, -8, -8));
  }
}

void VLSummaryGaugeView::setEnabledGauge(bool enabled) {
  enabled_ = enabled;
  setFocusPolicy(enabled ? Qt::TabFocus : Qt::NoFocus);
  // A changed focus policy does not take away focus already held, so it is passed on here.
  // Painting and both input handlers test enabled_ as well.
  if (!enabled && hasFocus()) focusNextChild();
  update();
}

void VLSummaryGaugeView::mousePressEvent(QMouseEvent* event) {
  if (enabled_ && discContains(event->position())) emit popoverRequested(this);
}

void VLSummaryGaugeView::keyPressEvent(QKeyEvent* event) {
  // Space opens the popover as a click inside the disc does (Return belongs to the window's
  // default button).
  if (event->key() == Qt::Key_Space) {
    if (enabled_) emit popoverRequested(this);
    // Accepted even when the gauge is disabled, so that Space does not travel on to the parent
    // widget.
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

VLSummaryPopoverViewController::VLSummaryPopoverViewController(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  summary_ = new QLabel(this);
  summary_->setWordWrap(true);
  summary_->setFont(fontNamed(QStringLiteral("Jost-Book"), 14));
  // Named as the menu command and the question it leads to.
  auto* reset = new QPushButton(tr("Reset Totals"), this);
  reset->setObjectName(QStringLiteral("resetTotalsButton"));
  layout->addWidget(summary_);
  layout->addWidget(reset, 0, Qt::AlignHCenter);
  connect(reset, &QPushButton::clicked, this, &VLSummaryPopoverViewController::resetRequested);
}

QString VLSummaryPopoverViewController::messageString(const QString& identifier, const VLSummaryTotals& t,
                                                      const QString& appName, const QLocale& locale) {
  // Comes before the identifier is looked at, so with no files processed every gauge shows the
  // same hint.
  if (t.filesProcessed == 0) {
    return QStringLiteral("Use the ADD FILES or ADD FOLDERS buttons to begin using %1.").arg(appName);
  }
  const QString date = t.firstFileProcessed ? locale.toString(*t.firstFileProcessed, QLocale::LongFormat) : QString();
  // One file gives "1 audio file"; 1234 give "1,234 audio files" in an English locale.
  const QString files = QStringLiteral("%1 audio file%2")
                            .arg(locale.toString(t.filesProcessed), t.filesProcessed == 1 ? QString() : "s");
  QString s = QStringLiteral("%1 has ").arg(appName);
  if (identifier == QLatin1String("decibalsSummaryGauge")) {
    // Only the integer part is compared with 1: 1.5 decibels read as singular.
    const bool one = static_cast<long long>(t.decibelAdjustment) == 1;
    const QString db = QStringLiteral("%1 decibel%2").arg(decimalString(locale, t.decibelAdjustment), one ? "" : "s");
    s += QStringLiteral("adjusted the volume of %1 by %2 since %3.").arg(files, db, date);
  } else if (identifier == QLatin1String("clippedPeaksSummaryGauge")) {
    const QString peaks = QStringLiteral("%1 clipped peak%2")
                              .arg(locale.toString(t.peaksClipped), t.peaksClipped == 1 ? QString() : "s");
    s += QStringLiteral("repaired %1 from %2 since %3.").arg(peaks, files, date);
  } else if (identifier == QLatin1String("processedSongsSummaryGauge")) {
    s += QStringLiteral("processed %1 since %2.").arg(files, date);
  }
  return s;
}

void VLSummaryPopoverViewController::updatePopoverSummary(const VLSummaryTotals& totals, const QString& appName) {
  // Both gaugeView and gaugeIdentifier have to be set before this call; without a gauge the old
  // text stays.
  if (!gaugeView) return;
  QPalette p = summary_->palette();
  p.setColor(QPalette::WindowText, Qt::white);
  summary_->setPalette(p);
  summary_->setText(messageString(gaugeIdentifier, totals, appName));
}

VLPopoverRootView::VLPopoverRootView(QWidget* parent) : QWidget(parent) { applyDefaults(); }

void VLPopoverRootView::applyDefaults() {
  // Overwrites popoverColor, so a colour of one's own has to be set after this call.
  popoverColor = VLColors::popoverBackgroundColor();
  update();
}

void VLPopoverRootView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  // Filling just the exposed part is enough, as the colour is the same everywhere.
  p.fillRect(event->rect(), popoverColor);
}

}  // namespace vl::ui
