#pragma once

#include <vlui/LayeredAppearance.h>

#include <vlplatform/Export.h>

#include <QAbstractButton>
#include <QImage>

namespace vl::ui {

// The application's standard push button: a pill-shaped translucent button with the layered
// look and an upper-case title whose colour follows the state. Space and Return press it.
class VL_EXPORT VLRoundedButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit VLRoundedButton(QWidget* parent = nullptr);
  explicit VLRoundedButton(const QString& title, QWidget* parent = nullptr);

  void applyDefaults();
  // Rebuilds the look from the properties.
  void configureAppearance();

  const VLLayeredAppearance& appearance() const { return appearance_; }
  VLLayeredAppearance& appearance() { return appearance_; }

  double viewRadius() const;
  double cornerRadius();
  // Rounded to whole points for the comparisons: zero or less gives the whole radius (a pill),
  // more than it is cut back, anything else is kept exactly.
  void setCornerRadius(double radius);
  void setFillColor(const QColor& color);
  void setBorderColor(const QColor& color);
  void setBorderWidth(double width);

  QColor borderColorFocused;
  bool hasFocus = false;
  double textPaddingHorizontal = 20;

  unsigned long long titleTransform() const { return titleTransform_; }
  void setTitleTransform(unsigned long long transform);
  QColor textColor() const { return textColor_; }
  QColor highlightedTextColor() const { return highlightedTextColor_; }
  QColor disabledTextColor() const { return disabledTextColor_; }
  void setTextColor(const QColor& color);
  void setHighlightedTextColor(const QColor& color);
  void setDisabledTextColor(const QColor& color);

  // The cased title and its colour in the current state.
  QString shownTitle() const;
  QColor titleColor() const;
  QRectF titleRect() const;

  // An image drawn at its own size in points: centred, or left of the title (6 points apart)
  // when there is one; half opaque while the button is disabled.
  QImage image() const { return image_; }
  void setImage(const QImage& image);
  QRectF imageRect() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // The look is rebuilt; only real changes come here.
  virtual void appearanceChanged() { update(); }
  // The title is redrawn; only real changes come here.
  virtual void titleChanged() { update(); }

 private:
  static constexpr qreal kImageSpacing = 6;
  VLLayeredAppearance appearance_;
  QImage image_;
  double cornerRadius_ = -1;
  unsigned long long titleTransform_ = 2;
  QColor textColor_, highlightedTextColor_, disabledTextColor_;
};

// A button drawn from three image tiles (left cap, stretched centre, right cap) with a shadowed
// title and an optional image. Subclasses supply the tiles.
class VL_EXPORT BRVImageButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class ImagePosition { None, Left, Right };
  explicit BRVImageButton(QWidget* parent = nullptr);

  virtual QImage leftEdgeImageTile() const { return {}; }
  virtual QImage centerImageTile() const { return {}; }
  virtual QImage rightEdgeImageTile() const { return {}; }

  QString alternateTitle;
  QImage image;
  ImagePosition imagePosition = ImagePosition::None;

  // The size that fits a title of the measured size: at least 72 × 40.
  static QSize fittedSize(QSizeF titleSize);
  void sizeToFit();

  struct Title {
    QString text;
    QFont font;
    QColor color;
    QPointF shadowOffset;
    qreal shadowBlur = 0;
    QColor shadowColor;
  };
  virtual Title attributedTitle() const;
  virtual Title attributedAlternateTitle() const;
  // Where a title of that size goes in the frame.
  virtual QRectF titleRectInFrame(const QRectF& frame, QSizeF titleSize) const;
  virtual QRectF imageRectForBounds(const QRectF& bounds) const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  virtual void drawHighlight(QPainter& painter, const QRectF& frame) const;
};

// The image button with the blue tiles, an upper-case title in the system font and title
// placement that makes room for its image.
class VL_EXPORT VLBlueButton : public BRVImageButton {
  Q_OBJECT
 public:
  explicit VLBlueButton(QWidget* parent = nullptr);
  QImage leftEdgeImageTile() const override;
  QImage centerImageTile() const override;
  QImage rightEdgeImageTile() const override;
  Title attributedTitle() const override;
  Title attributedAlternateTitle() const override;
  QRectF titleRectInFrame(const QRectF& frame, QSizeF titleSize) const override;
  QRectF imageRectForBounds(const QRectF& bounds) const override;

 protected:
  void drawHighlight(QPainter& painter, const QRectF& frame) const override;
};

// The application's named images that are drawn by code ("BlueButtonBackgroundLeft", ...,
// "previous arrow": a black left-pointing arrow on clear, to be tinted): null for an unknown name.
VL_EXPORT QImage namedImage(const QString& name, qreal devicePixelRatio = 1.0);

}  // namespace vl::ui
