#include <vlui/ProcessFilesPane.h>
#include <vlui/ProcessedTotals.h>

#include <vlui/Colors.h>
#include <vlui/FileList.h>
#include <vlui/Fonts.h>
#include <vlui/Utilities.h>

#include <vlpipeline/NotificationCenter.h>
#include <vlpipeline/ProcessingInfo.h>
#include <vlpipeline/Processor.h>
#include <vlpipeline/TemplateManager.h>
#include <vlpipeline/UserDefaults.h>

#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

namespace vl::ui {

using vl::pipeline::NotificationCenter;
using vl::pipeline::UserDefaults;

namespace {

void colour(QPushButton* button, bool focus) {
  QPalette p = button->palette();
  p.setColor(QPalette::Button, focus ? ColorConstructors::whiteColor() : VLColors::buttonBackgroundColor());
  p.setColor(QPalette::ButtonText, focus ? VLColors::decoratorSmokeyBlueColor() : VLColors::defaultTextColor());
  p.setColor(QPalette::HighlightedText, focus ? ColorConstructors::blackColor() : VLColors::defaultTextColorHighlighted());
  button->setPalette(p);
  button->setProperty("hasFocusColouring", focus);
  button->update();
}

// A push button drawn as a plate in its palette's colours: the fill (Button, translucent where the
// palette says so), a faint bezel, the title (ButtonText, HighlightedText while pressed) and a
// focus ring for the keyboard.
class PlateButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF plate = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.setPen(QPen(VLColors::buttonBezelColor(), 1));
    painter.setBrush(palette().color(QPalette::Button));
    painter.drawRoundedRect(plate, 4, 4);
    if (hasFocus()) {
      painter.setPen(QPen(ColorConstructors::selectedTextBackgroundColor(), 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(plate, 4, 4);
    }
    painter.setFont(font());
    painter.setPen(!isEnabled() ? VLColors::defaultTextColorDisabled()
                   : isDown()   ? palette().color(QPalette::HighlightedText)
                                : palette().color(QPalette::ButtonText));
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
  QSize sizeHint() const override {
    const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    return {std::max(120, text.width() + 20), std::max(36, text.height() + 8)};
  }
};

// The info view under the list; the waveforms of the selected file go here.
class InfoView : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), VLColors::tableDataRowColorBackground());
  }
};

}  // namespace

// --- gauge place -----------------------------------------------------------------------------

VLSummaryGaugePlace::VLSummaryGaugePlace(const QString& identifier, const QString& title, QWidget* parent)
    : QPushButton(parent), title_(title) {
  setObjectName(identifier);
  setFlat(true);
  setMinimumSize(96, 40);
  setFont(jostFont(JostFace::Medium, 14));
  showText();
}

void VLSummaryGaugePlace::setEmpty(bool empty) {
  empty_ = empty;
  showText();
}

void VLSummaryGaugePlace::setValue(const QString& value) {
  value_ = value;
  showText();
}

void VLSummaryGaugePlace::showText() { setText(value_ + u'\n' + title_); }

// --- pane ------------------------------------------------------------------------------------

VLProcessAudioFilesViewController::VLProcessAudioFilesViewController(vl::pipeline::VLProcessor& processor, QObject* parent)
    : VLViewController(parent), processor_(processor) {
  auto& center = NotificationCenter::defaultCenter();
  observers_.push_back(center.addObserver(kSummaryGaugeResetNotification, [this](const auto&) { resetGauges(); }));
  observers_.push_back(center.addObserver(vl::pipeline::kIncrementProcessedFileTotalsNotification, [this](const auto& n) {
    // Any other object is ignored.
    if (const auto* info = std::any_cast<std::shared_ptr<vl::pipeline::VLProcessingInfo>>(&n.object))
      incrementProcessedFileTotals(*info);
  }));
  observers_.push_back(center.addObserver(kSummaryGaugePopoverNotification, [this](const auto& n) {
    if (const auto* gauge = std::any_cast<VLSummaryGaugePlace*>(&n.object)) showPopoverSummary(*gauge);
  }));
}

VLProcessAudioFilesViewController::~VLProcessAudioFilesViewController() {
  for (int token : observers_) NotificationCenter::defaultCenter().removeObserver(token);
}

QWidget* VLProcessAudioFilesViewController::loadView() {
  auto* pane = new QWidget;
  pane->setObjectName(QStringLiteral("files"));
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(22, 16, 22, 16);
  layout->setSpacing(14);

  filesController_ = new VLFileListModel(processor_, pane);
  filesTable_ = new VLFileTableView;
  auto* info = new InfoView;
  info->setObjectName(QStringLiteral("infoView"));
  splitView_ = new VLAudioFileSplitView(filesTable_, info, pane);
  filesTable_->setSplitView(splitView_);
  filesTable_->setFileModel(filesController_);

  // The lifetime totals over the list, at its right.
  auto* totals = new QHBoxLayout;
  totals->setSpacing(12);
  totals->addStretch(1);
  decibels_ = new VLSummaryGaugePlace(QStringLiteral("decibalsSummaryGauge"), tr("dB adjusted"), pane);
  peaks_ = new VLSummaryGaugePlace(QStringLiteral("clippedPeaksSummaryGauge"), tr("peaks repaired"), pane);
  songs_ = new VLSummaryGaugePlace(QStringLiteral("processedSongsSummaryGauge"), tr("files processed"), pane);
  for (auto* gauge : {decibels_, peaks_, songs_}) {
    totals->addWidget(gauge);
    connect(gauge, &QPushButton::clicked, pane, [gauge] {
      NotificationCenter::defaultCenter().post(kSummaryGaugePopoverNotification, gauge);
    });
  }
  layout->addLayout(totals);
  layout->addWidget(splitView_, 1);

  auto* controls = new QHBoxLayout;
  controls->setSpacing(12);
  addButton_ = new PlateButton(tr("Add Files…"), pane);
  addButton_->setObjectName(QStringLiteral("addButton"));
  addFolderButton_ = new PlateButton(tr("Add Folder…"), pane);
  addFolderButton_->setObjectName(QStringLiteral("addFolderButton"));
  templates_ = new QComboBox(pane);
  templates_->setObjectName(QStringLiteral("templateChooser"));
  templates_->setMinimumWidth(140);
  startButton_ = new PlateButton(pane);
  startButton_->setObjectName(QStringLiteral("startButton"));
  startButton_->setProperty("tag", 10);
  startButton_->setContextMenuPolicy(Qt::NoContextMenu);
  for (auto* button : {addButton_, addFolderButton_, startButton_}) button->setFont(jostFont(JostFace::Medium, 14));
  colour(addFolderButton_, false);
  controls->addWidget(addButton_);
  controls->addWidget(addFolderButton_);
  controls->addSpacing(12);
  controls->addWidget(new QLabel(tr("Template:"), pane));
  controls->addWidget(templates_);
  controls->addStretch(1);
  controls->addWidget(startButton_);
  layout->addLayout(controls);

  connect(templates_, &QComboBox::activated, pane, [](int index) {
    auto& manager = vl::pipeline::VLTemplateManager::sharedManager();
    const auto& all = manager.templates();
    if (index >= 0 && std::size_t(index) < all.size()) manager.setSelectedTemplate(all[std::size_t(index)]);
  });
  QWidget::setTabOrder(decibels_, peaks_);
  QWidget::setTabOrder(peaks_, songs_);
  QWidget::setTabOrder(songs_, filesTable_);
  QWidget::setTabOrder(filesTable_, addButton_);
  QWidget::setTabOrder(addButton_, addFolderButton_);
  QWidget::setTabOrder(addFolderButton_, templates_);
  QWidget::setTabOrder(templates_, startButton_);

  fillTemplates();
  return pane;
}

void VLProcessAudioFilesViewController::viewDidLoad() {
  updateGauges();
  updateButtons();
}

void VLProcessAudioFilesViewController::fillTemplates() {
  if (!templates_) return;
  auto& manager = vl::pipeline::VLTemplateManager::sharedManager();
  templates_->clear();
  const auto selected = manager.selectedTemplate();
  for (const auto& t : manager.templates()) {
    templates_->addItem(QString::fromStdString(t->name.value_or(std::string())));
    if (t == selected) templates_->setCurrentIndex(templates_->count() - 1);
  }
}

std::optional<brv::Date> VLProcessAudioFilesViewController::firstFileProcessedDate() {
  return VLProcessedTotals(UserDefaults::standard()).firstFileProcessedDate();
}
std::int64_t VLProcessAudioFilesViewController::decibelTotal() {
  return VLProcessedTotals(UserDefaults::standard()).decibelTotal();
}
std::int64_t VLProcessAudioFilesViewController::clippedPeaksTotal() {
  return VLProcessedTotals(UserDefaults::standard()).clippedPeaksTotal();
}
std::int64_t VLProcessAudioFilesViewController::processedSongsTotal() {
  return VLProcessedTotals(UserDefaults::standard()).processedSongsTotal();
}

void VLProcessAudioFilesViewController::updateButtons() {
  if (!isViewLoaded()) return;
  const std::size_t n = processor_.files().size();
  addFocus_ = n == 0;
  startFocus_ = n > 0 && !processor_.isProcessing() && processor_.canProcessFiles();
  colour(addButton_, addFocus_);
  colour(startButton_, startFocus_);
}

void VLProcessAudioFilesViewController::updateGauges() {
  if (!isViewLoaded()) return;
  const std::int64_t decibels = decibelTotal(), peaks = clippedPeaksTotal(), files = processedSongsTotal();
  const bool empty = decibels == 0 && peaks == 0 && files == 0;
  const struct {
    VLSummaryGaugePlace* gauge;
    std::int64_t total;
    int precision;
  } gauges[] = {{decibels_, decibels, 1}, {peaks_, peaks, 1}, {songs_, files, 0}};
  for (const auto& g : gauges) {
    g.gauge->setEmpty(empty);
    g.gauge->setEnabled(!empty);
    g.gauge->setValue(stringWithMetricUnit(std::uint64_t(std::max<std::int64_t>(0, g.total)), unsigned(g.precision), QStringLiteral("0")));
  }
}

void VLProcessAudioFilesViewController::incrementProcessedFileTotals(
    const std::shared_ptr<vl::pipeline::VLProcessingInfo>& info) {
  if (VLProcessedTotals(UserDefaults::standard()).incrementProcessedFileTotals(std::any(info))) updateGauges();
}

void VLProcessAudioFilesViewController::resetGauges() {
  VLProcessedTotals(UserDefaults::standard()).reset();
  updateGauges();
  if (popover_) popover_->close();
  popoverGauge_ = nullptr;
}

QString VLProcessAudioFilesViewController::popoverGaugeIdentifier() const {
  return popover_ && popover_->isVisible() && popoverGauge_ ? popoverGauge_->objectName() : QString();
}

void VLProcessAudioFilesViewController::showPopoverSummary(VLSummaryGaugePlace* gauge) {
  if (!gauge || !isViewLoaded() || (gauge != decibels_ && gauge != peaks_ && gauge != songs_)) return;
  if (popover_ && popover_->isVisible() && popoverGauge_ == gauge) {
    // A second click closes.
    popover_->close();
    popoverGauge_ = nullptr;
    return;
  }
  if (!popover_) {
    // Closes when the user works outside it.
    popover_ = new QFrame(view(), Qt::Popup);
    popover_->setObjectName(QStringLiteral("gaugePopover"));
    auto* layout = new QVBoxLayout(popover_);
    auto* label = new QLabel(popover_);
    label->setObjectName(QStringLiteral("details"));
    layout->addWidget(label);
  }
  auto* label = popover_->findChild<QLabel*>(QStringLiteral("details"));
  const auto since = firstFileProcessedDate();
  const auto sinceText = [&] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since->time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
  };
  label->setText(tr("%1 %2").arg(gauge->value(), gauge->title()) + (since ? tr("\nsince %1").arg(sinceText()) : QString()));
  popover_->adjustSize();
  const bool below = isUpdatePanelVisible && isUpdatePanelVisible();
  const QPoint anchor = gauge->mapToGlobal(below ? QPoint(0, gauge->height()) : QPoint(0, -popover_->height()));
  popover_->move(anchor);
  popover_->show();
  popoverGauge_ = gauge;
  NotificationCenter::defaultCenter().post(kSummaryGaugeUpdateNotification);
}

}  // namespace vl::ui
