#pragma once

#include <brvtoolkit/ViewController.h>
#include <brvtoolkit/Window.h>

#include <vlplatform/Export.h>

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QAbstractButton;
class QLabel;
class QTextBrowser;

// The slide-up panel: a strip that a BRVWindow slides in at its bottom or top edge, with a
// one-line prompt or a prompt of up to two lines with links, an optional auxiliary view, a row
// of push buttons at its right end and a close button.
namespace brv {

class BRVSlideUpPanelViewController;

// Every call is optional: the defaults stand for a delegate that does not answer it.
class VL_EXPORT BRVSlideUpPanelViewControllerDelegate {
 public:
  virtual ~BRVSlideUpPanelViewControllerDelegate();
  // The button a new panel button is made from; nullptr lets the panel make its own.
  virtual QAbstractButton* buttonForTitle(const QString& /*title*/) { return nullptr; }
  // After the close button dismissed the panel.
  virtual void slideUpPanelControllerWasDismissedByUser(BRVSlideUpPanelViewController& /*panel*/) {}
  // A link of the multi-line prompt was clicked. True: the delegate answers this call (it took
  // the link); false leaves the link to the desktop.
  virtual bool slideUpPanelControllerLinkWasClicked(BRVSlideUpPanelViewController& /*panel*/, const QUrl& /*link*/) {
    return false;
  }
};

// The plain root view of a panel: paints its area in the window background colour.
class VL_EXPORT BRVSlideUpPanelView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The background box of a panel: filled with its colour.
class VL_EXPORT BRVPanelBox : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  QColor fillColor() const { return fillColor_; }
  void setFillColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fillColor_;
};

class VL_EXPORT BRVSlideUpPanelViewController : public BRVViewController,
                                                public BRVSlideUpPanelController,
                                                public std::enable_shared_from_this<BRVSlideUpPanelViewController> {
  Q_OBJECT
 public:
  using Action = std::function<void()>;
  using Delegate = BRVSlideUpPanelViewControllerDelegate;

  // Spacing of the row: buttons stand this far apart and from the row's end.
  static constexpr int kButtonSpacing = 12;

  // "Default Prompt", no delegate.
  static std::shared_ptr<BRVSlideUpPanelViewController> slideUpPanelViewController();
  static std::shared_ptr<BRVSlideUpPanelViewController> slideUpPanelViewControllerWithPrompt(const QString& prompt,
                                                                                           Delegate* delegate);
  // With a name, the interface file comes from the application's main bundle; without one, the
  // toolkit's "SlideUpPanel".
  static std::shared_ptr<BRVSlideUpPanelViewController> slideUpPanelViewControllerWithNibName(
      const QString& nibName, const QString& prompt, Delegate* delegate);

  // An empty name takes the toolkit's "SlideUpPanel".
  explicit BRVSlideUpPanelViewController(const QString& nibName = {}, const QString& nibBundle = {});
  ~BRVSlideUpPanelViewController() override;

  // BRVSlideUpPanelController
  QWidget* view() override { return BRVViewController::view(); }
  long presentationStyle() const override { return presentationStyle_; }
  void setPresentationStyle(long style) { presentationStyle_ = style; }

  // Showing and hiding.
  void presentInWindow(BRVSlideUpPanelPresenter* window);
  void dismiss();
  // The close button's action: dismiss, then tell the delegate.
  void closeButtonWasClicked();
  // The view is in a superview and neither it nor an ancestor is hidden.
  bool isVisible() const;

  Delegate* delegate() const { return delegate_; }
  void setDelegate(Delegate* delegate) { delegate_ = delegate; }

  // Content. Every setter may be called before the view is loaded.
  QString prompt() const { return prompt_.value_or(QString()); }
  void setPrompt(const QString& prompt);
  QString multiLinePrompt() const { return multiLinePrompt_.value_or(QString()); }
  void setMultiLinePrompt(const QString& prompt);
  std::optional<QFont> promptFont() const { return promptFont_; }
  virtual void setPromptFont(const QFont& font);
  bool showsCloseButton() const { return showsCloseButton_; }
  void setShowsCloseButton(bool shows);
  // The stored colour; with none, the control's colour once loaded; else invalid.
  QColor backgroundColor() const;
  void setBackgroundColor(const QColor& color);
  QColor textColor() const;
  void setTextColor(const QColor& color);
  QWidget* auxillaryView() const { return auxillaryView_; }
  void setAuxillaryView(QWidget* view);
  // Puts the link on the first occurrence of the text in the multi-line prompt.
  void addLinkToURL(const QUrl& link, const QString& substring);

  // Buttons, in the order of adding; the last added stands rightmost.
  QAbstractButton* addButtonWithTitle(const QString& title, Action action);
  QAbstractButton* addButtonWithTitle(const QString& title, QSizeF padding, Action action);
  void addButton(QAbstractButton* button);
  // Takes the button out of the row and the view; it is not destroyed, so it can be added again.
  void removeButton(QAbstractButton* button);
  void removeButtonWithTitle(const QString& title);
  void removeAllButtons();
  std::vector<QAbstractButton*> buttons() const;
  // Indexed access to the list (observers of buttonsChanged hear of every change).
  std::size_t countOfInternalButtons() const { return internalButtons_.size(); }
  QAbstractButton* objectInInternalButtonsAtIndex(std::size_t index) const;
  void insertInternalButtons(const std::vector<QAbstractButton*>& buttons, const std::set<std::size_t>& indexes);
  void removeInternalButtonsAtIndexes(const std::set<std::size_t>& indexes);

  // Lays out the buttons, the prompts and the auxiliary view (nothing before the view loads).
  virtual void layoutButtons();
  // A link of the multi-line prompt was clicked: true when the delegate took it.
  bool textViewClickedOnLink(const QUrl& link);

  bool viewHasBeenLoaded() const { return viewHasBeenLoaded_; }
  // Outlets of the interface file.
  BRVPanelBox* box() const;
  QAbstractButton* closeButton() const;
  QLabel* promptTextField() const;
  QTextBrowser* multiLinePromptTextView() const;

 signals:
  void buttonsChanged();

 protected:
  QWidget* loadView() override;
  void viewDidResize() override { layoutButtons(); }
  void viewDidLoad() override;

  // Makes, configures and sizes a button for the title (the delegate may supply the object).
  virtual QAbstractButton* makeButton(const QString& title, QSizeF padding);
  // Places the one-line prompt field, fitted and trimmed to its width, in the bounds.
  virtual void placePromptField(QLabel& field, QRect fitted, const QRect& bounds);
  // Lays out the row at the styles that slide (0 and 1).
  void layoutRow();
  // Applies the stored texts, font and colours to the controls once the view exists.
  virtual void applyContent();
  void setShowsCloseButtonQuietly(bool shows) { showsCloseButton_ = shows; }
  // The right end of the row before the spacing.
  int rowEnd() const;

 private:
  void setDocumentText(const QString& text);
  std::optional<QString> prompt_;
  std::optional<QString> multiLinePrompt_;
  std::optional<QFont> promptFont_;
  QColor backgroundColor_;
  QColor textColor_;
  Delegate* delegate_ = nullptr;
  long presentationStyle_ = 0;
  bool showsCloseButton_ = true;
  bool viewHasBeenLoaded_ = false;
  QPointer<QWidget> auxillaryView_;
  std::vector<QPointer<QAbstractButton>> internalButtons_;
  // Buttons the panel made itself: a removed one lives on (it may be added again) until the panel goes.
  std::vector<QPointer<QAbstractButton>> madeButtons_;
  int closeRightMargin_ = -1;
};

}  // namespace brv
