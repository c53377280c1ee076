#pragma once

#include <brvtoolkit/SlideUpPanel.h>

#include <vlplatform/Export.h>

#include <QPointer>

class QLabel;

namespace vl::ui {

class VLRoundedButton;

using VLSlideUpPanelViewControllerDelegate = brv::BRVSlideUpPanelViewControllerDelegate;

// The application's panel on the toolkit's panel core: the strip that slides in at the bottom
// (style 0) or the top (style 1) of the main window, and the overlay (style 2) that covers the
// window's content at once. Buttons are the application's rounded buttons, the first of them
// focused; the strip has no close button unless asked for.
class VL_EXPORT VLSlideUpPanelViewController : public brv::BRVSlideUpPanelViewController {
  Q_OBJECT
 public:
  static constexpr long kStyleBottom = 0;
  static constexpr long kStyleTop = 1;
  static constexpr long kStyleOverlay = 2;

  static std::shared_ptr<VLSlideUpPanelViewController> slideUpPanelViewController();
  static std::shared_ptr<VLSlideUpPanelViewController> slideUpPanelViewControllerWithPrompt(
      const QString& prompt, VLSlideUpPanelViewControllerDelegate* delegate);
  // A name takes that interface file of the main bundle; none takes "SlideUpPanel".
  static std::shared_ptr<VLSlideUpPanelViewController> slideUpPanelViewControllerWithNibName(
      const QString& nibName, const QString& prompt, VLSlideUpPanelViewControllerDelegate* delegate);
  // "OverlayPanel": the headline, the prompt and the download button over the whole content.
  static std::shared_ptr<VLSlideUpPanelViewController> overlayPanelViewControllerWithMessage(
      const QString& message, const QString& prompt, VLSlideUpPanelViewControllerDelegate* delegate);

  explicit VLSlideUpPanelViewController(const QString& nibName = {});

  // The overlay's headline.
  QString message() const { return message_; }
  void setMessage(const QString& message);
  // Wires the overlay's download button.
  void setDownloadButtonTarget(Action action);

  QLabel* messageTextField() const;
  QAbstractButton* downloadButton() const;

  void setPromptFont(const QFont& font) override;
  void layoutButtons() override;

  // The panel's background (opaque "3b6c82").
  static QColor panelBackgroundColor();

 protected:
  QWidget* loadView() override;
  void applyContent() override;
  QAbstractButton* makeButton(const QString& title, QSizeF padding) override;
  void placePromptField(QLabel& field, QRect fitted, const QRect& bounds) override;

 private:
  void configureBackground();
  // Gives the focus look to the first button and the plain look to the others.
  void styleButtons();
  QString message_;
};

}  // namespace vl::ui
