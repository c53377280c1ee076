#pragma once

#include <vlui/LayeredAppearance.h>

#include <vlplatform/Export.h>

#include <QLineEdit>
#include <QWidget>

#include <functional>

namespace vl::ui {

// The application's text field: a translucent rounded plate with a thin border, outer shadows
// outside it and a soft inner shadow, white text. With an action handler, a single click runs
// the action instead of starting to edit; a double click edits.
class VL_EXPORT VLTextField : public QLineEdit {
  Q_OBJECT
 public:
  explicit VLTextField(QWidget* parent = nullptr);

  VLLayeredAppearance& appearance() { return appearance_; }
  const VLLayeredAppearance& appearance() const { return appearance_; }
  void applyDefaults();
  // Rebuilds the look from the appearance (property changes show from here on).
  void configureAppearance();

  double cornerRadius() const { return appearance_.cornerRadius; }
  static double constrainRadius(double radius, const QRectF& rect) {
    return VLLayeredAppearance::constrainRadius(radius, rect);
  }

  // The cell's plate colour: the fill colour, or clear for the secure field.
  virtual QColor cellBackgroundColor() const { return appearance_.fillColor; }

  // One line of text centred vertically, 10 points in from each side (a secondary control
  // takes 20 on each side, shifted 5 to the left).
  QRectF titleRectForBounds(const QRectF& bounds) const;
  // Where the text is edited: the title rectangle, 2 points further left while the field was
  // entered by selecting its text (Tab or focus given by code) rather than by a click; the
  // secure field never moves it.
  QRectF fieldEditorRect() const;
  bool hasSecondaryControl() const { return hasSecondaryControl_; }
  void setHasSecondaryControl(bool value);
  // "Jost-Book" 14 unless set; setting none restores that.
  QFont cellFont() const;
  void setCellFont(const std::optional<QFont>& font);

  void setActionHandler(std::function<void(VLTextField*)> handler);
  bool hasAction() const { return static_cast<bool>(action_); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  // The secure field always edits.
  virtual bool clicksRunTheAction() const { return true; }
  // How far the text moves left while it is edited after a select.
  virtual qreal selectingShift() const { return 2; }

 private:
  void updateMargins();
  VLLayeredAppearance appearance_;
  qreal editorShift_ = 0;
  bool hasSecondaryControl_ = false;
  mutable std::optional<QFont> cellFont_;
  std::function<void(VLTextField*)> action_;
};

// The same field showing bullets; its cell draws no plate of its own.
class VL_EXPORT VLSecureTextField : public VLTextField {
  Q_OBJECT
 public:
  explicit VLSecureTextField(QWidget* parent = nullptr);
  QColor cellBackgroundColor() const override { return QColor(0, 0, 0, 0); }

 protected:
  bool clicksRunTheAction() const override { return false; }
  qreal selectingShift() const override { return 0; }
};

// A translucent white rounded panel grouping controls, with an optional border.
class VL_EXPORT VLRoundedBoxView : public QWidget {
  Q_OBJECT
 public:
  explicit VLRoundedBoxView(QWidget* parent = nullptr);

  void applyDefaults();
  // Half the shorter side.
  double viewRadius() const;
  // Never more than the whole points of the view's radius; the getter lowers the stored radius
  // after the view shrank and never raises it again. A negative request asks for 6.
  double cornerRadius();
  void setCornerRadius(double radius);

  double borderWidth = 0;
  QColor borderColor;
  QColor fillColor;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double cornerRadius_ = 6;
};

}  // namespace vl::ui
