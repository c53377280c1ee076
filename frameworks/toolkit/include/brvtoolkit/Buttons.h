#pragma once

#include <vlplatform/Export.h>

#include <QAbstractButton>
#include <QStyleOption>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace brv {

// A one-line title as a cell draws it: text, font, colour and a text shadow.
struct VL_EXPORT BRVAttributedTitle {
  QString text;
  QFont font;
  QColor color;
  QColor shadowColor;          // invalid: no shadow
  QPointF shadowOffset{0, 1};  // widget coordinates (y down)
  qreal shadowBlur = 0.0;
};

// Draws the push button's body and title into a frame. Plain state, no widget: the button
// below owns one and refreshes its flags before every paint.
class VL_EXPORT BRVButtonCell {
 public:
  virtual ~BRVButtonCell() = default;

  bool isDefaultButtonCell() const { return defaultButtonCell_; }
  void setDefaultButtonCell(bool value) { defaultButtonCell_ = value; }

  // No title at all (as opposed to an empty one) draws the word "title".
  std::optional<QString> title() const { return title_; }
  void setTitle(std::optional<QString> title) { title_ = std::move(title); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
  Qt::Alignment alignment() const { return alignment_; }
  void setAlignment(Qt::Alignment alignment) { alignment_ = alignment; }

  virtual QColor textColor() const;
  virtual QColor textShadowColor() const;
  // Nimbus Sans (Helvetica's metrics), 13 points, regular; asked for on every call.
  virtual QFont font() const;
  BRVAttributedTitle attributedTitle() const;
  // Gradient ends of the body (top, bottom), 0.1 darker while pressed.
  std::pair<QColor, QColor> gradientColors() const;

  // The rectangle whose origin is the baseline origin of the title in the frame, aligned
  // outward to the device pixels of the ratio.
  QRectF titleRect(const BRVAttributedTitle& title, const QRectF& frame, qreal devicePixelRatio) const;
  void drawSingleLineTitle(QPainter& painter, const BRVAttributedTitle& title, const QRectF& frame) const;
  void drawInteriorWithFrame(QPainter& painter, const QRectF& frame) const;
  // The frame moved down by 3 points, for subclasses that draw under newer system styles.
  static QRectF adjustedFrameForBigSurDrawingWorkaround(const QRectF& frame, bool newerStyle);

 private:
  bool defaultButtonCell_ = false;
  std::optional<QString> title_;
  bool enabled_ = true;
  bool highlighted_ = false;
  Qt::Alignment alignment_ = Qt::AlignHCenter;
};

// A push button that draws itself: rounded grey gradient body, white top line, grey border, a
// centred title (blue for the default button) and a focus ring while it has the keyboard focus
// in the active window. Space and Return press it.
class VL_EXPORT BRVButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit BRVButton(QWidget* parent = nullptr);
  explicit BRVButton(const QString& title, QWidget* parent = nullptr);

  BRVButtonCell& cell() { return cell_; }
  const BRVButtonCell& cell() const { return cell_; }

  // The key that presses the button; in a dialog the button whose key begins with Escape is
  // drawn as the default one.
  QString keyEquivalent() const { return keyEquivalent_; }
  void setKeyEquivalent(const QString& key) { keyEquivalent_ = key; }
  // The default button of a window: set by its owner, as a window's default button cell is.
  bool isWindowDefault() const { return windowDefault_; }
  void setWindowDefault(bool value);

  bool isDefaultButton() const;
  QRectF interiorRect() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  BRVButtonCell cell_;
  QString keyEquivalent_;
  bool windowDefault_ = false;
};

// A radio or check-box button whose title colour can be set (white unless set).
class VL_EXPORT BRVRadioCheckboxButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Kind { CheckBox, Radio };
  explicit BRVRadioCheckboxButton(Kind kind = Kind::CheckBox, QWidget* parent = nullptr);

  Kind kind() const { return kind_; }
  QColor textColor() const { return textColor_.value_or(QColor(Qt::white)); }
  void setTextColor(const QColor& color);
  // Titles as drawn: the alternate title shows while the button is on.
  QString alternateTitle() const { return alternateTitle_; }
  void setAlternateTitle(const QString& title) { alternateTitle_ = title; }
  // The colour of the title and of the alternate title.
  QColor attributedTitleColor() const { return textColor(); }
  QColor attributedAlternateTitleColor() const { return textColor(); }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QStyleOptionButton styleOption() const;

  Kind kind_;
  std::optional<QColor> textColor_;
  QString alternateTitle_;
};

// A copy of the image filled with one colour, keeping every pixel's alpha.
VL_EXPORT QImage BRVColoredImage(const QImage& image, const QColor& color);
VL_EXPORT QPixmap BRVColoredImage(const QPixmap& image, const QColor& color);

// Draws the focus ring around a rectangle (the system's keyboard-focus look).
VL_EXPORT void drawFocusRing(QPainter& painter, const QRectF& rect, qreal radius = 2.0);

}  // namespace brv
