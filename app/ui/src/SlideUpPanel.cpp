/*
 * Builds two widget trees, a low strip and a larger overlay, and drives either of them through one
 * controller. The builders are registered under a file name when the program loads, and the
 * controller's constructor picks one by that name. Text, font and style can be set before the view
 * exists: the controller keeps them, and applyContent() writes them into the widgets it finds by
 * object name. layoutButtons() then takes one of two paths: the overlay centres its fixed block,
 * while the strip styles its buttons and lays them out in a row.
 */
#include <vlui/SlideUpPanel.h>

#include <vlui/Colors.h>
#include <vlui/Fonts.h>
#include <vlui/RoundedButton.h>

#include <QFontMetricsF>
#include <QLabel>
#include <QTextBrowser>

#include <algorithm>
#include <cmath>

namespace vl::ui {

namespace {

constexpr const char* kSlideUpPanelFile = "SlideUpPanel";
constexpr const char* kOverlayPanelFile = "OverlayPanel";

// The strip: 60 high, the prompt at the left, the (hidden) close button at the right end.
QWidget* buildSlideUpPanel() {
  // The root is returned without a parent, so the caller owns it, and every widget below belongs
  // to it. The object names are the keys the controller passes to outlet(), so renaming one here
  // cuts it off from the controller.
  auto* root = new brv::BRVSlideUpPanelView;
  root->resize(600, 60);
  // Made first, so it lies under its later siblings; Qt stacks children in the order they are
  // created.
  auto* box = new brv::BRVPanelBox(root);
  box->setObjectName(QStringLiteral("box"));
  box->setGeometry(root->rect());
  auto* prompt = new QLabel(root);
  prompt->setObjectName(QStringLiteral("promptTextField"));
  prompt->setFont(jostFont(JostFace::Book, 14));
  prompt->setGeometry(24, 20, 200, 20);
  auto* text = new QTextBrowser(root);
  text->setObjectName(QStringLiteral("multiLinePromptTextView"));
  text->setFont(jostFont(JostFace::Book, 14));
  text->setGeometry(26, 14, 300, 32);
  auto* close = new VLRoundedButton(QStringLiteral("\u00d7"), root);
  close->setObjectName(QStringLiteral("closeButton"));
  close->setToolTip(QObject::tr("Close"));
  close->textPaddingHorizontal = 0;
  // Twelve points from the right edge and centred in height: x = 600 - 12 - 28 = 560, y = (60 -
  // 28) / 2 = 16.
  close->setGeometry(root->width() - 12 - 28, (root->height() - 28) / 2, 28, 28);
  return root;
}

// The overlay: a centred block with the headline, the prompt and the download button.
QWidget* buildOverlayPanel() {
  auto* root = new brv::BRVSlideUpPanelView;
  root->resize(600, 400);
  auto* box = new brv::BRVPanelBox(root);
  box->setObjectName(QStringLiteral("box"));
  box->setGeometry(root->rect());
  // Holds the texts and the download button, so that layoutButtons() can centre them by moving one
  // widget. The close button is a child of the root instead and stays out of that move.
  auto* content = new QWidget(root);
  content->setObjectName(QStringLiteral("overlayContent"));
  content->setGeometry(60, 110, 480, 180);
  auto* message = new QLabel(content);
  message->setObjectName(QStringLiteral("messageTextField"));
  message->setFont(jostFont(JostFace::Semi, 22));
  message->setAlignment(Qt::AlignCenter);
  message->setWordWrap(true);
  message->setGeometry(0, 0, 480, 64);
  auto* prompt = new QLabel(content);
  prompt->setObjectName(QStringLiteral("promptTextField"));
  prompt->setFont(jostFont(JostFace::Book, 15));
  prompt->setAlignment(Qt::AlignCenter);
  prompt->setGeometry(0, 72, 480, 24);
  // Shares its rectangle with the prompt label; applyContent() shows each of the two only when its
  // own text is not empty.
  auto* text = new QTextBrowser(content);
  text->setObjectName(QStringLiteral("multiLinePromptTextView"));
  text->setGeometry(0, 72, 480, 24);
  auto* download = new VLRoundedButton(QObject::tr("Install"), content);
  download->setObjectName(QStringLiteral("downloadButton"));
  download->setFont(jostFont(JostFace::Medium, 14));
  download->setFocusPolicy(Qt::StrongFocus);
  download->setGeometry(180, 126, 120, 36);
  download->hasFocus = true;  // the overlay's only choice
  download->setFillColor(ColorConstructors::whiteColor());
  download->setBorderColor(ColorConstructors::whiteColor());
  download->setTextColor(ColorConstructors::blackColor());
  download->setCornerRadius(4);
  auto* close = new VLRoundedButton(QStringLiteral("\u00d7"), root);
  close->setObjectName(QStringLiteral("closeButton"));
  close->setGeometry(root->width() - 40, 12, 28, 28);
  return root;
}

// The lambda runs while this constant is initialised, which enters both builders in the registry
// without any call from elsewhere.
const bool registered = [] {
  brv::registerInterfaceFile(brv::kMainBundle, kSlideUpPanelFile, buildSlideUpPanel);
  brv::registerInterfaceFile(brv::kMainBundle, kOverlayPanelFile, buildOverlayPanel);
  return true;
}();

}  // namespace

QColor VLSlideUpPanelViewController::panelBackgroundColor() { return ColorConstructors::opaqueColorFromHex("3b6c82"); }

std::shared_ptr<VLSlideUpPanelViewController> VLSlideUpPanelViewController::slideUpPanelViewController() {
  return slideUpPanelViewControllerWithPrompt(tr("Default Prompt"), nullptr);
}

std::shared_ptr<VLSlideUpPanelViewController> VLSlideUpPanelViewController::slideUpPanelViewControllerWithPrompt(
    const QString& prompt, VLSlideUpPanelViewControllerDelegate* delegate) {
  return slideUpPanelViewControllerWithNibName({}, prompt, delegate);
}

// An empty nibName is allowed: the constructor replaces it with the strip's file name.
std::shared_ptr<VLSlideUpPanelViewController> VLSlideUpPanelViewController::slideUpPanelViewControllerWithNibName(
    const QString& nibName, const QString& prompt, VLSlideUpPanelViewControllerDelegate* delegate) {
  auto panel = std::make_shared<VLSlideUpPanelViewController>(nibName);
  panel->setPrompt(prompt);
  panel->setDelegate(delegate);
  return panel;
}

std::shared_ptr<VLSlideUpPanelViewController> VLSlideUpPanelViewController::overlayPanelViewControllerWithMessage(
    const QString& message, const QString& prompt, VLSlideUpPanelViewControllerDelegate* delegate) {
  auto panel = std::make_shared<VLSlideUpPanelViewController>(QString(kOverlayPanelFile));
  panel->setMessage(message);
  panel->setPrompt(prompt);
  panel->setDelegate(delegate);
  // loadView() reads the style once, while it makes the view, so the overlay style has to be in
  // place before the view is loaded. Set later, the root would miss its expanding size policy.
  panel->setPresentationStyle(kStyleOverlay);
  panel->setShowsCloseButtonQuietly(false);
  return panel;
}

VLSlideUpPanelViewController::VLSlideUpPanelViewController(const QString& nibName)
    : brv::BRVSlideUpPanelViewController(nibName.isEmpty() ? QString(kSlideUpPanelFile) : nibName, brv::kMainBundle) {
  (void)registered;
  setShowsCloseButtonQuietly(false);
}

QLabel* VLSlideUpPanelViewController::messageTextField() const { return outlet<QLabel>("messageTextField"); }
QAbstractButton* VLSlideUpPanelViewController::downloadButton() const { return outlet<QAbstractButton>("downloadButton"); }

void VLSlideUpPanelViewController::setMessage(const QString& message) {
  // Qt compares a null string equal to an empty one. Without the isNull() test a first call with
  // "" would return here and leave the empty field showing; with it the call goes on and hides the
  // field.
  if (message == message_ && !message_.isNull()) return;
  message_ = message;
  if (QLabel* field = messageTextField()) {
    field->setText(message);
    field->setVisible(!message.isEmpty());
  }
}

void VLSlideUpPanelViewController::setDownloadButtonTarget(Action action) {
  // Called for its effect: it has the view loaded, so that the button can be found below.
  view();
  QAbstractButton* button = downloadButton();
  if (!button) return;
  // Drops every connection to clicked, so a new action replaces the old one instead of running
  // beside it. An empty action therefore leaves the button doing nothing.
  QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);
  // The button is also the context object, so the connection, and the action stored in it, end
  // with the button.
  if (action) connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] { action(); });
}

void VLSlideUpPanelViewController::setPromptFont(const QFont& font) {
  brv::BRVSlideUpPanelViewController::setPromptFont(font);
  // The headline follows the prompt's font. When the label does not exist yet, applyContent() sets
  // the font later from promptFont().
  if (QLabel* field = messageTextField()) field->setFont(font);
}

QWidget* VLSlideUpPanelViewController::loadView() {
  QWidget* root = brv::BRVSlideUpPanelViewController::loadView();
  // The overlay follows the content in both directions; its block stays centred.
  if (presentationStyle() == kStyleOverlay) root->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  return root;
}

void VLSlideUpPanelViewController::applyContent() {
  // The base class goes first, so that the visibility set below is the one that lasts.
  brv::BRVSlideUpPanelViewController::applyContent();
  if (QLabel* field = messageTextField()) {
    field->setText(message_);
    if (promptFont()) field->setFont(*promptFont());
  }
  // Fields without text take no room; the close button shows only when asked for.
  if (QLabel* field = messageTextField()) field->setVisible(!message_.isEmpty());
  if (QLabel* field = promptTextField()) field->setVisible(!prompt().isEmpty());
  if (QTextBrowser* text = multiLinePromptTextView()) text->setVisible(!multiLinePrompt().isEmpty());
  if (QAbstractButton* close = closeButton()) close->setVisible(showsCloseButton());
  configureBackground();
}

void VLSlideUpPanelViewController::configureBackground() {
  const QColor background = panelBackgroundColor();
  setBackgroundColor(background);
  if (presentationStyle() == kStyleOverlay) {
    QWidget* root = view();
    // A widget that fills its own background uses the palette's Window colour, so the colour and
    // the auto-fill flag are needed together.
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, background);
    root->setPalette(palette);
    root->setAutoFillBackground(true);
  }
  setTextColor(VLColors::defaultTextColor());
  if (QLabel* field = messageTextField()) {
    QPalette palette = field->palette();
    palette.setColor(QPalette::WindowText, VLColors::defaultTextColor());
    field->setPalette(palette);
  }
}

QAbstractButton* VLSlideUpPanelViewController::makeButton(const QString& title, QSizeF padding) {
  // Made without a parent; whoever receives the button has to adopt or delete it.
  auto* button = new VLRoundedButton;
  // A button the delegate supplies lends its frame only.
  if (QAbstractButton* model = delegate() ? delegate()->buttonForTitle(title) : nullptr) {
    // Only the position taken here lasts, since the resize below sets a new size. A model that has
    // a parent is left to that parent; one without is deleted once control returns to the event
    // loop.
    button->setGeometry(model->geometry());
    if (!model->parentWidget()) model->deleteLater();
  }
  button->setCheckable(false);
  button->textPaddingHorizontal = padding.width();
  button->setText(title);
  button->setFont(fontNamed(QStringLiteral("Jost-Medium"), 14));
  button->setFocusPolicy(Qt::StrongFocus);
  // Measured after the text and font are set, as the width depends on both.
  const QFontMetricsF metrics(button->font());
  const double fittedWidth = std::ceil(metrics.horizontalAdvance(button->shownTitle()));
  const double fittedHeight = std::ceil(metrics.height());
  // A padding of 0 counts as 20. A title 75.2 wide gives 76 + 20 = 96 and is raised to the minimum
  // of 120; one 130 wide gives 150.
  const double horizontal = padding.width() == 0 ? 20 : padding.width();
  button->resize(int(std::lround(std::max(120.0, fittedWidth + horizontal))),
                 int(std::lround(std::max(36.0, fittedHeight + padding.height()))));
  button->setCornerRadius(4);
  button->setHighlightedTextColor(ColorConstructors::colorFromColor(ColorConstructors::blackColor(), 0.25));
  button->setDisabledTextColor(QColor(Qt::gray));
  return button;
}

void VLSlideUpPanelViewController::styleButtons() {
  bool first = true;
  for (QAbstractButton* b : buttons()) {
    auto* button = qobject_cast<VLRoundedButton*>(b);
    // A button of another class is skipped without using up the first place, so the highlight goes
    // to the first VLRoundedButton.
    if (!button) continue;
    // Written for each rounded button and not just the first, so a button that has lost the first
    // place also loses the mark when this runs again.
    button->hasFocus = first;
    if (first) {
      button->setFillColor(ColorConstructors::whiteColor());
      button->setBorderColor(ColorConstructors::whiteColor());
      button->setTextColor(ColorConstructors::blackColor());
    } else {
      // White blended 7 % toward black.
      const int v = int(std::lround(255 * 0.93));
      button->setFillColor(QColor(v, v, v));
      button->setBorderColor(VLColors::buttonBezelColor());
      button->setTextColor(panelBackgroundColor());
    }
    button->update();
    first = false;
  }
}

void VLSlideUpPanelViewController::layoutButtons() {
  if (!viewHasBeenLoaded()) return;
  if (presentationStyle() == kStyleOverlay) {
    if (auto* download = qobject_cast<VLRoundedButton*>(downloadButton()))
      download->setHighlightedTextColor(ColorConstructors::colorFromHex("3b6c82", 0.5));
    // The block keeps its size in the middle of the overlay.
    QWidget* root = view();
    if (auto* b = box()) b->setGeometry(root->rect());
    if (auto* content = root->findChild<QWidget*>(QStringLiteral("overlayContent"))) {
      const QSize size = content->size();
      // In a root of 800 by 600 the 480 by 180 block goes to (160, 210). In a root smaller than
      // the block the offsets turn negative and it overhangs both sides alike.
      content->move((root->width() - size.width()) / 2, (root->height() - size.height()) / 2);
    }
    // The overlay has its own fixed download button, so the row styling and layout below are for
    // the strip alone.
    return;
  }
  styleButtons();
  layoutRow();
}

void VLSlideUpPanelViewController::placePromptField(QLabel& field, QRect fitted, const QRect& bounds) {
  // As high as its text, two points below the middle.
  const int textHeight = QFontMetrics(field.font()).height();
  fitted.setHeight(textHeight);
  fitted.moveTop(int(std::lround((bounds.height() - textHeight) * 0.5 + 2)));
  field.setGeometry(fitted);
}

}  // namespace vl::ui
