/*
 * Builds the preferences pane, a section list beside a stack of pages, and the smaller first-run
 * output pane. Both take a PreferenceServices bundle whose gaps are filled at construction, create
 * their widgets in loadView and put the stored values into them in viewDidLoad. The defaults store
 * is the one source of truth: a control writes to it, and the radio buttons and folder fields are
 * set again by reading it back. Changes of the output option come back through
 * VLOutputOptionNotifier, so a pane follows choices made elsewhere. Replacing the originals takes
 * a detour through a confirmation sheet, of which each pane holds at most one.
 */
#include <vlui/Preferences.h>

#include <vlui/AnalyticsClient.h>
#include <vlui/Colors.h>
#include <vlui/Fonts.h>
#include <vlui/PopupButton.h>
#include <vlui/Links.h>
#include <vlui/OutputSettings.h>
#include <vlui/RoundedButton.h>
#include <vlui/Utilities.h>
#include <vlui/WebServices.h>

#include <vlpipeline/NotificationCenter.h>
#include <vlpipeline/ProcessorCount.h>
#include <vlpipeline/UserDefaults.h>
#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace vl::ui {

namespace {

// Works on its own copy and fills only what the caller left empty, so a caller can put in its own
// store, processor count or paths. After this the panes dereference defaults and call infoString
// without a check. The callbacks checkpointSummary, resetAllCheckpoints, cannotOpen and
// showFilesPanel get no default here, which is why each is tested before it is called.
PreferenceServices withDefaults(PreferenceServices services) {
  if (!services.defaults) services.defaults = vl::pipeline::UserDefaults::standard();
  // Zero or less counts as "not given"; a positive count is kept even where it differs from the
  // machine's.
  if (services.processorCount <= 0) services.processorCount = static_cast<int>(vl::pipeline::usableProcessorCount());
  if (!services.logPage)
    services.logPage = [](const std::optional<QString>& page) {
      BRVVLAnalyticsClient::sharedClient().logPage(page ? std::optional<std::string>(page->toStdString()) : std::nullopt);
    };
  if (!services.infoString)
    services.infoString = [](const char* key) {
      // Without a main bundle each key reads as an empty string, which the address checks further
      // down refuse.
      const auto bundle = vl::bundle::Bundle::main();
      return bundle ? QString::fromStdString(bundle->infoDictionary().stringAt(key)) : QString();
    };
  // The generic locations carry no application name, so the application's own folder is added by
  // hand.
  if (services.settingsPath.isEmpty())
    services.settingsPath =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Velmora/Velmora.conf");
  if (services.logFolder.isEmpty())
    services.logFolder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Velmora/Logs");
  return services;
}

// Both panes read and store the choice through this pair of functions under one key. Given the
// same defaults, a choice stored in one pane is what the other shows when it next loads.
bool usageDataEnabled(const PreferenceServices& services) {
  return userDefaultsPreferences(services.defaults)->boolean("CollectDataEnabled");
}

void setUsageDataEnabled(const PreferenceServices& services, bool collect) {
  auto preferences = userDefaultsPreferences(services.defaults);
  preferences->setBoolean("CollectDataEnabled", collect);
  preferences->synchronize();
}

// The privacy page of the information dictionary; only a web address is opened.
bool openPrivacyPage(const PreferenceServices& services) {
  const QUrl url(services.infoString("BRVPrivacyURL"), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
    vl::log::error("No usable privacy policy address in the information dictionary");
    return false;
  }
  return openURL(url);
}

// Replacing the originals is stored only once the warning is accepted; cancelling leaves the
// stored choice, which `reselect` shows again.
void confirmReplacingOriginals(QObject* owner, QPointer<VLConfirmReplaceOriginalsWindowController>& holder,
                               QWidget* window, std::shared_ptr<vl::pipeline::UserDefaults> defaults,
                               std::function<void()> reselect) {
  // One sheet at a time: a second click on the replace option while the question is open changes
  // nothing. The holder is a QPointer, so it also reads as null once the sheet has been destroyed
  // some other way.
  if (holder) return;
  auto* sheet = new VLConfirmReplaceOriginalsWindowController(std::nullopt, owner);
  holder = sheet;
  QPointer<QObject> alive(owner);
  // The holder is captured by reference and must therefore be a member of the owner; the alive
  // test comes first because that reference dangles once the owner is gone. The sheet is removed
  // with deleteLater because drop runs inside one of the sheet's own callbacks, and deleting it at
  // once would destroy the function object that is still running.
  auto drop = [alive, &holder] {
    if (!alive) return;
    if (holder) holder->deleteLater();
    holder = nullptr;
  };
  // Only the store is written here. The pane's controls are brought up to date by its handler for
  // the notifier's signal, not by this callback.
  sheet->onAccept = [alive, drop, defaults] {
    if (!alive) return;
    writeOutputOption(*defaults, output::kReplaceOriginals);
    drop();
  };
  // The click has already moved the mark to the replace button, so the radio group disagrees with
  // the store until reselect puts the mark back.
  sheet->onCancel = [alive, drop, reselect] {
    if (!alive) return;
    reselect();
    drop();
  };
  sheet->showInWindow(window);
}

// The button ids are the stored option values themselves. That lets callers write the id from a
// click straight to the store and find the button for a stored value with button(). No button is
// checked here; selectStoredOutputOption does that later, and a stored value without a button
// leaves the marks as they are.
QButtonGroup* outputOptionRadios(QWidget* parent, QVBoxLayout* layout) {
  auto* group = new QButtonGroup(parent);
  const std::pair<std::int64_t, QString> options[] = {
      {output::kOutputFolder, QObject::tr("Save processed files in the output folder")},
      {output::kNextToInput, QObject::tr("Save processed files next to the input files")},
      {output::kReplaceOriginals, QObject::tr("Replace the original files (originals go to the backup folder)")},
  };
  for (const auto& [tag, text] : options) {
    auto* radio = new QRadioButton(text, parent);
    radio->setObjectName(QStringLiteral("outputOption%1").arg(tag));
    group->addButton(radio, static_cast<int>(tag));
    layout->addWidget(radio);
  }
  return group;
}

QLabel* sectionTitle(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(jostFont(JostFace::Semi, 17));
  return label;
}

// Goes from key to stored bookmark to path. If the key has no value or the bookmark does not
// resolve to a folder, the result is an empty string and the field is shown empty.
QString folderText(const vl::pipeline::UserDefaults& defaults, const char* key) {
  const auto bookmark = defaults.stringForKey(key);
  const auto folder = bookmark ? urlForBookmark(QString::fromStdString(*bookmark)) : std::nullopt;
  return folder ? *folder : QString();
}

// A folder field shows its path whole where it fits; a longer one loses its middle to "…"
// (a line edit alone showed its end and cut the start without a mark). The whole path is the
// field's tooltip and its "path" property; the field follows its width.
class PathFieldElider : public QObject {
 public:
  using QObject::QObject;
  // Starts from the "path" property, never from the field's text: that text may already be
  // shortened, and shortening it again would lose more of the path and could not grow back when
  // the field gets wider.
  static void apply(QLineEdit* field) {
    const QString path = field->property("path").toString();
    QString shown = path;
    // Until the layout has given the field its width, the path stands as it is.
    if (field->isVisible()) {
      // A content rectangle 200 pixels wide without text margins leaves 192 for the text. A field
      // narrower than the 8 pixels taken off gives a negative room, which is raised to 0 before
      // the text is shortened.
      const int room = field->contentsRect().width() - field->textMargins().left() - field->textMargins().right() - 8;
      shown = field->fontMetrics().elidedText(path, Qt::ElideMiddle, std::max(room, 0));
    }
    // An unchanged text is not set again, so a resize that makes no difference leaves the field's
    // text alone. The cursor goes to the start because setText leaves it at the end, which would
    // scroll a long text to its tail.
    if (field->text() != shown) field->setText(shown);
    field->setCursorPosition(0);
  }

 protected:
  // Show matters as much as Resize: a path set before the field is visible was left whole, and
  // this is where it is first fitted. The event is only observed and is passed on, so the field
  // still handles it itself.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
      if (auto* field = qobject_cast<QLineEdit*>(watched)) apply(field);
    return QObject::eventFilter(watched, event);
  }
};

// The property must be set before apply, which reads the path from there. Code that sets the
// field's text directly would be overruled at the next resize.
void showPath(QLineEdit* field, const QString& path) {
  field->setProperty("path", path);
  field->setToolTip(path);
  PathFieldElider::apply(field);
}

struct Section {
  const char* identifier;
  const char* title;
};
// The order is that of the pages added in loadView, since a row number in the list is used as a
// page index in the stack. The titles are only marked for translation here; categories() looks the
// translation up when it is called.
constexpr Section kSections[] = {
    {"personalize", QT_TRANSLATE_NOOP("Preferences", "Personalize")},
    {"output folder", QT_TRANSLATE_NOOP("Preferences", "Output Location")},
    {"file format", QT_TRANSLATE_NOOP("Preferences", "Output File Format")},
    {"processor", QT_TRANSLATE_NOOP("Preferences", "Processor Load")},
    {"debug", QT_TRANSLATE_NOOP("Preferences", "Debug")},
};
// Debug has to stay the last entry: categories() hides it by stopping just before this index,
// giving four titles without the support section and five with it.
constexpr int kDebugSection = 4;

}  // namespace

// ---- Section list ----

VLPreferencesTableView::VLPreferencesTableView(QWidget* parent) : QTableView(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setShowGrid(false);
  horizontalHeader()->hide();
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  // setItemDelegate does not take ownership, so the table is made the parent and the delegate goes
  // with it.
  setItemDelegate(new VLPreferencesCell(this));
  viewport()->setAutoFillBackground(false);
  // The selection is painted by the table alone, never by the style's row highlight.
  QPalette palette = this->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    palette.setColor(group, QPalette::Highlight, Qt::transparent);
  setPalette(palette);
}

// The selected row's rectangle, flush with the left edge, with one pixel free above and below and
// two on the right. A row 230 by 40 at y = 80 gives x = 0, y = 81 and a size of 228 by 38. A
// missing model or a row outside it gives an empty rectangle, which paints nothing.
QRect VLPreferencesTableView::selectionRect(int row) const {
  if (!model() || row < 0 || row >= model()->rowCount()) return {};
  const QRect rowRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row));
  return rowRect.adjusted(1, 1, -1, -1).translated(-1, 0);
}

void VLPreferencesTableView::paintEvent(QPaintEvent* event) {
  // The selection goes first so that the titles, drawn by the base class, land on top of it. The
  // block also ends the painter before the base class opens its own on the same viewport; two
  // active painters on one widget are not allowed.
  if (selectionModel()) {
    QPainter painter(viewport());
    for (const QModelIndex& index : selectionModel()->selectedRows())
      painter.fillRect(selectionRect(index.row()), VLColors::boxViewBackgroundColor());
  }
  QTableView::paintEvent(event);
}

QFont VLPreferencesCell::titleFont() { return fontNamed(QStringLiteral("Jost-Medium"), 15); }

// For a cell 230 by 40 at the origin this gives x = 20, y = 11 and a width of 190. The 20 pixels
// on each side are the 40 that sizeHint adds to the text's width, so change them together.
QRectF VLPreferencesCell::titleRectForBounds(const QRectF& bounds) {
  return bounds.adjusted(20, 6, -20, 0).translated(0, 5);
}

// Only the top left corner of the base frame counts; the size comes from the title, widened by 4
// on each side and 2 above and below. A title of 100 by 18 at (10, 10) gives a frame of 108 by 22
// at (6, 8), and the inset paint uses outside a table takes it back to exactly the title's
// rectangle. A null frame is returned unchanged.
QRectF VLPreferencesCell::expansionFrame(const QRectF& baseFrame, const QSizeF& titleSize) {
  if (baseFrame.isNull()) return baseFrame;
  return QRectF(baseFrame.topLeft(), titleSize).adjusted(-4, -2, 4, 2);
}

void VLPreferencesCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The table paints the selection; the cell draws only its title.
  const bool inTable = qobject_cast<const QTableView*>(option.widget) != nullptr;
  const QRectF rect = inTable ? titleRectForBounds(option.rect) : QRectF(option.rect).adjusted(4, 2, -4, -2);
  const QFont font = titleFont();
  const QString title = QFontMetrics(font).elidedText(index.data().toString(), Qt::ElideRight, int(rect.width()));
  painter->save();
  painter->setFont(font);
  painter->setPen(VLColors::defaultTextColor());
  painter->drawText(rect, Qt::AlignLeft | Qt::AlignTop, title);
  // With the style's highlight made transparent, this dotted frame is the cell's own mark of the
  // current row. It also asks whether the widget itself has the keyboard, so it goes when focus
  // moves elsewhere.
  if (option.state & QStyle::State_HasFocus && option.widget && option.widget->hasFocus()) {
    painter->setPen(QPen(VLColors::defaultTextColor(), 1, Qt::DotLine));
    painter->drawRect(QRectF(option.rect).adjusted(2, 2, -3, -3));
  }
  painter->restore();
}

// Never narrower than the space on offer, and wide enough for the whole title plus its margins.
// The height is the same constant the table uses for its fixed rows.
QSize VLPreferencesCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QSize text = QFontMetrics(titleFont()).size(Qt::TextSingleLine, index.data().toString());
  return QSize(std::max(option.rect.width(), text.width() + 40), VLPreferencesTableView::kRowHeight);
}

// ---- Side by side ----

void VLSideBySideLayoutView::layoutViews() {
  const QRect bounds = rect();
  const int split = bounds.width() / 2;
  if (leftView) leftView->setGeometry(QRect(bounds.left(), bounds.top(), split - 5, bounds.height()));
  if (rightView)
    rightView->setGeometry(QRect(bounds.left() + split + 5, bounds.top(), bounds.width() - split - 5, bounds.height()));
}

void VLSideBySideLayoutView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutViews();
}

// ---- Folder drop target ----

VLPreferencesFolderDragView::VLPreferencesFolderDragView(std::shared_ptr<vl::pipeline::UserDefaults> defaults,
                                                         QWidget* parent)
    : QWidget(parent), defaults_(std::move(defaults)) {
  setAcceptDrops(true);
}

// The first local folder in the list wins; files and remote addresses before it are passed over,
// so a mixed selection still works. The path comes back absolute and cleaned, for example
// "/music/out" for "/music/out/".
std::optional<QString> VLPreferencesFolderDragView::firstDirectory(const QMimeData* data) {
  if (!data || !data->hasUrls()) return std::nullopt;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (QFileInfo(path).isDir()) return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  }
  return std::nullopt;
}

// Says whether the drag can be taken and, if so, tints the field as a sign. Without a field there
// is nothing to tint, but the folder is still welcome.
bool VLPreferencesFolderDragView::draggingEntered(const QMimeData* data) {
  if (!firstDirectory(data)) return false;
  if (!folderField) return true;
  // The palette is saved only if none is held yet. Were draggingEntered to run twice with no exit
  // between, a second save would keep the tinted colours as the field's own.
  if (!fieldPalette_) fieldPalette_ = folderField->palette();
  // A light grey field, with dark text on it so the path stays readable during the drag.
  QPalette tinted = *fieldPalette_;
  tinted.setColor(QPalette::Base, QColor::fromRgbF(0.85f, 0.85f, 0.85f, 1.0f));
  tinted.setColor(QPalette::Text, Qt::black);
  folderField->setPalette(tinted);
  return true;
}

void VLPreferencesFolderDragView::draggingExited() {
  // The field goes back to its own colours (the theme's), not to a white that hid its light text.
  if (folderField && fieldPalette_) folderField->setPalette(*fieldPalette_);
  // Forgetting the saved palette makes the next drag take the field's colours as they are then,
  // for example after a change of theme. With nothing saved the whole method has no effect, so a
  // drop may call it unconditionally.
  fieldPalette_.reset();
}

// Qt sends no leave event after a drop, so the tint has to be taken off here, before the early
// return for a drop without a folder. The store is written before onFolderDropped is called,
// because the preferences pane answers that call by reading the folder back from the store.
bool VLPreferencesFolderDragView::performDragOperation(const QMimeData* data) {
  draggingExited();
  const auto folder = firstDirectory(data);
  // A drop without a folder stores nothing and is reported as not done: telling the drag's source
  // that a drop which did nothing was done would report a failure as a success.
  if (!folder) return false;
  storeFolderBookmark(*defaults_, output::kOutputFolderKey, *folder);
  if (onFolderDropped) onFolderDropped();
  return true;
}

// Ignoring the event here refuses the whole drag: Qt then delivers no drop to this widget.
void VLPreferencesFolderDragView::dragEnterEvent(QDragEnterEvent* event) {
  if (draggingEntered(event->mimeData()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void VLPreferencesFolderDragView::dragLeaveEvent(QDragLeaveEvent* event) {
  draggingExited();
  QWidget::dragLeaveEvent(event);
}

void VLPreferencesFolderDragView::dropEvent(QDropEvent* event) {
  if (performDragOperation(event->mimeData()))
    event->acceptProposedAction();
  else
    event->ignore();
}

// ---- Preferences pane ----

const char* VLPreferencesViewController::kCheckpointPassedNotification = "BRVCheckpointWasPassedNotification";

VLPreferencesViewController::VLPreferencesViewController(PreferenceServices services, QObject* parent)
    : VLViewController(parent), services_(withDefaults(std::move(services))) {}

// The notification centre's observer is not a Qt connection, so it has to be removed by hand; it
// is unset if viewDidLoad never ran. An open sheet is deleted here, not left to the parent's
// destructor, because its callbacks refer to confirmation_, which would be gone by then.
VLPreferencesViewController::~VLPreferencesViewController() {
  QObject::disconnect(notifierConnection_);
  if (checkpointObserver_) vl::pipeline::NotificationCenter::defaultCenter().removeObserver(checkpointObserver_);
  if (confirmation_) delete confirmation_.data();
}

// The number of titles becomes the number of rows in the list, and selectSectionWithIdentifier
// uses that number to tell whether the Debug page can be reached.
QStringList VLPreferencesViewController::categories() const {
  QStringList titles;
  const int count = showsSupportSection_ ? kDebugSection + 1 : kDebugSection;
  for (int i = 0; i < count; ++i) titles << QCoreApplication::translate("Preferences", kSections[i].title);
  return titles;
}

void VLPreferencesViewController::setShowsHiddenPreferences(bool shows) { showsHiddenPreferences_ = shows; }

// Works before the view is loaded too: the flag is kept, rebuildCategories returns early without a
// model, and viewDidLoad builds the list from the flag. Setting the same value again emits no
// signal.
void VLPreferencesViewController::setShowsSupportSection(bool shows) {
  if (shows == showsSupportSection_) return;
  showsSupportSection_ = shows;
  rebuildCategories();
  emit categoriesChanged();
}

bool VLPreferencesViewController::canCollectUsageData() const { return usageDataEnabled(services_); }
// The store is written directly because the check box may not exist yet. Where it does and its
// state changes, its toggled signal stores the same value once more.
void VLPreferencesViewController::setCanCollectUsageData(bool collect) {
  setUsageDataEnabled(services_, collect);
  if (usageData_) usageData_->setChecked(collect);
}
bool VLPreferencesViewController::usesSpecificFolder() const {
  return outputOption(*services_.defaults) == output::kOutputFolder;
}
bool VLPreferencesViewController::replacesOriginalFiles() const {
  return outputOption(*services_.defaults) == output::kReplaceOriginals;
}

QWidget* VLPreferencesViewController::loadView() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("preferencesView"));
  auto* layout = new QHBoxLayout(view);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(20);

  auto* container = new VLPreferencesTableContainerView(view);
  container->setObjectName(QStringLiteral("categoriesContainer"));
  auto* containerLayout = new QVBoxLayout(container);
  containerLayout->setContentsMargins(0, 0, 0, 0);
  tableView_ = new VLPreferencesTableView(container);
  tableView_->setObjectName(QStringLiteral("categories"));
  // setModel does not take ownership, so the table is the parent. It also creates the selection
  // model that viewDidLoad connects to; giving the table another model later would leave that
  // connection on the old one.
  categoryModel_ = new QStandardItemModel(0, 1, tableView_);
  tableView_->setModel(categoryModel_);
  containerLayout->addWidget(tableView_);
  container->setFixedWidth(230);
  layout->addWidget(container);

  tabView_ = new QStackedWidget(view);
  tabView_->setObjectName(QStringLiteral("tabView"));
  // The pages follow the order of kSections. A page added or moved here without the same change
  // there would open under the wrong title.
  tabView_->addWidget(makePersonalizePage());
  tabView_->addWidget(makeOutputPage());
  tabView_->addWidget(makeFormatPage());
  tabView_->addWidget(makeProcessorPage());
  tabView_->addWidget(makeDebugPage());
  layout->addWidget(tabView_, 1);
  return view;
}

QWidget* VLPreferencesViewController::makePersonalizePage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("personalize"));
  auto* l = new QVBoxLayout(page);
  l->addWidget(sectionTitle(tr("Personalize"), page));
  usageData_ = new QCheckBox(tr("Send anonymous usage data to help improve Velmora"), page);
  usageData_->setObjectName(QStringLiteral("usageDataCheckBox"));
  connect(usageData_, &QCheckBox::toggled, this, [this](bool on) { setUsageDataEnabled(services_, on); });
  l->addWidget(usageData_);
  // The href is only a name that makes the text a link. The label does not open links itself, so
  // linkActivated arrives here and the real address is looked up in the information dictionary.
  auto* privacy = new QLabel(QStringLiteral("<a href=\"privacy\">%1</a>").arg(tr("Privacy Policy")), page);
  privacy->setObjectName(QStringLiteral("privacyPolicyField"));
  privacy->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  privacy->setFocusPolicy(Qt::StrongFocus);
  connect(privacy, &QLabel::linkActivated, this, [this] { visitPrivacyPolicyPage(); });
  l->addWidget(privacy);
  l->addSpacing(10);
  l->addWidget(sectionTitle(tr("Achievements"), page));
  checkpointSummary_ = new QTextEdit(page);
  checkpointSummary_->setObjectName(QStringLiteral("checkpointSummaryTextView"));
  checkpointSummary_->setReadOnly(true);
  checkpointSummary_->setTabChangesFocus(true);
  // Read as part of the page, in its font: no box, no field background, as tall as its text.
  checkpointSummary_->setFrameShape(QFrame::NoFrame);
  checkpointSummary_->viewport()->setAutoFillBackground(false);
  checkpointSummary_->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
  checkpointSummary_->setFont(jostFont(JostFace::Book, 14));
  checkpointSummary_->document()->setDocumentMargin(0);
  checkpointSummary_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  checkpointSummary_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  checkpointSummary_->setFixedHeight(110);
  l->addWidget(checkpointSummary_);
  auto* buttons = new QHBoxLayout;
  auto* reset = new VLRoundedButton(tr("Reset Achievements"), page);
  reset->setObjectName(QStringLiteral("resetCheckpointsButton"));
  connect(reset, &QAbstractButton::clicked, this, &VLPreferencesViewController::resetCheckpoints);
  auto* contact = new VLRoundedButton(tr("Contact Us"), page);
  contact->setObjectName(QStringLiteral("contactUsButton"));
  connect(contact, &QAbstractButton::clicked, this, [this] { contactUs(); });
  buttons->addWidget(reset);
  buttons->addStretch();
  buttons->addWidget(contact);
  l->addLayout(buttons);
  l->addStretch(1);
  return page;
}

QWidget* VLPreferencesViewController::makeOutputPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("output folder"));
  auto* l = new QVBoxLayout(page);
  l->addWidget(sectionTitle(tr("Output Location"), page));
  outputOptions_ = outputOptionRadios(page, l);
  // idClicked reports the user's clicks only. Checking a button from code, as
  // selectStoredOutputOption does, therefore never stores anything or opens the confirmation
  // again.
  connect(outputOptions_, &QButtonGroup::idClicked, this, [this](int id) { takeOutputOptionFromSender(id); });
  auto* mirror = new QCheckBox(tr("Recreate the input folders inside the output folder"), page);
  mirror->setObjectName(QStringLiteral("mirrorInputFoldersCheckBox"));
  // The setting may be held as a number or as the text "true", and both are read; changes are
  // always stored as 1 or 0. The box is set before its signal is connected, so building the page
  // writes nothing.
  mirror->setChecked(services_.defaults->integerForKey("mirror input folders") != 0 ||
                     services_.defaults->stringForKey("mirror input folders") == std::optional<std::string>("true"));
  connect(mirror, &QCheckBox::toggled, this, [this](bool on) {
    services_.defaults->setInteger("mirror input folders", on ? 1 : 0);
    services_.defaults->synchronize();
  });
  l->addWidget(mirror);
  l->addSpacing(10);

  auto* sides = new VLSideBySideLayoutView(page);
  sides->setObjectName(QStringLiteral("folderColumns"));
  sides->setMinimumHeight(110);
  // Builds either column; they differ in names, button action and the member that receives the
  // field. Only the output column is a drop target, the backup column being a plain widget.
  auto folderBox = [this, sides](bool backup) {
    QWidget* box = backup ? new QWidget(sides) : new VLPreferencesFolderDragView(services_.defaults, sides);
    auto* bl = new QVBoxLayout(box);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->addWidget(new QLabel(backup ? tr("Backup folder") : tr("Output folder (drop a folder here)"), box));
    auto* field = new QLineEdit(box);
    field->setObjectName(backup ? QStringLiteral("backupFolderField") : QStringLiteral("outputFolderField"));
    field->setReadOnly(true);
    field->setFocusPolicy(Qt::ClickFocus);
    // The filter is a child of the field it watches, so the two go away together.
    field->installEventFilter(new PathFieldElider(field));
    bl->addWidget(field);
    auto* choose = new VLRoundedButton(tr("Choose…"), box);
    choose->setObjectName(backup ? QStringLiteral("chooseBackupFolderButton") : QStringLiteral("chooseOutputFolderButton"));
    connect(choose, &QAbstractButton::clicked, this,
            backup ? &VLPreferencesViewController::chooseBackupFolder : &VLPreferencesViewController::chooseOutputFolder);
    bl->addWidget(choose, 0, Qt::AlignLeft);
    (backup ? backupFolderField_ : outputFolderField_) = field;
    return box;
  };
  sides->leftView = folderBox(false);
  sides->rightView = folderBox(true);
  // The cast holds because folderBox(false) creates a VLPreferencesFolderDragView; it has to
  // change if that choice does.
  dragView_ = static_cast<VLPreferencesFolderDragView*>(sides->leftView.data());
  dragView_->setObjectName(QStringLiteral("folderDragView"));
  dragView_->folderField = outputFolderField_;
  dragView_->onFolderDropped = [this] { updateFolderFields(); };
  l->addWidget(sides);
  l->addStretch();
  return page;
}

QWidget* VLPreferencesViewController::makeFormatPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("file format"));
  auto* l = new QVBoxLayout(page);
  l->addWidget(sectionTitle(tr("Output File Format"), page));
  outputFormats_ = new QButtonGroup(page);
  // What each format writes, as the recorders write it: the bit depth and sample rate of the
  // input where the format has them, the bit rates of the compressed ones.
  const QString keeps = tr("Uncompressed. The input's bit depth (at least 16 bits) and sample rate.");
  const QString lossless = tr("Lossless, smaller than WAV. The input's bit depth (16 or 24 bits) and sample rate.");
  const QString rates = tr("22.05, 32, 44.1 or 48 kHz as the input has, else 44.1 kHz.");
  // The text is chosen once, when the page is built: a stored 1 gives the average bit rate, any
  // other value the constant one. A later change of the setting does not alter the label.
  const QString mp3 = services_.defaults->integerForKey("mp3 encoding") == 1
                          ? tr("About 192 kb/s (an average bit rate). ") + rates
                          : tr("320 kb/s (a constant bit rate). ") + rates;
  // The tag is both the button's id and the value stored under the format key, so existing tags
  // must keep their meaning. The order of the rows is only the order on the page and may change
  // freely.
  const struct {
    int tag;
    QString title;
    QString writes;
  } formats[] = {
      {5, tr("Same as the input file"), tr("Each file in its own format, written as told below.")},
      {0, tr("WAV"), keeps},
      {3, tr("AIFF"), keeps},
      {2, tr("Apple Lossless"), lossless},
      {4, tr("FLAC"), lossless},
      {6, tr("AAC"), tr("256 kb/s. The input's sample rate, up to 96 kHz.")},
      {1, tr("MP3"), mp3},
  };
  QPalette dim = page->palette();
  dim.setColor(QPalette::WindowText, VLColors::placeholderTextColor());
  for (const auto& format : formats) {
    auto* radio = new QRadioButton(format.title, page);
    radio->setObjectName(QStringLiteral("outputFormat%1").arg(format.tag));
    outputFormats_->addButton(radio, format.tag);
    l->addWidget(radio);
    auto* writes = new QLabel(format.writes, page);
    writes->setObjectName(QStringLiteral("outputFormat%1Description").arg(format.tag));
    writes->setWordWrap(true);
    writes->setFont(jostFont(JostFace::Book, 12));
    writes->setPalette(dim);
    writes->setContentsMargins(26, 0, 0, 6);  // under the title, past the mark
    l->addWidget(writes);
  }
  // A stored value that matches no tag leaves every button unchecked.
  if (QAbstractButton* current = outputFormats_->button(int(services_.defaults->integerForKey(output::kFormatKey))))
    current->setChecked(true);
  connect(outputFormats_, &QButtonGroup::idClicked, this, [this](int id) {
    services_.defaults->setInteger(output::kFormatKey, id);
    services_.defaults->synchronize();
  });
  outputLocationNote_ = new QLabel(tr("While processed files replace their originals, they keep the originals' format."), page);
  outputLocationNote_->setObjectName(QStringLiteral("outputLocationNoteField"));
  outputLocationNote_->setWordWrap(true);
  l->addWidget(outputLocationNote_);
  l->addStretch();
  return page;
}

QWidget* VLPreferencesViewController::makeProcessorPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("processor"));
  auto* l = new QVBoxLayout(page);
  l->addWidget(sectionTitle(tr("Processor Load"), page));
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(tr("Files processed at the same time:"), page));
  cpuPopUp_ = new VLPopupButton(page);
  cpuPopUp_->setObjectName(QStringLiteral("CPUPopUp"));
  // activated is emitted only when the user picks an entry. fillCPUPopUp clears, fills and selects
  // from code, and with currentIndexChanged each of those steps could write over the stored
  // setting.
  connect(cpuPopUp_, &QComboBox::activated, this, [this] { changeCPUCount(cpuPopUp_); });
  row->addWidget(cpuPopUp_);
  row->addStretch();
  l->addLayout(row);
  l->addStretch();
  return page;
}

QWidget* VLPreferencesViewController::makeDebugPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("debug"));
  auto* l = new QGridLayout(page);
  l->addWidget(sectionTitle(tr("Debug"), page), 0, 0, 1, 2);
  const std::pair<QString, QString> rows[] = {{tr("Settings file"), services_.settingsPath},
                                              {tr("Log folder"), services_.logFolder}};
  // Row 0 holds the title, so the settings file lands in row 1 and the log folder in row 2. The
  // loop leaves r at 3, and that empty row takes the spare height and keeps the fields at the top.
  int r = 1;
  for (const auto& [title, path] : rows) {
    l->addWidget(new QLabel(title, page), r, 0);
    auto* field = new QLineEdit(path, page);
    field->setReadOnly(true);
    field->setObjectName(r == 1 ? QStringLiteral("settingsPathField") : QStringLiteral("logFolderField"));
    l->addWidget(field, r, 1);
    ++r;
  }
  l->setRowStretch(r, 1);
  return page;
}

void VLPreferencesViewController::viewDidLoad() {
  tableView_->setShowGrid(false);
  // The rows have to exist before one can be selected below.
  rebuildCategories();
  connect(tableView_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& index) {
    // Emptying the list leaves no valid current row; ignoring that case keeps the shown page in
    // place while rebuildCategories fills the list again.
    if (index.isValid() && index.row() < tabView_->count()) {
      tabView_->setCurrentIndex(index.row());
      tabDidSelect(tabView_->currentWidget()->objectName());
    }
  });
  tableView_->selectRow(0);
  selectStoredOutputOption();
  notifierConnection_ = connect(&VLOutputOptionNotifier::shared(), &VLOutputOptionNotifier::outputOptionChanged, this,
                                &VLPreferencesViewController::outputOptionDidChange);
  // The centre knows nothing of this object's lifetime, so the observer holds a QPointer and does
  // nothing once the pane is gone.
  QPointer<VLPreferencesViewController> self(this);
  checkpointObserver_ = vl::pipeline::NotificationCenter::defaultCenter().addObserver(
      kCheckpointPassedNotification, [self](const auto&) {
        if (self) self->updateCheckpointSummary();
      });
  fillCPUPopUp();
  updateCheckpointSummary();
  // Checking the box emits toggled, which stores the value just read, so nothing changes.
  usageData_->setChecked(canCollectUsageData());
  updateFolderFields();
  // A pane opened while the originals are replaced shows the rule in force (without storing).
  const bool replacing = replacesOriginalFiles();
  for (QAbstractButton* cell : outputFormats_->buttons()) cell->setEnabled(!replacing || outputFormats_->id(cell) == 5);
  outputLocationNote_->setVisible(replacing);
}

// Refills the list while keeping the shown page where it still has a row. With Debug shown (index
// 4) and its section just hidden, only four rows remain, so the first row is selected instead. The
// stack's index can be read after the rows are cleared because clearing them does not move the
// stack.
void VLPreferencesViewController::rebuildCategories() {
  if (!categoryModel_) return;
  const QString current = selectedSectionIdentifier();
  categoryModel_->setRowCount(0);
  for (const QString& title : categories()) categoryModel_->appendRow(new QStandardItem(title));
  for (int row = 0; row < categoryModel_->rowCount(); ++row) categoryModel_->item(row)->setEditable(false);
  const int index = tabView_ ? tabView_->currentIndex() : 0;
  if (index >= 0 && index < categoryModel_->rowCount() && !current.isEmpty())
    tableView_->selectRow(index);
  else if (categoryModel_->rowCount() > 0 && tableView_->selectionModel())
    tableView_->selectRow(0);
}

// Selects the row, not the page: the change of row then moves the stack and reports the page,
// which keeps list and stack in step. view() comes first because the stack and the model are set
// in loadView. An unknown identifier changes nothing.
void VLPreferencesViewController::selectSectionWithIdentifier(const QString& identifier) {
  view();
  for (int i = 0; i < tabView_->count(); ++i) {
    if (tabView_->widget(i)->objectName() != identifier) continue;
    // The Debug tab exists only while its section is listed.
    if (i >= categoryModel_->rowCount()) return;
    tableView_->selectRow(i);
    return;
  }
}

QString VLPreferencesViewController::selectedSectionIdentifier() const {
  return tabView_ && tabView_->currentWidget() ? tabView_->currentWidget()->objectName() : QString();
}

// Personalize and Debug have no name to report, yet the call is still made, with an empty
// optional.
void VLPreferencesViewController::tabDidSelect(const QString& identifier) {
  std::optional<QString> page;
  if (identifier == QLatin1String("output folder")) page = QStringLiteral("Output Location Settings");
  else if (identifier == QLatin1String("file format")) page = QStringLiteral("Output File Format Settings");
  else if (identifier == QLatin1String("processor")) page = QStringLiteral("Processor Load Settings");
  if (services_.logPage) services_.logPage(page);
}

void VLPreferencesViewController::selectStoredOutputOption() {
  if (!outputOptions_) return;
  if (QAbstractButton* cell = outputOptions_->button(int(outputOption(*services_.defaults)))) cell->setChecked(true);
}

// Other options are stored at once, while replacing the originals waits for the sheet's answer.
// The callback holds a QPointer because the sheet may answer after the pane is gone.
void VLPreferencesViewController::takeOutputOptionFromSender(std::int64_t tag) {
  view();
  if (tag != output::kReplaceOriginals) {
    writeOutputOption(*services_.defaults, tag);
    return;
  }
  QPointer<VLPreferencesViewController> self(this);
  confirmReplacingOriginals(this, confirmation_, tabView_->window(), services_.defaults, [self] {
    if (self) self->selectStoredOutputOption();
  });
}

void VLPreferencesViewController::outputOptionDidChange() {
  emit outputChoiceChanged();
  selectStoredOutputOption();
  updateOutputFormatMatrix();
}

// Replacing the originals forces the input's own format, and this is stored, not just shown. The
// former format is not remembered: when another output option is chosen the buttons are enabled
// again, but the input's format stays selected until the user picks another. Unlike this method,
// viewDidLoad only sets the buttons and the note.
void VLPreferencesViewController::updateOutputFormatMatrix() {
  if (!outputFormats_) return;
  const bool replacing = replacesOriginalFiles();
  if (replacing) {
    services_.defaults->setInteger(output::kFormatKey, output::kInputFormat);
    services_.defaults->synchronize();
    if (QAbstractButton* cell = outputFormats_->button(int(output::kInputFormat))) cell->setChecked(true);
  }
  for (QAbstractButton* cell : outputFormats_->buttons()) cell->setEnabled(!replacing || outputFormats_->id(cell) == 5);
  outputLocationNote_->setVisible(replacing);
}

// Both fields are read back from the store, so this can be called after any change of folder.
// Fields that do not exist yet are skipped.
void VLPreferencesViewController::updateFolderFields() {
  if (outputFolderField_) showPath(outputFolderField_, folderText(*services_.defaults, output::kOutputFolderKey));
  if (backupFolderField_) showPath(backupFolderField_, folderText(*services_.defaults, output::kBackupFolderKey));
}

// The result of the choice is not looked at. If nothing new was stored, the refresh simply shows
// the stored folder again.
void VLPreferencesViewController::chooseOutputFolder() {
  chooseFolderBookmark(view(), *services_.defaults, output::kOutputFolderKey, tr("Choose Output Folder"));
  updateFolderFields();
}

void VLPreferencesViewController::chooseBackupFolder() {
  chooseFolderBookmark(view(), *services_.defaults, output::kBackupFolderKey, tr("Choose Backup Folder"));
  updateFolderFields();
}

// Entry i stands at index i - 1, hence the subtraction at the end. With 8 processors a setting of
// 0 shows 1 (index 0) and a setting of 12 shows 8 (index 7). The limit applies to what is shown;
// the stored number is left alone.
void VLPreferencesViewController::fillCPUPopUp() {
  cpuPopUp_->clear();
  const int n = services_.processorCount;
  for (int i = 1; i <= n; ++i) cpuPopUp_->addItem(QString::number(i), i);
  const std::int64_t setting = services_.defaults->integerForKey("maximum parallel tasks");
  const std::int64_t shown = std::max<std::int64_t>(1, std::min<std::int64_t>(setting, n));
  cpuPopUp_->setCurrentIndex(int(shown) - 1);
}

void VLPreferencesViewController::changeCPUCount(QObject* sender) {
  if (!cpuPopUp_ || sender != cpuPopUp_) return;
  // An entry without data reads as 0, which becomes 1, so at least one file is processed at a
  // time.
  std::int64_t count = std::min<std::int64_t>(cpuPopUp_->currentData().toLongLong(), services_.processorCount);
  if (count == 0) count = 1;
  services_.defaults->setInteger("maximum parallel tasks", count);
  services_.defaults->synchronize();
}

// Runs when the pane loads, when a checkpoint notification arrives and after a reset. Without a
// summary callback the text is emptied.
void VLPreferencesViewController::updateCheckpointSummary() {
  if (!checkpointSummary_) return;
  checkpointSummary_->setPlainText(services_.checkpointSummary ? services_.checkpointSummary() : QString());
}

void VLPreferencesViewController::resetCheckpoints() {
  if (services_.resetAllCheckpoints) services_.resetAllCheckpoints();
  updateCheckpointSummary();
}

bool VLPreferencesViewController::visitPrivacyPolicyPage() { return openPrivacyPage(services_); }

bool VLPreferencesViewController::contactUs() {
  if (openLink(Link::FeedbackMail, *services_.defaults)) return true;
  // Said as Help ▸ Email Support… says it, with the address to copy.
  if (services_.cannotOpen) services_.cannotOpen(tr("Email Support"), linkFailureText(Link::FeedbackMail, *services_.defaults));
  return false;
}

// ---- First-run output pane ----

VLOutputPaneViewController::VLOutputPaneViewController(PreferenceServices services, QObject* parent)
    : VLViewController(parent), services_(withDefaults(std::move(services))) {}

// The open sheet is deleted while confirmation_, which its callbacks refer to, still exists.
VLOutputPaneViewController::~VLOutputPaneViewController() {
  QObject::disconnect(notifierConnection_);
  if (confirmation_) delete confirmation_.data();
}

bool VLOutputPaneViewController::canCollectUsageData() const { return usageDataEnabled(services_); }
void VLOutputPaneViewController::setCanCollectUsageData(bool collect) { setUsageDataEnabled(services_, collect); }
bool VLOutputPaneViewController::usesSpecificFolder() const {
  return outputOption(*services_.defaults) == output::kOutputFolder;
}
bool VLOutputPaneViewController::replacesOriginalFiles() const {
  return outputOption(*services_.defaults) == output::kReplaceOriginals;
}

// This pane uses the same radio buttons, store keys and check box setting as the preferences pane,
// so what is chosen here is what that pane shows later. It has no fields for the chosen folders.
QWidget* VLOutputPaneViewController::loadView() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("outputPane"));
  auto* l = new QVBoxLayout(view);
  l->setContentsMargins(30, 24, 30, 24);
  l->addWidget(sectionTitle(tr("Where should processed files go?"), view));
  outputOptions_ = outputOptionRadios(view, l);
  connect(outputOptions_, &QButtonGroup::idClicked, this, [this](int id) { takeOutputOptionFromSender(id); });
  auto* folders = new QHBoxLayout;
  auto* output = new VLRoundedButton(tr("Output Folder…"), view);
  output->setObjectName(QStringLiteral("chooseOutputFolderButton"));
  connect(output, &QAbstractButton::clicked, this, &VLOutputPaneViewController::chooseOutputFolder);
  auto* backup = new VLRoundedButton(tr("Backup Folder…"), view);
  backup->setObjectName(QStringLiteral("chooseBackupFolderButton"));
  connect(backup, &QAbstractButton::clicked, this, &VLOutputPaneViewController::chooseBackupFolder);
  folders->addWidget(output);
  folders->addWidget(backup);
  folders->addStretch();
  l->addLayout(folders);
  auto* usage = new QCheckBox(tr("Send anonymous usage data to help improve Velmora"), view);
  usage->setObjectName(QStringLiteral("usageDataCheckBox"));
  // Set before the signal is connected, so showing the pane does not store a choice the user has
  // not made.
  usage->setChecked(canCollectUsageData());
  connect(usage, &QCheckBox::toggled, this, [this](bool on) { setCanCollectUsageData(on); });
  l->addWidget(usage);
  auto* privacy = new QLabel(QStringLiteral("<a href=\"privacy\">%1</a>").arg(tr("Privacy Policy")), view);
  privacy->setObjectName(QStringLiteral("privacyPolicyField"));
  connect(privacy, &QLabel::linkActivated, this, [this] { visitPrivacyPolicyPage(); });
  l->addWidget(privacy);
  l->addStretch();
  auto* buttons = new QHBoxLayout;
  auto* mail = new VLRoundedButton(tr("Write to Us"), view);
  mail->setObjectName(QStringLiteral("startEmailMessageButton"));
  connect(mail, &QAbstractButton::clicked, this, [this] { startEmailMessage(); });
  auto* done = new VLRoundedButton(tr("Done"), view);
  done->setObjectName(QStringLiteral("doneButton"));
  // This sets the button's own member and does not move the keyboard focus.
  done->hasFocus = true;
  connect(done, &QAbstractButton::clicked, this, &VLOutputPaneViewController::done);
  buttons->addWidget(mail);
  buttons->addStretch();
  buttons->addWidget(done);
  l->addLayout(buttons);
  return view;
}

void VLOutputPaneViewController::viewDidLoad() {
  selectStoredOutputOption();
  // This pane has no format buttons, so a change of the option only needs to be passed on and
  // shown in the radio buttons.
  notifierConnection_ = connect(&VLOutputOptionNotifier::shared(), &VLOutputOptionNotifier::outputOptionChanged, this,
                                [this] {
                                  emit outputChoiceChanged();
                                  selectStoredOutputOption();
                                });
}

void VLOutputPaneViewController::selectStoredOutputOption() {
  if (!outputOptions_) return;
  if (QAbstractButton* cell = outputOptions_->button(int(outputOption(*services_.defaults)))) cell->setChecked(true);
}

// Same path as in the preferences pane: only the replace option waits for the sheet, and
// cancelling it brings back the stored mark.
void VLOutputPaneViewController::takeOutputOptionFromSender(std::int64_t tag) {
  view();
  if (tag != output::kReplaceOriginals) {
    writeOutputOption(*services_.defaults, tag);
    return;
  }
  QPointer<VLOutputPaneViewController> self(this);
  confirmReplacingOriginals(this, confirmation_, view()->window(), services_.defaults, [self] {
    if (self) self->selectStoredOutputOption();
  });
}

void VLOutputPaneViewController::chooseOutputFolder() {
  chooseFolderBookmark(view(), *services_.defaults, output::kOutputFolderKey, tr("Choose Output Folder"));
}

void VLOutputPaneViewController::chooseBackupFolder() {
  chooseFolderBookmark(view(), *services_.defaults, output::kBackupFolderKey, tr("Choose Backup Folder"));
}

bool VLOutputPaneViewController::visitPrivacyPolicyPage() { return openPrivacyPage(services_); }

// Fills the version into the mail address text. It is percent-encoded before it goes in, since a
// raw space would not pass the strict parsing: "1.2 beta" becomes "1.2%20beta". The characters
// listed as exceptions go in as they are.
QUrl VLOutputPaneViewController::emailURL() const {
  QString text = services_.infoString("BRVEmailURL");
  const QString version =
      QString::fromLatin1(QUrl::toPercentEncoding(services_.infoString("CFBundleVersion"), "/!$&'()*+,;=:@"));
  text.replace(QStringLiteral("$VERSION"), version);
  const QUrl url(text, QUrl::StrictMode);
  // Only a mail message is started from here.
  if (!url.isValid() || url.scheme().toLower() != QLatin1String("mailto")) return {};
  return url;
}

bool VLOutputPaneViewController::startEmailMessage() {
  const QUrl url = emailURL();
  if (url.isEmpty()) {
    vl::log::error("No usable mail address in the information dictionary");
    return false;
  }
  return openURL(url);
}

// Nothing is stored here because each choice was stored when it was made; without a callback the
// button has no effect.
void VLOutputPaneViewController::done() {
  if (services_.showFilesPanel) services_.showFilesPanel();
}

}  // namespace vl::ui
