/*
 * Draws two families of push buttons. VLRoundedButton paints a plate, border, image and title from
 * an appearance record; its setters skip equal values and otherwise pass the change on through
 * configureAppearance() or titleChanged(). BRVImageButton stretches a three-part tile background
 * behind a title that changes while pressed, and VLBlueButton gives that scheme its own tiles,
 * title style and placement. namedImage() draws the tiles and the arrow in code, so no image files
 * are read for them.
 */
#include <vlui/RoundedButton.h>

#include <vlui/Colors.h>
#include <vlui/Fonts.h>

#include <brvtoolkit/Buttons.h>
#include <brvtoolkit/TextFields.h>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vl::ui {

VLRoundedButton::VLRoundedButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  applyDefaults();
  // The effect calls the lambda for its values, so it reads the current appearance and radius
  // rather than a copy made here. Calling cornerRadius() may also settle a radius that is still
  // -1.
  setGraphicsEffect(new VLLayeredShadowEffect([this] { return std::pair{appearance_, cornerRadius()}; }, this));
  connect(this, &QAbstractButton::pressed, this, qOverload<>(&QWidget::update));
  connect(this, &QAbstractButton::released, this, qOverload<>(&QWidget::update));
}

VLRoundedButton::VLRoundedButton(const QString& title, QWidget* parent) : VLRoundedButton(parent) { setText(title); }

void VLRoundedButton::applyDefaults() {
  // Colours.
  appearance_ = VLLayeredAppearance::textFieldDefaults();
  borderColorFocused = VLColors::buttonBezelColorFocused();
  textColor_ = VLColors::defaultTextColor();
  highlightedTextColor_ = VLColors::defaultTextColorHighlighted();
  disabledTextColor_ = VLColors::defaultTextColorDisabled();
  // Geometry: -1 asks for a pill.
  cornerRadius_ = -1;
  // Without an explicit size the radius stays -1 until cornerRadius() is first read; with one it
  // can be resolved at once.
  if (testAttribute(Qt::WA_Resized)) setCornerRadius(-1);
  // Settings and typography.
  hasFocus = false;
  titleTransform_ = 2;
  textPaddingHorizontal = 20;
}

// Copies the resolved radius into the appearance before announcing the change, so both hold the
// same number.
void VLRoundedButton::configureAppearance() {
  appearance_.cornerRadius = cornerRadius();
  appearanceChanged();
}

// Half the shorter side, the largest radius that fits: a 120 × 31 button gives 15.5.
double VLRoundedButton::viewRadius() const { return std::min(width(), height()) / 2.0; }

// Not const, because it stores what it resolves. On a 120 × 31 button the limit is 15, so a stored
// -1 or 20 becomes 15, while 15.4 is kept because its whole part does not exceed the limit.
double VLRoundedButton::cornerRadius() {
  const double m = std::max(0.0, std::trunc(viewRadius()));
  // A pill asked for before the button had a size takes its whole radius now.
  if (cornerRadius_ < 0 || std::trunc(cornerRadius_) > m) cornerRadius_ = m;
  return cornerRadius_;
}

void VLRoundedButton::setCornerRadius(double radius) {
  const double m = std::max(0.0, std::trunc(viewRadius()));
  const double n = std::round(radius);  // halves away from zero
  // The rounded number only picks the case; the radius itself is kept with its fraction. With a
  // limit of 15, 0.4 rounds to 0 and becomes 15, 20 becomes 15, and 7.5 stays 7.5.
  const double next = n <= 0 ? m : n > m ? m : radius;
  if (next == cornerRadius_) return;
  cornerRadius_ = next;
  configureAppearance();
}

void VLRoundedButton::setFillColor(const QColor& color) {
  if (color == appearance_.fillColor) return;
  appearance_.fillColor = color;
  configureAppearance();
}

void VLRoundedButton::setBorderColor(const QColor& color) {
  if (color == appearance_.borderColor) return;
  appearance_.borderColor = color;
  configureAppearance();
}

void VLRoundedButton::setBorderWidth(double width) {
  if (width == appearance_.borderWidth) return;  // NaN always counts as a change
  appearance_.borderWidth = width;
  configureAppearance();
}

// The transform changes how the title is shown, not text() itself, so the title is refreshed and
// the plate's appearance is left alone.
void VLRoundedButton::setTitleTransform(unsigned long long transform) {
  if (transform == titleTransform_) return;
  titleTransform_ = transform;
  titleChanged();
}

void VLRoundedButton::setTextColor(const QColor& color) {
  if (color == textColor_) return;
  textColor_ = color;
  titleChanged();
}

void VLRoundedButton::setHighlightedTextColor(const QColor& color) {
  if (color == highlightedTextColor_) return;
  highlightedTextColor_ = color;
  titleChanged();
}

void VLRoundedButton::setDisabledTextColor(const QColor& color) {
  if (color == disabledTextColor_) return;
  disabledTextColor_ = color;
  titleChanged();
}

// Measuring and drawing both go through this function; using text() for one of them would give a
// width that does not match the letters shown.
QString VLRoundedButton::shownTitle() const { return applyTitleTransform(text(), titleTransform_); }

// Being pressed is tested first, so the highlighted colour wins over the other two.
QColor VLRoundedButton::titleColor() const {
  if (isDown()) return highlightedTextColor_;
  return isEnabled() ? textColor_ : disabledTextColor_;
}

// Padding counts on both sides. In a 120 × 30 button a 60 point title with padding 20 and a 16
// point line gives a rectangle 100 wide at x = 10, y = 15 - 8 + 2 = 9.
QRectF VLRoundedButton::titleRect() const {
  const QFontMetricsF fm(font());
  const qreal w = fm.horizontalAdvance(shownTitle()) + 2 * textPaddingHorizontal;
  const qreal h = fm.height();
  const QRectF b(rect());
  // Two points lower than centred (y up: two points higher in the flipped drawing).
  return QRectF(b.center().x() - w / 2, b.center().y() - h / 2 + 2, w, h);
}

// The image takes part in sizeHint(), so layouts have to be told as well as the screen.
void VLRoundedButton::setImage(const QImage& image) {
  image_ = image;
  updateGeometry();
  update();
}

// Centres image and title as one group. The gap belongs to the title's width, so an image without
// a title sits exactly in the middle. A null image gives an empty rectangle.
QRectF VLRoundedButton::imageRect() const {
  if (image_.isNull()) return {};
  const QSizeF size = image_.deviceIndependentSize();
  const QRectF b(rect());
  const QString title = shownTitle();
  const qreal titleWidth = title.isEmpty() ? 0 : QFontMetricsF(font()).horizontalAdvance(title) + kImageSpacing;
  const qreal left = b.center().x() - (size.width() + titleWidth) / 2;
  return QRectF(QPointF(left, b.center().y() - size.height() / 2), size);
}

// A 50 point title with a 17 point line and padding 20 asks for 50 + 8 + 40 = 98 by max(30, 29) =
// 30. A 24 point high image would raise the height to 36.
QSize VLRoundedButton::sizeHint() const {
  const QFontMetricsF fm(font());
  QSize s(int(std::ceil(fm.horizontalAdvance(shownTitle()))) + 8, std::max(30, int(std::ceil(fm.height())) + 12));
  if (!image_.isNull()) {
    const QSizeF size = image_.deviceIndependentSize();
    s.rwidth() += int(std::ceil(size.width() + (shownTitle().isEmpty() ? 0 : kImageSpacing)));
    s.rheight() = std::max(s.height(), int(std::ceil(size.height())) + 12);
  }
  if (textPaddingHorizontal > 0) s.rwidth() += int(std::lround(2 * textPaddingHorizontal));
  return s;
}

void VLRoundedButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF b(rect());
  // Read once, so plate, inner shadow, border and focus ring share one radius, and a pending pill
  // is resolved before drawing starts.
  const double r = cornerRadius();
  appearance_.paintPlate(p, b, r, appearance_.fillColor);
  appearance_.paintInnerShadow(p, b, r);
  // Two different things are meant here: the hasFocus field lights the border on request, while
  // QWidget::hasFocus() is the real keyboard focus. The ring further down asks for the real one.
  const bool focused = (hasFocus || QWidget::hasFocus()) && isEnabled();
  appearance_.paintBorder(p, b, r, focused ? borderColorFocused : appearance_.borderColor);
  QRectF textArea = b;
  if (!image_.isNull()) {
    const QRectF r = imageRect();
    // The save and restore pair confines the half opacity of a disabled image to the image; the
    // title shows its state by colour instead.
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!isEnabled()) p.setOpacity(0.5);
    p.drawImage(r, image_);
    p.restore();
    // The title's area starts after the image and is as wide as the text, so centring in it places
    // the text where imageRect() left room.
    textArea.setLeft(r.right() + kImageSpacing);
    textArea.setRight(r.right() + kImageSpacing + QFontMetricsF(font()).horizontalAdvance(shownTitle()));
  }
  p.setFont(font());
  p.setPen(titleColor());
  // The cell's title rectangle sits one point higher than the platform's.
  p.drawText(textArea.translated(0, -1), Qt::AlignCenter, shownTitle());
  // The keyboard's place: the focused border alone differs from the plain one by a few levels
  // on the light buttons, so a Tab stop also gets the focus ring, just inside the edge.
  if (QWidget::hasFocus() && isEnabled())
    brv::drawFocusRing(p, b.adjusted(3, 3, -3, -3), std::max(0.0, r - 3));
}

// QAbstractButton answers the space bar by itself; Return and Enter are added here. animateClick()
// shows the button pressed for a moment before it clicks. A disabled button hands these keys to
// the base class.
void VLRoundedButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
    animateClick();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

// ---- Image buttons ----

// The button draws itself (no separate cell object that another control could carry), so the
// failure "%@ can only be used in BRVImageButton and subclasses" cannot be provoked.
BRVImageButton::BRVImageButton(QWidget* parent) : QAbstractButton(parent) { setFocusPolicy(Qt::StrongFocus); }

// Margins first, then the minimum: a 30 × 14 title gives 62 × 39, raised to 72 × 40, and a 50 × 14
// title gives 82 × 40.
QSize BRVImageButton::fittedSize(QSizeF t) {
  return QSize(int(std::max(72.0, std::ceil(t.width() + 32))), int(std::max(40.0, std::ceil(t.height() + 25))));
}

void BRVImageButton::sizeToFit() {
  const Title t = attributedTitle();
  const QFontMetricsF fm(t.font);
  resize(fittedSize(QSizeF(fm.horizontalAdvance(t.text), fm.height())));
  update();
}

QSize BRVImageButton::sizeHint() const {
  const Title t = attributedTitle();
  const QFontMetricsF fm(t.font);
  return fittedSize(QSizeF(fm.horizontalAdvance(t.text), fm.height()));
}

BRVImageButton::Title BRVImageButton::attributedTitle() const {
  // Helvetica where it is installed, Nimbus Sans (its metric twin) otherwise; weight 6 of the
  // font manager is Helvetica's regular face, the family having no face between it and bold.
  QFont f;
  f.setFamilies({QStringLiteral("Helvetica"), QStringLiteral("Nimbus Sans")});
  f.setWeight(QFont::Normal);
  f.setPixelSize(12);
  const QColor light = QColor::fromRgbF(0.937f, 0.937f, 0.937f);
  return {text(), f, isEnabled() ? light : QColor::fromRgbF(2 / 3.0f, 2 / 3.0f, 2 / 3.0f),
          QPointF(1.5, 1.5), 0.5, QColor(Qt::black)};
}

// Starts from the ordinary title, so an empty alternateTitle still yields the button's text, with
// the glow in place of the shadow.
BRVImageButton::Title BRVImageButton::attributedAlternateTitle() const {
  Title t = attributedTitle();
  if (!alternateTitle.isEmpty()) t.text = alternateTitle;
  t.shadowOffset = QPointF(0, 0);
  t.shadowBlur = 6;  // a glow rather than a drop shadow
  t.shadowColor = QColor(Qt::white);
  return t;
}

QRectF BRVImageButton::titleRectInFrame(const QRectF& f, QSizeF t) const {
  return QRectF(f.x() + (f.width() - t.width()) / 2, (f.height() - t.height()) / 2, t.width(), t.height());
}

QRectF BRVImageButton::imageRectForBounds(const QRectF& b) const {
  if (image.isNull()) return {};
  // Pixels divided by the pixel ratio give points: a 32 pixel image at ratio 2 takes 16 points.
  const QSizeF s = QSizeF(image.size()) / image.devicePixelRatio();
  const qreal x = imagePosition == ImagePosition::Left    ? b.x() + 8
                  : imagePosition == ImagePosition::Right ? b.right() - 8 - s.width()
                                                          : b.center().x() - s.width() / 2;
  return QRectF(x, b.center().y() - s.height() / 2, s.width(), s.height());
}

void BRVImageButton::drawHighlight(QPainter& p, const QRectF& frame) const {
  if (!isDown()) return;
  // Restoring matters because the title and image are painted next with the same painter and must
  // not inherit this composition mode.
  p.save();
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(frame, QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.2f));
  p.restore();
}

void BRVImageButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF f(rect());
  // Three-part image: caps at their own width, the centre stretched between them.
  p.setOpacity(isEnabled() ? 1.0 : 0.5);
  const QImage left = leftEdgeImageTile(), centre = centerImageTile(), right = rightEdgeImageTile();
  // A missing cap counts as zero width, so the centre then reaches that edge. With two 6 point
  // caps a 100 point button leaves 88 for the centre; the height is stretched to the button's.
  const qreal lw = left.isNull() ? 0 : left.width() / left.devicePixelRatio();
  const qreal rw = right.isNull() ? 0 : right.width() / right.devicePixelRatio();
  if (!left.isNull()) p.drawImage(QRectF(f.x(), f.y(), lw, f.height()), left);
  if (!centre.isNull()) p.drawImage(QRectF(f.x() + lw, f.y(), f.width() - lw - rw, f.height()), centre);
  if (!right.isNull()) p.drawImage(QRectF(f.right() - rw, f.y(), rw, f.height()), right);
  // Only the background fades when disabled; the title carries its own disabled colour.
  p.setOpacity(1.0);
  drawHighlight(p, f);
  const Title alt = attributedAlternateTitle();
  // An alternate without text means no separate pressed title. VLBlueButton relies on this by
  // returning an empty one.
  const Title t = isDown() && !alt.text.isEmpty() ? alt : attributedTitle();
  const QFontMetricsF fm(t.font);
  const QRectF tr = titleRectInFrame(f, QSizeF(fm.horizontalAdvance(t.text), fm.height()));
  // drawText() at a point expects the baseline, not the top, hence the ascent.
  const QPointF baseline(tr.x(), tr.y() + fm.ascent());
  // Blurred shadows are painted first and the sharp text goes over them. An invalid shadow colour
  // or a blur of 0, as in VLBlueButton's title, takes the other branch.
  if (t.shadowColor.isValid() && t.shadowColor.alpha() > 0 && t.shadowBlur > 0) {
    // The drop shadow and the highlighted glow are soft: the title's coverage blurred.
    drawBlurredShadow(p, tr, t.shadowColor, t.shadowOffset, t.shadowBlur, [&](QPainter& sp) {
      sp.setFont(t.font);
      sp.setPen(Qt::black);
      sp.drawText(baseline, t.text);
    });
    p.save();
    p.setFont(t.font);
    p.setPen(t.color);
    p.drawText(baseline, t.text);
    p.restore();
  } else {
    brv::BRVAttributedTitle drawn{t.text, t.font, t.color, t.shadowColor, t.shadowOffset, t.shadowBlur};
    brv::BRVStringDrawing::drawTitleAtBaseline(p, drawn, baseline);
  }
  if (!image.isNull()) p.drawImage(imageRectForBounds(f), image);
}

VLBlueButton::VLBlueButton(QWidget* parent) : BRVImageButton(parent) {}

QImage VLBlueButton::leftEdgeImageTile() const {
  return namedImage(QStringLiteral("BlueButtonBackgroundLeft"), devicePixelRatioF());
}
QImage VLBlueButton::centerImageTile() const {
  return namedImage(QStringLiteral("BlueButtonBackgroundCenter"), devicePixelRatioF());
}
QImage VLBlueButton::rightEdgeImageTile() const {
  return namedImage(QStringLiteral("BlueButtonBackgroundRight"), devicePixelRatioF());
}

BRVImageButton::Title VLBlueButton::attributedTitle() const {
  QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  f.setPixelSize(13);
  // Zero blur and an invalid colour stand for no shadow.
  return {text().toUpper(), f, isEnabled() ? QColor(Qt::white) : QColor::fromRgbF(2 / 3.0f, 2 / 3.0f, 2 / 3.0f),
          QPointF(), 0, QColor()};
}

BRVImageButton::Title VLBlueButton::attributedAlternateTitle() const { return {}; }

// Title and image take opposite ends. In a 120 point button a 50 point title starts at 20 when the
// image is on the right, and at 120 - 50 - 20 = 50 when it is on the left.
QRectF VLBlueButton::titleRectInFrame(const QRectF& f, QSizeF t) const {
  QRectF r = BRVImageButton::titleRectInFrame(f, t);
  if (imagePosition == ImagePosition::Right) r.moveLeft(20);
  if (imagePosition == ImagePosition::Left) r.moveLeft(f.right() - t.width() - 20);
  return r;
}

// Moves an edge image 15 points further in: 16 points wide on the right of a 120 point button, it
// starts at 96 in the base class and at 81 here.
QRectF VLBlueButton::imageRectForBounds(const QRectF& b) const {
  const QRectF r = BRVImageButton::imageRectForBounds(b);
  if (imagePosition == ImagePosition::Right) return r.translated(-15, 0);
  if (imagePosition == ImagePosition::Left) return r.translated(15, 0);
  return r;
}

// Fills a rounded shape with ordinary blending, so the tiles stay visible through the dark tint.
void VLBlueButton::drawHighlight(QPainter& p, const QRectF& frame) const {
  if (!isDown()) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(frame, 2, 2);
  p.fillPath(path, QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.2f));
  p.restore();
}

namespace {

// A left-pointing arrow, 16 × 12 points: a shaft with a pointed head, black on clear so that it
// takes any tint.
QImage previousArrowImage(qreal dpr) {
  const QSizeF size(16, 12);
  // The ratio multiplies the pixels, not the coordinates: at 2.0 the image has 32 × 24 pixels and
  // the path is still given in points. It must be set before the painter opens.
  QImage img((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(dpr);
  // A new QImage holds undefined pixels, so it is cleared before the path is drawn.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath arrow;
  arrow.moveTo(1, 6);
  arrow.lineTo(7, 0.5);
  arrow.lineTo(7, 4.25);
  arrow.lineTo(15, 4.25);
  arrow.lineTo(15, 7.75);
  arrow.lineTo(7, 7.75);
  arrow.lineTo(7, 11.5);
  arrow.closeSubpath();
  p.fillPath(arrow, Qt::black);
  return img;
}

}  // namespace

// An unknown name gives a null image, which the painting code tests for. The picture is drawn anew
// on each call at the given pixel ratio.
QImage namedImage(const QString& name, qreal dpr) {
  if (name == QLatin1String("previous arrow")) return previousArrowImage(dpr);
  // The blue button's tiles: a vertical blue gradient with a lighter top edge; the caps are
  // rounded 4 points on their outer side.
  const bool left = name == QLatin1String("BlueButtonBackgroundLeft");
  const bool centre = name == QLatin1String("BlueButtonBackgroundCenter");
  const bool right = name == QLatin1String("BlueButtonBackgroundRight");
  if (!left && !centre && !right) return {};
  // One point is enough for the centre because it is stretched sideways and the gradient varies
  // only from top to bottom.
  const QSizeF size(centre ? 1 : 6, 40);
  QImage img((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(dpr);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, size.height());
  g.setColorAt(0, QColor(64, 156, 230));
  g.setColorAt(1, QColor(25, 110, 190));
  QPainterPath shape;
  if (centre) {
    shape.addRect(QRectF(QPointF(0, 0), size));
  } else {
    // Draw a rounded rectangle twice as wide and keep its outer half.
    const QRectF whole = left ? QRectF(0, 0, size.width() * 2, size.height())
                              : QRectF(-size.width(), 0, size.width() * 2, size.height());
    shape.addRoundedRect(whole, 4, 4);
  }
  p.setClipRect(QRectF(QPointF(0, 0), size));
  p.fillPath(shape, g);
  p.fillRect(QRectF(0, 0.0, size.width(), 1.0), QColor(255, 255, 255, 60));
  return img;
}

}  // namespace vl::ui
