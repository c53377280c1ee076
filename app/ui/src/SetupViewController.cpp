/*
 * Runs a setup assistant of four steps inside another widget. loadView() builds six pages, of
 * which pageViews() picks four according to the output choice, and showPage() slides between them.
 * The choice to replace originals is held in pendingOption_ until a confirmation is accepted;
 * other choices are written to the defaults at once. showInView() hides the container's visible
 * children, and closeView() brings them back, fades the assistant out and ends in didClose(),
 * which calls the owner.
 */
#include <vlui/SetupViewController.h>

#include <vlui/Colors.h>
#include <vlui/ConfirmReplaceOriginals.h>
#include <vlui/Fonts.h>
#include <vlui/HoverButton.h>
#include <vlui/OutputSettings.h>
#include <vlui/RoundedButton.h>
#include <vlui/Utilities.h>

#include <vlpipeline/UserDefaults.h>

#include <brvtoolkit/Buttons.h>

#include <QButtonGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QRadioButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace vl::ui {

namespace {
// The slide of one page, as long as the platform's standard short animation.
constexpr int kSlideMilliseconds = 250;
constexpr int kFadeMilliseconds = 500;

QLabel* heading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(jostFont(JostFace::Semi, 22));
  label->setWordWrap(true);
  return label;
}

QLabel* body(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(jostFont(JostFace::Book, 14));
  label->setWordWrap(true);
  return label;
}

// Constructing the layout with the page installs it there, so callers just add their widgets to
// the result.
QVBoxLayout* pageLayout(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(60, 20, 60, 20);
  layout->setSpacing(14);
  return layout;
}
}  // namespace

// Makes a new controller on each call and hands it over; the caller owns it.
VLSetupViewController* VLSetupViewController::viewController() { return new VLSetupViewController(); }

// Passing null selects the standard defaults, so defaults_ can be dereferenced without a test
// elsewhere.
VLSetupViewController::VLSetupViewController(std::shared_ptr<vl::pipeline::UserDefaults> defaults)
    : defaults_(defaults ? std::move(defaults) : vl::pipeline::UserDefaults::standard()) {}

VLSetupViewController::~VLSetupViewController() {
  // Links to longer-lived objects are cut first: the shared notifier and the container may both
  // outlive this controller.
  QObject::disconnect(notifierConnection_);
  if (container_) container_->removeEventFilter(this);
  if (confirmation_) delete confirmation_.data();
  // A view that left its container on closing belongs to nobody else.
  if (isViewLoaded() && view() && !view()->parent()) delete view();
}

QWidget* VLSetupViewController::loadView() {
  auto* view = new VLGradientBackgroundView;
  view->setObjectName(QStringLiteral("setupView"));
  view->setAutoFillBackground(true);
  QPalette palette = VLColors::applicationPalette();
  // White is set in the view's palette because the labels and radio buttons take their text colour
  // from it; the background behind them is a gradient.
  palette.setColor(QPalette::WindowText, QColor(Qt::white));
  palette.setColor(QPalette::Text, QColor(Qt::white));
  view->setPalette(palette);

  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(20, 24, 20, 24);
  layout->setSpacing(12);
  title_ = new QLabel(view);
  title_->setObjectName(QStringLiteral("pageTitle"));
  title_->setFont(jostFont(JostFace::Medium, 13));
  title_->setAlignment(Qt::AlignCenter);
  // The assistant can be left at any page: its close button, or Escape. What was chosen so far
  // is already stored; closing only ends the tour.
  auto* close = new QToolButton(view);
  close->setObjectName(QStringLiteral("closeSetupButton"));
  close->setText(QStringLiteral("\u2715"));
  close->setAccessibleName(tr("Close"));
  close->setToolTip(tr("Close the assistant (Esc)"));
  close->setAutoRaise(true);
  close->setFont(jostFont(JostFace::Medium, 16));
  close->setCursor(Qt::PointingHandCursor);
  close->setStyleSheet(QStringLiteral("QToolButton { color: white; border: none; padding: 2px 6px; }"
                                      "QToolButton:hover { background: rgba(255, 255, 255, 40); border-radius: 4px; }"));
  connect(close, &QToolButton::clicked, this, &VLSetupViewController::closeView);
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), view);
  // Limits Escape to the time when the focus is on this view or inside it, so it does not close
  // the assistant from elsewhere in the window.
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, &VLSetupViewController::closeView);
  auto* top = new QHBoxLayout;
  // As wide as the close button on the left, so the title stays centred.
  top->addSpacing(close->sizeHint().width());
  top->addWidget(title_, 1);
  top->addWidget(close, 0, Qt::AlignTop);
  layout->addLayout(top);

  pageContainer_ = new QWidget(view);
  pageContainer_->setObjectName(QStringLiteral("pageContainerView"));
  // Pages are placed by hand, not by a layout, so this filter is what keeps the shown page as
  // large as its container.
  pageContainer_->installEventFilter(this);
  layout->addWidget(pageContainer_, 1);

  page1_ = new QWidget(pageContainer_);
  page1_->setObjectName(QStringLiteral("pageView1"));
  {
    auto* l = pageLayout(page1_);
    l->addStretch();
    l->addWidget(heading(tr("Welcome to Velmora"), page1_));
    l->addWidget(body(tr("Velmora measures, repairs and finishes your music files in batches. Before you start, "
                         "decide where the processed files should go. You can change this later in the "
                         "preferences."),
                      page1_));
    l->addStretch();
  }
  // True builds the variants for replacing the originals, 2a and 3a; false builds 2b and 3b. They
  // exist side by side so that a change of choice merely changes which ones pageViews() returns.
  page2a_ = makeOptionsPage(true);
  page2b_ = makeOptionsPage(false);
  page3a_ = makeFolderPage(true);
  page3b_ = makeFolderPage(false);
  page4_ = new QWidget(pageContainer_);
  page4_->setObjectName(QStringLiteral("pageView4"));
  {
    auto* l = pageLayout(page4_);
    l->addStretch();
    l->addWidget(heading(tr("You are all set"), page4_));
    l->addWidget(body(tr("Drop files or folders on the list, pick a template and press Start. The output "
                         "location and format can be changed at any time in the preferences."),
                      page4_));
    l->addStretch();
  }
  // Every page has to start hidden: showPage() takes a page that is not hidden for one already on
  // display and returns.
  for (QWidget* page : {page1_, page2a_, page2b_, page3a_, page3b_, page4_}) page->hide();

  auto* buttons = new QHBoxLayout;
  // The previous button shows an arrow, no title; its name is for screen readers and the tip.
  previous_ = new VLRoundedButton(view);
  previous_->setObjectName(QStringLiteral("previousButton"));
  previous_->setAccessibleName(tr("Previous"));
  previous_->setToolTip(tr("Previous"));
  // Drawn at twice the pixels so it stays sharp on high-density screens.
  previous_->setImage(namedImage(QStringLiteral("previous arrow"), 2.0));
  next_ = new VLRoundedButton(tr("Next"), view);
  next_->setObjectName(QStringLiteral("nextButton"));
  buttons->addWidget(previous_);
  buttons->addStretch();
  buttons->addWidget(next_);
  layout->addLayout(buttons);
  connect(next_, &QAbstractButton::clicked, this, &VLSetupViewController::nextPage);
  connect(previous_, &QAbstractButton::clicked, this, &VLSetupViewController::previousPage);
  // Drags over any page arrive here; only the last page takes them (takesDrop), the others pass
  // them on to the window as before.
  view->setAcceptDrops(true);
  // The same filter also watches the page container; eventFilter() tells them apart by the watched
  // object.
  view->installEventFilter(this);
  return view;
}

// Both variants carry the same three options and register their text and button group, so
// updateControls() can keep the two alike.
QWidget* VLSetupViewController::makeOptionsPage(bool replacing) {
  auto* page = new QWidget(pageContainer_);
  page->setObjectName(replacing ? QStringLiteral("pageView2a") : QStringLiteral("pageView2b"));
  auto* l = pageLayout(page);
  l->addStretch();
  l->addWidget(heading(tr("Where should processed files go?"), page));
  // Its text follows the option chosen on it (updateControls).
  auto* text = body(QString(), page);
  text->setObjectName(QStringLiteral("outputChoiceText"));
  optionTexts_.push_back(text);
  l->addWidget(text);
  auto* group = new QButtonGroup(page);
  const std::pair<std::int64_t, QString> options[] = {
      {output::kOutputFolder, tr("Save them in an output folder")},
      {output::kNextToInput, tr("Save them next to the input files")},
      {output::kReplaceOriginals, tr("Replace the original files (keeping a backup)")},
  };
  for (const auto& [tag, text] : options) {
    auto* radio = new QRadioButton(text, page);
    radio->setObjectName(QStringLiteral("outputOption%1").arg(tag));
    radio->setFont(jostFont(JostFace::Medium, 14));
    // The option's tag doubles as the button id, so a click delivers the value to store and
    // updateControls() can find the button by it.
    group->addButton(radio, static_cast<int>(tag));
    l->addWidget(radio);
  }
  // idClicked reports clicks, not setChecked(), so updateControls() can tick a button without
  // starting another selection.
  connect(group, &QButtonGroup::idClicked, this, [this](int id) { selectOutputOption(id); });
  optionGroups_.push_back(group);
  l->addStretch();
  return page;
}

// The backup page and the output page differ in texts, object names and the slot behind the
// button. The path label starts empty and is filled by updateControls().
QWidget* VLSetupViewController::makeFolderPage(bool backup) {
  auto* page = new QWidget(pageContainer_);
  page->setObjectName(backup ? QStringLiteral("pageView3a") : QStringLiteral("pageView3b"));
  auto* l = pageLayout(page);
  l->addStretch();
  l->addWidget(heading(backup ? tr("Choose the backup folder") : tr("Choose the output folder"), page));
  l->addWidget(body(backup ? tr("The originals are moved here before the processed files take their place.")
                           : tr("Processed files are saved here when you choose the output folder."),
                    page));
  auto* path = body(QString(), page);
  path->setObjectName(backup ? QStringLiteral("backupFolderField") : QStringLiteral("outputFolderField"));
  // Tells updateControls() which of the two folder keys this label shows.
  path->setProperty("backup", backup);
  path->setTextInteractionFlags(Qt::TextSelectableByMouse);
  folderLabels_.push_back(path);
  l->addWidget(path);
  auto* choose = new VLRoundedButton(backup ? tr("Choose Backup Folder…") : tr("Choose Output Folder…"), page);
  choose->setObjectName(backup ? QStringLiteral("chooseBackupFolderButton") : QStringLiteral("chooseOutputFolderButton"));
  connect(choose, &QAbstractButton::clicked, this,
          backup ? &VLSetupViewController::selectBackupLocation : &VLSetupViewController::selectOutputLocation);
  l->addWidget(choose, 0, Qt::AlignLeft);
  l->addStretch();
  return page;
}

// Works on the widgets made by loadView(), so it has to run after it. It styles the buttons, puts
// up the current page and only then connects and fills the controls.
void VLSetupViewController::viewDidLoad() {
  // This is the button's own field, not the keyboard focus: it keeps the border lit wherever the
  // focus goes. The setFocus() call at the end of this method is the real one.
  next_->hasFocus = true;
  next_->setFillColor(QColor(Qt::white));
  next_->setTextColor(VLColors::decoratorSmokeyBlueColor());
  next_->setHighlightedTextColor(QColor(Qt::black));
  next_->configureAppearance();
  // Takes the black arrow that loadView() set and replaces it with a white copy.
  previous_->setImage(brv::BRVColoredImage(previous_->image(), QColor(Qt::white)));
  // Direction 0 puts the page up without sliding.
  showPage(page_, 0);
  // The connection is kept so that the destructor can cut it.
  notifierConnection_ = connect(&VLOutputOptionNotifier::shared(), &VLOutputOptionNotifier::outputOptionChanged, this,
                                &VLSetupViewController::outputOptionDidChange);
  updateControls();
  next_->setFocus();
}

// Finds a page by object name among all six, shown or not; an unknown name or a view not yet built
// gives null.
QWidget* VLSetupViewController::pageView(const QString& name) const {
  for (QWidget* page : {page1_, page2a_, page2b_, page3a_, page3b_, page4_})
    if (page && page->objectName() == name) return page;
  return nullptr;
}

std::vector<QWidget*> VLSetupViewController::pageViews() {
  // Asked for first because the page pointers are set when the view is built.
  view();
  // Evaluated on every call, so the same index can mean another page after the choice changes:
  // index 2 is the backup folder page when replacing and the output folder page otherwise.
  const bool replacing = replaceFiles();
  return {page1_, replacing ? page2a_ : page2b_, replacing ? page3a_ : page3b_, page4_};
}

QString VLSetupViewController::pageTitle() {
  // page_ counts from zero, hence the + 1: index 0 reads as page 1.
  return QStringLiteral("%1 OF %2").arg(page_ + 1).arg(pageCount());
}

// A pending choice outranks the stored one. With the output folder stored and replacing just
// picked, this returns replacing although the defaults still say otherwise.
std::int64_t VLSetupViewController::shownOption() const {
  return pendingOption_ ? *pendingOption_ : outputOption(*defaults_);
}

bool VLSetupViewController::replaceFiles() const { return shownOption() == output::kReplaceOriginals; }
bool VLSetupViewController::saveNextToInputFiles() const { return shownOption() == output::kNextToInput; }
bool VLSetupViewController::saveToOuptputFolder() const { return shownOption() == output::kOutputFolder; }

// Listeners hear of the change first, then the assistant's own controls are refreshed.
void VLSetupViewController::outputOptionDidChange() {
  emit outputChoiceChanged();
  updateControls();
}

// Recomputes everything from page_, the shown option and the defaults, so it can be called after
// any change and as often as needed. Before the view is built there is nothing to update.
void VLSetupViewController::updateControls() {
  if (!isViewLoaded()) return;
  title_->setText(pageTitle());
  previous_->setEnabled(canShowPrevious());
  // On the last page the same button ends the tour, as nextPage() does there.
  next_->setText(page_ + 1 >= static_cast<long>(pageCount()) ? tr("Done") : tr("Next"));
  const std::int64_t option = shownOption();
  // Both option pages are set, including the one not shown, so switching between them reveals no
  // stale choice.
  for (QButtonGroup* group : optionGroups_)
    if (QAbstractButton* button = group->button(static_cast<int>(option))) button->setChecked(true);
  const QString explanation =
      option == output::kReplaceOriginals
          ? tr("Processed files replace the originals. Each original is moved to the backup folder first, and "
               "the Restore command brings it back.")
      : option == output::kNextToInput
          ? tr("Processed files are saved next to their originals, as new files named with \"_VL\"; the originals "
               "stay where they are.")
          : tr("Processed files are saved in an output folder of your choice, as new files named with \"_VL\"; the "
               "originals stay where they are.");
  for (QLabel* text : optionTexts_) text->setText(explanation);
  for (QLabel* label : folderLabels_) {
    const char* key = label->property("backup").toBool() ? output::kBackupFolderKey : output::kOutputFolderKey;
    const auto bookmark = defaults_->stringForKey(key);
    // A missing bookmark and one that does not resolve to a folder end in the same text.
    const auto folder = bookmark ? urlForBookmark(QString::fromStdString(*bookmark)) : std::nullopt;
    label->setText(folder ? *folder : tr("No folder chosen"));
  }
}

bool VLSetupViewController::takesDrop(const QMimeData* data, const QObject* source) const {
  // Rows of the list dragged over it are not files from outside; a closing assistant takes nothing.
  if (!data || source || closing_ || !acceptsDrop || !onDrop || !isViewLoaded()) return false;
  // During a slide shownView_ is already the arriving page, so the slide has to be tested too;
  // drops start once the last page has come to rest.
  if (shownView_ != page4_ || slide_) return false;
  return acceptsDrop(data);
}

bool VLSetupViewController::eventFilter(QObject* watched, QEvent* event) {
  const bool onOwnView = isViewLoaded() && watched == view();
  if (onOwnView && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)) {
    // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both types.
    auto* drag = static_cast<QDragMoveEvent*>(event);
    if (!takesDrop(drag->mimeData(), drag->source())) {
      drag->ignore();
      // Returning false passes the event on to the view's normal handling, while true ends it
      // here.
      return false;
    }
    // The action is set to copy, so the source is not told that its files were moved.
    drag->setDropAction(Qt::CopyAction);
    drag->accept();
    return true;
  }
  if (onOwnView && event->type() == QEvent::Drop) {
    auto* drop = static_cast<QDropEvent*>(event);
    if (!takesDrop(drop->mimeData(), drop->source())) {
      drop->ignore();
      return false;
    }
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    // The data belongs to the event and is valid during it, so it is handed over right away,
    // before the assistant starts to close.
    onDrop(drop->mimeData());
    // The files are on the list now: the tour ends there.
    closeView();
    return true;
  }
  // The view follows its container, and the shown page follows the page container. A page in
  // motion is left to its animation; the slide's finished handler sets the final size.
  if (event->type() == QEvent::Resize) {
    if (watched == container_ && isViewLoaded()) view()->setGeometry(container_->rect());
    if (watched == pageContainer_ && shownView_ && !slide_) shownView_->setGeometry(pageContainer_->rect());
  }
  return VLViewController::eventFilter(watched, event);
}

void VLSetupViewController::showInView(QWidget* container) {
  if (!container) return;
  // Builds the view if needed, which also creates the Next button focused at the end.
  QWidget* own = view();
  // When the assistant moves to another container, the old one must stop driving its size.
  if (container_) container_->removeEventFilter(this);
  container_ = container;
  // Only what this assistant hides is shown again on closing; views the window keeps hidden
  // for its own reasons stay hidden.
  hidden_.clear();
  for (QWidget* child : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // Children already hidden are not recorded, so closeView() cannot bring them up by mistake.
    if (child == own || child->isHidden()) continue;
    child->hide();
    hidden_.emplace_back(child);
  }
  // Changing the parent hides a widget, so show() has to follow; raise() then puts it above its
  // siblings.
  own->setParent(container);
  own->setGeometry(container->rect());
  container->installEventFilter(this);
  own->show();
  own->raise();
  next_->setFocus();
}

void VLSetupViewController::closeView() {
  // A second click or Escape during the fade returns here, so neither a second animation nor a
  // second call to the owner can follow.
  if (closing_) return;
  closing_ = true;
  // The window's own views return before the fade begins, so they come through as the assistant
  // turns transparent. Those deleted in the meantime are skipped.
  for (const auto& child : hidden_)
    if (child) child->show();
  hidden_.clear();
  QWidget* own = view();
  auto* effect = new QGraphicsOpacityEffect(own);
  effect->setOpacity(1.0);
  own->setGraphicsEffect(effect);
  fade_ = new QPropertyAnimation(effect, "opacity", this);
  fade_->setDuration(kFadeMilliseconds);
  // Ease in, ease out: the standard timing curve, the cubic Bézier through (0.42, 0) and (0.58, 1).
  QEasingCurve easeInEaseOut(QEasingCurve::BezierSpline);
  easeInEaseOut.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
  fade_->setEasingCurve(easeInEaseOut);
  fade_->setEndValue(0.0);
  connect(fade_, &QPropertyAnimation::finished, this, &VLSetupViewController::didClose);
  fade_->start(QAbstractAnimation::DeleteWhenStopped);
}

// Jumping to the end stops an animation and emits finished, so the usual handlers run at once. The
// fade comes last because didClose() may let the owner delete this object.
void VLSetupViewController::finishAnimations() {
  if (slide_) slide_->setCurrentTime(slide_->totalDuration());
  if (fade_) fade_->setCurrentTime(fade_->duration());
}

// Detaching the view leaves it without a parent, which is how the destructor knows that it has to
// delete it. The callback is copied before the call, because the owner may destroy this object,
// and onClose with it, while it runs.
void VLSetupViewController::didClose() {
  if (container_) container_->removeEventFilter(this);
  if (isViewLoaded()) {
    view()->hide();
    view()->setParent(nullptr);
  }
  container_ = nullptr;
  // The owner may drop the assistant in here; nothing of it is touched afterwards.
  if (auto close = onClose) close();
}

// Direction +1 brings the page in from the right, -1 from the left, and 0 places it directly. In a
// container 600 wide, +1 starts the new page at x = 600 and sends the old one to -600. An index
// out of range changes nothing.
void VLSetupViewController::showPage(long index, int direction) {
  view();
  const auto views = pageViews();
  if (index < 0 || index >= static_cast<long>(views.size())) return;
  QWidget* page = views[static_cast<std::size_t>(index)];
  if (!page->isHidden()) return;  // already in the container
  // Ends a running slide first. Its handler hides the page that was leaving and clears slide_, so
  // two slides do not overlap.
  if (slide_) slide_->setCurrentTime(slide_->totalDuration());
  const QRect bounds = pageContainer_->rect();
  const int width = bounds.width();
  // Guarded pointers let the finished handler find out that the old page is gone.
  QPointer<QWidget> previous = shownView_;
  page->setGeometry(bounds.translated(direction * width, 0));
  page->show();
  page->raise();
  shownView_ = page;
  if (direction == 0) {
    page->setGeometry(bounds);
    if (previous && previous != page) previous->hide();
    return;
  }
  auto* group = new QParallelAnimationGroup(this);
  auto* in = new QPropertyAnimation(page, "geometry", group);
  // No start value is given, so the movement begins from the geometry set above, just outside the
  // container.
  in->setDuration(kSlideMilliseconds);
  in->setEasingCurve(QEasingCurve::Linear);
  in->setEndValue(bounds);
  group->addAnimation(in);
  if (previous && previous != page) {
    auto* out = new QPropertyAnimation(previous.data(), "geometry", group);
    out->setDuration(kSlideMilliseconds);
    out->setEasingCurve(QEasingCurve::Linear);
    out->setEndValue(bounds.translated(-direction * width, 0));
    group->addAnimation(out);
  }
  // Hiding the old page is more than tidiness: showPage() refuses a page that is not hidden, so
  // going back to it would fail.
  connect(group, &QAbstractAnimation::finished, this, [this, previous, page] {
    if (previous && previous != page) previous->hide();
    // The container may have changed size while the page slid in.
    slide_ = nullptr;
    page->setGeometry(pageContainer_->rect());
  });
  // Set before the start, so that resizes and drops already see a slide in progress.
  slide_ = group;
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

void VLSetupViewController::nextPage() {
  // Index 1 is the page with the choice. Replacing needs confirmed_ before the tour goes on.
  // Accepting the warning sets that flag and leaves the page where it is, so Next then passes this
  // test.
  if (page_ == 1 && replaceFiles() && !confirmed_) {
    showReplaceFilesConfirmation();
    return;
  }
  // The index moves before showPage() and the signal, so listeners and updateControls() read the
  // new page number. On the last page the method falls through to closing.
  if (page_ + 1 < static_cast<long>(pageCount())) {
    ++page_;
    showPage(page_, +1);
    emit pageChanged();
    updateControls();
    return;
  }
  closeView();
}

// page_ is tested before it is lowered: going from 2 to 1 withdraws the confirmation, going from 1
// to 0 keeps it. On the first page nothing happens.
void VLSetupViewController::previousPage() {
  // Coming back to the choice from a later page asks for the confirmation again.
  if (page_ > 1) confirmed_ = false;
  if (page_ > 0) {
    --page_;
    showPage(page_, -1);
    emit pageChanged();
    updateControls();
  }
}

// With the output folder stored, picking replace sets it pending and withdraws the confirmation.
// With replace already stored, picking it again just drops a pending value. The other options need
// no warning and are written directly.
void VLSetupViewController::selectOutputOption(std::int64_t tag) {
  if (tag == output::kReplaceOriginals) {
    // Stored only once the warning is accepted; an earlier acceptance covered an earlier choice.
    if (outputOption(*defaults_) != output::kReplaceOriginals) {
      confirmed_ = false;
      pendingOption_ = tag;
    } else {
      pendingOption_.reset();
    }
    emit outputChoiceChanged();
    updateControls();
    return;
  }
  // Cleared before the write, since shownOption() would otherwise go on returning the pending
  // value instead of the stored one.
  pendingOption_.reset();
  writeOutputOption(*defaults_, tag);
}

// The controls are refreshed whatever the dialog's outcome; they read the stored bookmark again,
// so an unchanged folder simply shows as before.
void VLSetupViewController::selectBackupLocation() {
  chooseFolderBookmark(view(), *defaults_, output::kBackupFolderKey, tr("Choose Backup Folder"));
  updateControls();
}

void VLSetupViewController::selectOutputLocation() {
  chooseFolderBookmark(view(), *defaults_, output::kOutputFolderKey, tr("Choose Output Folder"));
  updateControls();
}

void VLSetupViewController::showReplaceFilesConfirmation() {
  // One sheet at a time: pressing Next again while it is open opens no second one.
  if (confirmation_) return;
  auto* sheet = new VLConfirmReplaceOriginalsWindowController(std::nullopt, this);
  confirmation_ = sheet;
  // The callbacks hold a guarded pointer, so a sheet answered after the controller is gone does
  // nothing.
  QPointer<VLSetupViewController> self(this);
  sheet->onAccept = [self] {
    if (!self) return;
    self->confirmed_ = true;
    // No pending choice means replacing was stored before the warning came up; then the flag is
    // enough and nothing is written.
    if (self->pendingOption_) {
      self->pendingOption_.reset();
      writeOutputOption(*self->defaults_, output::kReplaceOriginals);
    }
    // The callback is stored in the sheet itself, so the sheet is deleted later, from the event
    // loop, and not while its own code is still running. Clearing confirmation_ permits a new
    // sheet.
    if (self->confirmation_) self->confirmation_->deleteLater();
    self->confirmation_ = nullptr;
  };
  sheet->onCancel = [self] {
    if (!self) return;
    if (self->confirmation_) self->confirmation_->deleteLater();
    self->confirmation_ = nullptr;
    // Declined: the page goes back to what is stored, not a choice that was never taken.
    if (self->pendingOption_) {
      // With the pending value gone, shownOption() falls back to the stored option and
      // updateControls() ticks that button again. The defaults were not touched, so there is
      // nothing to undo in them.
      self->pendingOption_.reset();
      emit self->outputChoiceChanged();
      self->updateControls();
    }
  };
  sheet->showInWindow(view()->window());
}

}  // namespace vl::ui
