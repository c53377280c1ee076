/*
 * Builds and controls a strip with a prompt, an optional auxiliary view, a row of buttons and a
 * close button. The controller loads its view by interface name and bundle and finds the parts by
 * object name. Content, font and colours set early are stored and applied in viewDidLoad; later
 * changes go straight to the widgets. layoutRow works from the right edge to the left, and what
 * the buttons leave free goes to the auxiliary view and the prompts. The delegate can supply
 * buttons, handle links and hear that the user closed the panel.
 */
#include <brvtoolkit/SlideUpPanel.h>

#include <brvtoolkit/Buttons.h>

#include <QAbstractButton>
#include <QDesktopServices>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <limits>

namespace brv {

BRVSlideUpPanelViewControllerDelegate::~BRVSlideUpPanelViewControllerDelegate() = default;

namespace {

constexpr const char* kSlideUpPanelFile = "SlideUpPanel";

// The toolkit's panel: 60 high, the prompt at the left, the close button at the right end.
QWidget* buildSlideUpPanel() {
  // The object names set here are the ones the outlet accessors look up, so a rename has to be
  // made in both places. The box is created first and therefore lies beneath its siblings.
  auto* root = new BRVSlideUpPanelView;
  root->resize(600, 60);
  auto* box = new BRVPanelBox(root);
  box->setObjectName(QStringLiteral("box"));
  box->setGeometry(root->rect());
  auto* prompt = new QLabel(root);
  prompt->setObjectName(QStringLiteral("promptTextField"));
  prompt->setGeometry(24, 20, 200, 20);
  auto* text = new QTextBrowser(root);
  text->setObjectName(QStringLiteral("multiLinePromptTextView"));
  text->setGeometry(26, 14, 300, 32);
  auto* close = new BRVButton(QStringLiteral("\u00d7"), root);
  close->setObjectName(QStringLiteral("closeButton"));
  close->setToolTip(QObject::tr("Close"));
  // At 600 by 60 this is x = 600 - 12 - 24 = 564 and y = (60 - 24) / 2 = 18.
  close->setGeometry(root->width() - 12 - 24, (root->height() - 24) / 2, 24, 24);
  return root;
}

// Initialising this constant runs the registration as a side effect. The name and bundle must
// match those the constructor picks when no nib name is given.
const bool slideUpPanelTypeRegistered = [] {
  registerInterfaceFile(kToolkitBundle, kSlideUpPanelFile, buildSlideUpPanel);
  return true;
}();

}  // namespace

void BRVSlideUpPanelView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  QWidget::paintEvent(event);
}

void BRVPanelBox::setFillColor(const QColor& color) {
  fillColor_ = color;
  update();
}

void BRVPanelBox::paintEvent(QPaintEvent*) {
  // Without a valid colour the box paints nothing and the root view's window colour shows through.
  if (!fillColor_.isValid()) return;
  QPainter(this).fillRect(rect(), fillColor_);
}

// --- creation ----------------------------------------------------------------------------------

std::shared_ptr<BRVSlideUpPanelViewController> BRVSlideUpPanelViewController::slideUpPanelViewController() {
  return slideUpPanelViewControllerWithPrompt(tr("Default Prompt"), nullptr);
}

std::shared_ptr<BRVSlideUpPanelViewController> BRVSlideUpPanelViewController::slideUpPanelViewControllerWithPrompt(
    const QString& prompt, Delegate* delegate) {
  return slideUpPanelViewControllerWithNibName({}, prompt, delegate);
}

// Panels have to be owned by a shared_ptr, as made here, because presenting, dismissing and the
// close button all call shared_from_this(). A given nib name is looked up in the main bundle.
std::shared_ptr<BRVSlideUpPanelViewController> BRVSlideUpPanelViewController::slideUpPanelViewControllerWithNibName(
    const QString& nibName, const QString& prompt, Delegate* delegate) {
  auto panel = nibName.isEmpty() ? std::make_shared<BRVSlideUpPanelViewController>()
                                 : std::make_shared<BRVSlideUpPanelViewController>(nibName, kMainBundle);
  panel->setPrompt(prompt);
  panel->setDelegate(delegate);
  return panel;
}

// An empty nib name selects the toolkit's own panel and ignores the bundle argument; a nib name
// with an empty bundle falls back to the main bundle.
BRVSlideUpPanelViewController::BRVSlideUpPanelViewController(const QString& nibName, const QString& nibBundle)
    : BRVViewController(nibName.isEmpty() ? QString(kSlideUpPanelFile) : nibName,
                        nibName.isEmpty() ? QString(kToolkitBundle) : (nibBundle.isEmpty() ? QString(kMainBundle) : nibBundle)) {
  (void)slideUpPanelTypeRegistered;
}

// Buttons with a parent are left to that parent. A button can be in both lists; the guarded
// pointer turns null once the first loop deletes it, so the second loop skips it.
BRVSlideUpPanelViewController::~BRVSlideUpPanelViewController() {
  // Buttons that never reached the view are the panel's alone.
  for (auto& button : internalButtons_)
    if (button && !button->parentWidget()) delete button.data();
  // and those of its own that were removed and never found another place.
  for (auto& button : madeButtons_)
    if (button && !button->parentWidget()) delete button.data();
}

// --- showing and hiding ---------------------------------------------------------------------------

void BRVSlideUpPanelViewController::presentInWindow(BRVSlideUpPanelPresenter* window) {
  if (!window) return;
  window->presentSlideUpPanelController(shared_from_this());
}

// The presenter is found through the view's top-level window. If the view is not loaded, or that
// window is no presenter, nothing happens. The delegate is not told from here, only when the user
// clicks the close button.
void BRVSlideUpPanelViewController::dismiss() {
  if (!isViewLoaded()) return;
  QWidget* v = BRVViewController::view();
  if (!v) return;
  if (auto* presenter = dynamic_cast<BRVSlideUpPanelPresenter*>(v->window()))
    presenter->dismissSlideUpPanelController(shared_from_this());
}

void BRVSlideUpPanelViewController::closeButtonWasClicked() {
  // The delegate may drop the panel; keep it alive for the call.
  auto self = shared_from_this();
  dismiss();
  if (delegate_) delegate_->slideUpPanelControllerWasDismissedByUser(*this);
}

// Walks from the view up to its window, since one hidden ancestor is enough to hide the panel. A
// view without a parent has not been put in a window and counts as not visible.
bool BRVSlideUpPanelViewController::isVisible() const {
  if (!isViewLoaded()) return false;
  auto* self = const_cast<BRVSlideUpPanelViewController*>(this);
  const QWidget* v = self->BRVViewController::view();
  if (!v || !v->parentWidget()) return false;
  for (const QWidget* w = v; w; w = w->parentWidget())
    if (w->isHidden()) return false;
  return true;
}

// --- loading -------------------------------------------------------------------------------------

QWidget* BRVSlideUpPanelViewController::loadView() {
  QWidget* root = BRVViewController::loadView();
  // Follows the window's width; the window never changes its height.
  root->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return root;
}

void BRVSlideUpPanelViewController::viewDidLoad() {
  QWidget* root = BRVViewController::view();
  if (QAbstractButton* close = closeButton()) {
    // Measured while the view still has its loaded size, so that layoutRow can keep it at other
    // widths. QRect::right() is x + width - 1, hence the extra 1: 600 - 587 - 1 = 12 for the
    // toolkit's panel.
    closeRightMargin_ = root->width() - close->geometry().right() - 1;
    close->setFocusPolicy(Qt::StrongFocus);
    connect(close, &QAbstractButton::clicked, this, [this] { closeButtonWasClicked(); });
  }
  if (QTextBrowser* text = multiLinePromptTextView()) {
    // A prompt, not a document: no frame, no background, no scrolling, links reported.
    text->setFrameShape(QFrame::NoFrame);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeps QTextBrowser from trying to load the target as its next document. anchorClicked is
    // still emitted, and a link the delegate does not handle goes to the desktop.
    text->setOpenLinks(false);
    text->setOpenExternalLinks(false);
    text->setFocusPolicy(Qt::NoFocus);
    text->document()->setDocumentMargin(0);
    text->viewport()->setAutoFillBackground(false);
    text->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    connect(text, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
      if (!textViewClickedOnLink(link)) QDesktopServices::openUrl(link);
    });
  }
  // Must come before layoutButtons, which does nothing until this is set.
  viewHasBeenLoaded_ = true;
  applyContent();
  layoutButtons();
  if (backgroundColor_.isValid())
    if (BRVPanelBox* b = box()) b->setFillColor(backgroundColor_);
  if (textColor_.isValid())
    if (QLabel* field = promptTextField()) {
      QPalette palette = field->palette();
      palette.setColor(QPalette::WindowText, textColor_);
      field->setPalette(palette);
    }
}

void BRVSlideUpPanelViewController::applyContent() {
  if (QLabel* field = promptTextField()) field->setText(prompt());
  setDocumentText(multiLinePrompt());
  if (promptFont_) {
    if (QLabel* field = promptTextField()) field->setFont(*promptFont_);
    if (QTextBrowser* text = multiLinePromptTextView()) {
      text->setFont(*promptFont_);
      text->document()->setDefaultFont(*promptFont_);
    }
  }
}

// Replacing the text also drops the links laid over it, so addLinkToURL has to be called again
// after each change of the multi-line prompt.
void BRVSlideUpPanelViewController::setDocumentText(const QString& text) {
  QTextBrowser* view = multiLinePromptTextView();
  if (!view) return;
  view->setPlainText(text);
  if (promptFont_) {
    QTextCursor all(view->document());
    all.select(QTextCursor::Document);
    QTextCharFormat format;
    format.setFont(*promptFont_);
    // The font is merged into the characters themselves, as they may carry formatting that
    // overrides the document's default font.
    all.mergeCharFormat(format);
  }
}

BRVPanelBox* BRVSlideUpPanelViewController::box() const { return outlet<BRVPanelBox>("box"); }
QAbstractButton* BRVSlideUpPanelViewController::closeButton() const { return outlet<QAbstractButton>("closeButton"); }
QLabel* BRVSlideUpPanelViewController::promptTextField() const { return outlet<QLabel>("promptTextField"); }
QTextBrowser* BRVSlideUpPanelViewController::multiLinePromptTextView() const {
  return outlet<QTextBrowser>("multiLinePromptTextView");
}

// --- content -------------------------------------------------------------------------------------

void BRVSlideUpPanelViewController::setPrompt(const QString& prompt) {
  if (prompt_ && *prompt_ == prompt) return;
  prompt_ = prompt;
  if (QLabel* field = promptTextField()) field->setText(prompt);
}

// An unchanged prompt returns early, which also keeps the links already added to the text. Before
// loading, the text is just stored for applyContent.
void BRVSlideUpPanelViewController::setMultiLinePrompt(const QString& prompt) {
  if (multiLinePrompt_ && *multiLinePrompt_ == prompt) return;
  multiLinePrompt_ = prompt;
  setDocumentText(prompt);
}

void BRVSlideUpPanelViewController::setPromptFont(const QFont& font) {
  promptFont_ = font;
  if (QLabel* field = promptTextField()) field->setFont(font);
  if (QTextBrowser* text = multiLinePromptTextView()) {
    text->setFont(font);
    text->document()->setDefaultFont(font);
    QTextCursor all(text->document());
    all.select(QTextCursor::Document);
    QTextCharFormat format;
    format.setFont(font);
    // Merging changes font properties and leaves the anchors in place, so links still work after a
    // font change.
    all.mergeCharFormat(format);
  }
}

void BRVSlideUpPanelViewController::setShowsCloseButton(bool shows) {
  if (shows == showsCloseButton_) return;
  showsCloseButton_ = shows;
  layoutButtons();
}

// A colour that was set wins; otherwise the loaded box is asked. Before loading, with none set,
// the result is an invalid QColor.
QColor BRVSlideUpPanelViewController::backgroundColor() const {
  if (backgroundColor_.isValid()) return backgroundColor_;
  if (viewHasBeenLoaded_)
    if (BRVPanelBox* b = box()) return b->fillColor();
  return {};
}

void BRVSlideUpPanelViewController::setBackgroundColor(const QColor& color) {
  if (viewHasBeenLoaded_)
    if (BRVPanelBox* b = box()) b->setFillColor(color);
  // Stored in either case: viewDidLoad applies it if the view does not exist yet.
  backgroundColor_ = color;
}

QColor BRVSlideUpPanelViewController::textColor() const {
  if (textColor_.isValid()) return textColor_;
  if (viewHasBeenLoaded_)
    if (QLabel* field = promptTextField()) return field->palette().color(QPalette::WindowText);
  return {};
}

void BRVSlideUpPanelViewController::setTextColor(const QColor& color) {
  if (viewHasBeenLoaded_)
    if (QLabel* field = promptTextField()) {
      QPalette palette = field->palette();
      palette.setColor(QPalette::WindowText, color);
      field->setPalette(palette);
    }
  textColor_ = color;
}

void BRVSlideUpPanelViewController::setAuxillaryView(QWidget* aux) {
  if (aux == auxillaryView_) return;
  // The old view is hidden and left without a parent, so deleting it is up to whoever holds it.
  if (auxillaryView_) {
    auxillaryView_->hide();
    auxillaryView_->setParent(nullptr);
  }
  auxillaryView_ = aux;
  QLabel* field = nullptr;
  if (aux) {
    aux->setParent(view());
    // Needed because setParent hides a widget.
    aux->show();
    layoutButtons();
    // The auxiliary view takes the spare width; the prompt keeps its width at the left.
    aux->setSizePolicy(QSizePolicy::Expanding, aux->sizePolicy().verticalPolicy());
    if ((field = promptTextField())) field->setSizePolicy(QSizePolicy::Fixed, field->sizePolicy().verticalPolicy());
  } else if ((field = promptTextField())) {
    field->setSizePolicy(QSizePolicy::Expanding, field->sizePolicy().verticalPolicy());
  }
}

// Links the first occurrence of the substring in the multi-line prompt. In "Read more here",
// "here" is found at 10 and positions 10 to 14 are selected. An empty or absent substring changes
// nothing.
void BRVSlideUpPanelViewController::addLinkToURL(const QUrl& link, const QString& substring) {
  // Called for its effect of loading the view. A later load would run applyContent, which resets
  // the text and would wipe out the link.
  view();
  QTextBrowser* text = multiLinePromptTextView();
  if (!text || substring.isEmpty()) return;
  const qsizetype at = multiLinePrompt().indexOf(substring);
  if (at < 0) return;
  QTextCursor range(text->document());
  range.setPosition(int(at));
  range.setPosition(int(at + substring.size()), QTextCursor::KeepAnchor);
  // Clears an anchor already on this range before the new one is merged in.
  QTextCharFormat plain;
  plain.setAnchor(false);
  plain.setAnchorHref(QString());
  range.mergeCharFormat(plain);
  QTextCharFormat linked;
  linked.setAnchor(true);
  linked.setAnchorHref(link.toString(QUrl::FullyEncoded));
  linked.setFontUnderline(true);
  range.mergeCharFormat(linked);
}

// True means the delegate dealt with the link. Without a delegate the result is false, and the
// click handler in viewDidLoad opens the link itself.
bool BRVSlideUpPanelViewController::textViewClickedOnLink(const QUrl& link) {
  return delegate_ && delegate_->slideUpPanelControllerLinkWasClicked(*this, link);
}

// --- buttons -------------------------------------------------------------------------------------

QAbstractButton* BRVSlideUpPanelViewController::addButtonWithTitle(const QString& title, Action action) {
  return addButtonWithTitle(title, QSizeF(0, 0), std::move(action));
}

QAbstractButton* BRVSlideUpPanelViewController::addButtonWithTitle(const QString& title, QSizeF padding, Action action) {
  QAbstractButton* button = makeButton(title, padding);
  if (!button) return nullptr;
  // The button is the connection's context, so the stored action goes away with the button, or
  // earlier when removeButton disconnects it.
  if (action) connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] { action(); });
  addButton(button);
  layoutButtons();
  return button;
}

// The delegate is asked first. Only buttons created here enter madeButtons_, which lets the
// destructor delete them even after they were removed from the row.
QAbstractButton* BRVSlideUpPanelViewController::makeButton(const QString& title, QSizeF padding) {
  QAbstractButton* button = delegate_ ? delegate_->buttonForTitle(title) : nullptr;
  if (!button) {
    button = new BRVButton;
    madeButtons_.emplace_back(button);
  }
  button->setCheckable(false);  // momentary push-in
  button->setText(title);
  button->setFocusPolicy(Qt::StrongFocus);
  // Read after setText, as the hint depends on the title. A hint of 70 by 30 with padding 20 by 4
  // gives 90 by 39: the width is fitted, the height is raised to the minimum.
  const QSize fitted = button->sizeHint();
  // At least 80 × 39; kept at the right end, vertically centred.
  button->resize(std::max(80, int(std::lround(fitted.width() + padding.width()))),
                 std::max(39, int(std::lround(fitted.height() + padding.height()))));
  return button;
}

// Only records the button. It gets its parent and place in layoutRow, so buttons added before the
// view is loaded wait in the list.
void BRVSlideUpPanelViewController::addButton(QAbstractButton* button) {
  if (!button) return;
  internalButtons_.emplace_back(button);
  emit buttonsChanged();
}

void BRVSlideUpPanelViewController::removeButton(QAbstractButton* button) {
  if (!button) return;
  // Cuts every connection to clicked, including those made outside this class, so a button that is
  // reused starts without its old action.
  QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);
  internalButtons_.erase(std::remove(internalButtons_.begin(), internalButtons_.end(), button), internalButtons_.end());
  button->hide();
  button->setParent(nullptr);
  emit buttonsChanged();
}

void BRVSlideUpPanelViewController::removeButtonWithTitle(const QString& title) {
  // buttons() returns a copy, so removeButton can change the list during the loop. All buttons
  // with this title go, not just the first.
  for (QAbstractButton* button : buttons())
    if (button->text() == title) removeButton(button);
}

void BRVSlideUpPanelViewController::removeAllButtons() {
  std::set<std::size_t> all;
  for (std::size_t i = 0; i < internalButtons_.size(); ++i) all.insert(i);
  removeInternalButtonsAtIndexes(all);
}

// Entries whose button was destroyed elsewhere are left out, so a position in this list can differ
// from the index in the internal one.
std::vector<QAbstractButton*> BRVSlideUpPanelViewController::buttons() const {
  std::vector<QAbstractButton*> list;
  for (const auto& button : internalButtons_)
    if (button) list.push_back(button);
  return list;
}

QAbstractButton* BRVSlideUpPanelViewController::objectInInternalButtonsAtIndex(std::size_t index) const {
  return index < internalButtons_.size() ? internalButtons_[index].data() : nullptr;
}

// The set runs in ascending order, so each index is a position in the finished list: X and Y at
// {0, 2} in [A, B] give [X, A, Y, B]. Indexes past the end append, and surplus buttons or indexes
// are ignored.
void BRVSlideUpPanelViewController::insertInternalButtons(const std::vector<QAbstractButton*>& buttons,
                                                         const std::set<std::size_t>& indexes) {
  auto button = buttons.begin();
  for (std::size_t index : indexes) {
    if (button == buttons.end()) break;
    const std::size_t at = std::min(index, internalButtons_.size());
    internalButtons_.insert(internalButtons_.begin() + std::ptrdiff_t(at), QPointer<QAbstractButton>(*button++));
  }
  emit buttonsChanged();
}

void BRVSlideUpPanelViewController::removeInternalButtonsAtIndexes(const std::set<std::size_t>& indexes) {
  // The buttons are collected first because each removal shifts the rest: after removing index 0
  // from [A, B, C], index 1 would mean C instead of B.
  std::vector<QAbstractButton*> doomed;
  for (std::size_t index : indexes)
    if (index < internalButtons_.size() && internalButtons_[index]) doomed.push_back(internalButtons_[index]);
  for (QAbstractButton* button : doomed) removeButton(button);
}

// --- layout --------------------------------------------------------------------------------------

int BRVSlideUpPanelViewController::rowEnd() const {
  auto* self = const_cast<BRVSlideUpPanelViewController*>(this);
  const QRect bounds = self->BRVViewController::view()->rect();
  QAbstractButton* close = closeButton();
  if (showsCloseButton_ && close) return close->x();
  return bounds.x() + bounds.width();
}

void BRVSlideUpPanelViewController::layoutButtons() {
  if (!viewHasBeenLoaded_) return;
  layoutRow();
}

void BRVSlideUpPanelViewController::placePromptField(QLabel& field, QRect fitted, const QRect&) {
  field.setGeometry(fitted);
}

void BRVSlideUpPanelViewController::layoutRow() {
  QWidget* root = BRVViewController::view();
  const QRect bounds = root->rect();
  if (BRVPanelBox* b = box()) b->setGeometry(bounds);
  // The close button keeps its distance to the right edge.
  if (QAbstractButton* close = closeButton(); close && closeRightMargin_ >= 0)
    close->move(bounds.width() - closeRightMargin_ - close->width(), close->y());

  // From here on x is the right limit for whatever is placed next. Going through the list
  // backwards puts the last button furthest right, so the row reads in list order.
  int x = rowEnd() - kButtonSpacing;
  for (auto it = internalButtons_.rbegin(); it != internalButtons_.rend(); ++it) {
    QAbstractButton* button = *it;
    if (!button) continue;
    if (!root->isAncestorOf(button)) {
      button->setParent(root);
      button->show();
    }
    const int w = button->width();
    const int h = button->height();
    // The height is centred and rounded: a 39 high button in a 60 high panel gets y = 10.5,
    // rounded to 11.
    button->setGeometry(x - w, bounds.y() + int(std::lround((bounds.height() - h) * 0.5)), w, h);
    x = x - w - kButtonSpacing;
  }
  // Tab goes through the buttons in their order, then to the close button.
  QWidget* previous = nullptr;
  // Runs after the loop above because setTabOrder needs its widgets in the same window, and that
  // loop gives new buttons their parent.
  for (const auto& button : internalButtons_) {
    if (!button) continue;
    if (previous) QWidget::setTabOrder(previous, button);
    previous = button;
  }
  if (previous && closeButton()) QWidget::setTabOrder(previous, closeButton());

  if (QLabel* field = promptTextField(); field && !prompt().isEmpty()) {
    field->adjustSize();
    QRect p = field->geometry();
    p.setWidth(p.width() + 20);
    if (auxillaryView_) {
      // A label fitted to 120 becomes 140 wide, so the auxiliary view starts at 24 + 140 = 164 and
      // reaches to the buttons. The prompt below is then cut to end clear of it.
      const int ax = bounds.x() + 24 + p.width();
      // No room left: the auxiliary view shrinks to nothing rather than a negative width.
      auxillaryView_->setGeometry(ax, bounds.y(), std::max(0, x - ax), bounds.height());
      x = ax - kButtonSpacing;
    }
    p.setWidth(std::max(0, std::min(p.width(), x - kButtonSpacing - p.x())));
    placePromptField(*field, p, bounds);
  }

  if (QTextBrowser* text = multiLinePromptTextView(); text && !multiLinePrompt().isEmpty()) {
    const double middle = bounds.height() * 0.5;
    const double available = x - 26;
    const QFont font = promptFont_.value_or(text->font());
    const QFontMetricsF metrics(font);
    constexpr double unlimited = std::numeric_limits<double>::max() / 4;
    const QRectF measured = metrics.boundingRect(QRectF(0, 0, unlimited, unlimited), Qt::AlignLeft | Qt::AlignTop,
                                                 multiLinePrompt());
    // Explicit line breaks set the height, so "a\nb" counts as two lines and an unbroken prompt as
    // one.
    const int lines = std::max(1, int(multiLinePrompt().count(u'\n')) + 1);
    const double th = lines * metrics.lineSpacing();
    const double tw = measured.width() + 12;
    // Centred 3 points below the middle line: one line when it fits, else two of the full width.
    QRectF frame = available >= tw ? QRectF(26, middle - 0.5 * th + 3, tw, th)
                                   : QRectF(26, middle - th + 3, std::max(0.0, available), 2 * th);
    // toAlignedRect rounds outwards, so the fractional frame loses nothing at its edges.
    text->setGeometry(frame.toAlignedRect());
  }
  root->update();
}

}  // namespace brv
