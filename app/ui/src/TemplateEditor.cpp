#include <vlui/TemplateEditor.h>

#include <vlui/Colors.h>
#include <vlui/Fonts.h>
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
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vl::ui {

using vl::pipeline::VLBandSettings;
using vl::pipeline::VLMultibandSettings;
using vl::pipeline::VLTemplate;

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

VLTemplatePanelView::VLTemplatePanelView(QString tabViewItem, QWidget* parent)
    : QWidget(parent), tabViewItem_(std::move(tabViewItem)) {}

void VLTemplatePanelView::paintEvent(QPaintEvent*) {
  QString name;
  if (tabViewItem_ == QLatin1String("page1")) name = QStringLiteral("template panels 1");
  else if (tabViewItem_ == QLatin1String("page2")) name = QStringLiteral("template panels 2");
  else return;
  const QImage image = templateImage(name);
  if (image.isNull()) return;
  QPainter painter(this);
  // Drawn at its own size in points: the left edge 5 points in, the top edge at the top.
  const QSizeF size = image.deviceIndependentSize();
  painter.drawImage(QRectF(QPointF(5, 0), size), image, QRectF(image.rect()));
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
  rearrangeObjects();
  setSelectedObject(t);
}

void VLTemplateListController::removeSelection() {
  const auto selected = selectedObject();
  if (!selected) return;
  auto list = manager_.templates();
  list.erase(std::remove(list.begin(), list.end(), selected), list.end());
  manager_.setTemplates(std::move(list));
  rearrangeObjects();
  setSelectionIndex(arranged_.empty() ? -1 : std::min<int>(selection_ < 0 ? 0 : selection_, int(arranged_.size()) - 1));
}

// ---- Fields ----

struct VLTemplateTabController::Field {
  enum class Kind { Float, Integer, Boolean };
  QString property;
  QString label;
  Kind kind = Kind::Float;
  std::function<double(const VLTemplate&)> get;
  std::function<void(VLTemplate&, double)> set;
  double minimum = -1e6;
  double maximum = 1e6;
  QWidget* widget = nullptr;
};

namespace {

using Field = std::function<void()>;

QString numberText(double value, bool integer) {
  return integer ? QString::number(static_cast<long long>(std::llround(value))) : QString::number(value, 'g', 7);
}

VLBandSettings& band(VLMultibandSettings& settings, int number) { return *settings.getBand(number); }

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
  popUp_ = new QComboBox(view);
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

  auto* switches = new QHBoxLayout;
  volumeButton_ = new VLRoundedButton(tr("Edit Volume and Pitch"), view);
  volumeButton_->setObjectName(QStringLiteral("editVolumeAndPitchButton"));
  dynamicsButton_ = new VLRoundedButton(tr("Edit Multiband Dynamics"), view);
  dynamicsButton_->setObjectName(QStringLiteral("editMultibandDynamicsButton"));
  connect(volumeButton_, &QAbstractButton::clicked, this, [this] { editVolumeAndPitch(); });
  connect(dynamicsButton_, &QAbstractButton::clicked, this, [this] { editMultibandDynamics(); });
  switches->addStretch();
  switches->addWidget(volumeButton_);
  switches->addWidget(dynamicsButton_);
  layout->addLayout(switches);

  tabView_ = new QStackedWidget;
  tabView_->setObjectName(QStringLiteral("tabView"));
  tabView_->addWidget(makeEditorPage(0));
  tabView_->addWidget(makeEditorPage(1));
  // The pages scroll, so the panel asks the window for no size of its own.
  auto* scroller = new QScrollArea(view);
  scroller->setObjectName(QStringLiteral("editorScrollView"));
  scroller->setWidgetResizable(true);
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidget(tabView_);
  scroller->viewport()->setAutoFillBackground(false);
  tabView_->setAutoFillBackground(false);
  layout->addWidget(scroller, 1);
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
    });
    grid->addWidget(box, row, column, 1, 2);
    widget = box;
  } else {
    grid->addWidget(new QLabel(field.label, page), row, column);
    auto* edit = new QLineEdit(page);
    edit->setMaximumWidth(90);
    if (field.kind == Field::Kind::Integer) {
      edit->setValidator(new QIntValidator(int(field.minimum), int(field.maximum), edit));
    } else {
      auto* validator = new QDoubleValidator(field.minimum, field.maximum, 3, edit);
      validator->setNotation(QDoubleValidator::StandardNotation);
      validator->setLocale(QLocale::c());
      edit->setValidator(validator);
    }
    connect(edit, &QLineEdit::editingFinished, this, [this, index = fields_.size(), edit] {
      const auto selected = list_.selectedObject();
      if (!selected || !selected->editable() || !canEdit_ || !edit->hasAcceptableInput()) return;
      fields_[index].set(*selected, QLocale::c().toDouble(edit->text()));
      // Coupled values (ordered ranges, crossovers) may have moved with it.
      refreshFields();
    });
    grid->addWidget(edit, row, column + 1);
    widget = edit;
  }
  widget->setObjectName(field.property);
  field.widget = widget;
  fields_.push_back(std::move(field));
}

QWidget* VLTemplateTabController::makeEditorPage(int pageIndex) {
  auto* page = new VLTemplatePanelView(pageIndex == 0 ? QStringLiteral("page1") : QStringLiteral("page2"));
  page->setObjectName(pageIndex == 0 ? QStringLiteral("page1") : QStringLiteral("page2"));
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(20, 14, 20, 14);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(6);
  using K = Field::Kind;
  auto f = [](QString property, QString label, K kind, auto get, auto set, double lo = -1e6, double hi = 1e6) {
    Field field;
    field.property = std::move(property);
    field.label = std::move(label);
    field.kind = kind;
    field.get = get;
    field.set = set;
    field.minimum = lo;
    field.maximum = hi;
    return field;
  };
#define VL_FLOAT(member) [](const VLTemplate& t) { return double(t.member); }, [](VLTemplate& t, double v) { t.member = float(v); }
#define VL_BOOL(member) [](const VLTemplate& t) { return t.member ? 1.0 : 0.0; }, [](VLTemplate& t, double v) { t.member = v != 0; }
#define VL_INT(member) [](const VLTemplate& t) { return double(t.member); }, [](VLTemplate& t, double v) { t.member = decltype(t.member)(std::llround(v)); }
#define VL_RANGE(getter, setter) [](const VLTemplate& t) { return double(t.getter()); }, [](VLTemplate& t, double v) { t.setter(float(v)); }
  if (pageIndex == 0) {
    const Field fields[] = {
        f("volumeThresholdPre", tr("Analysis volume (dB)"), K::Float, VL_FLOAT(volumeThresholdPre), -100, 20),
        f("repairClippedPeaks", tr("Repair clipped peaks"), K::Boolean, VL_BOOL(repairClippedPeaks)),
        f("clipHeadroom", tr("Repair headroom (dB)"), K::Float, VL_FLOAT(clipHeadroom), 0, 10),
        f("clipThreshold", tr("Repair threshold (%)"), K::Float, VL_FLOAT(clipThreshold), 95, 100),
        f("clipThresholdVolumeLow", tr("Repair from loudness (dB)"), K::Float,
          VL_RANGE(clipThresholdVolumeLow, setClipThresholdVolumeLow), -100, 20),
        f("clipThresholdVolumeHigh", tr("Repair up to loudness (dB)"), K::Float,
          VL_RANGE(clipThresholdVolumeHigh, setClipThresholdVolumeHigh), -100, 20),
        f("correctPitch", tr("Correct the tuning to 440 Hz"), K::Boolean, VL_BOOL(correctPitch)),
        f("pitchThreshold", tr("Only when off by at least (cents)"), K::Integer, VL_INT(pitchThreshold), 0, 100),
        f("pitchOption", tr("Shift mode (0–2)"), K::Integer, VL_INT(pitchOption), 0, 2),
        f("exciterOption", tr("Warmth (−1 none, 0–1 soft, 2 strong)"), K::Integer, VL_INT(exciterOption), -1, 2),
        f("volumeLimiterThreshold", tr("Output loudness (dB)"), K::Float, VL_FLOAT(volumeLimiterThreshold), -60, 0),
        f("volumeLimiterHeadroom", tr("Output margin (dB)"), K::Float, VL_FLOAT(volumeLimiterHeadroom), 0, 20),
        f("volumeLimiterCharacter", tr("Output character"), K::Integer, VL_INT(volumeLimiterCharacter), 0, 100),
    };
    int row = 0;
    for (const Field& field : fields) addField(page, grid, row++, 0, field);
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(2, 1);
    return page;
  }
  const Field stageFields[] = {
      f("multibandExpansion", tr("Multiband expansion"), K::Boolean, VL_BOOL(multibandExpansion)),
      f("expansionThresholdVolumeLow", tr("From loudness (dB)"), K::Float,
        VL_RANGE(expansionThresholdVolumeLow, setExpansionThresholdVolumeLow), -100, 20),
      f("expansionThresholdVolumeHigh", tr("Up to loudness (dB)"), K::Float,
        VL_RANGE(expansionThresholdVolumeHigh, setExpansionThresholdVolumeHigh), -100, 20),
      f("expansionTargetVolume", tr("Target loudness (dB)"), K::Float, VL_FLOAT(expansionTargetVolume), -100, 20),
      f("expansionHeadroom", tr("Headroom (dB)"), K::Float, VL_FLOAT(expansionHeadroom), -100, 100),
      f("multibandCompression", tr("Multiband compression"), K::Boolean, VL_BOOL(multibandCompression)),
      f("compressionThresholdVolumeLow", tr("From loudness (dB)"), K::Float, VL_FLOAT(compressionThresholdVolumeLow), -100, 20),
      f("compressionThresholdVolumeHigh", tr("Up to loudness (dB)"), K::Float, VL_FLOAT(compressionThresholdVolumeHigh), -100, 20),
      f("compressionTargetVolume", tr("Target loudness (dB)"), K::Float, VL_FLOAT(compressionTargetVolume), -100, 20),
  };
#undef VL_FLOAT
#undef VL_BOOL
#undef VL_INT
#undef VL_RANGE
  // Expansion on the left half, compression on the right; each with its bands below.
  for (int i = 0; i < 5; ++i) addField(page, grid, i, 0, stageFields[i]);
  for (int i = 5; i < 9; ++i) addField(page, grid, i - 5, 7, stageFields[i]);
  const char* values[] = {"threshold", "gain", "ratio", "attack", "releaseValue"};
  const QString titles[] = {tr("Threshold"), tr("Gain"), tr("Ratio"), tr("Attack"), tr("Release")};
  for (int stage = 0; stage < 2; ++stage) {
    const QString prefix = stage == 0 ? QStringLiteral("expansionSettings") : QStringLiteral("compressionSettings");
    auto settings = [stage](VLTemplate& t) -> VLMultibandSettings& {
      return stage == 0 ? t.expansionSettings : t.compressionSettings;
    };
    const int column = stage * 7;
    for (int number = 1; number <= 4; ++number) {
      for (int v = 0; v < 5; ++v) {
        Field field = f(QStringLiteral("%1.band%2.%3").arg(prefix).arg(number).arg(QLatin1String(values[v])),
                        QStringLiteral("%1 %2").arg(tr("Band %1").arg(number), titles[v]), K::Float,
                        [settings, number, v](const VLTemplate& t) {
                          auto& b = band(settings(const_cast<VLTemplate&>(t)), number);
                          const float parts[] = {b.threshold, b.gain, b.ratio, b.attack, b.releaseValue};
                          return double(parts[v]);
                        },
                        [settings, number, v](VLTemplate& t, double value) {
                          auto& b = band(settings(t), number);
                          float* parts[] = {&b.threshold, &b.gain, &b.ratio, &b.attack, &b.releaseValue};
                          *parts[v] = float(value);
                        });
        // Five values of a band side by side: band rows from row 6.
        addField(page, grid, 6 + (number - 1) * 5 + v, column, field);
      }
    }
    const std::pair<const char*, int> midpoints[] = {{"midpoint12", 12}, {"midpoint23", 23}, {"midpoint34", 34}};
    int row = 27;
    for (const auto& midpoint : midpoints) {
      const char* const name = midpoint.first;
      const int which = midpoint.second;  // a plain local: lambdas capture it on every compiler
      Field field = f(QStringLiteral("%1.%2").arg(prefix, QLatin1String(name)),
                      tr("Crossover %1–%2 (Hz)").arg(which / 10).arg(which % 10), K::Float,
                      [settings, which](const VLTemplate& t) {
                        auto& s = settings(const_cast<VLTemplate&>(t));
                        return double(which == 12 ? s.midpoint12() : which == 23 ? s.midpoint23() : s.midpoint34());
                      },
                      [settings, which](VLTemplate& t, double value) {
                        auto& s = settings(t);
                        if (which == 12) s.setMidpoint12(float(value));
                        else if (which == 23) s.setMidpoint23(float(value));
                        else s.setMidpoint34(float(value));
                      },
                      0, 30000);
      addField(page, grid, row++, column, field);
    }
  }
  grid->setColumnStretch(3, 1);
  return page;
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
  }
}

void VLTemplateTabController::refreshFields() {
  const auto selected = list_.selectedObject();
  for (const Field& field : fields_) {
    const double value = selected ? field.get(*selected) : 0.0;
    if (auto* box = qobject_cast<QCheckBox*>(field.widget)) {
      const QSignalBlocker block(box);
      box->setChecked(value != 0);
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
  for (const Field& field : fields_) field.widget->setEnabled(editable);
  // Edit name (read-only view of a built-in), duplicate and export need a selection; remove and
  // import change the list and wait for the batch.
  commandButtons_[0]->setEnabled(selected != nullptr);
  commandButtons_[1]->setEnabled(canEdit_ && selected != nullptr);
  commandButtons_[2]->setEnabled(editable);
  commandButtons_[3]->setEnabled(canEdit_);
  commandButtons_[4]->setEnabled(selected != nullptr);
  if (infoName_) infoName_->setReadOnly(!editable);
  if (infoText_) infoText_->setReadOnly(!editable);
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
  }
  const int index = popUp_->findData(list_.selectionIndex());
  popUp_->setCurrentIndex(index);
  rebuildingMenu_ = false;
}

void VLTemplateTabController::importTemplate() {
  const auto path = services_.chooseFile(view()->window(), tr("Import processing template"), false, QString());
  if (path) importTemplateFile(*path);
}

void VLTemplateTabController::importTemplateFile(const QString& path) {
  view();
  const auto imported = manager_->importTemplatesFromFile(path.toStdString());
  if (imported) {
    list_.rearrangeObjects();
    menuNeedsUpdate();
    list_.setSelectedObject(imported);
    return;
  }
  brv::Alert alert;
  alert.style = brv::Alert::Style::Warning;
  alert.messageText = tr("Template Import Failed").toStdString();
  alert.informativeText =
      tr("Could not import templates from this file:\n\n  '%1'").arg(QFileInfo(path).fileName()).toStdString();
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
  vl::pipeline::VLTemplateManager::saveTemplates({current->copy()}, path->toStdString());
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
  if (services_.presenter->runModal(alert) != 0) return;
  list_.removeSelection();
  menuNeedsUpdate();
}

void VLTemplateTabController::duplicateTemplateAction() {
  const auto source = list_.selectedObject();
  if (!source) {
    vl::log::error("duplicateTemplate: no template to duplicate!");
    return;
  }
  auto copy = source->copy();
  copy->name = tr("%1 copy").arg(QString::fromStdString(source->name.value_or(std::string()))).toStdString();
  copy->isBuiltIn = false;
  if (source->isBuiltIn) copy->info = std::string();
  duplicate_ = copy;
  if (!duplicateWindow_) {
    auto* sheet = new QDialog(view()->window());
    sheet->setObjectName(QStringLiteral("duplicateWindow"));
    sheet->setWindowTitle(tr("Duplicate Template"));
    sheet->setWindowModality(Qt::WindowModal);
    auto* l = new QVBoxLayout(sheet);
    auto* text = new QLabel(sheet);
    text->setObjectName(QStringLiteral("duplicateText"));
    l->addWidget(text);
    auto* buttons = new QHBoxLayout;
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
      ->setText(tr("Add the new template '%1'?").arg(QString::fromStdString(copy->name.value_or(std::string()))));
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
    auto* sheet = new QDialog(view()->window());
    sheet->setObjectName(QStringLiteral("infoWindow"));
    sheet->setWindowTitle(tr("Template Name and Description"));
    sheet->setWindowModality(Qt::WindowModal);
    auto* l = new QVBoxLayout(sheet);
    l->addWidget(new QLabel(tr("Name"), sheet));
    infoName_ = new QLineEdit(sheet);
    infoName_->setObjectName(QStringLiteral("nameField"));
    l->addWidget(infoName_);
    l->addWidget(new QLabel(tr("Description"), sheet));
    infoText_ = new QTextEdit(sheet);
    infoText_->setObjectName(QStringLiteral("infoField"));
    infoText_->setTabChangesFocus(true);
    l->addWidget(infoText_);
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
    selected->name = infoName_->text().toStdString();
    selected->info = infoText_->toPlainText().toStdString();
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

bool VLTemplateTabController::selectPage(int page) {
  if (!endEditing()) return false;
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
