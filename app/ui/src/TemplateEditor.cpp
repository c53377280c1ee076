#include <vlui/TemplateEditor.h>

#include <vlpipeline/TemplateFields.h>

#include <vlui/Colors.h>
#include <vlui/FileNames.h>
#include <vlui/Fonts.h>
#include <vlui/PopupButton.h>
#include <vlui/RoundedButton.h>

#include <brvtoolkit/Desktop.h>
#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleValidator>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <qdrawutil.h>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTextEdit>
#include <QVBoxLayout>

#include <QFontMetrics>

#include <algorithm>
#include <map>
#include <cmath>

namespace vl::ui {

using vl::pipeline::VLBandSettings;
using vl::pipeline::VLMultibandSettings;
using vl::pipeline::VLTemplate;

namespace {

// A number outside the field's range is brought to its nearest end when the edit ends (Return or
// leaving the field), so the field shows what is stored instead of keeping a value that was never
// taken.
class ClampingDoubleValidator : public QDoubleValidator {
 public:
  using QDoubleValidator::QDoubleValidator;
  void fixup(QString& input) const override {
    bool ok = false;
    const double value = QLocale::c().toDouble(input.trimmed(), &ok);
    if (!ok) return;
    input = QLocale::c().toString(std::clamp(value, bottom(), top()), 'g', 12);
  }
};

class ClampingIntValidator : public QIntValidator {
 public:
  using QIntValidator::QIntValidator;
  void fixup(QString& input) const override {
    bool ok = false;
    const qlonglong value = QLocale::c().toLongLong(input.trimmed(), &ok);
    if (!ok) return;
    input = QString::number(std::clamp<qlonglong>(value, bottom(), top()));
  }
};

// While the text is outside the range, the field says so: a red frame and the allowed range.
void markRange(QLineEdit* edit, const QString& range) {
  const bool bad = !edit->text().isEmpty() && !edit->hasAcceptableInput();
  if (edit->property("outOfRange").toBool() == bad) return;
  edit->setProperty("outOfRange", bad);
  edit->setStyleSheet(bad ? QStringLiteral("QLineEdit { border: 2px solid #c62828; }") : QString());
  edit->setToolTip(bad ? VLTemplateTabController::tr("Allowed: %1").arg(range) : QString());
}

// Keeps a check box or pop-up that shows a value which cannot be changed now (a built-in
// template's, or any while a batch runs) as readable as an editable one: it still takes the
// focus and shows its value in full colour, but clicks, keys and the wheel change nothing. A
// disabled control would be dimmed to a value nobody can read.
class ReadOnlyGuard : public QObject {
 public:
  using QObject::QObject;

  static void setReadOnly(QWidget* widget, bool readOnly) {
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      edit->setReadOnly(readOnly);
      return;
    }
    widget->setProperty("readOnly", readOnly);
  }
  static bool isReadOnly(const QWidget* widget) {
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->isReadOnly();
    return widget->property("readOnly").toBool();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !isReadOnly(widget)) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
        return true;
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        // Tab still moves on; every other key would change the value.
        const int key = static_cast<QKeyEvent*>(event)->key();
        return key != Qt::Key_Tab && key != Qt::Key_Backtab;
      }
      default:
        return false;
    }
  }
};

}  // namespace

// ---- Images and painting ----

QImage templateImage(const QString& name) {
  const auto bundle = vl::bundle::Bundle::main();
  if (!bundle) return {};
  const auto path = bundle->resource(name.toStdString(), "png", "images");
  return path ? QImage(QString::fromStdString(path->string())) : QImage();
}

void VLTemplatePaneView::paintEvent(QPaintEvent*) {
  static const QImage image = templateImage(QStringLiteral("velmora background"));
  if (image.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(rect()), image, QRectF(image.rect()));
}

VLTemplateGroupPanel::VLTemplateGroupPanel(const QString& title, QWidget* parent) : QWidget(parent) {
  content_ = new QVBoxLayout(this);
  content_->setContentsMargins(18, 12, 18, 16);
  content_->setSpacing(8);
  auto* heading = new QLabel(title, this);
  heading->setObjectName(QStringLiteral("groupTitle"));
  heading->setFont(jostFont(JostFace::Medium, 14));
  content_->addWidget(heading);
}

VLTemplatePanelView::VLTemplatePanelView(QString tabViewItem, QWidget* parent)
    : QWidget(parent), tabViewItem_(std::move(tabViewItem)) {}

std::vector<QRect> VLTemplatePanelView::panelRects() const {
  std::vector<QRect> rects;
  for (const auto* group : findChildren<VLTemplateGroupPanel*>())
    if (group->isVisibleTo(this)) rects.emplace_back(group->mapTo(this, QPoint(0, 0)), group->size());
  return rects;
}

namespace {

// The first panel of a page's image: from its left edge to the first clear column of its middle
// row, full height. Drawn in nine parts so its rounded corners keep their size at any panel size.
struct PanelPicture {
  QPixmap pixmap;
  QRect source;
  int corner = 0;
};

PanelPicture panelPicture(const QString& item) {
  static std::map<QString, PanelPicture> cache;
  const auto found = cache.find(item);
  if (found != cache.end()) return found->second;
  PanelPicture picture;
  const QString name = item == QLatin1String("page1")   ? QStringLiteral("template panels 1")
                       : item == QLatin1String("page2") ? QStringLiteral("template panels 2")
                                                        : QString();
  const QImage image = name.isEmpty() ? QImage() : templateImage(name).convertToFormat(QImage::Format_ARGB32);
  if (!image.isNull()) {
    int right = 1;
    const int middle = image.height() / 2;
    while (right < image.width() && qAlpha(image.pixel(right, middle)) != 0) ++right;
    picture.pixmap = QPixmap::fromImage(image);
    picture.source = QRect(0, 0, right, image.height());
    picture.corner = std::min({16, right / 3, image.height() / 3});
  }
  cache.emplace(item, picture);
  return picture;
}

}  // namespace

void VLTemplatePanelView::paintEvent(QPaintEvent*) {
  const PanelPicture picture = panelPicture(tabViewItem_);
  if (picture.pixmap.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QMargins corners(picture.corner, picture.corner, picture.corner, picture.corner);
  for (const QRect& rect : panelRects())
    qDrawBorderPixmap(&painter, rect, corners, picture.pixmap, picture.source, corners);
}

// ---- List controller ----

std::shared_ptr<VLTemplate> VLTemplateListController::selectedObject() const {
  if (selection_ < 0 || selection_ >= static_cast<int>(arranged_.size())) return nullptr;
  return arranged_[static_cast<std::size_t>(selection_)];
}

void VLTemplateListController::setSelectionIndex(int index) {
  if (index < 0 || index >= static_cast<int>(arranged_.size())) index = -1;
  selection_ = index;
  if (onSelectionChange) onSelectionChange();
}

bool VLTemplateListController::setSelectedObject(const std::shared_ptr<VLTemplate>& t) {
  const auto it = std::find(arranged_.begin(), arranged_.end(), t);
  setSelectionIndex(it == arranged_.end() ? -1 : static_cast<int>(it - arranged_.begin()));
  return it != arranged_.end();
}

void VLTemplateListController::rearrangeObjects() {
  const auto selected = selectedObject();
  arranged_ = manager_.templates();
  vl::pipeline::VLTemplateManager::sortTemplates(arranged_);
  const auto it = std::find(arranged_.begin(), arranged_.end(), selected);
  selection_ = selected && it != arranged_.end() ? static_cast<int>(it - arranged_.begin()) : -1;
}

void VLTemplateListController::addObject(std::shared_ptr<VLTemplate> t) {
  auto list = manager_.templates();
  list.push_back(t);
  manager_.setTemplates(std::move(list));
  // The user's templates reach the disk as they change, not only at Quit: a crash or a power
  // cut later keeps them.
  manager_.saveUserTemplates();
  rearrangeObjects();
  setSelectedObject(t);
}

void VLTemplateListController::removeSelection() {
  const auto selected = selectedObject();
  if (!selected) return;
  auto list = manager_.templates();
  list.erase(std::remove(list.begin(), list.end(), selected), list.end());
  manager_.setTemplates(std::move(list));
  manager_.saveUserTemplates();
  rearrangeObjects();
  setSelectionIndex(arranged_.empty() ? -1 : std::min<int>(selection_ < 0 ? 0 : selection_, int(arranged_.size()) - 1));
}

// ---- Fields ----

struct VLTemplateTabController::Field {
  enum class Kind { Float, Integer, Boolean, Choice };
  // A named choice: the number it stores, and the stored numbers it stands for.
  struct Choice {
    QString title;
    int value = 0;
    double low = 0;
    double high = 0;
  };
  QString property;
  QString label;
  QString unit;
  QString accessibleName;
  std::vector<Choice> choices;
  Kind kind = Kind::Float;
  std::function<double(const VLTemplate&)> get;
  std::function<void(VLTemplate&, double)> set;
  double minimum = -1e6;
  double maximum = 1e6;
  // The switch (a Boolean field's property) that must be on for this value to act; empty when
  // the value always acts.
  QString switchProperty;
  QWidget* widget = nullptr;
  // Its label and unit, dimmed with it.
  std::vector<QWidget*> companions;
};

namespace {

// The item of a choice that a stored number stands for; -1 when none does.
int choiceIndex(const VLTemplateTabController::Field& field, double value) {
  for (std::size_t i = 0; i < field.choices.size(); ++i)
    if (value >= field.choices[i].low && value <= field.choices[i].high) return int(i);
  return -1;
}

QString numberText(double value, bool integer) {
  return integer ? QString::number(static_cast<long long>(std::llround(value))) : QString::number(value, 'g', 7);
}

VLBandSettings& band(VLMultibandSettings& settings, int number) { return *settings.getBand(number); }

// The editor's sheets: a title and a close button, nothing to minimise or maximise.
constexpr Qt::WindowFlags kSheetFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
// The duplicate question's text: at least this wide, and no wider than this for its sentences.
constexpr int kDuplicateTextMinimumWidth = 360;
constexpr int kDuplicateTextMaximumWidth = 560;

}  // namespace

VLTemplateTabController::VLTemplateTabController(Services services, QObject* parent)
    : VLViewController(parent),
      services_(std::move(services)),
      manager_(services_.manager ? services_.manager : &vl::pipeline::VLTemplateManager::sharedManager()),
      list_(*manager_) {
  if (!services_.presenter) services_.presenter = brv::makeWidgetsAlertPresenter();
  if (!services_.chooseFile)
    services_.chooseFile = [](QWidget* parent, const QString& title, bool save, const QString& suggested) -> std::optional<QString> {
      const QString filter = QObject::tr("Processing templates (*.vltemplate)");
      const QString path = save ? QFileDialog::getSaveFileName(parent, title, suggested, filter)
                                : QFileDialog::getOpenFileName(parent, title, QString(), filter);
      if (path.isEmpty()) return std::nullopt;
      return path;
    };
  list_.onSelectionChange = [this] { selectionDidChange(); };
}

VLTemplateTabController::~VLTemplateTabController() {
  list_.onSelectionChange = nullptr;
  for (QDialog* sheet : {duplicateWindow_.data(), infoWindow_.data()})
    if (sheet && !sheet->parent()) delete sheet;
}

QWidget* VLTemplateTabController::loadView() {
  auto* view = new VLTemplatePaneView;
  view->setObjectName(QStringLiteral("templatePane"));
  QPalette palette = VLColors::applicationPalette();
  view->setPalette(palette);
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->setSpacing(12);

  auto* top = new QHBoxLayout;
  auto* label = new QLabel(tr("Template"), view);
  label->setFont(jostFont(JostFace::Medium, 14));
  top->addWidget(label);
  popUp_ = new VLPopupButton(view);
  popUp_->setObjectName(QStringLiteral("templatesPopUp"));
  popUp_->setMinimumWidth(260);
  connect(popUp_, &QComboBox::activated, this, [this](int index) {
    const int tag = popUp_->itemData(index).toInt();
    if (tag >= 0) list_.setSelectionIndex(tag);
  });
  top->addWidget(popUp_);
  top->addStretch();
  layout->addLayout(top);
  auto* commandRow = new QHBoxLayout;
  const std::pair<const char*, QString> commands[] = {
      {"editInfoButton", tr("Name…")},     {"duplicateTemplateButton", tr("Duplicate")},
      {"removeTemplateButton", tr("Remove")}, {"importTemplateButton", tr("Import…")},
      {"exportTemplateButton", tr("Export…")},
  };
  for (const auto& [name, title] : commands) {
    auto* button = new VLRoundedButton(title, view);
    button->setObjectName(QString::fromLatin1(name));
    commandRow->addWidget(button);
    commandButtons_.push_back(button);
  }
  connect(static_cast<QAbstractButton*>(commandButtons_[0]), &QAbstractButton::clicked, this, &VLTemplateTabController::editInfo);
  connect(static_cast<QAbstractButton*>(commandButtons_[1]), &QAbstractButton::clicked, this,
          &VLTemplateTabController::duplicateTemplateAction);
  connect(static_cast<QAbstractButton*>(commandButtons_[2]), &QAbstractButton::clicked, this, &VLTemplateTabController::removeTemplate);
  connect(static_cast<QAbstractButton*>(commandButtons_[3]), &QAbstractButton::clicked, this, &VLTemplateTabController::importTemplate);
  connect(static_cast<QAbstractButton*>(commandButtons_[4]), &QAbstractButton::clicked, this, &VLTemplateTabController::exportTemplate);
  commandRow->addStretch();
  layout->addLayout(commandRow);

  // The page switch ends the command row, over the pages it switches.
  auto* switches = commandRow;
  volumeButton_ = new VLRoundedButton(tr("Edit Volume and Pitch"), view);
  volumeButton_->setObjectName(QStringLiteral("editVolumeAndPitchButton"));
  dynamicsButton_ = new VLRoundedButton(tr("Edit Multiband Dynamics"), view);
  dynamicsButton_->setObjectName(QStringLiteral("editMultibandDynamicsButton"));
  connect(volumeButton_, &QAbstractButton::clicked, this, [this] { editVolumeAndPitch(); });
  connect(dynamicsButton_, &QAbstractButton::clicked, this, [this] { editMultibandDynamics(); });
  switches->addWidget(volumeButton_);
  switches->addWidget(dynamicsButton_);

  readOnlyNote_ = new QLabel(view);
  readOnlyNote_->setObjectName(QStringLiteral("readOnlyNote"));
  readOnlyNote_->setWordWrap(true);
  readOnlyNote_->setFont(jostFont(JostFace::Book, 12));
  layout->addWidget(readOnlyNote_);

  // Each page scrolls on its own, from its top: the panels move with their fields, and one
  // page's scroll position never shows up on the other. The pages ask the window for no size.
  tabView_ = new QStackedWidget(view);
  tabView_->setObjectName(QStringLiteral("tabView"));
  tabView_->setAutoFillBackground(false);
  for (int page = 0; page < 2; ++page) {
    auto* scroller = new QScrollArea;
    scroller->setObjectName(page == 0 ? QStringLiteral("editorScrollView1") : QStringLiteral("editorScrollView2"));
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->setWidget(makeEditorPage(page));
    // The scroll view fills what it holds; the pane's own background shows through instead.
    scroller->widget()->setAutoFillBackground(false);
    scroller->viewport()->setAutoFillBackground(false);
    scroller->setAutoFillBackground(false);
    tabView_->addWidget(scroller);
    pageScrollViews_.push_back(scroller);
  }
  layout->addWidget(tabView_, 1);
  return view;
}

void VLTemplateTabController::addField(QWidget* page, QGridLayout* grid, int row, int column, Field field) {
  QWidget* widget = nullptr;
  if (field.kind == Field::Kind::Boolean) {
    auto* box = new QCheckBox(field.label, page);
    connect(box, &QCheckBox::toggled, this, [this, index = fields_.size()](bool on) {
      const auto selected = list_.selectedObject();
      if (!selected || !selected->editable() || !canEdit_) return;
      fields_[index].set(*selected, on ? 1.0 : 0.0);
      userTemplateEdited();
      // The values this switch governs come on or go off with it.
      updateEnabledState();
    });
    grid->addWidget(box, row, column, 1, 3);
    widget = box;
  } else if (field.kind == Field::Kind::Choice) {
    auto* label = new QLabel(field.label, page);
    grid->addWidget(label, row, column);
    field.companions.push_back(label);
    auto* box = new VLPopupButton(page);
    for (const auto& c : field.choices) box->addItem(c.title, c.value);
    // As wide as its longest choice: at the window's smallest size the page scrolls sideways
    // rather than cut the choice ("Shifting the pitch (same len…").
    box->setMinimumWidth(std::max(box->sizeHint().width(), box->widthForTitles()));
    label->setBuddy(box);
    connect(box, &QComboBox::activated, this, [this, index = fields_.size(), box](int item) {
      const auto selected = list_.selectedObject();
      if (!selected || !selected->editable() || !canEdit_ || item < 0) return;
      const Field& field = fields_[index];
      // Choosing what the stored number already means leaves it as it is.
      if (choiceIndex(field, field.get(*selected)) == item) return;
      field.set(*selected, box->itemData(item).toDouble());
      userTemplateEdited();
    });
    grid->addWidget(box, row, column + 1, 1, 2, Qt::AlignLeft);
    widget = box;
  } else {
    if (!field.label.isEmpty()) {
      field.companions.push_back(new QLabel(field.label, page));
      grid->addWidget(field.companions.back(), row, column);
    }
    auto* edit = new QLineEdit(page);
    edit->setMaximumWidth(90);
    edit->setMinimumWidth(64);
    edit->setAlignment(Qt::AlignRight);
    if (field.kind == Field::Kind::Integer) {
      edit->setValidator(new ClampingIntValidator(int(field.minimum), int(field.maximum), edit));
    } else {
      auto* validator = new ClampingDoubleValidator(field.minimum, field.maximum, 3, edit);
      validator->setNotation(QDoubleValidator::StandardNotation);
      validator->setLocale(QLocale::c());
      edit->setValidator(validator);
    }
    const QString range = QStringLiteral("%1 to %2%3")
                              .arg(QLocale::c().toString(field.minimum, 'g', 12),
                                   QLocale::c().toString(field.maximum, 'g', 12),
                                   field.unit.isEmpty() ? QString() : QStringLiteral(" ") + field.unit);
    connect(edit, &QLineEdit::textChanged, edit, [edit, range] { markRange(edit, range); });
    connect(edit, &QLineEdit::editingFinished, this, [this, index = fields_.size(), edit] {
      const auto selected = list_.selectedObject();
      if (!selected || !selected->editable() || !canEdit_ || !edit->hasAcceptableInput()) return;
      const Field& field = fields_[index];
      const double before = field.get(*selected);
      field.set(*selected, QLocale::c().toDouble(edit->text()));
      // Leaving a field unchanged writes nothing.
      if (field.get(*selected) != before) userTemplateEdited();
      // Coupled values (ordered ranges, crossovers) may have moved with it.
      refreshFields();
    });
    const bool labelled = !field.label.isEmpty();
    grid->addWidget(edit, row, labelled ? column + 1 : column);
    if (labelled && !field.unit.isEmpty()) {
      auto* unit = new QLabel(field.unit, page);
      unit->setObjectName(field.property + QStringLiteral("Unit"));
      grid->addWidget(unit, row, column + 2);
      field.companions.push_back(unit);
    }
    widget = edit;
  }
  widget->setObjectName(field.property);
  if (!qobject_cast<QLineEdit*>(widget)) {
    if (!readOnlyGuard_) readOnlyGuard_ = new ReadOnlyGuard(this);
    widget->installEventFilter(readOnlyGuard_);
  }
  QString name = field.accessibleName.isEmpty() ? field.label : field.accessibleName;
  if (!field.unit.isEmpty()) name += QStringLiteral(" (%1)").arg(field.unit);
  widget->setAccessibleName(name);
  field.widget = widget;
  fields_.push_back(std::move(field));
}

QWidget* VLTemplateTabController::makeEditorPage(int pageIndex) {
  const QString item = pageIndex == 0 ? QStringLiteral("page1") : QStringLiteral("page2");
  auto* page = new VLTemplatePanelView(item);
  page->setObjectName(item);
  page->setAutoFillBackground(false);
  using K = Field::Kind;
  // A field as the template's table describes it; a choice brings its named values.
  auto f = [](const char* property, std::vector<Field::Choice> choices = {}) {
    const vl::pipeline::TemplateField* t = vl::pipeline::templateField(property);
    Q_ASSERT(t != nullptr && t->get != nullptr);
    Field field;
    field.property = QString::fromLatin1(t->property);
    field.label = tr(t->label);
    field.unit = tr(t->unit);
    using Type = vl::pipeline::TemplateField::Type;
    field.kind = !choices.empty()                ? K::Choice
                 : t->type == Type::Boolean      ? K::Boolean
                 : t->type == Type::Float        ? K::Float
                                                 : K::Integer;
    field.get = t->get;
    const auto set = t->set;
    const bool whole = field.kind != K::Float;
    field.set = [set, whole](VLTemplate& v, double value) { set(v, whole ? double(std::llround(value)) : value); };
    field.minimum = field.kind == K::Boolean ? -1e6 : t->minimum;
    field.maximum = field.kind == K::Boolean ? 1e6 : t->maximum;
    field.choices = std::move(choices);
    return field;
  };
  // A value that acts only while the switch of that property is on.
  auto under = [](const char* switchProperty, Field field) {
    field.switchProperty = QString::fromLatin1(switchProperty);
    return field;
  };
  // A grid of label, value and unit columns; the value column keeps its width, the rest stretches.
  auto grid = [](QVBoxLayout* into) {
    auto* g = new QGridLayout;
    g->setHorizontalSpacing(10);
    g->setVerticalSpacing(6);
    g->setColumnStretch(3, 1);
    into->addLayout(g);
    return g;
  };
  auto subheading = [page](QGridLayout* g, int row, const QString& text) {
    auto* label = new QLabel(text, page);
    label->setFont(jostFont(JostFace::Medium, 12));
    label->setContentsMargins(0, 6, 0, 0);
    g->addWidget(label, row, 0, 1, 4);
  };
  // Page 1: its two groups side by side, equally high; page 2: its three groups one under another.
  auto* columns = new QVBoxLayout(page);
  columns->setContentsMargins(4, 4, 4, 4);
  columns->setSpacing(14);
  if (pageIndex == 0) {
    auto* volume = new VLTemplateGroupPanel(tr("Volume"), page);
    volume->setObjectName(QStringLiteral("volumeGroup"));
    QGridLayout* g = grid(volume->content());
    int row = 0;
    addField(page, g, row++, 0, f("volumeThresholdPre"));
    subheading(g, row++, tr("Clipped peaks"));
    addField(page, g, row++, 0, f("repairClippedPeaks"));
    for (const char* property : {"clipHeadroom", "clipThreshold", "clipThresholdVolumeLow", "clipThresholdVolumeHigh"})
      addField(page, g, row++, 0, under("repairClippedPeaks", f(property)));
    subheading(g, row++, tr("Output"));
    addField(page, g, row++, 0, f("volumeLimiterThreshold"));
    addField(page, g, row++, 0, f("volumeLimiterHeadroom"));
    addField(page, g, row++, 0, f("volumeLimiterCharacter"));
    volume->content()->addStretch(1);

    auto* pitch = new VLTemplateGroupPanel(tr("Pitch"), page);
    pitch->setObjectName(QStringLiteral("pitchGroup"));
    g = grid(pitch->content());
    row = 0;
    addField(page, g, row++, 0, f("correctPitch"));
    addField(page, g, row++, 0, under("correctPitch", f("pitchThreshold")));
    // The threshold's meaning, right under its field, in the group's text size.
    auto* note = new QLabel(tr("A track is retuned only when its measured tuning is further from 440 Hz than this."), page);
    note->setObjectName(QStringLiteral("pitchThresholdNote"));
    note->setWordWrap(true);
    note->setFont(jostFont(JostFace::Book, 12));
    g->addWidget(note, row++, 1, 1, 3);
    // The pitch shifter's modes, by the number it takes.
    addField(page, g, row++, 0,
             under("correctPitch", f("pitchOption",
                                     {{tr("Shifting the pitch (same length)"), 0, 0, 0},
                                      {tr("Changing the speed (like tape)"), 1, 1, 1},
                                      {tr("Stretching the time (same pitch)"), 2, 2, 2}})));
    pitch->content()->addStretch(1);
    auto* row1 = new QHBoxLayout;
    row1->setSpacing(14);
    row1->addWidget(volume, 1);
    row1->addWidget(pitch, 1);
    columns->addLayout(row1);
    columns->addStretch(1);
    return page;
  }

  const Field stageFields[] = {
      f("multibandExpansion"),
      under("multibandExpansion", f("expansionThresholdVolumeLow")),
      under("multibandExpansion", f("expansionThresholdVolumeHigh")),
      under("multibandExpansion", f("expansionTargetVolume")),
      under("multibandExpansion", f("expansionHeadroom")),
      f("multibandCompression"),
      under("multibandCompression", f("compressionThresholdVolumeLow")),
      under("multibandCompression", f("compressionThresholdVolumeHigh")),
      under("multibandCompression", f("compressionTargetVolume")),
  };
  std::vector<QGridLayout*> stageGrids;
  for (int stage = 0; stage < 2; ++stage) {
    auto* group = new VLTemplateGroupPanel(stage == 0 ? tr("Expansion") : tr("Compression"), page);
    group->setObjectName(stage == 0 ? QStringLiteral("expansionGroup") : QStringLiteral("compressionGroup"));
    // The stage's switch and loudness range in two columns of label, value and unit.
    auto* g = new QGridLayout;
    g->setHorizontalSpacing(10);
    g->setVerticalSpacing(6);
    g->setColumnMinimumWidth(3, 24);
    g->setColumnStretch(7, 1);
    group->content()->addLayout(g);
    stageGrids.push_back(g);
    const int first = stage == 0 ? 0 : 5, count = stage == 0 ? 5 : 4;
    addField(page, g, 0, 0, stageFields[first]);
    for (int i = 1; i < count; ++i) addField(page, g, 1 + (i - 1) / 2, (i - 1) % 2 == 0 ? 0 : 4, stageFields[first + i]);
    addBandTable(page, group->content(), stage);
    columns->addWidget(group);
  }
  // Both stages' columns start at the same places, so that their "up to" fields stand one
  // above the other however long the labels beside them are.
  for (int column = 0; column < 8; ++column) {
    int width = 0;
    for (QGridLayout* g : stageGrids)
      for (int row = 0; row < g->rowCount(); ++row)
        if (QLayoutItem* item = g->itemAtPosition(row, column)) {
          int r = 0, c = 0, rowSpan = 0, columnSpan = 0;
          g->getItemPosition(g->indexOf(item), &r, &c, &rowSpan, &columnSpan);
          if (columnSpan == 1) width = std::max(width, item->sizeHint().width());
        }
    for (QGridLayout* g : stageGrids) g->setColumnMinimumWidth(column, std::max(width, g->columnMinimumWidth(column)));
  }
  auto* warmth = new VLTemplateGroupPanel(tr("Warmth"), page);
  warmth->setObjectName(QStringLiteral("warmthGroup"));
  QGridLayout* g = grid(warmth->content());
  // Negative adds no warmth, 0 and 1 the soft preset, 2 and more the strong one: values outside
  // the named ones still show under the choice they act as, and stay as stored until changed.
  addField(page, g, 0, 0,
           f("exciterOption",
                  {{tr("None"), -1, -1e9, -1}, {tr("Soft"), 0, 0, 1}, {tr("Strong"), 2, 2, 1e9}}));
  columns->addWidget(warmth);
  columns->addStretch(1);
  return page;
}

void VLTemplateTabController::addBandTable(QWidget* page, QVBoxLayout* group, int stage) {
  auto* g = new QGridLayout;
  g->setHorizontalSpacing(8);
  g->setVerticalSpacing(5);
  g->setColumnStretch(6, 1);
  group->addLayout(g);
  const auto values = vl::pipeline::bandFields();
  std::vector<QString> titles;
  for (const auto& v : values) titles.push_back(tr(v.title));
  for (int v = 0; v < int(values.size()); ++v) {
    auto* header = new QLabel(titles[std::size_t(v)], page);
    header->setFont(jostFont(JostFace::Medium, 11));
    g->addWidget(header, 0, 1 + v);
  }
  const QString prefix = stage == 0 ? QStringLiteral("expansionSettings") : QStringLiteral("compressionSettings");
  const QString stageSwitch = stage == 0 ? QStringLiteral("multibandExpansion") : QStringLiteral("multibandCompression");
  auto settings = [stage](VLTemplate& t) -> VLMultibandSettings& {
    return stage == 0 ? t.expansionSettings : t.compressionSettings;
  };
  const QString bandNames[] = {tr("Band 1 (lows)"), tr("Band 2"), tr("Band 3"), tr("Band 4 (highs)")};
  for (int number = 1; number <= 4; ++number) {
    g->addWidget(new QLabel(bandNames[number - 1], page), number, 0);
    for (int v = 0; v < int(values.size()); ++v) {
      Field field;
      const auto member = values[std::size_t(v)].member;
      field.property =
          QStringLiteral("%1.band%2.%3").arg(prefix).arg(number).arg(QLatin1String(values[std::size_t(v)].property));
      field.switchProperty = stageSwitch;
      field.kind = Field::Kind::Float;
      field.accessibleName = QStringLiteral("%1 %2").arg(bandNames[number - 1], titles[std::size_t(v)]);
      field.get = [settings, number, member](const VLTemplate& t) {
        return double(band(settings(const_cast<VLTemplate&>(t)), number).*member);
      };
      field.set = [settings, number, member](VLTemplate& t, double value) {
        band(settings(t), number).*member = float(value);
      };
      addField(page, g, number, 1 + v, std::move(field));
    }
  }
  // The crossovers between the bands, on one line under them.
  auto* crossovers = new QHBoxLayout;
  crossovers->setSpacing(8);
  crossovers->addWidget(new QLabel(tr("Crossovers"), page));
  const std::pair<const char*, int> midpoints[] = {{"midpoint12", 12}, {"midpoint23", 23}, {"midpoint34", 34}};
  auto* line = new QGridLayout;
  line->setHorizontalSpacing(6);
  for (int unit : {2, 5}) line->setColumnMinimumWidth(unit, 36);
  int column = 0;
  for (const auto& midpoint : midpoints) {
    const char* const name = midpoint.first;
    const int which = midpoint.second;  // a plain local: lambdas capture it on every compiler
    Field field;
    field.property = QStringLiteral("%1.%2").arg(prefix, QLatin1String(name));
    field.switchProperty = stageSwitch;
    field.label = tr("%1–%2").arg(which / 10).arg(which % 10);
    field.kind = Field::Kind::Float;
    field.unit = tr("Hz");
    field.minimum = 0;
    field.maximum = 30000;
    field.get = [settings, which](const VLTemplate& t) {
      auto& s = settings(const_cast<VLTemplate&>(t));
      return double(which == 12 ? s.midpoint12() : which == 23 ? s.midpoint23() : s.midpoint34());
    };
    field.set = [settings, which](VLTemplate& t, double value) {
      auto& s = settings(t);
      if (which == 12) s.setMidpoint12(float(value));
      else if (which == 23) s.setMidpoint23(float(value));
      else s.setMidpoint34(float(value));
    };
    field.accessibleName = tr("Crossover between bands %1").arg(field.label);
    addField(page, line, 0, column, std::move(field));
    column += 3;
  }
  crossovers->addLayout(line);
  crossovers->addStretch(1);
  group->addLayout(crossovers);
}

void VLTemplateTabController::userTemplateEdited() {
  // Written whole under a temporary name and renamed into place, as the edit ends.
  manager_->saveUserTemplates();
}

void VLTemplateTabController::viewDidLoad() {
  list_.rearrangeObjects();
  list_.setSelectedObject(manager_->selectedTemplate());
  volumeButton_->hide();
  tabView_->setCurrentIndex(0);
  processingDidChange();
  menuNeedsUpdate();
  // The fields of both pages in reading order after the commands.
  QWidget* previous = dynamicsButton_;
  for (const Field& field : fields_) {
    QWidget::setTabOrder(previous, field.widget);
    previous = field.widget;
  }
}

void VLTemplateTabController::processingDidChange() {
  canEdit_ = !(services_.isProcessing && services_.isProcessing());
  updateEnabledState();
}

void VLTemplateTabController::selectionDidChange() {
  // An empty selection removes the setting, so the default template is the one used.
  manager_->setSelectedTemplate(list_.selectedObject());
  if (!isViewLoaded()) return;
  refreshFields();
  updateEnabledState();
  if (!rebuildingMenu_) {
    const int index = popUp_->findData(list_.selectionIndex());
    if (index >= 0) popUp_->setCurrentIndex(index);
    emit templatesChanged();
  }
}

void VLTemplateTabController::refreshFields() {
  const auto selected = list_.selectedObject();
  for (const Field& field : fields_) {
    const double value = selected ? field.get(*selected) : 0.0;
    if (auto* box = qobject_cast<QCheckBox*>(field.widget)) {
      const QSignalBlocker block(box);
      box->setChecked(value != 0);
    } else if (auto* box = qobject_cast<QComboBox*>(field.widget)) {
      const QSignalBlocker block(box);
      box->setCurrentIndex(selected ? choiceIndex(field, value) : -1);
    } else if (auto* edit = qobject_cast<QLineEdit*>(field.widget)) {
      const QSignalBlocker block(edit);
      edit->setText(selected ? numberText(value, field.kind == Field::Kind::Integer) : QString());
    }
  }
}

void VLTemplateTabController::updateEnabledState() {
  if (!isViewLoaded()) return;
  const auto selected = list_.selectedObject();
  const bool editable = canEdit_ && selected && selected->editable();
  for (const Field& field : fields_) {
    // Read-only, not disabled: the values of a built-in template, or of any template during a
    // batch, stay readable. Only a value whose switch is off is dimmed, since it does nothing.
    ReadOnlyGuard::setReadOnly(field.widget, !editable);
    bool acts = true;
    if (!field.switchProperty.isEmpty() && selected)
      for (const Field& other : fields_)
        if (other.property == field.switchProperty) acts = other.get(*selected) != 0;
    field.widget->setEnabled(acts);
    for (QWidget* companion : field.companions) companion->setEnabled(acts);
  }
  // Edit name (read-only view of a built-in), duplicate and export need a selection; remove and
  // import change the list and wait for the batch.
  commandButtons_[0]->setEnabled(selected != nullptr);
  commandButtons_[1]->setEnabled(canEdit_ && selected != nullptr);
  commandButtons_[2]->setEnabled(editable);
  commandButtons_[3]->setEnabled(canEdit_);
  commandButtons_[4]->setEnabled(selected != nullptr);
  // A built-in template's name and description are shown, not edited: the fields say so by
  // their look (no field ground) and the sheet in words, instead of refusing typing silently.
  for (QWidget* field : {static_cast<QWidget*>(infoName_), static_cast<QWidget*>(infoText_)}) {
    if (!field) continue;
    if (auto* line = qobject_cast<QLineEdit*>(field)) line->setReadOnly(!editable);
    if (auto* text = qobject_cast<QTextEdit*>(field)) text->setReadOnly(!editable);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, editable ? field->parentWidget()->palette().color(QPalette::Base)
                                              : field->parentWidget()->palette().color(QPalette::Window));
    field->setPalette(palette);
  }
  if (infoReadOnlyNote_) {
    infoReadOnlyNote_->setText(selected && !canEdit_ ? tr("Templates cannot be changed while files are being processed.")
                                                     : tr("A built-in template's name and description cannot be "
                                                          "changed. Duplicate makes an editable copy of it."));
    infoReadOnlyNote_->setVisible(!editable);
  }
  QString note;
  if (selected && !canEdit_)
    note = tr("Templates cannot be changed while files are being processed.");
  else if (selected && !selected->editable())
    note = tr("This is a built-in template and cannot be changed. Duplicate makes an editable copy of it.");
  readOnlyNote_->setText(note);
  readOnlyNote_->setVisible(!note.isEmpty());
}

QWidget* VLTemplateTabController::fieldForProperty(const QString& property) const {
  for (const Field& field : fields_)
    if (field.property == property) return field.widget;
  return nullptr;
}

std::vector<QString> VLTemplateTabController::editedProperties() const {
  std::vector<QString> names;
  for (const Field& field : fields_) names.push_back(field.property);
  return names;
}

std::vector<VLTemplateTabController::MenuItem> VLTemplateTabController::menuItems() const {
  std::vector<MenuItem> items;
  bool separated = false;
  const auto& arranged = list_.arrangedObjects();
  for (std::size_t i = 0; i < arranged.size(); ++i) {
    const auto& t = arranged[i];
    if (!t->isBuiltIn && !separated) {
      items.push_back({QString(), -1, true, false});
      separated = true;
    }
    const QString name = QString::fromStdString(t->name.value_or(std::string()));
    items.push_back({name.isEmpty() ? QStringLiteral("[nameless template]") : name, int(i), false, t->isBuiltIn});
  }
  return items;
}

void VLTemplateTabController::menuNeedsUpdate() {
  if (!popUp_) return;
  rebuildingMenu_ = true;
  popUp_->clear();
  static const QIcon mark = [] {
    const QImage image = templateImage(QStringLiteral("vl"));
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
  }();
  for (const MenuItem& item : menuItems()) {
    if (item.separator) {
      popUp_->insertSeparator(popUp_->count());
      popUp_->setItemData(popUp_->count() - 1, -1);
      continue;
    }
    if (item.builtIn)
      popUp_->addItem(mark, item.title, item.tag);
    else
      popUp_->addItem(item.title, item.tag);
    // Every name in the application's face, the user's own as the built-in ones: without it an
    // item falls back to the system's sans.
    popUp_->setItemData(popUp_->count() - 1, jostFont(JostFace::Book, 14), Qt::FontRole);
  }
  const int index = popUp_->findData(list_.selectionIndex());
  popUp_->setCurrentIndex(index);
  rebuildingMenu_ = false;
  emit templatesChanged();
}

void VLTemplateTabController::importTemplate() {
  const auto path = services_.chooseFile(view()->window(), tr("Import processing template"), false, QString());
  if (path) importTemplateFile(*path);
}

void VLTemplateTabController::importTemplateFile(const QString& path) {
  view();
  std::vector<std::shared_ptr<vl::pipeline::VLTemplate>> alreadyThere, renamed;
  const auto imported = manager_->importTemplatesFromFile(nativeFromFileName(path), &alreadyThere, &renamed);
  if (imported) {
    list_.rearrangeObjects();
    menuNeedsUpdate();
    list_.setSelectedObject(imported);
    // A second import of the same file, or a name already taken, is said: a second template of
    // the same name appeared without a word.
    if (alreadyThere.empty() && renamed.empty()) return;
    const auto nameOf = [](const auto& t) { return QString::fromStdString(t->name.value_or(std::string())); };
    // A few are named, the rest counted: a file of thousands would make an alert no screen holds.
    constexpr std::size_t kNamed = 8;
    QStringList said;
    for (std::size_t i = 0; i < alreadyThere.size() && i < kNamed; ++i)
      said << tr("The template '%1' is already there with the same settings; it was not added again.")
                  .arg(nameOf(alreadyThere[i]));
    if (alreadyThere.size() > kNamed)
      said << tr("%n more templates are already there with the same settings.", nullptr, int(alreadyThere.size() - kNamed));
    for (std::size_t i = 0; i < renamed.size() && i < kNamed; ++i)
      said << tr("A template of that name is already there, so the imported one is called '%1'.").arg(nameOf(renamed[i]));
    if (renamed.size() > kNamed)
      said << tr("%n more templates were imported under another name.", nullptr, int(renamed.size() - kNamed));
    brv::Alert alert;
    alert.style = brv::Alert::Style::Informational;
    alert.messageText = (renamed.empty() ? tr("Template Already There") : tr("Template Imported Under Another Name")).toStdString();
    alert.informativeText = said.join(QStringLiteral("\n\n")).toStdString();
    alert.buttons = {tr("OK").toStdString()};
    services_.presenter->runModal(alert);
    return;
  }
  brv::Alert alert;
  alert.style = brv::Alert::Style::Warning;
  alert.messageText = tr("Template Import Failed").toStdString();
  // Followed by why, so that the user knows what to do about it.
  const QFileInfo file(path);
  bool unreadable = false;
  QString why;
  if (!file.exists()) {
    why = tr("The file is not there any more.");
  } else if (!file.isFile() || !file.isReadable()) {
    why = tr("The file cannot be read.");
  } else if (vl::pipeline::VLTemplateManager::loadTemplatesFromFile(nativeFromFileName(path), &unreadable).empty() &&
             !unreadable) {
    why = tr("It holds no templates.");
  } else {
    why = tr("It is not a templates file, or it is damaged.");
  }
  alert.informativeText = (tr("Could not import templates from this file:\n\n  '%1'").arg(file.fileName()) +
                           QStringLiteral("\n\n") + why)
                              .toStdString();
  alert.buttons = {tr("OK").toStdString()};
  services_.presenter->runModal(alert);
}

void VLTemplateTabController::exportTemplate() {
  const auto selected = list_.selectedObject();
  if (!selected) return;
  auto path = services_.chooseFile(view()->window(), tr("Save processing template"), true,
                                   QString::fromStdString(selected->name.value_or(std::string())) +
                                       QStringLiteral(".vltemplate"));
  if (!path) return;
  // Only the template file type is written.
  if (QFileInfo(*path).suffix().compare(QStringLiteral("vltemplate"), Qt::CaseInsensitive) != 0)
    *path += QStringLiteral(".vltemplate");
  // The template selected when the user confirms, as a copy with an identity of its own.
  const auto current = list_.selectedObject();
  if (!current) return;
  std::string why;
  if (vl::pipeline::VLTemplateManager::exportTemplates({current->copy()}, path->toStdString(), &why)) return;
  // Said on screen: with only a log line the user believed it saved.
  brv::Alert alert;
  alert.style = brv::Alert::Style::Warning;
  alert.messageText = tr("Template Export Failed").toStdString();
  alert.informativeText = (tr("The template could not be saved as:\n\n  '%1'").arg(*path) + QStringLiteral("\n\n") +
                           tr("Reason: %1.").arg(QString::fromStdString(why)) + QStringLiteral("\n\n") +
                           tr("Choose a folder you can write to, then export again."))
                              .toStdString();
  alert.buttons = {tr("OK").toStdString()};
  services_.presenter->runModal(alert);
}

void VLTemplateTabController::removeTemplate() {
  const auto selected = list_.selectedObject();
  if (!selected || !canEdit_ || !selected->editable()) return;
  brv::Alert alert;
  alert.style = brv::Alert::Style::Warning;
  alert.messageText = tr("Remove template").toStdString();
  alert.informativeText = tr("Are you sure you want to remove template '%1'?")
                              .arg(QString::fromStdString(selected->name.value_or(std::string())))
                              .toStdString();
  alert.buttons = {tr("Remove").toStdString(), tr("Cancel").toStdString()};
  alert.defaultButton = 1;  // Return keeps the template
  alert.cancelButton = 1;   // and so does Escape
  if (services_.presenter->runModal(alert) != 0) return;
  list_.removeSelection();
  menuNeedsUpdate();
}

void VLTemplateTabController::duplicateTemplateAction() {
  const auto source = list_.selectedObject();
  if (!source) {
    vl::log::printf(vl::log::Level::Error, "%s: no template to duplicate!",
                    "-[VLTemplateTabController duplicateTemplate:]");
    return;
  }
  auto copy = source->copy();
  copy->name = tr("%1 copy").arg(QString::fromStdString(source->name.value_or(std::string()))).toStdString();
  copy->isBuiltIn = false;
  if (source->isBuiltIn) copy->info = std::string();
  duplicate_ = copy;
  if (!duplicateWindow_) {
    auto* sheet = new QDialog(view()->window(), kSheetFlags);
    sheet->setObjectName(QStringLiteral("duplicateWindow"));
    sheet->setWindowTitle(tr("Duplicate Template"));
    sheet->setWindowModality(Qt::WindowModal);
    auto* l = new QVBoxLayout(sheet);
    l->setContentsMargins(24, 20, 24, 20);
    l->setSpacing(18);
    l->setSizeConstraint(QLayout::SetFixedSize);
    auto* text = new QLabel(sheet);
    text->setObjectName(QStringLiteral("duplicateText"));
    text->setWordWrap(true);
    text->setMinimumWidth(kDuplicateTextMinimumWidth);
    l->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch();
    auto* cancel = new VLRoundedButton(tr("Cancel"), sheet);
    cancel->setObjectName(QStringLiteral("cancelDuplicateButton"));
    auto* confirm = new VLRoundedButton(tr("Duplicate"), sheet);
    confirm->setObjectName(QStringLiteral("confirmDuplicateButton"));
    confirm->hasFocus = true;
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    l->addLayout(buttons);
    // The buttons' tags: 0 duplicates, 1 cancels.
    connect(confirm, &QAbstractButton::clicked, this, [this] { chooseDuplicate(0); });
    connect(cancel, &QAbstractButton::clicked, this, [this] { chooseDuplicate(1); });
    connect(sheet, &QDialog::rejected, this, [this] {
      if (duplicate_) chooseDuplicate(1);
    });
    duplicateWindow_ = sheet;
  }
  duplicateWindow_->findChild<QLabel*>(QStringLiteral("duplicateText"))
      ->setText(tr("Add the new template '%1'?").arg(QString::fromStdString(copy->name.value_or(std::string()))) +
                QStringLiteral("\n\n") +
                // The last words stay together: "is." alone on the last line read as a stray.
                (source->isBuiltIn ? tr("The copy can be changed; the built-in template stays as it\u00A0is.")
                                   : tr("The copy starts with the same values and description.")));
  // Wide enough for the second sentence on one line: at the narrowest width its last words ("it
  // is.") went onto a line of their own. Only a long template name wraps.
  if (auto* text = duplicateWindow_->findChild<QLabel*>(QStringLiteral("duplicateText"))) {
    const QFontMetrics metrics(text->font());
    const QStringList paragraphs = text->text().split(QStringLiteral("\n\n"));
    int widest = kDuplicateTextMinimumWidth;
    for (qsizetype i = 1; i < paragraphs.size(); ++i) widest = std::max(widest, metrics.horizontalAdvance(paragraphs[i]) + 4);
    text->setMinimumWidth(std::min(widest, kDuplicateTextMaximumWidth));
  }
  duplicateWindow_->open();
  if (auto* confirm = duplicateWindow_->findChild<QWidget*>(QStringLiteral("confirmDuplicateButton"))) confirm->setFocus();
}

void VLTemplateTabController::chooseDuplicate(int tag) {
  const auto copy = duplicate_;
  duplicate_.reset();
  if (duplicateWindow_) duplicateWindow_->hide();
  if (tag == 0 && copy) {
    list_.addObject(copy);
    list_.rearrangeObjects();
    menuNeedsUpdate();
    list_.setSelectedObject(copy);
  }
}

void VLTemplateTabController::editInfo() {
  const auto selected = list_.selectedObject();
  if (!selected) return;
  if (!infoWindow_) {
    auto* sheet = new QDialog(view()->window(), kSheetFlags);
    sheet->setObjectName(QStringLiteral("infoWindow"));
    sheet->setWindowTitle(tr("Template Name and Description"));
    sheet->setWindowModality(Qt::WindowModal);
    // Wide enough for its title and a name of some length.
    sheet->setMinimumWidth(440);
    auto* l = new QVBoxLayout(sheet);
    l->setContentsMargins(24, 20, 24, 20);
    l->setSpacing(10);
    l->addWidget(new QLabel(tr("Name"), sheet));
    infoName_ = new QLineEdit(sheet);
    infoName_->setObjectName(QStringLiteral("nameField"));
    // A name is a few words: as long as a template read from a file may hold.
    infoName_->setMaxLength(int(vl::pipeline::VLTemplate::kMaximumNameLength));
    // The name as the menus show it.
    infoName_->setFont(jostFont(JostFace::Book, 14));
    l->addWidget(infoName_);
    // Return in the name confirms, as Done does.
    connect(infoName_, &QLineEdit::returnPressed, this, &VLTemplateTabController::closeInfo);
    l->addWidget(new QLabel(tr("Description"), sheet));
    infoText_ = new QTextEdit(sheet);
    infoText_->setObjectName(QStringLiteral("infoField"));
    infoText_->setTabChangesFocus(true);
    l->addWidget(infoText_);
    infoReadOnlyNote_ = new QLabel(sheet);
    infoReadOnlyNote_->setObjectName(QStringLiteral("infoReadOnlyNote"));
    infoReadOnlyNote_->setWordWrap(true);
    l->addWidget(infoReadOnlyNote_);
    auto* close = new VLRoundedButton(tr("Done"), sheet);
    close->setObjectName(QStringLiteral("closeInfoButton"));
    close->hasFocus = true;
    l->addWidget(close, 0, Qt::AlignRight);
    connect(close, &QAbstractButton::clicked, this, &VLTemplateTabController::closeInfo);
    connect(sheet, &QDialog::rejected, this, &VLTemplateTabController::closeInfo);
    infoWindow_ = sheet;
  }
  infoName_->setText(QString::fromStdString(selected->name.value_or(std::string())));
  infoText_->setPlainText(QString::fromStdString(selected->info.value_or(std::string())));
  updateEnabledState();
  infoWindow_->open();
  infoName_->setFocus();
}

void VLTemplateTabController::closeInfo() {
  if (!infoWindow_ || !infoWindow_->isVisible()) return;
  const auto selected = list_.selectedObject();
  if (selected && selected->editable() && canEdit_) {
    const auto name = infoName_->text().toStdString(), info = infoText_->toPlainText().toStdString();
    if (selected->name != name || selected->info != info) {
      selected->name = name;
      selected->info = info;
      userTemplateEdited();
    }
  }
  infoWindow_->hide();
  list_.rearrangeObjects();
  menuNeedsUpdate();
}

bool VLTemplateTabController::endEditing() {
  QWidget* focus = QApplication::focusWidget();
  auto* edit = qobject_cast<QLineEdit*>(focus);
  if (!edit || !view()->isAncestorOf(edit)) return true;
  // A value the field cannot take keeps the edit going.
  if (!edit->hasAcceptableInput()) return false;
  emit edit->editingFinished();
  return true;
}

QScrollArea* VLTemplateTabController::pageScrollView(int page) const {
  return page >= 0 && page < int(pageScrollViews_.size()) ? pageScrollViews_[std::size_t(page)] : nullptr;
}

bool VLTemplateTabController::selectPage(int page) {
  if (!endEditing()) return false;
  // A page opens at its top.
  if (QScrollArea* scroller = pageScrollView(page)) scroller->verticalScrollBar()->setValue(0);
  tabView_->setCurrentIndex(page);
  volumeButton_->setVisible(page != 0);
  dynamicsButton_->setVisible(page != 1);
  if (services_.logPage)
    services_.logPage(page == 0 ? QStringLiteral("Edit Template Volume Pitch") : QStringLiteral("Edit Template Multiband Dynamics"));
  return true;
}

bool VLTemplateTabController::editVolumeAndPitch() { return selectPage(0); }
bool VLTemplateTabController::editMultibandDynamics() { return selectPage(1); }

}  // namespace vl::ui
