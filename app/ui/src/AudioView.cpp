/*
 * Paints an audio waveform whose data comes from a scope object that the view queries during each
 * paint. The answers decide between an empty view, a dashed frame with a busy bar while no
 * spectrum exists, and the finished waveform. For the last, the spectrum is reduced to a closed
 * outline, which then serves as the clip for a coloured image. The view does not poll, so a
 * spectrum that arrives later shows only at the next repaint.
 */
#include "vlui/AudioView.h"

#include "vlui/Waveform.h"

#include <vlplatform/Bundle.h>

#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>

#include <cmath>

namespace vl::ui {

VLAudioScope::~VLAudioScope() = default;

VLAudioView::VLAudioView(QWidget* parent) : QWidget(parent) {
  progressIndicator_ = new QProgressBar(this);
  // Busy (no range), clear: only the moving bar shows over the view.
  progressIndicator_->setRange(0, 0);
  progressIndicator_->setTextVisible(false);
  progressIndicator_->setAttribute(Qt::WA_TranslucentBackground);
  progressIndicator_->setFixedSize(32, 8);
  progressIndicator_->hide();
}

VLAudioView::~VLAudioView() {
  leftPath_.reset();
  rightPath_.reset();
}

// A null scope is accepted and paints like a scope without a file path.
void VLAudioView::setAudioScope(VLAudioScope* scope) {
  audioScope_ = scope;
  update();
}

void VLAudioView::setProgressAnimation(bool animate) {
  animating_ = animate;
  progressIndicator_->setVisible(animate);
}

void VLAudioView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QSize s = progressIndicator_->size();
  // The bar has a fixed size, so only its position follows the view: at 132 by 58 it sits at (50,
  // 25).
  progressIndicator_->move((width() - s.width()) / 2, (height() - s.height()) / 2);
}

// Returns one closed outline for both channels, or nothing when there are no left samples or the
// view has no area. With a height of 100, k is 50, so a left peak of 0.5 reaches y 25 and a right
// peak of 0.5 reaches y 75.
std::optional<QPainterPath> VLAudioView::calculatePathsForSpectrum(const VLAudioSpectrum* spectrum) const {
  if (!spectrum || spectrum->left.empty() || width() <= 0 || height() <= 0) return std::nullopt;
  // One point more than the width, so the outline covers x from 0 up to and including the right
  // edge.
  const std::size_t n = std::size_t(std::trunc(qreal(width()))) + 1;
  // The right side may be shorter than the left: what is missing counts as silence.
  std::vector<float> right = spectrum->right;
  // A longer right side is cut as well. Equal lengths make each window cover the same stretch of
  // both channels.
  right.resize(spectrum->left.size(), 0.0f);
  std::vector<float> L, R;
  BRVWaveform::windowMaxima(spectrum->left, n, L);
  BRVWaveform::windowMaxima(right, n, R);
  const float k = float(height()) / 2.0f;
  // Widgets grow downward: the left side rises above the centre line, the right falls below.
  QPainterPath area;
  area.moveTo(0, k - L[0] * k);
  for (std::size_t i = 1; i < n; ++i) area.lineTo(qreal(i), k - L[i] * k);
  // Runs back from right to left so the outline closes without crossing itself. The decrement
  // inside the test lets the unsigned index reach 0 without wrapping.
  for (std::size_t i = n; i-- > 0;) area.lineTo(qreal(i), k + R[i] * k);
  area.closeSubpath();
  return area;
}

QImage VLAudioView::bundledAudioImage() {
  static const QImage shipped = [] {
    const auto bundle = vl::bundle::Bundle::main();
    const auto path = bundle ? bundle->resource("audio", "png", "images") : std::nullopt;
    return path ? QImage(QString::fromStdString(path->string())) : QImage();
  }();
  return shipped;
}

QImage VLAudioView::audioImage(const QSize& size, qreal dpr) {
  if (size.isEmpty()) return {};
  // Allocated in device pixels but painted in logical units: 100 by 40 at a ratio of 2 gives 200
  // by 80 pixels, which keeps the image sharp on dense screens.
  QImage img((QSizeF(size) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(dpr);
  img.fill(Qt::transparent);
  QPainter p(&img);
  // The application's "audio" image, scaled to the bounds.
  if (const QImage shipped = bundledAudioImage(); !shipped.isNull()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), shipped, QRectF(shipped.rect()));
    return img;
  }
  // Without it (a program outside the bundle) the same cool spectrum is drawn: deep blue at the
  // outer edges, light cyan at the centre line.
  QLinearGradient g(0, 0, 0, size.height());
  g.setColorAt(0.0, QColor(28, 74, 150));
  g.setColorAt(0.5, QColor(140, 214, 240));
  g.setColorAt(1.0, QColor(28, 74, 150));
  p.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), g);
  return img;
}

void VLAudioView::paintEvent(QPaintEvent*) {
  const std::optional<QString> path = audioScope_ ? audioScope_->filePathForView(this) : std::nullopt;
  const std::optional<VLAudioScopeFile> file = audioScope_ ? audioScope_->file() : std::nullopt;
  // Without a path, or with a protected file, nothing is drawn and the busy bar is hidden, so a
  // bar from an earlier state does not linger.
  if (!path || path->isEmpty() || (file && file->status == kVLAudioScopeFileStatusProtected)) {
    setProgressAnimation(false);
    return;
  }
  QPainter p(this);
  const QRectF bounds = rect();
  // The shared pointer keeps the spectrum alive while the outline is computed from the raw pointer
  // below.
  const std::shared_ptr<const VLAudioSpectrum> spectrum = audioScope_->spectrumForView(this);
  if (!spectrum) {
    QPen dash(QColor::fromRgbF(0.5f, 0.5f, 0.5f));
    dash.setWidthF(1.0);
    dash.setDashPattern({5, 3});
    dash.setDashOffset(0);
    p.setPen(dash);
    p.drawRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5));
    setProgressAnimation(true);
    return;
  }
  setProgressAnimation(false);
  if (spectrum->adjusted) return;
  const std::optional<QPainterPath> area = calculatePathsForSpectrum(spectrum.get());
  p.fillRect(bounds, QColor::fromRgbF(0.9f, 0.9f, 0.9f));
  if (area) {
    p.save();
    // The clip lets the image show only inside the waveform. It must be dropped by restore before
    // the frame is drawn, or the frame would be cut to the same shape.
    p.setClipPath(*area);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setOpacity(1.0);
    p.drawImage(bounds, audioImage(size(), devicePixelRatioF()));
    p.restore();
  }
  QPen frame(QColor::fromRgbF(0.8f, 0.8f, 0.8f));
  frame.setWidthF(1.0);
  p.setPen(frame);
  p.setBrush(Qt::NoBrush);
  p.drawRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace vl::ui
